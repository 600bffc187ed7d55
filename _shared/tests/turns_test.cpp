// The pieces of background work on a thread take turns: one at a time, with
// a pass of the event loop between any two.

#include "_shared/replica/turns.h"
#include "support/testing/run_task.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvane;
using orvane::test::waitUntil;

namespace {

// A piece runs as a coroutine resumed at its turn or as a queued call on an
// object.
enum class Kind { coroutine, context };

struct Mix {
    const char *label;
    std::vector<Kind> pieces;
};

void PrintTo(const Mix &m, std::ostream *os) { *os << m.label; }

std::string mixLabel(const ::testing::TestParamInfo<Mix> &info) { return info.param.label; }

QCoro::Task<void> turnsOf(int count, std::vector<std::string> *log, std::string name)
{
    for (int i = 0; i < count; ++i) {
        co_await turns::next();
        log->push_back(name);
    }
}

class TurnsTakeTurns : public ::testing::TestWithParam<Mix> {};

// A 0 ms timer stands in for the window: it ticks between any two pieces,
// however many producers ask at once.
TEST_P(TurnsTakeTurns, TheEventLoopTurnsBetweenAnyTwoPieces)
{
    std::vector<std::string> log;
    QObject context;
    std::vector<QCoro::Task<void>> running;
    int left = 0;
    for (std::size_t i = 0; i < GetParam().pieces.size(); ++i) {
        const std::string name = "piece" + std::to_string(i);
        left += 3;
        if (GetParam().pieces[i] == Kind::coroutine) {
            running.push_back(turnsOf(3, &log, name));
        } else {
            // A piece that asks for its next turn while it runs.
            // (The piece holds itself weakly; its queued call holds it.)
            auto again = std::make_shared<std::function<void(int)>>();
            *again = [&log, &context, name, weak = std::weak_ptr(again)](int n) {
                log.push_back(name);
                if (n > 1)
                    turns::take(&context, [self = weak.lock(), n] { (*self)(n - 1); });
            };
            turns::take(&context, [again] { (*again)(3); });
        }
    }
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&log] {
        if (log.empty() || log.back() != "tick")
            log.push_back("tick");
    });
    probe.start();
    ASSERT_TRUE(waitUntil([&] { return turns::waiting() == 0 && std::ssize(log) >= 2 * left - 1; }));
    probe.stop();

    int pieces = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == "tick")
            continue;
        ++pieces;
        if (i > 0) {
            EXPECT_EQ(log[i - 1], "tick") << "two pieces back to back at " << i;
        }
    }
    EXPECT_EQ(pieces, left);
}

INSTANTIATE_TEST_SUITE_P(Ways, TurnsTakeTurns,
                         ::testing::Values(Mix{"coroutines", {Kind::coroutine, Kind::coroutine, Kind::coroutine}},
                                           Mix{"queued_calls", {Kind::context, Kind::context}},
                                           Mix{"both", {Kind::coroutine, Kind::context, Kind::coroutine}}),
                         mixLabel);

// A piece whose owner is deleted before its turn never runs, and the pieces
// after it still have their turns, whether its call was already on its way
// or it still waited behind another piece.
struct Gone {
    const char *label;
    bool behindAnother;
};

void PrintTo(const Gone &g, std::ostream *os) { *os << g.label; }

std::string goneLabel(const ::testing::TestParamInfo<Gone> &info) { return info.param.label; }

class TurnsOfTheGone : public ::testing::TestWithParam<Gone> {};

TEST_P(TurnsOfTheGone, PassToTheNextPiece)
{
    std::vector<std::string> log;
    {
        auto owner = std::make_unique<QObject>();
        if (GetParam().behindAnother)
            turns::take(nullptr, [&log] { log.push_back("first"); });
        turns::take(owner.get(), [&log] { log.push_back("gone"); });
        turns::take(nullptr, [&log] { log.push_back("next"); });
    }
    ASSERT_TRUE(waitUntil([&] { return turns::waiting() == 0; }));
    std::vector<std::string> expected{"next"};
    if (GetParam().behindAnother)
        expected.insert(expected.begin(), "first");
    EXPECT_EQ(log, expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, TurnsOfTheGone,
                         ::testing::Values(Gone{"call_on_its_way", false}, Gone{"behind_another", true}), goneLabel);

} // namespace
