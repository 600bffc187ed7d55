// The pieces of background work on a thread take turns: one at a time, with
// a pass of the event loop between any two.

#include "_shared/replica/turns.h"
#include "support/testing/run_task.h"

#include <QCoroTask>
#include <QObject>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace orvane;
using orvane::test::waitUntil;

namespace {

// A case's name in the test's name.
template <typename Case>
std::string turnCaseLabel(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.label;
}

// A piece runs as a coroutine resumed at its turn or as a queued call on an
// object.
enum class Kind { coroutine, context };

QCoro::Task<void> turnsOf(int count, std::function<void(const std::string &)> *ran, std::string name)
{
    for (int i = 0; i < count; ++i) {
        co_await turns::next();
        (*ran)(name);
    }
}

// What stands in for the window between two pieces: a 0 ms timer, or input
// that arrives while each piece runs (a descriptor made readable, as the
// display server's socket is by an event).
enum class Probe { timer, input };

struct Turning {
    const char *label;
    std::vector<Kind> pieces;
    Probe probe;
};

void PrintTo(const Turning &t, std::ostream *os) { *os << t.label; }

class TurnsTakeTurns : public ::testing::TestWithParam<Turning> {};

// The window's timers and input come between any two pieces, however many
// producers ask at once.  (A chain of queued calls, each posted by the one
// before, would let input in only after every second piece.)
TEST_P(TurnsTakeTurns, TheEventLoopTurnsBetweenAnyTwoPieces)
{
    std::vector<std::string> log;
    const int input = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(input, 0);
    std::function<void(const std::string &)> ran = [&](const std::string &name) {
        log.push_back(name);
        const quint64 event = 1;
        if (GetParam().probe == Probe::input) {
            ASSERT_EQ(write(input, &event, sizeof event), ssize_t(sizeof event));
        }
    };
    QObject context;
    std::vector<QCoro::Task<void>> running;
    int left = 0;
    for (std::size_t i = 0; i < GetParam().pieces.size(); ++i) {
        const std::string name = "piece" + std::to_string(i);
        left += 3;
        if (GetParam().pieces[i] == Kind::coroutine) {
            running.push_back(turnsOf(3, &ran, name));
        } else {
            // A piece that asks for its next turn while it runs.
            // (The piece holds itself weakly; its queued call holds it.)
            auto again = std::make_shared<std::function<void(int)>>();
            *again = [&ran, &context, name, weak = std::weak_ptr(again)](int n) {
                ran(name);
                if (n > 1)
                    turns::take(&context, [self = weak.lock(), n] { (*self)(n - 1); });
            };
            turns::take(&context, [again] { (*again)(3); });
        }
    }
    const auto tick = [&log] {
        if (log.empty() || log.back() != "tick")
            log.push_back("tick");
    };
    QTimer timer;
    std::optional<QSocketNotifier> reader;
    if (GetParam().probe == Probe::timer) {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, tick);
        timer.start();
    } else {
        reader.emplace(input, QSocketNotifier::Read);
        QObject::connect(&*reader, &QSocketNotifier::activated, [&] {
            quint64 events = 0;
            (void)!read(input, &events, sizeof events);
            tick();
        });
    }
    const bool done = waitUntil([&] { return turns::waiting() == 0 && std::ssize(log) >= 2 * left - 1; });
    timer.stop();
    reader.reset();
    close(input);
    ASSERT_TRUE(done);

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

INSTANTIATE_TEST_SUITE_P(
    Ways, TurnsTakeTurns,
    ::testing::Values(Turning{"coroutines_timer", {Kind::coroutine, Kind::coroutine, Kind::coroutine}, Probe::timer},
                      Turning{"queued_calls_timer", {Kind::context, Kind::context}, Probe::timer},
                      Turning{"both_timer", {Kind::coroutine, Kind::context, Kind::coroutine}, Probe::timer},
                      Turning{"coroutines_input", {Kind::coroutine, Kind::coroutine, Kind::coroutine}, Probe::input},
                      Turning{"queued_calls_input", {Kind::context, Kind::context}, Probe::input},
                      Turning{"both_input", {Kind::coroutine, Kind::context, Kind::coroutine}, Probe::input}),
    turnCaseLabel<Turning>);

// A piece whose owner is deleted before its turn never runs, and the pieces
// after it still have their turns, whether its call was already on its way
// or it still waited behind another piece.
struct Gone {
    const char *label;
    bool behindAnother;
};

void PrintTo(const Gone &g, std::ostream *os) { *os << g.label; }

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
                         ::testing::Values(Gone{"call_on_its_way", false}, Gone{"behind_another", true}),
                         turnCaseLabel<Gone>);

} // namespace

namespace {

// A slice's size follows the cost of its items: from what the slices before
// took, as many items as fit in the budget, within one and the most.
struct Slicing {
    const char *label;
    int first;
    std::chrono::microseconds budget;
    // Each slice: its items and what it took, then the size the next gets.
    std::vector<std::tuple<int, std::chrono::microseconds, int>> slices;
};

void PrintTo(const Slicing &s, std::ostream *os) { *os << s.label; }

class SliceSizes : public ::testing::TestWithParam<Slicing> {};

TEST_P(SliceSizes, FitTheBudget)
{
    using std::chrono::microseconds;
    turns::SliceSize size(GetParam().first, 100, GetParam().budget);
    EXPECT_EQ(size.next(), GetParam().first);
    for (std::size_t i = 0; i < GetParam().slices.size(); ++i) {
        const auto &[count, took, next] = GetParam().slices[i];
        size.took(count, std::chrono::nanoseconds(took).count());
        EXPECT_EQ(size.next(), next) << "after slice " << i;
    }
}

using std::chrono::microseconds;

INSTANTIATE_TEST_SUITE_P(
    Ways, SliceSizes,
    ::testing::Values(
        Slicing{"cheap_items_grow_to_the_most", 10, microseconds(4000), {{10, microseconds(100), 100}}},
        Slicing{"dear_items_fit_the_budget", 10, microseconds(4000), {{10, microseconds(2000), 20}}},
        Slicing{"a_dear_slice_shrinks_the_next_at_once",
                10,
                microseconds(4000),
                {{10, microseconds(100), 100}, {100, microseconds(40000), 10}}},
        Slicing{"cheap_slices_after_a_dear_one_grow_it_back_gradually",
                10,
                microseconds(4000),
                {{10, microseconds(4000), 10}, {10, microseconds(1000), 12}, {12, microseconds(1200), 14}}},
        Slicing{"never_fewer_than_one", 10, microseconds(4000), {{1, microseconds(100000), 1}}},
        Slicing{"an_empty_slice_teaches_nothing", 10, microseconds(4000), {{0, microseconds(5000), 10}}},
        Slicing{"without_a_budget_the_size_stays", 100, microseconds(0), {{100, microseconds(90000), 100}}}),
    turnCaseLabel<Slicing>);

} // namespace

namespace {

// The length of this thread's turns on the processor, as the system reports
// it ("se.slice" of /proc/thread-self/sched, in nanoseconds); none where it
// does not.
std::optional<quint64> timeSliceOfThisThread()
{
    QFile sched(QStringLiteral("/proc/thread-self/sched"));
    if (!sched.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : sched.readAll().split('\n')) {
        if (line.startsWith("se.slice")) {
            bool ok = false;
            const quint64 slice = line.mid(line.indexOf(':') + 1).trimmed().toULongLong(&ok);
            return ok ? std::optional(slice) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Linux keeps a thread's own length of turns from 6.12 on (before, it takes
// the request and keeps the usual length).
bool kernelKeepsShortTimeSlices()
{
    utsname system{};
    int major = 0;
    int minor = 0;
    return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2
           && (major > 6 || (major == 6 && minor >= 12));
}

// A request for short turns on the processor is the asking thread's own:
// a thread it starts has the usual ones.
TEST(TurnsOnAProcessor, ShortTimeSlicesAreTheAskingThreadsOwn)
{
    // (Where the system has no such request, or does not report the
    // length, there is nothing to see.)
    std::optional<quint64> asked;
    std::optional<quint64> ofItsThread;
    std::thread asker([&] {
        if (!turns::askForShortTimeSlices())
            return;
        asked = timeSliceOfThisThread();
        std::thread started([&] { ofItsThread = timeSliceOfThisThread(); });
        started.join();
    });
    asker.join();
    if (!asked || !kernelKeepsShortTimeSlices())
        GTEST_SKIP() << "no short time slices here";
    EXPECT_EQ(*asked, quint64(std::chrono::nanoseconds(turns::kShortTimeSlice).count()));
    ASSERT_TRUE(ofItsThread);
    EXPECT_GT(*ofItsThread, *asked) << "a thread it started has the usual";
}

} // namespace

namespace {

// The program's way out: what still waits is dropped, nothing of it runs,
// and the queue takes turns again afterwards.
TEST(TurnsAtTheEnd, ClearDropsEveryWaitingPieceAndNoneRuns)
{
    QObject context;
    int ran = 0;
    for (int i = 0; i < 3; ++i)
        turns::take(&context, [&ran] { ++ran; });
    turns::take(nullptr, [&ran] { ++ran; });
    EXPECT_EQ(turns::waiting(), 4);
    EXPECT_EQ(turns::clear(), 4);
    EXPECT_EQ(turns::waiting(), 0);
    // The calls already on their way find nothing.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    bool after = false;
    turns::take(&context, [&after] { after = true; });
    EXPECT_TRUE(waitUntil([&] { return after; }, 2000));
}

// A coroutine's frame, and what it holds, while it lives.
struct FrameMark {
    bool *alive;
    explicit FrameMark(bool *a) : alive(a) { *alive = true; }
    ~FrameMark() { *alive = false; }
};

QCoro::Task<void> waitsItsTurn(bool *frameLives, bool *ownerStopped, int *slices)
{
    const FrameMark mark(frameLives);
    for (;;) {
        co_await turns::next();
        if (*ownerStopped)
            co_return;
        ++*slices;
    }
}

// The program's way out once the owners of the work are stopped: the
// coroutines waiting for a turn resume at once (no event loop runs), find
// their owner stopped and end, freeing their frames; a plain piece whose
// context is gone does not run; work that keeps asking for turns is cut off
// at the limit and dropped.
TEST(TurnsAtTheEnd, FinishLetsTheWaitingCoroutinesEndAndFreeTheirFrames)
{
    bool frameLives = false;
    bool stopped = false;
    int slices = 0;
    QCoro::Task<void> waiting = waitsItsTurn(&frameLives, &stopped, &slices);
    auto gone = std::make_unique<QObject>();
    bool goneRan = false;
    turns::take(gone.get(), [&goneRan] { goneRan = true; });
    gone.reset();
    ASSERT_TRUE(frameLives);
    stopped = true;
    EXPECT_EQ(turns::finish(std::chrono::seconds(5)), 1);
    EXPECT_FALSE(frameLives) << "the coroutine still waits, holding its frame";
    EXPECT_TRUE(waiting.isReady());
    EXPECT_FALSE(goneRan);
    EXPECT_EQ(turns::waiting(), 0);

    // Work that asks for another turn each time it runs.
    int endless = 0;
    std::function<void()> again = [&] {
        ++endless;
        turns::take(nullptr, again);
    };
    turns::take(nullptr, again);
    EXPECT_GT(turns::finish(std::chrono::milliseconds(50)), 1);
    EXPECT_GT(endless, 1);
    EXPECT_EQ(turns::waiting(), 0) << "what still waited at the limit is dropped";
    // The queue takes turns again afterwards.
    bool after = false;
    turns::take(nullptr, [&after] { after = true; });
    EXPECT_TRUE(waitUntil([&] { return after; }, 2000));
}

// An object that outlives its thread's turn queue (a static destroyed after
// the thread's own variables, as the replica of local mode once was) is
// destroyed with its piece still waiting: it must not reach the queue that
// is gone.  (Seen by the sanitizers as a use of freed memory before.)
struct Outliving {
    std::unique_ptr<QObject> context;
    ~Outliving() { context.reset(); }
};

TEST(TurnsAtTheEnd, AContextDestroyedAfterItsThreadsQueueIsSafe)
{
    static std::atomic<int> ran{0};
    static std::atomic<bool> destroyed{false};
    std::thread worker([] {
        // Made before the queue, so destroyed after it at the thread's end.
        thread_local Outliving outliving;
        outliving.context = std::make_unique<QObject>();
        QObject::connect(outliving.context.get(), &QObject::destroyed, [] { destroyed = true; });
        turns::take(outliving.context.get(), [] { ++ran; });
        turns::take(outliving.context.get(), [] { ++ran; });
        EXPECT_EQ(turns::waiting(), 2);
    });
    worker.join();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(ran, 0);
}

} // namespace
