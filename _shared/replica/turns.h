#pragma once

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>

namespace orvane::turns {

// Pieces of work that share a thread's event loop with the window (a slice
// of a pulled page applied, a run of a page's parse, a turn of the search
// index's catch-up, a slice of the compaction) take turns: one piece at a
// time, each from a queued call made after the piece before it ended, in the
// order they asked.  Two pieces never run back to back in one pass of the
// event loop, so input, painting and timers come between any two.

// Runs `piece` at its turn, from a queued call on `context` (or from a timer
// without one); a piece whose context is deleted is dropped and the next has
// its turn.  Returns the piece's number for drop().
quint64 take(QObject *context, std::function<void()> piece);

// The piece no longer runs (nothing if it ran or runs now).
void drop(quint64 id);

// How many pieces wait for their turn on this thread.
int waiting();

// Drops every piece waiting on this thread (none of them runs) and cuts the
// queue's ties to their contexts; the count dropped.  The program calls it
// on its way out, after the event loop ended and before its statics go, so
// nothing destroyed later reaches the queue.  (Once the thread's queue is
// destroyed, take, drop and waiting do nothing.)
int clear();

// The program's way out, once the owners of the work are stopped or gone:
// the pieces still waiting run at once, in their order, one after another
// (the event loop runs no more), so a coroutine waiting for its turn
// resumes, finds its owner stopped or gone and ends, and its frame and all
// it holds are freed; dropped, it would stay suspended for ever.  Pieces
// taken meanwhile run too, until none waits or `limit` has passed; what
// still waits then is dropped as clear() drops it.  The count that ran.
int finish(std::chrono::milliseconds limit);

// Asks the system for short turns on the processor for the calling thread,
// the window's: where it shares a processor with other busy threads (of
// this program or others), each of their turns in the middle of one of its
// pieces is then shorter, and so is the wait of input behind them.  The
// threads and processes it starts keep the usual turns.  False where the
// system has no such request (Linux before 6.12 takes it and ignores it)
// or refused it.
bool askForShortTimeSlices();
constexpr std::chrono::microseconds kShortTimeSlice{300};

// Names the calling thread, as the system lists it, and makes it
// `niceAbove` nicer than it is (at most 19): a thread of background work that
// gives way to the thread that started it where the two share a processor.
void becomeBackgroundThread(const char *name, int niceAbove);

// `co_await turns::next()`: the coroutine resumes at its turn (or never, if
// it is destroyed while it waits).
class Next {
public:
    Next() = default;
    // (Copied by g++ 12 before it is awaited: a copy made before the wait
    // holds nothing.)
    Next(const Next &) noexcept {}
    Next &operator=(const Next &) = delete;
    ~Next();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    quint64 m_id = 0;
};

inline Next next() { return {}; }

// How many items (operations, rows) the next slice of a piece of work takes
// so that a slice lasts about `budget`: the cost of an item is learnt from
// the slices before, and a slice that ran long makes the next one smaller
// at once.
class SliceSize {
public:
    SliceSize(int first, int most, std::chrono::microseconds budget)
        : m_next(std::clamp(first, 1, std::max(1, most))), m_most(std::max(1, most)), m_budgetNs(budget.count() * 1000)
    {
    }

    int next() const { return m_next; }

    // A slice of `count` items took `nanoseconds`.
    void took(int count, qint64 nanoseconds);

private:
    int m_next;
    int m_most;
    qint64 m_budgetNs;
    double m_perItemNs = 0;
};

} // namespace orvane::turns
