#pragma once

// Test support of the sync tests: local writes on a real replica and a
// scripted in-process transport.

#include "_shared/replica/replica.h"
#include "_shared/replica/rows.h"
#include "_shared/replica/ulid.h"
#include "_shared/sync/completion.h"
#include "_shared/sync/sync_transport.h"

#include <QCoroTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace orvane::test {

// Writes a comment as this device and gives its operation.
inline Op writeComment(Replica &replica, const QString &id, const QString &message, const QString &taskId = "t1")
{
    CommentRow row;
    row.id = id;
    row.taskId = taskId;
    row.authorId = "m1";
    row.message = message;
    row.createdAt = 1700000000000;
    row.setVersion(replica.nextVersion());
    const Op op = row.toOp(op_type::kUpsertComment, "m1", newUlid());
    replica.appendOp(op);
    return op;
}

// Writes a task without a number as this device.
inline Op writeTask(Replica &replica, const QString &id, const QString &projectId, const QString &title)
{
    TaskRow row;
    row.id = id;
    row.projectId = projectId;
    row.status = "open";
    row.authorId = "m1";
    row.title = title;
    row.description = "";
    row.createdAt = 1700000000000;
    row.setVersion(replica.nextVersion());
    const Op op = row.toOp(op_type::kUpsertTask, "m1", newUlid());
    replica.appendOp(op);
    return op;
}

// An operation of another device.
inline Op remoteComment(const QString &id, const QString &message, qint64 ms, const QString &device = "dev-z")
{
    CommentRow row;
    row.id = id;
    row.taskId = "t1";
    row.authorId = "m2";
    row.message = message;
    row.createdAt = 1700000000000;
    row.setVersion({ms, 0, device});
    return row.toOp(op_type::kUpsertComment, "m2", "op-" + id + "-" + QString::number(ms));
}

// A transport whose answers the test writes.  Each call is recorded; a call
// may be held until the test releases it.
class ScriptedTransport : public SyncTransport {
public:
    std::function<SyncPushResult(const std::vector<Op> &)> onPush = [](const std::vector<Op> &ops) {
        return SyncPushResult{qint64(ops.size()), {}};
    };
    std::function<SyncPullResult(qint64 since)> onPull = [](qint64 since) { return SyncPullResult{{}, since, false, {}}; };

    std::vector<std::vector<Op>> pushes;
    std::vector<qint64> pulls;
    std::vector<QString> calls; // "push" / "pull" in order
    std::shared_ptr<Completion> hold; // while set, calls wait for it
    int waiting = 0;

    // Calls still held end with the transport (their callers see it gone).
    ~ScriptedTransport() override
    {
        *m_alive = false;
        if (hold)
            hold->complete();
    }

    QCoro::Task<SyncPushResult> push(std::vector<Op> ops) override
    {
        pushes.push_back(ops);
        calls.push_back("push");
        auto alive = m_alive;
        co_await wait();
        if (!*alive)
            throw SyncTransportException("the transport is gone");
        co_return onPush(ops);
    }

    QCoro::Task<SyncPullResult> pull(qint64 since, int) override
    {
        pulls.push_back(since);
        calls.push_back("pull");
        auto alive = m_alive;
        co_await wait();
        if (!*alive)
            throw SyncTransportException("the transport is gone");
        co_return onPull(since);
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QCoro::Task<void> wait()
    {
        using namespace std::chrono_literals;
        if (auto h = hold) {
            ++waiting;
            auto alive = m_alive;
            co_await Completion::wait(h);
            if (*alive)
                --waiting;
        } else {
            co_await QCoro::sleepFor(0ms); // answers come from the event loop, as over a network
        }
    }
};

// An injected clock and delay: the delay records each wait and either lets
// time pass at once (advancing the clock; waits up to `passAtOnceUpTo`) or
// holds until released.
struct FakeTime {
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000);
    std::chrono::milliseconds passAtOnceUpTo{-1};
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::shared_ptr<Completion>> held;

    FakeTime() = default;
    FakeTime(const FakeTime &) = delete;
    FakeTime &operator=(const FakeTime &) = delete;
    // Waits still held end with the fake time, so none is left waiting for ever.
    ~FakeTime()
    {
        for (const std::shared_ptr<Completion> &wait : std::exchange(held, {}))
            wait->complete();
    }

    std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay()
    {
        return [this](std::chrono::milliseconds ms) -> QCoro::Task<void> {
            using namespace std::chrono_literals;
            waits.push_back(ms);
            if (ms <= passAtOnceUpTo) {
                now = now.addMSecs(ms.count());
                co_await QCoro::sleepFor(0ms);
                co_return;
            }
            auto done = std::make_shared<Completion>();
            held.push_back(done);
            co_await Completion::wait(done);
        };
    }
    std::function<QDateTime()> clock()
    {
        return [this] { return now; };
    }
    // Lets the oldest held wait end.
    void releaseOldest()
    {
        if (held.empty())
            return;
        auto first = held.front();
        held.erase(held.begin());
        first->complete();
    }
};

} // namespace orvane::test
