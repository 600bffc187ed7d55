// Removal of projects the account has lost and compaction of the operation
// log.  Entries of this device above the push watermark are pending: they are
// never compacted (eviction keeps only the newest pending participant entry
// of each participant).

#include "_shared/replica/replica.h"

#include <QDeadlineTimer>
#include <QSet>

namespace orvane {

namespace {

// A JSON array text of identifiers, bound as one parameter and read with
// json_each: the lists of an eviction can be longer than SQLite's limit of
// parameters.
std::string jsonList(const QStringList &ids)
{
    Json array = Json::array();
    for (const QString &id : ids) {
        array.push_back(id.toStdString());
    }
    return array.dump();
}

constexpr const char *kNotPending = "NOT (device_id = ? AND seq > ?)";

// Neither pending nor in one of the kept ranges of this device's entries
// (bound: the device, the push watermark, the ranges as a JSON list of
// [first, last] pairs).
constexpr const char *kNotKept =
    "NOT (device_id = ? AND (seq > ? OR EXISTS (SELECT 1 FROM json_each(?) AS kept"
    " WHERE op_log.seq BETWEEN json_extract(kept.value, '$[0]') AND json_extract(kept.value, '$[1]'))))";

std::string jsonRanges(const SeqRanges &ranges)
{
    Json array = Json::array();
    for (const SeqRange &range : ranges)
        array.push_back(Json::array({range.first, range.last}));
    return array.dump();
}

// The participant entries of a project: entity_id starts with the project id
// and "/".
constexpr const char *kOfProject = "substr(entity_id, 1, length(?) + 1) = ? || '/'";

} // namespace

int Replica::evictProjectOpTails(qint64 pushSeq)
{
    ensureOpen();
    return inTx([&] {
        Statement s = m_db.prepare(std::string("DELETE FROM op_log WHERE op_type = 'set_project_member' AND ")
                                   + kNotPending
                                   + " AND (CASE WHEN instr(entity_id, '/') = 0 THEN entity_id"
                                     " ELSE substr(entity_id, 1, instr(entity_id, '/') - 1) END)"
                                     " NOT IN (SELECT id FROM project)");
        s.bindAll(m_deviceId, pushSeq);
        s.run();
        return int(m_db.changes());
    });
}

QStringList Replica::evictProjectData(const QStringList &projectIds, qint64 pushSeq)
{
    if (projectIds.isEmpty()) {
        return {};
    }
    ensureOpen();
    // Each project once, in the given order.
    QStringList projects;
    for (const QString &id : projectIds) {
        if (!projects.contains(id)) {
            projects << id;
        }
    }
    inTx([&] {
        const std::string projectList = jsonList(projects);

        // 1. The tasks of those projects, deleted or not.
        QStringList taskIds;
        {
            Statement s = m_db.prepare("SELECT id FROM task WHERE project_id IN (SELECT value FROM json_each(?))");
            s.bind(1, projectList);
            while (s.step()) {
                taskIds << s.text(0);
            }
        }
        const std::string taskList = jsonList(taskIds);
        QStringList commentReadKeys;
        for (const QString &id : taskIds) {
            commentReadKeys << commentsReadId(id);
        }
        const std::string commentReadList = jsonList(commentReadKeys);

        // 2. The newest participant operation of each project.
        std::vector<Op> lastParticipantOps;
        for (const QString &projectId : projects) {
            Statement s = m_db.prepare(std::string("SELECT payload FROM op_log WHERE op_type = 'set_project_member' AND ")
                                       + kOfProject + " ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC LIMIT 1");
            s.bindAll(projectId, projectId);
            if (s.step()) {
                lastParticipantOps.push_back(Op::fromLogJson(parseJson(s.blob(0))));
            }
        }

        auto run = [&](const std::string &sql, const std::string &list) {
            Statement s = m_db.prepare(sql);
            s.bind(1, list);
            s.run();
        };

        // 3. Rows hanging off the tasks.
        if (!taskIds.isEmpty()) {
            for (const char *table : {"comment", "task_like", "attachment", "attachment_outbox"}) {
                run(std::string("DELETE FROM ") + table + " WHERE task_id IN (SELECT value FROM json_each(?))",
                    taskList);
            }
            run("DELETE FROM task_read WHERE task_id IN (SELECT value FROM json_each(?))", taskList);
            run("DELETE FROM task_read WHERE task_id IN (SELECT value FROM json_each(?))", commentReadList);
        }

        // 4. Tasks, participants, projects.
        run("DELETE FROM task WHERE project_id IN (SELECT value FROM json_each(?))", projectList);
        run("DELETE FROM project_member WHERE project_id IN (SELECT value FROM json_each(?))", projectList);
        run("DELETE FROM project WHERE id IN (SELECT value FROM json_each(?))", projectList);

        // 5. The log entries of the projects.
        run("DELETE FROM op_log WHERE op_type = 'upsert_project' AND entity_id IN (SELECT value FROM json_each(?))",
            projectList);
        for (const QString &projectId : projects) {
            // The newest pending participant entry of each participant survives.
            QSet<QString> seenEntities;
            std::vector<qint64> survivors;
            {
                Statement s = m_db.prepare(
                    std::string("SELECT entity_id, seq FROM op_log WHERE op_type = 'set_project_member' AND ")
                    + kOfProject + " AND device_id = ? AND seq > ? ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC");
                s.bindAll(projectId, projectId, m_deviceId, pushSeq);
                while (s.step()) {
                    const QString entity = s.text(0);
                    if (!seenEntities.contains(entity)) {
                        seenEntities.insert(entity);
                        survivors.push_back(s.int64(1));
                    }
                }
            }
            Json keep = Json::array();
            for (qint64 seq : survivors) {
                keep.push_back(seq);
            }
            Statement s = m_db.prepare(std::string("DELETE FROM op_log WHERE op_type = 'set_project_member' AND ")
                                       + kOfProject + " AND seq NOT IN (SELECT value FROM json_each(?))");
            s.bindAll(projectId, projectId, keep.dump());
            s.run();
        }
        if (!taskIds.isEmpty()) {
            run("DELETE FROM op_log WHERE op_type = 'upsert_task' "
                "AND json_extract(payload, '$.payload.project_id') IN (SELECT value FROM json_each(?))",
                projectList);
            run("DELETE FROM op_log WHERE op_type IN ('upsert_comment', 'delete_comment', 'set_like', "
                "'upsert_attachment', 'delete_attachment') "
                "AND json_extract(payload, '$.payload.task_id') IN (SELECT value FROM json_each(?))",
                taskList);
            run("DELETE FROM op_log WHERE op_type = 'mark_task_read' "
                "AND entity_id IN (SELECT value FROM json_each(?))",
                commentReadList);
        }

        // 6. Published after the commit.
        m_uncommitted.insert(m_uncommitted.end(), lastParticipantOps.begin(), lastParticipantOps.end());
    });
    return projects;
}

namespace {

// The log entries (of any type) one statement of a compaction slice covers.
constexpr int kCompactionWindow = 256;

// A compaction after a whole one looks only at the entities of the entries
// since, when there are at most this many of them (a statement that lists
// those entities reads them all).
constexpr qint64 kEntriesSinceLimit = 2048;

// The conditions of a range of entities; their parameters are bound from
// `index` on by bindRange.
template <typename Range>
std::string rangeConditions(const Range &range)
{
    return std::string(range.after ? " AND entity_id > ?" : "") + (range.upto ? " AND entity_id <= ?" : "")
           + (range.among ? " AND entity_id IN (SELECT value FROM json_each(?))" : "");
}

template <typename Range>
void bindRange(Statement &s, int index, const Range &range)
{
    if (range.after) {
        s.bind(index++, *range.after);
    }
    if (range.upto) {
        s.bind(index++, *range.upto);
    }
    if (range.among) {
        s.bindUtf8(index, *range.among);
    }
}

} // namespace

int Replica::keepNewestPerEntity(const QStringList &opTypes, qint64 pushSeq, const SeqRanges &kept,
                                 const EntityRange &range)
{
    // Among the non-pending entries of these types, all but the newest of
    // each entity go.
    Statement &s = m_db.cached(
        std::string("DELETE FROM op_log WHERE seq IN (SELECT seq FROM (SELECT seq, row_number() OVER ("
                    "PARTITION BY entity_id ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC) AS n "
                    "FROM op_log WHERE op_type IN (SELECT value FROM json_each(?)) AND ")
        + kNotKept + rangeConditions(range) + ") WHERE n > 1)");
    s.bindAll(jsonList(opTypes), m_deviceId, pushSeq, jsonRanges(kept));
    bindRange(s, 5, range);
    s.run();
    return int(m_db.changes());
}

int Replica::dropOldDeviceEntries(qint64 pushSeq, const SeqRanges &kept, qint64 cutoff, const EntityRange &range)
{
    Statement &s = m_db.cached(std::string("DELETE FROM op_log WHERE op_type = 'set_device' AND hlc_ms < ? AND ")
                               + kNotKept + rangeConditions(range));
    s.bindAll(cutoff, m_deviceId, pushSeq, jsonRanges(kept));
    bindRange(s, 5, range);
    s.run();
    return int(m_db.changes());
}

int Replica::compactSlice(CompactionCursor &cursor, const std::function<int(const EntityRange &)> &window)
{
    ensureOpen();
    const QDeadlineTimer until(kSliceBudget);
    // A slice lost to a power cut is compacted again by the next sweep: its
    // commit need not wait for the disk (a wait that alone can outlast the
    // slice's work).  Full again before the next write that is not one.
    const Database::RelaxedSync relaxed(m_db);
    return inTx([&] {
        int removed = 0;
        // Where the entries since the earlier compaction begin: past this
        // device's entries pending then (none in the stretch known to hold
        // none of them) and the entries the log held then.
        std::optional<qint64> since;
        if (cursor.since) {
            const qint64 from = std::min(cursor.since->lastSeq, ownSearchStart(cursor.since->pushSeq));
            if (newestSeq() - from <= kEntriesSinceLimit) {
                since = from;
            }
        }
        do {
            if (since) {
                // The next entities of the entries since.
                Statement &next = cursor.after
                                      ? m_db.cached("SELECT DISTINCT entity_id FROM op_log WHERE seq > ? "
                                                    "AND entity_id > ? ORDER BY entity_id LIMIT ?")
                                      : m_db.cached("SELECT DISTINCT entity_id FROM op_log WHERE seq > ? "
                                                    "ORDER BY entity_id LIMIT ?");
                if (cursor.after) {
                    next.bindAll(*since, *cursor.after, kCompactionWindow);
                } else {
                    next.bindAll(*since, kCompactionWindow);
                }
                QStringList entities;
                while (next.step()) {
                    entities << next.text(0);
                }
                next.reset();
                cursor.more = entities.size() == kCompactionWindow;
                if (!entities.isEmpty()) {
                    removed += window({cursor.after, cursor.more ? std::optional<QString>(entities.last()) : std::nullopt,
                                       jsonList(entities)});
                } else {
                    // The last window (the device rows go with it) of no entity.
                    removed += window({cursor.after, std::nullopt, jsonList({})});
                }
                cursor.after = entities.isEmpty() ? cursor.after : std::optional<QString>(entities.last());
                continue;
            }
            // The entity kCompactionWindow entries on ends the window (all
            // of its entries in it); none when fewer are left.
            Statement &end = cursor.after
                                 ? m_db.cached("SELECT entity_id FROM op_log WHERE entity_id > ? ORDER BY entity_id "
                                               "LIMIT 1 OFFSET ?")
                                 : m_db.cached("SELECT entity_id FROM op_log ORDER BY entity_id LIMIT 1 OFFSET ?");
            if (cursor.after) {
                end.bindAll(*cursor.after, kCompactionWindow);
            } else {
                end.bind(1, kCompactionWindow);
            }
            const std::optional<QString> upto = end.step() ? std::optional<QString>(end.text(0)) : std::nullopt;
            end.reset();
            removed += window({cursor.after, upto});
            cursor.more = upto.has_value();
            cursor.after = upto;
        } while (cursor.more && !until.hasExpired());
        return removed;
    });
}

int Replica::vacuumComments(qint64 pushSeq, const SeqRanges &kept)
{
    ensureOpen();
    return inTx([&] {
        return keepNewestPerEntity({QStringLiteral("upsert_comment"), QStringLiteral("delete_comment")}, pushSeq, kept);
    });
}

int Replica::vacuumTaskReads(qint64 pushSeq, const SeqRanges &kept)
{
    ensureOpen();
    return inTx([&] { return keepNewestPerEntity({QStringLiteral("mark_task_read")}, pushSeq, kept); });
}

int Replica::vacuumDeviceRows(qint64 pushSeq, const SeqRanges &kept)
{
    ensureOpen();
    const qint64 cutoff = m_now() - 3'600'000;
    return inTx([&] {
        int removed = keepNewestPerEntity({QStringLiteral("set_device")}, pushSeq, kept);
        removed += dropOldDeviceEntries(pushSeq, kept, cutoff);
        Statement rows = m_db.prepare("DELETE FROM device WHERE hlc_ms < ?");
        rows.bind(1, cutoff);
        rows.run();
        removed += int(m_db.changes());
        return removed;
    });
}

int Replica::vacuumComments(qint64 pushSeq, const SeqRanges &kept, CompactionCursor &cursor)
{
    return compactSlice(cursor, [&](const EntityRange &range) {
        return keepNewestPerEntity({QStringLiteral("upsert_comment"), QStringLiteral("delete_comment")}, pushSeq,
                                   kept, range);
    });
}

int Replica::vacuumTaskReads(qint64 pushSeq, const SeqRanges &kept, CompactionCursor &cursor)
{
    return compactSlice(cursor, [&](const EntityRange &range) {
        return keepNewestPerEntity({QStringLiteral("mark_task_read")}, pushSeq, kept, range);
    });
}

int Replica::vacuumDeviceRows(qint64 pushSeq, const SeqRanges &kept, CompactionCursor &cursor)
{
    const qint64 cutoff = m_now() - 3'600'000;
    return compactSlice(cursor, [&](const EntityRange &range) {
        int removed = keepNewestPerEntity({QStringLiteral("set_device")}, pushSeq, kept, range);
        removed += dropOldDeviceEntries(pushSeq, kept, cutoff, range);
        if (!range.upto) {
            // The last window: the device rows, as the whole call removes them.
            Statement &rows = m_db.cached("DELETE FROM device WHERE hlc_ms < ?");
            rows.bind(1, cutoff);
            rows.run();
            removed += int(m_db.changes());
        }
        return removed;
    });
}

} // namespace orvane
