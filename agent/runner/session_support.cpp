/*
 * Fills gaps for the tool sessions: an unusable JSON field reads as an empty string, and a missing
 * clock or callback gets a working default.
 */
#include "agent/runner/session_support.h"

namespace orvane::agent {

QString jsonString(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

std::unique_ptr<StallGuard> newStallGuard(const RunnerTuning &tuning, StallGuard::StallCallback onStall)
{
    auto guard = std::make_unique<StallGuard>(std::move(onStall),
                                              tuning.stallClock ? tuning.stallClock : StallClock::system());
    // start() derives the check period from this limit, so it has to be set before the guard is
    // started.
    guard->silenceLimit = tuning.silenceLimit;
    return guard;
}

RunTail::TailCallback tailOrDrop(RunTail::TailCallback onTail)
{
    return onTail ? std::move(onTail) : RunTail::TailCallback([](const QString &) {});
}

} // namespace orvane::agent
