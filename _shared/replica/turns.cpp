#include "_shared/replica/turns.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <deque>

#if defined(__linux__)
#include <cerrno>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orvane::turns {

namespace {

struct Piece {
    quint64 id = 0;
    bool hasContext = false;
    QPointer<QObject> context;
    std::function<void()> run;
};

struct Queue {
    std::deque<Piece> pieces;
    quint64 lastId = 0;
    // The front piece is on its way (posted, not yet run) or running: the
    // next waits for it.
    bool posted = false;
    // The call now on its way; a call left over from a dropped front piece
    // does nothing.
    quint64 call = 0;
    QMetaObject::Connection contextGone;

    ~Queue()
    {
        // A context that outlives the thread's queue (an object of a static
        // destroyed after the thread's own ones) must not reach it.
        QObject::disconnect(contextGone);
        gone() = true;
    }
    // Set for good once the thread's queue is destroyed: nothing takes turns
    // any more.  Trivially destroyed, so it can still be read after the
    // queue is gone.
    static bool &gone()
    {
        thread_local bool value = false;
        return value;
    }
};

// The thread's queue; none once it was destroyed (at the thread's end).
Queue *queue()
{
    if (Queue::gone())
        return nullptr;
    thread_local Queue q;
    return &q;
}

void postNext();

void runFront(quint64 call)
{
    Queue *queued = queue();
    if (!queued)
        return;
    Queue &q = *queued;
    if (call != q.call)
        return;
    QObject::disconnect(q.contextGone);
    if (q.pieces.empty()) {
        q.posted = false;
        return;
    }
    Piece piece = std::move(q.pieces.front());
    q.pieces.pop_front();
    // The next piece is posted after this one ends (what this one asks for
    // meanwhile only queues), so it runs in a later pass of the event loop.
    struct After {
        ~After()
        {
            if (Queue *q = queue()) {
                q->posted = false;
                postNext();
            }
        }
    } after;
    if (!piece.hasContext || piece.context)
        piece.run();
}

void postNext()
{
    Queue *queued = queue();
    if (!queued)
        return;
    Queue &q = *queued;
    while (!q.posted && !q.pieces.empty()) {
        Piece &front = q.pieces.front();
        const quint64 call = ++q.call;
        // The call goes through a queued call of its own first.  A chain of
        // queued calls, each made by the one before, holds back the
        // descriptors and timers of the event loop (the GLib one Qt uses) to
        // every second call: its input and timers would wait for two pieces.
        // A call in between lets them through after every piece.
        if (!front.hasContext) {
            q.posted = true;
            QTimer::singleShot(0, [call] { QTimer::singleShot(0, [call] { runFront(call); }); });
        } else if (front.context) {
            q.posted = true;
            // A context deleted with its call still queued drops the call:
            // the turn passes to the next piece at once.
            const quint64 id = front.id;
            q.contextGone = QObject::connect(front.context.data(), &QObject::destroyed, [id] { drop(id); });
            QObject *context = front.context.data();
            QMetaObject::invokeMethod(
                context,
                [context, call] { QMetaObject::invokeMethod(context, [call] { runFront(call); }, Qt::QueuedConnection); },
                Qt::QueuedConnection);
        } else {
            q.pieces.pop_front();
        }
    }
}

} // namespace

quint64 take(QObject *context, std::function<void()> piece)
{
    Queue *queued = queue();
    if (!queued)
        return 0; // the thread is ending: the piece never runs
    Queue &q = *queued;
    const quint64 id = ++q.lastId;
    q.pieces.push_back(Piece{id, context != nullptr, context, std::move(piece)});
    postNext();
    return id;
}

void drop(quint64 id)
{
    Queue *queued = queue();
    if (!queued || id == 0)
        return;
    Queue &q = *queued;
    for (auto it = q.pieces.begin(); it != q.pieces.end(); ++it) {
        if (it->id != id)
            continue;
        const bool front = it == q.pieces.begin();
        q.pieces.erase(it);
        if (front && q.posted) {
            // Its call, already queued, finds another piece at the front:
            // the one posted now takes the turn instead.
            QObject::disconnect(q.contextGone);
            q.posted = false;
            postNext();
        }
        return;
    }
}

int waiting()
{
    const Queue *q = queue();
    return q ? int(q->pieces.size()) : 0;
}

int clear()
{
    Queue *queued = queue();
    if (!queued)
        return 0;
    Queue &q = *queued;
    QObject::disconnect(q.contextGone);
    // Taken out first: a piece's captures destroyed here may drop or take
    // pieces themselves.
    std::deque<Piece> pieces = std::move(q.pieces);
    q.pieces.clear();
    q.posted = false;
    ++q.call; // a call already on its way finds nothing to run
    const int count = int(pieces.size());
    pieces.clear();
    return count;
}

int finish(std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    int ran = 0;
    while (clock.elapsed() < limit.count()) {
        Queue *queued = queue();
        if (!queued || queued->pieces.empty())
            break;
        Queue &q = *queued;
        // No call of the event loop runs a piece any more, and the pieces
        // taken meanwhile only queue: this loop takes them.
        QObject::disconnect(q.contextGone);
        q.posted = true;
        ++q.call;
        Piece piece = std::move(q.pieces.front());
        q.pieces.pop_front();
        if (!piece.hasContext || piece.context) {
            piece.run();
            ++ran;
        }
    }
    clear();
    return ran;
}

bool askForShortTimeSlices()
{
#if defined(__linux__) && defined(SYS_sched_setattr)
    // The kernel's own layout of the call's argument (sched_setattr(2)).
    struct Attributes {
        quint32 size;
        quint32 policy;
        quint64 flags;
        qint32 nice;
        quint32 priority;
        quint64 runtime;
        quint64 deadline;
        quint64 period;
    };
    // (The policy and the niceness stay as they are; the request is the
    // thread's own: threads and processes it starts get the usual.)
    constexpr quint64 kResetOnFork = 0x01;
    const int policy = sched_getscheduler(0);
    if (policy != SCHED_OTHER && policy != SCHED_BATCH)
        return false;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return false;
    Attributes attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = quint32(policy);
    attributes.flags = kResetOnFork;
    attributes.nice = nice;
    attributes.runtime = quint64(std::chrono::nanoseconds(kShortTimeSlice).count());
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
    return false;
#endif
}

void becomeBackgroundThread(const char *name, int niceAbove)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), name);
    errno = 0;
    const int inherited = getpriority(PRIO_PROCESS, id_t(gettid()));
    if (errno == 0)
        setpriority(PRIO_PROCESS, id_t(gettid()), std::min(19, inherited + niceAbove));
#else
    (void)name;
    (void)niceAbove;
#endif
}

Next::~Next()
{
    // A coroutine destroyed while it waits is not resumed.
    if (m_id)
        drop(m_id);
}

void Next::await_suspend(std::coroutine_handle<> handle)
{
    m_id = take(nullptr, [this, handle] {
        m_id = 0;
        handle.resume();
    });
}

void SliceSize::took(int count, qint64 nanoseconds)
{
    if (count <= 0 || m_budgetNs <= 0) {
        return;
    }
    const double perItem = double(std::max<qint64>(nanoseconds, 1)) / count;
    // The mean of the recent slices, except that a slice dearer than the
    // mean counts at once (one dear slice is often followed by another).
    m_perItemNs = m_perItemNs <= 0 || perItem > m_perItemNs ? perItem : (m_perItemNs * 3 + perItem) / 4;
    m_next = int(std::clamp<double>(double(m_budgetNs) / m_perItemNs, 1, m_most));
}

} // namespace orvane::turns
