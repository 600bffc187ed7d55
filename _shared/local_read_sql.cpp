/*
 * Turns rows of the local SQLite replica into typed records and into the views built from them,
 * such as boards, comment lists and users. Each statement takes its column list from the record's
 * own field description, and one generic reader walks the same description to fill the record, so
 * the two stay in step. Most reads use cached statements with fixed text; a board is read in one
 * pass and sorted in memory by comparators that have to match the ORDER BY of the plain task
 * lists. Likes, comment counts and attachments are gathered separately, in the way that suits the
 * sizes of the tables.
 */
#include "_shared/local_read_sql.h"

#include "_shared/local_time_zone.h"
#include "_shared/orvane_api.h"
#include "_shared/replica/row_sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::reads {

namespace {

// The record's column list after the alias, made once.
template <typename Row>
const char *aliasedColumns(const char *alias)
{
    // There is one list per record type, not per alias: the alias of the first call stays for
    // good. Each type must therefore be used with a single alias throughout, as ProjectMemberRow
    // is with "pm.". The static string also keeps the returned pointer valid.
    static const std::string list = rowsql::columnList<Row>(alias);
    return list.c_str();
}

} // namespace

// These are set while the program starts, in no fixed order against other source files. The
// statements built from them are statics inside functions, made at the first call, when the lists
// are ready.
const char *const kTaskColumns = aliasedColumns<TaskRow>("t.");
const char *const kCommentColumns = aliasedColumns<CommentRow>("c.");
const char *const kMemberColumns = aliasedColumns<MemberRow>("m.");
const char *const kProjectColumns = aliasedColumns<ProjectRow>("p.");
const char *const kAttachmentColumns = aliasedColumns<AttachmentRow>("a.");
const char *const kDeviceColumns = aliasedColumns<DeviceRow>("d.");
const char *const kDeviceCmdColumns = aliasedColumns<DeviceCmdRow>("k.");

namespace {

std::string sql(std::initializer_list<const char *> parts)
{
    std::string text;
    for (const char *p : parts) {
        text += p;
    }
    return text;
}

} // namespace

namespace {

// The few texts a column repeats from row to row (a project's id, the
// statuses, the authors), each converted once and then shared.
class RepeatedTexts {
public:
    // Compares the raw bytes of the column with the texts already seen and converts only on a
    // miss. A hit returns a QString that shares its data with the earlier ones, so a thousand
    // tasks of one project hold one copy of its id.
    QString text(const Statement &s, int column)
    {
        sqlite3_stmt *stmt = s.handle();
        // The text is asked for before its length, since asking for it may convert the column and
        // so change the length. The bytes belong to SQLite and last only until the statement moves
        // on, hence the copy made when they are kept.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        if (!data) {
            return QString();
        }
        const QByteArrayView utf8(data, sqlite3_column_bytes(stmt, column));
        for (const Seen &seen : m_seen) {
            if (seen.utf8 == utf8) {
                return seen.text;
            }
        }
        QString text = utf8Text(utf8.data(), utf8.size());
        // Once eight texts are kept, further new ones are converted each time and not remembered.
        // This bounds the search above for columns with many different values.
        if (m_seen.size() < kKept) {
            m_seen.push_back(Seen{utf8.toByteArray(), text});
        }
        return text;
    }
    std::optional<QString> optText(const Statement &s, int column)
    {
        // The type is looked at before the text is read, so that a NULL stays apart from an empty
        // text.
        if (sqlite3_column_type(s.handle(), column) == SQLITE_NULL) {
            return std::nullopt;
        }
        return text(s, column);
    }

private:
    static constexpr std::size_t kKept = 8;
    struct Seen {
        QByteArray utf8;
        QString text;
    };
    std::vector<Seen> m_seen;
};

} // namespace

namespace {

// Reads the row from column `from` on, in the order of its column list; with
// `repeated` (one per column), the texts of the fields that repeat are shared.
template <typename Row>
Row readRow(const Statement &s, int from, RepeatedTexts *repeated)
{
    // `column` advances once per field, so the fields have to be visited in the order in which the
    // column list names them. Nothing checks this at run time: a list in another order would put
    // values into the wrong fields.
    Row row;
    int column = from;
    rowsql::forEachField<Row>([&](const auto &f) {
        using T = typename std::decay_t<decltype(f)>::Type;
        T &v = row.*f.member;
        // The shared texts are indexed from the start of the record, not of the statement: with
        // `from` = 1, as in boardRows(), the field in column 1 uses repeated[0].
        RepeatedTexts *shared = repeated && f.has(field::Repeats) ? &repeated[column - from] : nullptr;
        if constexpr (std::is_same_v<T, QString>) {
            v = shared ? shared->text(s, column) : s.text(column);
        } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
            v = shared ? shared->optText(s, column) : s.optText(column);
        } else if constexpr (std::is_same_v<T, qint64>) {
            v = s.int64(column);
        } else if constexpr (std::is_same_v<T, std::optional<qint64>>) {
            v = s.optInt64(column);
        } else {
            // A field of a type not handled above stops the build here instead of being read
            // wrongly.
            static_assert(std::is_same_v<T, bool>);
            v = s.int64(column) != 0;
        }
        ++column;
    });
    // The version is not among the described fields. It follows them as three more columns:
    // milliseconds, counter and device.
    if constexpr (rowsql::kVersioned<Row>) {
        row.hlcMs = s.int64(column);
        row.hlcCounter = s.int64(column + 1);
        // The device is shared whenever sharing is on, without a mark on the field, as few devices
        // write most rows of a replica.
        row.deviceId = repeated ? repeated[column + 2 - from].text(s, column + 2) : s.text(column + 2);
    }
    return row;
}

} // namespace

// The repeated texts of the task rows of one statement, by column.
struct TaskTexts {
    // One slot per selected column, the version's included, because readRow() indexes it without a
    // bounds check.
    std::array<RepeatedTexts, rowsql::columnCount<TaskRow>()> columns;
};

TaskRow readTask(const Statement &s, int i, TaskTexts *repeated)
{
    return readRow<TaskRow>(s, i, repeated ? repeated->columns.data() : nullptr);
}

CommentRow readComment(const Statement &s, int i)
{
    return readRow<CommentRow>(s, i, nullptr);
}

MemberRow readMember(const Statement &s, int i)
{
    return readRow<MemberRow>(s, i, nullptr);
}

ProjectRow readProject(const Statement &s, int i)
{
    return readRow<ProjectRow>(s, i, nullptr);
}

AttachmentRow readAttachment(const Statement &s, int i)
{
    return readRow<AttachmentRow>(s, i, nullptr);
}

DeviceRow readDevice(const Statement &s, int i)
{
    return readRow<DeviceRow>(s, i, nullptr);
}

DeviceCmdRow readDeviceCmd(const Statement &s, int i)
{
    return readRow<DeviceCmdRow>(s, i, nullptr);
}

// Finds the member by id whether or not it is deleted, so old authors can still be shown. Callers
// that need a live member have to look at `deleted` themselves; project() and task() behave alike.
std::optional<MemberRow> member(Replica &r, const QString &id)
{
    static const std::string q = sql({"SELECT ", kMemberColumns, " FROM member m WHERE m.id = ?"});
    StatementScope s(r.db().cached(q));
    s->bind(1, id);
    if (s->step()) {
        return readMember(*s);
    }
    return std::nullopt;
}

std::optional<ProjectRow> project(Replica &r, const QString &id)
{
    static const std::string q = sql({"SELECT ", kProjectColumns, " FROM project p WHERE p.id = ?"});
    StatementScope s(r.db().cached(q));
    s->bind(1, id);
    if (s->step()) {
        return readProject(*s);
    }
    return std::nullopt;
}

std::optional<TaskRow> task(Replica &r, const QString &id)
{
    static const std::string q = sql({"SELECT ", kTaskColumns, " FROM task t WHERE t.id = ?"});
    StatementScope s(r.db().cached(q));
    s->bind(1, id);
    if (s->step()) {
        return readTask(*s);
    }
    return std::nullopt;
}

std::vector<MemberRow> members(Replica &r)
{
    static const std::string q = sql({"SELECT ", kMemberColumns, " FROM member m ORDER BY m.rowid"});
    StatementScope s(r.db().cached(q));
    std::vector<MemberRow> rows;
    while (s->step()) {
        rows.push_back(readMember(*s));
    }
    return rows;
}

// Gives every live project with the key, oldest first, since the table may hold several. The
// caller has to decide what more than one means.
std::vector<ProjectRow> projectsByKey(Replica &r, const QString &key)
{
    static const std::string q = sql({"SELECT ", kProjectColumns,
                                      " FROM project p WHERE p.key = ? AND p.deleted = 0 ORDER BY p.created_at, p.id"});
    StatementScope s(r.db().cached(q));
    s->bind(1, key);
    std::vector<ProjectRow> rows;
    while (s->step()) {
        rows.push_back(readProject(*s));
    }
    return rows;
}

std::vector<ProjectRow> projectsOfMembers(Replica &r, const QStringList &memberIds)
{
    if (memberIds.isEmpty()) {
        return {};
    }
    // The text depends on the number of ids, so it is prepared for this call and not cached.
    // EXISTS keeps a project to one row even when several of the members take part in it, where a
    // join would repeat it.
    std::string q = sql({"SELECT ", kProjectColumns,
                         " FROM project p WHERE p.deleted = 0 AND EXISTS (SELECT 1 FROM project_member pm "
                         "WHERE pm.project_id = p.id AND pm.deleted = 0 AND pm.member_id IN ("});
    for (qsizetype i = 0; i < memberIds.size(); ++i) {
        // Three ids give "?, ?, ?". Only placeholders go into the text; the ids are bound below,
        // where SQLite counts from 1.
        q += i == 0 ? "?" : ", ?";
    }
    q += ")) ORDER BY p.key, p.created_at, p.id";
    Statement s = r.db().prepare(q);
    for (qsizetype i = 0; i < memberIds.size(); ++i) {
        s.bind(int(i + 1), memberIds[i]);
    }
    std::vector<ProjectRow> rows;
    while (s.step()) {
        rows.push_back(readProject(s));
    }
    return rows;
}

std::vector<MemberRow> ownedBots(Replica &r, const QString &memberId)
{
    static const std::string q =
        sql({"SELECT ", kMemberColumns, " FROM member m WHERE m.owner = ? AND m.deleted = 0 ORDER BY m.rowid"});
    StatementScope s(r.db().cached(q));
    s->bind(1, memberId);
    std::vector<MemberRow> rows;
    while (s->step()) {
        rows.push_back(readMember(*s));
    }
    return rows;
}

// The member's own projects and those of its live bots in one list, each project once even if the
// member and a bot share it.
std::vector<ProjectRow> accountProjects(Replica &r, const QString &memberId)
{
    QStringList ids{memberId};
    for (const MemberRow &bot : ownedBots(r, memberId)) {
        ids.push_back(bot.id);
    }
    return projectsOfMembers(r, ids);
}

std::vector<ProjectMemberRow> projectMembers(Replica &r, const QString &projectId)
{
    static const std::string q = sql({"SELECT ", aliasedColumns<ProjectMemberRow>("pm."),
                                      " FROM project_member pm WHERE pm.project_id = ? AND pm.deleted = 0 "
                                      "ORDER BY pm.rowid"});
    StatementScope s(r.db().cached(q));
    s->bind(1, projectId);
    std::vector<ProjectMemberRow> rows;
    while (s->step()) {
        rows.push_back(readRow<ProjectMemberRow>(*s, 0, nullptr));
    }
    return rows;
}

std::vector<TaskRow> tasks(Replica &r, const QString &projectId, TaskList list)
{
    // "IS NULL" gives 0 or 1, so tasks with a deadline come first and those without come last, and
    // the same holds for the number. beforeInList() repeats this order in code: change both
    // together.
    static const std::string byDeadline =
        " ORDER BY t.deadline IS NULL, t.deadline, t.project_order IS NULL, t.project_order, t.created_at, t.id";
    static const std::string full =
        sql({"SELECT ", kTaskColumns, " FROM task t WHERE t.project_id = ? AND t.deleted = 0"}) + byDeadline;
    static const std::string active = sql({"SELECT ", kTaskColumns,
                                           " FROM task t WHERE t.project_id = ? AND t.deleted = 0 "
                                           "AND t.status NOT IN ('closed', 'declined')"})
        + byDeadline;
    // Newest version first, with the device and the id only to settle ties. beforeInArchive() has
    // to follow the same order.
    static const std::string archive = sql({"SELECT ", kTaskColumns,
                                            " FROM task t WHERE t.project_id = ? AND t.deleted = 0 "
                                            "AND t.status IN ('closed', 'declined') "
                                            "ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id ASC, t.id"});
    const std::string &q = list == TaskList::Full ? full : list == TaskList::Active ? active : archive;
    std::vector<TaskRow> rows;
    {
        // At most the project's live tasks, one row each in the unread state.
        StatementScope count(r.db().cached("SELECT count(*) FROM unread_state WHERE project_id = ?"));
        // The count only sizes the vector, so a larger or smaller number costs memory or a
        // reallocation and never changes the result. The inner block releases this statement
        // before the main one starts.
        count->bind(1, projectId);
        if (count->step()) {
            rows.reserve(std::size_t(count->int64(0)));
        }
    }
    StatementScope s(r.db().cached(q));
    s->bind(1, projectId);
    // Lives as long as this one statement, so the texts kept in it do not pile up over calls.
    TaskTexts repeated;
    while (s->step()) {
        rows.push_back(readTask(*s, 0, &repeated));
    }
    return rows;
}

namespace {

// SQLite's order of texts (by their UTF-8 bytes) on UTF-16 text: code units
// compare alike, except that the units of a surrogate pair (a character
// above U+FFFF) come after every unit from U+E000 on.
int compareAsUtf8(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y) {
            continue;
        }
        // Only when both units are at or above 0xD800 can the orders differ. U+1F600 begins with
        // the unit D83D and U+FF01 is FF01: as units the first is smaller, in UTF-8 it is greater.
        // The ranks are F83D and F701, which puts U+1F600 last, as SQLite does.
        if (x >= 0xD800 && y >= 0xD800) {
            const auto rank = [](char16_t u) { return u < 0xE000 ? int(u) + 0x2000 : int(u) - 0x800; };
            return rank(x) < rank(y) ? -1 : 1;
        }
        return x < y ? -1 : 1;
    }
    // Here one text is the beginning of the other, or they are equal: the shorter comes first.
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// ORDER BY x IS NULL, x: values first, in order, then none.
int compareNullsLast(const std::optional<qint64> &a, const std::optional<qint64> &b)
{
    if (a.has_value() != b.has_value()) {
        return a.has_value() ? -1 : 1;
    }
    // Past the first check both have a value or neither has, so testing `a` alone is enough before
    // both are read.
    if (!a || *a == *b) {
        return 0;
    }
    return *a < *b ? -1 : 1;
}

// The order of the statements of tasks(), id last (unique, so the order is
// total).
bool beforeInList(const TaskRow &a, const TaskRow &b)
{
    if (const int c = compareNullsLast(a.deadline, b.deadline)) {
        return c < 0;
    }
    if (const int c = compareNullsLast(a.projectOrder, b.projectOrder)) {
        return c < 0;
    }
    if (a.createdAt != b.createdAt) {
        return a.createdAt < b.createdAt;
    }
    return compareAsUtf8(a.id, b.id) < 0;
}

// The comparisons of milliseconds and counter are turned round to give the newest first, while the
// device and the id stay ascending. The id at the end leaves no two different tasks equal, so the
// sorted order does not depend on the order of reading.
bool beforeInArchive(const TaskRow &a, const TaskRow &b)
{
    if (a.hlcMs != b.hlcMs) {
        return a.hlcMs > b.hlcMs;
    }
    if (a.hlcCounter != b.hlcCounter) {
        return a.hlcCounter > b.hlcCounter;
    }
    if (const int c = compareAsUtf8(a.deviceId, b.deviceId)) {
        return c < 0;
    }
    return compareAsUtf8(a.id, b.id) < 0;
}

} // namespace

// Counts every status and collects the rows of the wanted list in a single pass. A task outside
// the list still adds to its counter, but its record is not read, which is why an active board can
// show the number of closed tasks cheaply.
BoardRows boardRows(Replica &r, const QString &projectId, TaskList list)
{
    // The status is selected once more, in front, so that it can be looked at before the record is
    // read; the record therefore starts at column 1. There is no ORDER BY, since the sorting is
    // done below.
    static const std::string q =
        sql({"SELECT t.status, ", kTaskColumns, " FROM task t WHERE t.project_id = ? AND t.deleted = 0"});
    // The statuses by their UTF-8 (few, so looked up in a row), with the
    // count of each and whether the list shows its tasks.
    struct Status {
        QByteArray utf8;
        qint64 count = 0;
        bool listed = false;
    };
    std::vector<Status> statuses;
    std::vector<TaskRow> rows;
    {
        StatementScope s(r.db().cached(q));
        s->bind(1, projectId);
        TaskTexts repeated;
        while (s->step()) {
            sqlite3_stmt *stmt = s->handle();
            const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
            const QByteArrayView utf8(data, data ? sqlite3_column_bytes(stmt, 0) : 0);
            auto status = std::find_if(statuses.begin(), statuses.end(),
                                       [&](const Status &known) { return known.utf8 == utf8; });
            if (status == statuses.end()) {
                // For the full list every status is shown; otherwise the status must be on the
                // same side as the list. Active with "open" compares false with false and is
                // listed, Active with "closed" compares false with true and is not, Archive with
                // "declined" compares true with true and is.
                const bool archived = utf8 == "closed" || utf8 == "declined";
                statuses.push_back(Status{utf8.toByteArray(), 0,
                                          list == TaskList::Full || (list == TaskList::Archive) == archived});
                // Found again after the insertion, because push_back may move the vector's storage
                // and leave the old iterator dangling.
                status = statuses.end() - 1;
            }
            ++status->count;
            if (status->listed) {
                rows.push_back(readTask(*s, 1, &repeated));
            }
        }
    }
    const auto before = list == TaskList::Archive ? beforeInArchive : beforeInList;
    // Tasks are mostly written in the order of their numbers, so the rows
    // often come in order already.
    if (!std::is_sorted(rows.begin(), rows.end(), before)) {
        // Sorts 32-bit positions instead of the rows, so that each large record is moved once at
        // the end and not at every swap. The comparator reads `rows` throughout, so nothing may be
        // moved out of it before the sort is done.
        std::vector<std::uint32_t> order(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = std::uint32_t(i);
        }
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return before(rows[a], rows[b]); });
        std::vector<TaskRow> sorted;
        sorted.reserve(rows.size());
        for (const std::uint32_t i : order) {
            sorted.push_back(std::move(rows[i]));
        }
        rows = std::move(sorted);
    }
    // Gives the counters the order of their bytes, as the ORDER BY in statusCounters() does,
    // instead of the order in which the statuses turned up.
    std::sort(statuses.begin(), statuses.end(), [](const Status &a, const Status &b) { return a.utf8 < b.utf8; });
    BoardRows board;
    board.rows = std::move(rows);
    for (const Status &status : statuses) {
        board.counters.emplace_back(utf8Text(status.utf8.constData(), status.utf8.size()), status.count);
    }
    return board;
}

// The same counters as boardRows() gives, for callers that need no rows. A status without live
// tasks does not appear at all, so a missing entry means zero.
StatusCounters statusCounters(Replica &r, const QString &projectId)
{
    StatementScope s(r.db().cached("SELECT status, COUNT(*) FROM task WHERE project_id = ? AND deleted = 0 "
                                   "GROUP BY status ORDER BY status"));
    s->bind(1, projectId);
    StatusCounters counters;
    while (s->step()) {
        counters.emplace_back(s->text(0), s->int64(1));
    }
    return counters;
}

std::optional<qint64> projectLastActivity(Replica &r, const QString &projectId)
{
    // The newest live comment of each task is found by walking the task's
    // comments backwards by version (idx_comment_task) to the first live one.
    StatementScope s(r.db().cached(
        "SELECT MAX(p.created_at, "
        "  COALESCE((SELECT MAX(t.hlc_ms) FROM task t WHERE t.project_id = p.id AND t.deleted = 0), 0), "
        "  COALESCE((SELECT MAX((SELECT c.hlc_ms FROM comment c WHERE c.task_id = t.id AND c.deleted = 0 "
        "                        ORDER BY c.hlc_ms DESC LIMIT 1)) "
        "            FROM task t WHERE t.project_id = p.id AND t.deleted = 0), 0)) "
        "FROM project p WHERE p.id = ?"));
    // MAX with several arguments gives NULL as soon as one of them is NULL, hence the COALESCE to
    // 0 for a project without tasks or comments. Created at 100, newest task at 250 and newest
    // comment at 300 give 300; with no tasks the answer is 100. Only an unknown project gives
    // none.
    s->bind(1, projectId);
    if (s->step()) {
        return s->int64(0);
    }
    return std::nullopt;
}

std::vector<CommentRow> comments(Replica &r, const QString &taskId)
{
    static const std::string q = sql({"SELECT ", kCommentColumns,
                                      " FROM comment c WHERE c.task_id = ? AND c.deleted = 0 "
                                      "ORDER BY c.created_at DESC, c.id DESC"});
    StatementScope s(r.db().cached(q));
    s->bind(1, taskId);
    std::vector<CommentRow> rows;
    while (s->step()) {
        rows.push_back(readComment(*s));
    }
    return rows;
}

// Continues a list from comments(): same order, and only what comes after the pair of creation
// time and id. After (100, "b") both (100, "c") and (101, "a") are returned, while (100, "a") is
// not. Edits and deletions of comments at or before that point do not show up here.
std::vector<CommentRow> commentsAfter(Replica &r, const QString &taskId, qint64 createdAt, const QString &id)
{
    static const std::string q = sql({"SELECT ", kCommentColumns,
                                      " FROM comment c WHERE c.task_id = ? AND c.deleted = 0 "
                                      "AND (c.created_at > ? OR (c.created_at = ? AND c.id > ?)) "
                                      "ORDER BY c.created_at DESC, c.id DESC"});
    StatementScope s(r.db().cached(q));
    s->bind(1, taskId);
    s->bind(2, createdAt);
    // The time is bound twice because the statement has two separate placeholders for it, one for
    // later comments and one for the tie.
    s->bind(3, createdAt);
    s->bind(4, id);
    std::vector<CommentRow> rows;
    while (s->step()) {
        rows.push_back(readComment(*s));
    }
    return rows;
}

std::vector<CommentRow> commentsOldestFirst(Replica &r, const QString &taskId)
{
    static const std::string q = sql({"SELECT ", kCommentColumns,
                                      " FROM comment c WHERE c.task_id = ? AND c.deleted = 0 "
                                      "ORDER BY c.created_at, c.id"});
    StatementScope s(r.db().cached(q));
    s->bind(1, taskId);
    std::vector<CommentRow> rows;
    while (s->step()) {
        rows.push_back(readComment(*s));
    }
    return rows;
}

std::vector<AttachmentRow> commentAttachments(Replica &r, const QString &commentId)
{
    static const std::string q = sql({"SELECT ", kAttachmentColumns,
                                      " FROM attachment a WHERE a.comment_id = ? AND a.deleted = 0 "
                                      "ORDER BY a.hlc_ms, a.hlc_counter, a.device_id"});
    StatementScope s(r.db().cached(q));
    s->bind(1, commentId);
    std::vector<AttachmentRow> rows;
    while (s->step()) {
        rows.push_back(readAttachment(*s));
    }
    return rows;
}

QDateTime localTimeOfMs(qint64 ms)
{
    // Comes before the conversion because the QDateTime made below is in local time, so a change
    // of the system's time zone has to be taken up first.
    followSystemTimeZone();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

AttachmentView attachmentView(const AttachmentRow &a)
{
    AttachmentView v;
    v.id = a.id;
    v.originalFileName = a.name;
    v.mime = a.mime;
    v.size = a.size;
    return v;
}

namespace {

// Expects id, name, type and size side by side from column `i`. taskExtras() selects the task's id
// in front of them and so passes 1.
AttachmentView outboxView(const Statement &s, int i)
{
    AttachmentView v;
    v.id = s.text(i);
    v.originalFileName = s.text(i + 1);
    v.mime = s.optText(i + 2);
    v.size = s.int64(i + 3);
    return v;
}

// The first view with an id stays. Callers add the stored attachments before the outbox, so a file
// present in both is shown once, as the stored one.
void appendUnique(QList<AttachmentView> &list, AttachmentView view)
{
    for (const AttachmentView &a : list) {
        if (a.id == view.id) {
            return;
        }
    }
    list.push_back(std::move(view));
}

} // namespace

QList<AttachmentView> commentAttachmentViews(Replica &r, const QString &commentId)
{
    QList<AttachmentView> views;
    for (const AttachmentRow &a : commentAttachments(r, commentId)) {
        views.push_back(attachmentView(a));
    }
    StatementScope s(r.db().cached(
        "SELECT id, name, mime, size FROM attachment_outbox WHERE comment_id = ? ORDER BY created_at"));
    s->bind(1, commentId);
    while (s->step()) {
        appendUnique(views, outboxView(*s, 0));
    }
    return views;
}

namespace {

// At least the number of rows of a table (its greatest rowid), read in
// constant time.
qint64 rowBound(Replica &r, const char *table)
{
    // Gaps left by removed rows only make the bound larger: rowids 3 and 10 give 10 for two rows.
    // That can lead to the other way of reading but not to a wrong result. The table's name
    // becomes part of the statement, so it has to be a fixed name from the code.
    StatementScope s(r.db().cached(std::string("SELECT COALESCE(MAX(rowid), 0) FROM ") + table));
    return s->step() ? s->int64(0) : 0;
}

} // namespace

TaskExtras taskExtras(Replica &r, const std::vector<TaskRow> &rows, const QString &viewerId, ExtrasReads how)
{
    TaskExtras extras;
    // Small sets are read task by task; a board is read per project at once.
    // The project's tasks are then those of the unread state (one row per
    // live task, the project's rows side by side), and each table is read
    // from the smaller side: the project's tasks, each looked up in the
    // table, or, when the table has fewer rows than the project has tasks
    // (most boards have few likes and attachments), the whole table (the
    // rows of other tasks are never asked for).  The comment counts come
    // from the unread state, or from the comments when there are fewer
    // comments than tasks.
    QHash<QString, int> perProject;
    for (const TaskRow &t : rows) {
        ++perProject[t.projectId];
    }
    static constexpr int kProjectWide = 8;
    auto projectWide = [&](const QString &projectId) {
        // Nine tasks of a project are read together, eight are read one by one. With any other
        // `how` than Derived the reads go task by task whatever their number, so the counts then
        // come from the comments themselves and not from the unread state.
        return how == ExtrasReads::Derived && perProject.value(projectId) > kProjectWide;
    };
    enum class Way { PerTask, ByProjectTasks, ByTableRows };
    struct Ways {
        Way comments = Way::PerTask, likes = Way::PerTask, attachments = Way::PerTask, outbox = Way::PerTask;
    };
    // The choice is made per table. With 500 tasks, a like table bounded by 40 is read whole,
    // while comments bounded by 3000 are reached through the project's tasks. The tasks are
    // counted in the unread state and not in `rows`, because that is the side the join would walk.
    auto projectWays = [&](const QString &projectId) {
        qint64 projectTasks = 0;
        {
            StatementScope count(r.db().cached("SELECT count(*) FROM unread_state WHERE project_id = ?"));
            count->bind(1, projectId);
            projectTasks = count->step() ? count->int64(0) : 0;
        }
        const auto way = [&](const char *table) {
            return rowBound(r, table) < projectTasks ? Way::ByTableRows : Way::ByProjectTasks;
        };
        // The outbox holds a device's few pending uploads: always read whole.
        return Ways{way("comment"), way("task_like"), way("attachment"), Way::ByTableRows};
    };

    // The statement of a read in the way chosen for it; the key is bound
    // where it narrows the read.
    const auto pick = [](Way way, std::string_view perTask, std::string_view byProjectTasks,
                         std::string_view byTableRows) {
        return way == Way::PerTask ? perTask : way == Way::ByProjectTasks ? byProjectTasks : byTableRows;
    };
    auto run = [&](const Ways &ways, const QString &key) {
        const auto bindKey = [&](Statement &s, Way way) {
            // The whole-table statements have no parameter for the key, so there is nothing to
            // bind in that case.
            if (way != Way::ByTableRows) {
                s.bind(1, key);
            }
        };
        {
            static const char *const perTask =
                "SELECT task_id, COUNT(*) FROM comment WHERE deleted = 0 AND task_id = ?1 GROUP BY task_id";
            // Tasks without comments are left out, as they are by the two grouped counts, so in
            // all three ways a task missing from the result has no live comments.
            static const char *const byProjectTasks =
                "SELECT task_id, live_comments FROM unread_state WHERE project_id = ?1 AND live_comments > 0";
            static const char *const byTableRows =
                "SELECT task_id, COUNT(*) FROM comment WHERE deleted = 0 GROUP BY task_id";
            StatementScope s(r.db().cached(pick(ways.comments, perTask, byProjectTasks, byTableRows)));
            bindKey(*s, ways.comments);
            while (s->step()) {
                extras.comments.insert(s->text(0), s->int64(1));
            }
        }
        {
            // A withdrawn like is a row with `liked` 0, so the sum adds up only the rows where it
            // is 1. The third column is 1 when one of those rows is the viewer's. A task whose
            // likes were all withdrawn still gets an entry, with the count 0.
            static const char *const perTask =
                "SELECT task_id, SUM(liked = 1), MAX(liked = 1 AND member_id = ?2) FROM task_like "
                "WHERE task_id = ?1 GROUP BY task_id";
            static const char *const byProjectTasks =
                "SELECT l.task_id, SUM(l.liked = 1), MAX(l.liked = 1 AND l.member_id = ?2) "
                "FROM unread_state s JOIN task_like l ON l.task_id = s.task_id WHERE s.project_id = ?1 "
                "GROUP BY s.task_id";
            static const char *const byTableRows =
                "SELECT task_id, SUM(liked = 1), MAX(liked = 1 AND member_id = ?2) FROM task_like GROUP BY task_id";
            StatementScope s(r.db().cached(pick(ways.likes, perTask, byProjectTasks, byTableRows)));
            // Both values are bound in all three ways: the viewer is ?2 everywhere, and a
            // statement that uses ?2 also has a first parameter, even where its text does not
            // mention it.
            s->bindAll(key, viewerId);
            while (s->step()) {
                extras.likes.insert(s->text(0), s->int64(1));
                if (s->int64(2) != 0) {
                    extras.viewerLiked.insert(s->text(0));
                }
            }
        }
        {
            static const std::string perTask =
                sql({"SELECT ", kAttachmentColumns,
                     " FROM attachment a WHERE a.comment_id IS NULL AND a.deleted = 0 AND a.task_id = ?1 "
                     "ORDER BY a.hlc_ms, a.hlc_counter, a.device_id, a.id"});
            static const std::string byProjectTasks =
                sql({"SELECT ", kAttachmentColumns,
                     " FROM unread_state s JOIN attachment a ON a.task_id = s.task_id WHERE s.project_id = ?1 "
                     "AND a.comment_id IS NULL AND a.deleted = 0 ORDER BY a.hlc_ms, a.hlc_counter, a.device_id, a.id"});
            static const std::string byTableRows =
                sql({"SELECT ", kAttachmentColumns,
                     " FROM attachment a WHERE a.comment_id IS NULL AND a.deleted = 0 "
                     "ORDER BY a.hlc_ms, a.hlc_counter, a.device_id, a.id"});
            StatementScope s(r.db().cached(pick(ways.attachments, perTask, byProjectTasks, byTableRows)));
            bindKey(*s, ways.attachments);
            while (s->step()) {
                const AttachmentRow a = readAttachment(*s);
                extras.attachments[a.taskId].push_back(attachmentView(a));
            }
        }
        {
            // (The outbox is read task by task or whole.)
            static const char *const perTask = "SELECT task_id, id, name, mime, size FROM attachment_outbox "
                                               "WHERE comment_id IS NULL AND task_id = ?1 ORDER BY created_at";
            static const char *const byTableRows =
                "SELECT task_id, id, name, mime, size FROM attachment_outbox WHERE comment_id IS NULL "
                "ORDER BY created_at";
            // The per-task text fills the middle place too, since projectWays() never chooses that
            // way for the outbox.
            StatementScope s(r.db().cached(pick(ways.outbox, perTask, perTask, byTableRows)));
            bindKey(*s, ways.outbox);
            while (s->step()) {
                // Must come after the attachments above: appendUnique() then drops a pending
                // upload whose stored row is already in the list.
                appendUnique(extras.attachments[s->text(0)], outboxView(*s, 1));
            }
        }
    };

    // Each large project is read once here, and the tasks of the small ones follow one by one
    // below. A default Ways means task by task for every table, so the key is a project's id in
    // the first loop and a task's id in the second.
    for (auto it = perProject.cbegin(); it != perProject.cend(); ++it) {
        if (projectWide(it.key())) {
            run(projectWays(it.key()), it.key());
        }
    }
    for (const TaskRow &t : rows) {
        if (!projectWide(t.projectId)) {
            run(Ways{}, t.id);
        }
    }
    return extras;
}

// The owner's id and address are read once, here, so a book shows them as they were when it was
// made. It keeps a reference to the replica and must not outlive it.
UserBook::UserBook(Replica &r) : m_r(r)
{
    m_ownerId = r.getMeta(QStringLiteral("owner_member_id")).value_or(QString());
    m_ownerEmail = r.getMeta(QStringLiteral("owner_email")).value_or(QString());
}

OrvaneUser UserBook::userOf(const MemberRow &m) const
{
    OrvaneUser u;
    u.id = m.id;
    // An empty e-mail or owner is no e-mail or owner.
    if (m.email && !m.email->isEmpty()) {
        // The member's own address goes first; the account's address fills in only for the owner's
        // row, which may have been stored without one.
        u.email = *m.email;
    } else if (m.isOwner) {
        u.email = m_ownerEmail;
    }
    // A name of spaces only counts as none and leaves the field as it was made, while a real name
    // is taken over untrimmed.
    if (!m.name.trimmed().isEmpty()) {
        u.name = m.name;
    }
    // Only agents get an owner: the one in their row or, failing that, the account's. With neither
    // known the field stays unset.
    if (m.kind == QLatin1String("agent")) {
        if (m.owner && !m.owner->isEmpty()) {
            u.ownerId = *m.owner;
        } else if (!m_ownerId.isEmpty()) {
            u.ownerId = m_ownerId;
        }
    }
    u.registered = true;
    u.isAdmin = m.isOwner;
    u.isDeleted = false;
    return u;
}

// Looks each member up once per book and answers from the cache after that, so a change to the
// member made meanwhile is not seen. A failed lookup is not remembered: an unknown id throws
// again, after another read, each time it is asked for.
OrvaneUser UserBook::user(const QString &memberId)
{
    const auto cached = m_cache.constFind(memberId);
    if (cached != m_cache.cend()) {
        return cached.value();
    }
    const std::optional<MemberRow> row = member(m_r, memberId);
    if (!row) {
        throw NotFoundException(QStringLiteral("Участник ") + memberId);
    }
    OrvaneUser u = userOf(*row);
    m_cache.insert(memberId, u);
    return u;
}

} // namespace orvane::reads
