#pragma once

// The long runs of writes to a replica (the slices of a pulled page, the
// compaction, the search index's catch-up, the making of a new file), and
// the long reads the window repeats after every change (the projects page's
// list, a board screen's board, the dock badge's count), done on a thread of
// their own,
// on a connection of their own to the same file, so that their commits, and
// the waits for the disk inside them, never hold the window's thread.  That
// thread hands a job over and takes its result back from its event loop;
// meanwhile it reads, paints and takes input.
//
// Jobs run one at a time, in the order they were given, each once the WAL
// no longer wants quiet for its checkpoint (Database::logWantsQuiet).  A caller gives the
// next one only once the one before has come back, so between two jobs the
// window's thread has its turn, and its own writes never wait for more than
// the one job that runs (WAL and the busy time-out serialise the two
// connections' writes).
//
// The writer's own replica publishes nothing and never indexes on its own;
// the window's replica publishes what the jobs applied (publishPulled) and
// asks for the index's turns.

#include "_shared/replica/replica.h"
#include "_shared/sync/completion.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace orvane {

class ReplicaWriter {
public:
    // Starts the thread, which opens the file first.  A failure to open is
    // every job's failure.
    ReplicaWriter(const QString &path, const QString &deviceId);
    // Waits for the job that runs, drops the others (their callers' waits
    // end without a result), then closes the connection.
    ~ReplicaWriter();
    ReplicaWriter(const ReplicaWriter &) = delete;
    ReplicaWriter &operator=(const ReplicaWriter &) = delete;

    // Runs `job` on the writer's thread with its replica; `done` is called
    // afterwards from the event loop of `context`'s thread, unless the
    // context has gone by then or the writer went before the job ran.  A
    // job that throws is reported on the console; `done` still follows.
    void post(std::function<void(Replica &)> job, QObject *context, std::function<void()> done);

    // The same for a coroutine of the window's thread: the job's result, or
    // none when the writer went before the job came back.  An exception of
    // the job is thrown here.
    template <typename R>
    QCoro::Task<std::optional<R>> run(std::function<R(Replica &)> job);

    // Whether the writer is going (its destructor has begun): a long job may
    // end early.
    bool isStopping();

    // How much nicer the thread is (Linux) than the thread that made it.
    static constexpr int kNiceAbove = 2;

private:
    template <typename R>
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
        std::shared_ptr<Completion> done = std::make_shared<Completion>();
    };

    void loop(QString path, QString deviceId);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(Replica &)>> m_jobs;
    bool m_stopping = false;
    // The thread's end point for the results: the thread that made the writer.
    std::unique_ptr<QObject> m_home;
    // The completions of the jobs of run() not yet come back, completed by
    // the destructor.
    std::set<std::shared_ptr<Completion>> m_waiting;
    std::thread m_thread;
};

template <typename R>
QCoro::Task<std::optional<R>> ReplicaWriter::run(std::function<R(Replica &)> job)
{
    auto outcome = std::make_shared<Outcome<R>>();
    std::shared_ptr<Completion> done = outcome->done;
    m_waiting.insert(done);
    // The writer may go before the job comes back: the destructor completes
    // what is left of m_waiting, and nothing here touches `this` afterwards.
    post(
        [outcome, job = std::move(job)](Replica &replica) {
            try {
                outcome->value.emplace(job(replica));
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        m_home.get(),
        [this, done] {
            m_waiting.erase(done);
            done->complete();
        });
    co_await Completion::wait(done);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(outcome->value);
}

} // namespace orvane
