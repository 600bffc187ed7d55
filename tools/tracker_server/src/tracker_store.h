#pragma once

// The stand-in server's storage: every operation pushed by any device, in the
// order the server received it (its `seq` is the pull watermark), and the task
// numbers the server gave, counted per project.

#include "support/json.h"
#include "tools/tracker_server/src/sqlite_db.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace orvane::tracker {

// A pushed batch that the server refuses as a whole (answered with 400).
class BadBatchError : public Error {
public:
    using Error::Error;
};

struct PushOutcome {
    qint64 accepted = 0; // operations new to the server
    Json assigned = Json::object(); // task id -> number, for the batch's tasks sent without their number
};

struct PulledOp {
    qint64 seq = 0;
    QByteArray json; // the operation's log JSON text
};

struct PullOutcome {
    QList<PulledOp> ops;
    qint64 watermark = 0;
    bool hasMore = false;
    // The operations after the page's watermark.
    qint64 remaining = 0;
};

class TrackerStore {
public:
    // Opens (and creates) the database file; ":memory:" keeps it in memory.
    explicit TrackerStore(const QString &path);

    // Stores the operations of one batch in one transaction.  An operation
    // already stored (same op_id) is skipped.  Every "upsert_task" leaves with
    // the task's server number in its payload.  Throws BadBatchError, storing
    // nothing, when an operation is malformed.
    PushOutcome push(const Json &ops);

    // Operations with a seq above `since`, at most `limit`, in seq order.
    PullOutcome pull(qint64 since, int limit);

    // Removes every operation and task number (tests start afresh).
    void wipe();

    qint64 opCount();
    qint64 lastSeq();

    // The database, for the server's other tables (accounts, codes, files).
    SqliteDb &db() { return m_db; }

private:
    static void validate(const Json &op, size_t index);
    qint64 numberFor(const QString &taskId, const QString &projectId);

    SqliteDb m_db;
};

} // namespace orvane::tracker
