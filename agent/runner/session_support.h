#pragma once

// Small pieces the three tool sessions share.

#include "agent/runner/agent_runner.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/stall_guard.h"

#include <memory>

namespace orvane::agent {

// The string at `key` of a JSON object; empty when missing or not a string.
QString jsonString(const Json &object, const char *key);

// A session's stall guard with the runner's clock and silence limit (not started).
std::unique_ptr<StallGuard> newStallGuard(const RunnerTuning &tuning, StallGuard::StallCallback onStall);

// The owner's tail callback, or one that drops the text.
RunTail::TailCallback tailOrDrop(RunTail::TailCallback onTail);

} // namespace orvane::agent
