/*
 * Keeps a log of operations in SQLite and hands it out in pages. A pushed batch is validated in
 * full, then each operation goes through task numbering, if it is a task upsert, and into the ops
 * table, all in one transaction. The row's seq gives the order in which pull returns operations,
 * and a caller passes the returned watermark as the next `since`. Task numbers live in two side
 * tables that have to change together with the log.
 */
#include "tools/tracker_server/src/tracker_store.h"

#include <array>
#include <string_view>

namespace orvane::tracker {

namespace {
// validate() refuses an op_type that is not listed here. The array size must match the list: a
// spare slot would be an empty string and let an empty op_type through.
constexpr std::array<std::string_view, 12> opTypes = {
    "upsert_project", "set_member", "set_project_member", "upsert_task", "upsert_comment", "delete_comment",
    "set_device", "device_cmd", "set_like", "upsert_attachment", "delete_attachment", "mark_task_read"};
}

TrackerStore::TrackerStore(const QString &path) : m_db(path)
{
    m_db.exec("PRAGMA journal_mode=WAL");
    m_db.exec("PRAGMA synchronous=NORMAL");
    // AUTOINCREMENT keeps seq values from being reused after rows are deleted, so an old watermark
    // never points past newer operations. The UNIQUE op_id is what lets push() skip repeats.
    m_db.exec("CREATE TABLE IF NOT EXISTS ops ("
              " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
              " op_id TEXT NOT NULL UNIQUE,"
              " device_id TEXT NOT NULL,"
              " body TEXT NOT NULL)");
    m_db.exec("CREATE TABLE IF NOT EXISTS task_number ("
              " task_id TEXT PRIMARY KEY,"
              " project_id TEXT NOT NULL,"
              " number INTEGER NOT NULL)");
    m_db.exec("CREATE TABLE IF NOT EXISTS project_counter ("
              " project_id TEXT PRIMARY KEY,"
              " last INTEGER NOT NULL)");
}

// Throws at the first problem found. The presence and type checks come first because op is const,
// and reading a missing key with [] would be undefined; push() relies on the same checks when it
// reads these fields.
void TrackerStore::validate(const Json &op, size_t index)
{
    const std::string where = "ops[" + std::to_string(index) + "]";
    if (!op.is_object())
        throw BadBatchError(where + " is not an object");
    for (const char *key : {"op_id", "op_type", "entity_id", "device_id", "actor_id"}) {
        auto it = op.find(key);
        if (it == op.end() || !it->is_string())
            throw BadBatchError(where + "." + key + " must be a string");
    }
    if (op["op_id"].get_ref<const std::string &>().empty())
        throw BadBatchError(where + ".op_id is empty");
    for (const char *key : {"hlc_ms", "hlc_counter"}) {
        auto it = op.find(key);
        if (it == op.end() || !it->is_number_integer())
            throw BadBatchError(where + "." + key + " must be an integer");
    }
    auto payload = op.find("payload");
    if (payload == op.end() || !payload->is_object())
        throw BadBatchError(where + ".payload must be an object");
    const auto &type = op["op_type"].get_ref<const std::string &>();
    bool known = false;
    for (auto t : opTypes)
        known = known || t == type;
    if (!known)
        throw BadBatchError(where + ": unknown op_type " + type);
    if (type == "upsert_task") {
        auto project = payload->find("project_id");
        if (project == payload->end() || !project->is_string())
            throw BadBatchError(where + ".payload.project_id must be a string");
    }
}

// A task keeps its first number for good, even if a later upsert names another project. Otherwise
// the project's counter goes up by one: the first task of a project gets 1, the next 2. Call it
// inside a transaction, so that the counter and the task's row are stored together.
qint64 TrackerStore::numberFor(const QString &taskId, const QString &projectId)
{
    if (auto known = m_db.queryInt("SELECT number FROM task_number WHERE task_id = ?", {taskId}))
        return *known;
    m_db.run("INSERT INTO project_counter (project_id, last) VALUES (?, 1)"
             " ON CONFLICT(project_id) DO UPDATE SET last = last + 1",
             {projectId});
    const qint64 number = *m_db.queryInt("SELECT last FROM project_counter WHERE project_id = ?", {projectId});
    m_db.run("INSERT INTO task_number (task_id, project_id, number) VALUES (?, ?, ?)", {taskId, projectId, number});
    return number;
}

PushOutcome TrackerStore::push(const Json &ops)
{
    if (!ops.is_array())
        throw BadBatchError("ops must be an array");
    // The whole batch is checked before the transaction opens, so a bad last operation stops the
    // earlier ones from being written too.
    for (size_t i = 0; i < ops.size(); ++i)
        validate(ops[i], i);

    PushOutcome outcome;
    SqliteTx tx(m_db);
    SqliteStatement insert(m_db.handle(), "INSERT OR IGNORE INTO ops (op_id, device_id, body) VALUES (?, ?, ?)");
    // Each operation is copied, because its payload may be changed below while the caller's batch
    // is const.
    for (Json op : ops) {
        if (op["op_type"] == "upsert_task") {
            Json &payload = op["payload"];
            const QString taskId = toQString(op["entity_id"].get<std::string>());
            const qint64 number = numberFor(taskId, toQString(payload["project_id"].get<std::string>()));
            // If the task's number is 3 and the client sent 3, nothing changes. If it sent 7, a
            // non-integer or no project_order, the payload gets 3 and the number is reported in
            // assigned.
            const Json current = payload.value("project_order", Json());
            if (!current.is_number_integer() || current.get<qint64>() != number) {
                payload["project_order"] = number;
                outcome.assigned[taskId.toStdString()] = number;
            }
        }
        insert.reset();
        insert.bind(1, toQString(op["op_id"].get<std::string>()));
        insert.bind(2, toQString(op["device_id"].get<std::string>()));
        insert.bind(3, QString::fromUtf8(dumpCompact(op)));
        insert.step();
        // An ignored duplicate counts as 0 changes and a new row as 1. This has to be read right
        // after the insert, before numberFor() runs other statements on the same connection.
        outcome.accepted += sqlite3_changes(m_db.handle());
    }
    tx.commit();
    return outcome;
}

PullOutcome TrackerStore::pull(qint64 since, int limit)
{
    PullOutcome outcome;
    // An empty page returns the caller's own position, so the next pull continues from the same
    // place.
    outcome.watermark = since;
    SqliteStatement select(m_db.handle(), "SELECT seq, body FROM ops WHERE seq > ? ORDER BY seq LIMIT ?");
    // One row more than the page holds is requested, just to learn whether more follow. With limit
    // 2 and rows 1, 2 and 3, the third row sets hasMore and is left out, the watermark stays 2 and
    // remaining becomes 1.
    select.bind(1, since).bind(2, qint64(limit) + 1);
    while (select.step()) {
        if (outcome.ops.size() == limit) {
            outcome.hasMore = true;
            break;
        }
        PulledOp op;
        op.seq = select.columnInt(0);
        op.json = select.columnBytes(1);
        outcome.watermark = op.seq;
        outcome.ops.append(std::move(op));
    }
    if (outcome.hasMore) {
        SqliteStatement count(m_db.handle(), "SELECT COUNT(*) FROM ops WHERE seq > ?");
        count.bind(1, outcome.watermark);
        outcome.remaining = count.step() ? count.columnInt(0) : 0;
    }
    return outcome;
}

// The seq counter is not reset by these deletes, so operations pushed afterwards continue above
// the old values, while task numbers start again from 1.
void TrackerStore::wipe()
{
    SqliteTx tx(m_db);
    m_db.run("DELETE FROM ops");
    m_db.run("DELETE FROM task_number");
    m_db.run("DELETE FROM project_counter");
    tx.commit();
}

qint64 TrackerStore::opCount() { return m_db.queryInt("SELECT COUNT(*) FROM ops").value_or(0); }

qint64 TrackerStore::lastSeq() { return m_db.queryInt("SELECT MAX(seq) FROM ops").value_or(0); }

} // namespace orvane::tracker
