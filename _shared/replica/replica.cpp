#include "_shared/replica/replica.h"

#include <QDebug>
#include <QMetaObject>
#include <QSet>

#include <array>

namespace orvane {

namespace {

// The creation statements: each index after its table.
constexpr std::array<const char *, 18> kCreateStatements = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS member (id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, email TEXT, "
    "owner TEXT, is_owner INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, host TEXT, rules TEXT, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS project (id TEXT PRIMARY KEY, key TEXT NOT NULL, name TEXT NOT NULL, "
    "created_at INTEGER NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS project_member (project_id TEXT NOT NULL, member_id TEXT NOT NULL, "
    "role TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL, "
    "PRIMARY KEY (project_id, member_id))",
    "CREATE TABLE IF NOT EXISTS task (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, project_order INTEGER, "
    "status TEXT NOT NULL, author_id TEXT NOT NULL, performer_id TEXT, deadline INTEGER, title TEXT NOT NULL, "
    "description TEXT NOT NULL, attachments TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL, "
    "deleted INTEGER NOT NULL DEFAULT 0, hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
    "device_id TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_task_project ON task (project_id, deleted)",
    "CREATE TABLE IF NOT EXISTS comment (id TEXT PRIMARY KEY, task_id TEXT NOT NULL, author_id TEXT NOT NULL, "
    "message TEXT NOT NULL, created_at INTEGER NOT NULL, edited_at INTEGER, deleted INTEGER NOT NULL DEFAULT 0, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL, "
    "created_hlc_ms INTEGER NOT NULL, created_hlc_counter INTEGER NOT NULL, created_device_id TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_comment_task ON comment (task_id, hlc_ms)",
    "CREATE TABLE IF NOT EXISTS task_like (task_id TEXT NOT NULL, member_id TEXT NOT NULL, liked INTEGER NOT NULL, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL, "
    "PRIMARY KEY (task_id, member_id))",
    "CREATE TABLE IF NOT EXISTS attachment (id TEXT PRIMARY KEY, task_id TEXT NOT NULL, comment_id TEXT, "
    "name TEXT NOT NULL, mime TEXT, size INTEGER NOT NULL, sha256 TEXT, deleted INTEGER NOT NULL DEFAULT 0, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS attachment_outbox (id TEXT PRIMARY KEY, task_id TEXT, comment_id TEXT, "
    "name TEXT NOT NULL, mime TEXT, size INTEGER NOT NULL, sha256 TEXT, created_at INTEGER NOT NULL, "
    "uploaded INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS device (id TEXT PRIMARY KEY, platform TEXT NOT NULL, name TEXT, "
    "caffeine INTEGER NOT NULL DEFAULT 0, battery INTEGER, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS device_cmd (id TEXT PRIMARY KEY, target_device_id TEXT NOT NULL, kind TEXT NOT NULL, "
    "payload TEXT NOT NULL DEFAULT '', hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
    "device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS task_read (task_id TEXT PRIMARY KEY, "
    "hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS op_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, op_id TEXT NOT NULL UNIQUE, "
    "device_id TEXT NOT NULL, actor_id TEXT NOT NULL, hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
    "op_type TEXT NOT NULL, entity_id TEXT NOT NULL, payload TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_attachment_task ON attachment (task_id, deleted)",
    "CREATE INDEX IF NOT EXISTS idx_op_log_order ON op_log (hlc_ms, hlc_counter, device_id)",
    "CREATE INDEX IF NOT EXISTS idx_op_log_entity ON op_log (entity_id, op_type)",
};

struct EraColumns {
    const char *table;
    std::vector<const char *> columns;
};

const std::vector<EraColumns> &eraColumns()
{
    static const std::vector<EraColumns> list = {
        {"comment", {"created_hlc_ms", "created_hlc_counter", "created_device_id"}},
        {"device_cmd", {"payload"}},
        {"device", {"battery"}},
    };
    return list;
}

// How the rows of one operation kind reach their table.
struct TableInfo {
    const char *table;
    std::vector<const char *> keyColumns;
    std::string selectVersionSql;
    std::string upsertSql; // built from the writer's key order at first use
};

TableInfo makeTable(const char *table, std::vector<const char *> keys)
{
    TableInfo info{table, std::move(keys), {}, {}};
    std::string where;
    for (const char *k : info.keyColumns) {
        where += where.empty() ? "" : " AND ";
        where += std::string(k) + " = ?";
    }
    info.selectVersionSql = std::string("SELECT hlc_ms, hlc_counter, device_id FROM ") + table + " WHERE " + where;
    return info;
}

TableInfo &tableFor(OpKind kind)
{
    static std::array<TableInfo, 12> tables = {
        makeTable("project", {"id"}),                         // UpsertProject
        makeTable("member", {"id"}),                          // SetMember
        makeTable("project_member", {"project_id", "member_id"}), // SetProjectMember
        makeTable("task", {"id"}),                            // UpsertTask
        makeTable("comment", {"id"}),                         // UpsertComment
        makeTable("comment", {"id"}),                         // DeleteComment
        makeTable("device", {"id"}),                          // SetDevice
        makeTable("device_cmd", {"id"}),                      // DeviceCmd
        makeTable("task_like", {"task_id", "member_id"}),     // SetLike
        makeTable("attachment", {"id"}),                      // UpsertAttachment
        makeTable("attachment", {"id"}),                      // DeleteAttachment
        makeTable("task_read", {"task_id"}),                  // MarkTaskRead
    };
    return tables[std::size_t(kind)];
}

// The row of an operation as the table will store it.
struct ParsedRow {
    QString rowId;
    HlcVersion version;
    Json columns; // the writer's JSON: every column, in order
};

template <typename Row>
ParsedRow parseAs(const Json &payload)
{
    const Row row = Row::fromJson(payload);
    return {row.rowId(), row.version(), row.toJson()};
}

ParsedRow parseRow(OpKind kind, const Json &payload)
{
    switch (kind) {
    case OpKind::UpsertProject:
        return parseAs<ProjectRow>(payload);
    case OpKind::SetMember:
        return parseAs<MemberRow>(payload);
    case OpKind::SetProjectMember:
        return parseAs<ProjectMemberRow>(payload);
    case OpKind::UpsertTask:
        return parseAs<TaskRow>(payload);
    case OpKind::UpsertComment:
    case OpKind::DeleteComment:
        return parseAs<CommentRow>(payload);
    case OpKind::SetDevice:
        return parseAs<DeviceRow>(payload);
    case OpKind::DeviceCmd:
        return parseAs<DeviceCmdRow>(payload);
    case OpKind::SetLike:
        return parseAs<TaskLikeRow>(payload);
    case OpKind::UpsertAttachment:
    case OpKind::DeleteAttachment:
        return parseAs<AttachmentRow>(payload);
    case OpKind::MarkTaskRead:
        return parseAs<TaskReadRow>(payload);
    }
    throw ReplicaStateError(QStringLiteral("Неизвестный тип операции"));
}

void bindJson(Statement &statement, int index, const Json &value)
{
    if (value.is_null()) {
        statement.bindNull(index);
    } else if (value.is_string()) {
        statement.bindUtf8(index, value.get_ref<const std::string &>());
    } else if (value.is_number_integer()) {
        statement.bindInt64(index, value.get<qint64>());
    } else if (value.is_number_float()) {
        statement.bindDouble(index, value.get<double>());
    } else if (value.is_boolean()) {
        statement.bindInt64(index, value.get<bool>() ? 1 : 0);
    } else {
        statement.bindUtf8(index, value.dump());
    }
}

const std::string &upsertSqlFor(TableInfo &info, const Json &columns)
{
    if (info.upsertSql.empty()) {
        std::string names;
        std::string marks;
        for (auto it = columns.begin(); it != columns.end(); ++it) {
            names += names.empty() ? "" : ", ";
            marks += marks.empty() ? "?" : ", ?";
            names += it.key();
        }
        info.upsertSql = std::string("INSERT OR REPLACE INTO ") + info.table + " (" + names + ") VALUES (" + marks + ")";
    }
    return info.upsertSql;
}

constexpr const char *kInsertLog =
    "INSERT OR IGNORE INTO op_log (op_id, device_id, actor_id, hlc_ms, hlc_counter, op_type, entity_id, payload) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

QString newerSchemaMessage(const QString &stored)
{
    return QStringLiteral("Реплику создала более новая версия орвейна (схема ") + stored + QLatin1Char(')');
}

} // namespace

const std::vector<const char *> &Replica::tableNames()
{
    static const std::vector<const char *> names = {"meta",   "member",     "project",    "project_member", "task",
                                                    "comment", "task_like", "attachment", "attachment_outbox",
                                                    "device",  "device_cmd", "task_read", "op_log"};
    return names;
}

Replica::Replica(Database db, QString path, QString deviceId, TimeSource now)
    : m_db(std::move(db)), m_path(std::move(path)), m_deviceId(std::move(deviceId)), m_clock(std::move(now))
{
}

Replica::~Replica()
{
    // Quiet: listeners may already be gone while the replica is destroyed,
    // so nothing is emitted here; changes not yet delivered are dropped.
    m_pending.clear();
    m_db.close();
}

std::unique_ptr<Replica> Replica::open(const QString &path, const QString &deviceId, TimeSource now)
{
    return opened(Database::open(path), path, deviceId, std::move(now));
}

std::unique_ptr<Replica> Replica::opened(Database connection, const QString &path, const QString &deviceId,
                                         TimeSource now)
{
    std::unique_ptr<Replica> replica(new Replica(std::move(connection), path, deviceId, std::move(now)));
    try {
        replica->prepare();
    } catch (...) {
        replica->m_db.close();
        throw;
    }
    return replica;
}

void Replica::prepare()
{
    m_db.applyStandardPragmas();

    // The stored version is read before anything is created, so a file of a
    // newer schema, or one that belongs to another program, is left as it is.
    std::optional<QString> stored;
    {
        Statement hasMeta = m_db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
        if (hasMeta.step()) {
            Statement version = m_db.prepare("SELECT value FROM meta WHERE key = ?");
            version.bind(1, "schema_version");
            if (version.step()) {
                stored = version.text(0);
            }
        }
    }
    std::optional<int> storedVersion;
    if (stored) {
        bool ok = false;
        const int v = stored->trimmed().toInt(&ok);
        if (!ok) {
            throw ReplicaStateError(QStringLiteral("Неверная версия схемы реплики: ") + *stored);
        }
        if (v > kSchemaVersion) {
            throw ReplicaStateError(newerSchemaMessage(*stored));
        }
        storedVersion = v;
    } else {
        QStringList foreign;
        Statement tables = m_db.prepare(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
            "ORDER BY name");
        while (tables.step()) {
            const QString name = tables.text(0);
            bool ours = false;
            for (const char *t : tableNames()) {
                ours = ours || name == QLatin1String(t);
            }
            if (!ours) {
                foreign << name;
            }
        }
        if (!foreign.isEmpty()) {
            throw ReplicaStateError(QStringLiteral("Файл не похож на реплику орвейна: в нём есть чужие таблицы (")
                                    + foreign.join(QStringLiteral(", ")) + QLatin1Char(')'));
        }
    }

    m_db.inTx([&] {
        for (const char *sql : kCreateStatements) {
            m_db.exec(sql);
        }
    });

    if (storedVersion != kSchemaVersion || eraColumnsMissing()) {
        rebuild();
    }
    observeStoredVersions();
}

bool Replica::eraColumnsMissing()
{
    for (const EraColumns &era : eraColumns()) {
        QSet<QString> present;
        Statement info = m_db.prepare(std::string("PRAGMA table_info(") + era.table + ")");
        while (info.step()) {
            present.insert(info.text(1));
        }
        for (const char *column : era.columns) {
            if (!present.contains(QLatin1String(column))) {
                return true;
            }
        }
    }
    return false;
}

void Replica::rebuild()
{
    m_db.inTx([&] {
        for (const char *table : tableNames()) {
            m_db.exec(std::string("DROP TABLE IF EXISTS ") + table);
        }
        for (const char *sql : kCreateStatements) {
            m_db.exec(sql);
        }
    });
    setMeta(QStringLiteral("schema_version"), QString::number(kSchemaVersion));
}

void Replica::observeStoredVersions()
{
    // The clock is not stored; catching up with the newest logged version
    // keeps this device's next edit ahead of every version it already holds,
    // also when another device's clock runs ahead of this one.
    Statement newest =
        m_db.prepare("SELECT hlc_ms, hlc_counter FROM op_log ORDER BY hlc_ms DESC, hlc_counter DESC LIMIT 1");
    if (newest.step()) {
        m_clock.observe({newest.int64(0), newest.int64(1)});
    }
}

void Replica::ensureOpen() const
{
    if (!m_db.isOpen()) {
        throw ReplicaStateError(QStringLiteral("Реплика закрыта"));
    }
}

Database &Replica::db()
{
    ensureOpen();
    return m_db;
}

HlcVersion Replica::nextVersion(const std::optional<HlcVersion> &base)
{
    if (base) {
        m_clock.observe(base->value());
    }
    const HlcValue v = m_clock.tick();
    return {v.ms, v.counter, m_deviceId};
}

std::optional<QString> Replica::getMeta(const QString &key)
{
    ensureOpen();
    Statement &select = m_db.cached("SELECT value FROM meta WHERE key = ?");
    select.bind(1, key);
    std::optional<QString> value;
    if (select.step()) {
        value = select.text(0);
    }
    select.reset();
    return value;
}

void Replica::setMeta(const QString &key, const QString &value)
{
    ensureOpen();
    m_db.cached("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bindAll(key, value)
        .run();
}

void Replica::close()
{
    if (!m_db.isOpen()) {
        return;
    }
    deliverPendingChanges();
    emit changesClosed();
    m_db.close();
}

std::vector<Json> Replica::selectJson(std::string_view sql, const std::vector<SqlValue> &params)
{
    ensureOpen();
    Statement statement = m_db.prepare(sql);
    statement.bindList(params);
    std::vector<Json> rows;
    while (statement.step()) {
        rows.push_back(statement.rowJson());
    }
    return rows;
}

// ------------------------------------------------------------ the operations

bool Replica::appendInTx(const Op &op, Origin origin)
{
    const std::optional<OpKind> kind = opKindOf(op.opType);

    // The row is read before the log entry is written: an operation whose row
    // names another entity or another version than the operation itself
    // could overwrite a foreign row or lower a row's version, so it is
    // refused and never stored.
    std::optional<ParsedRow> row;
    if (kind) {
        row = parseRow(*kind, op.payload);
        if (row->rowId != op.entityId || row->version != op.version()) {
            const QString reason = QStringLiteral("строка операции не совпадает с операцией: ") + op.toString()
                                   + QStringLiteral(", строка ") + row->rowId + QLatin1Char('@')
                                   + QString::number(row->version.ms) + QLatin1Char(':')
                                   + QString::number(row->version.counter) + QLatin1Char(':') + row->version.deviceId;
            if (origin == Origin::Local) {
                throw ReplicaStateError(reason);
            }
            qWarning().noquote() << "replica: отклонена операция," << reason;
            return false;
        }
    }

    const QByteArray logJson = dumpCompact(op.toLogJson());
    Statement &insert = m_db.cached(kInsertLog);
    insert.bindAll(op.opId, op.deviceId, op.actorId, op.hlcMs, op.hlcCounter, op.opType, op.entityId);
    insert.bindUtf8(8, std::string_view(logJson.constData(), std::size_t(logJson.size())));
    insert.run();
    if (m_db.changes() == 0) {
        return false; // already logged
    }
    if (!kind) {
        throw ReplicaStateError(QStringLiteral("Неизвестный тип операции: ") + op.opType);
    }

    TableInfo &table = tableFor(*kind);
    Statement &select = m_db.cached(table.selectVersionSql);
    int index = 1;
    for (const char *key : table.keyColumns) {
        bindJson(select, index++, row->columns[key]);
    }
    if (select.step()) {
        const HlcVersion stored{select.int64(0), select.int64(1), select.text(2)};
        select.reset();
        if (compareHlcVersion(op.version(), stored) <= 0) {
            return false;
        }
    } else {
        select.reset();
    }

    Statement &upsert = m_db.cached(upsertSqlFor(table, row->columns));
    index = 1;
    for (auto it = row->columns.begin(); it != row->columns.end(); ++it) {
        bindJson(upsert, index++, it.value());
    }
    upsert.run();
    return true;
}

bool Replica::appendOp(const Op &op)
{
    ensureOpen();
    m_clock.observe(op.hlc());
    return inTx([&] {
        const bool applied = appendInTx(op, Origin::Local);
        if (applied) {
            m_uncommitted.push_back(op);
        }
        return applied;
    });
}

std::vector<Op> Replica::applyRemote(const std::vector<Op> &ops)
{
    if (ops.empty()) {
        return {};
    }
    ensureOpen();
    for (const Op &op : ops) {
        m_clock.observe(op.hlc());
    }
    return inTx([&] {
        std::vector<Op> applied;
        for (const Op &op : ops) {
            if (appendInTx(op, Origin::Remote)) {
                applied.push_back(op);
            }
        }
        m_uncommitted.insert(m_uncommitted.end(), applied.begin(), applied.end());
        return applied;
    });
}

int Replica::applyAssignedOrders(const std::vector<std::pair<QString, qint64>> &assigned)
{
    if (assigned.empty()) {
        return 0;
    }
    ensureOpen();
    return inTx([&] {
        std::vector<Op> rewritten;
        for (const auto &[taskId, number] : assigned) {
            m_db.cached("UPDATE task SET project_order = ? WHERE id = ? AND project_order IS NULL")
                .bindAll(number, taskId)
                .run();
            std::vector<std::pair<QString, QByteArray>> entries;
            {
                Statement &select = m_db.cached(
                    "SELECT op_id, payload FROM op_log WHERE entity_id = ? AND op_type = 'upsert_task' "
                    "AND json_extract(payload, '$.payload.project_order') IS NULL ORDER BY seq");
                select.bind(1, taskId);
                while (select.step()) {
                    entries.emplace_back(select.text(0), select.blob(1));
                }
                select.reset();
            }
            for (const auto &[opId, text] : entries) {
                Op op = Op::fromLogJson(parseJson(text));
                op.payload["project_order"] = number;
                const QByteArray logJson = dumpCompact(op.toLogJson());
                m_db.cached("UPDATE op_log SET payload = ? WHERE op_id = ?")
                    .bindUtf8(1, std::string_view(logJson.constData(), std::size_t(logJson.size())))
                    .bind(2, opId)
                    .run();
                rewritten.push_back(std::move(op));
            }
        }
        m_uncommitted.insert(m_uncommitted.end(), rewritten.begin(), rewritten.end());
        return int(rewritten.size());
    });
}

std::vector<LoggedOp> Replica::opsSince(qint64 seq)
{
    ensureOpen();
    Statement &select = m_db.cached("SELECT seq, payload FROM op_log WHERE device_id = ? AND seq > ? ORDER BY seq LIMIT ?");
    select.bindAll(m_deviceId, seq, kOpsPageSize);
    std::vector<LoggedOp> result;
    while (select.step()) {
        result.push_back({Op::fromLogJson(parseJson(select.blob(1))), select.int64(0)});
    }
    select.reset();
    return result;
}

qint64 Replica::ownOpsAfter(qint64 seq)
{
    ensureOpen();
    Statement &count = m_db.cached("SELECT count(*) FROM op_log WHERE device_id = ? AND seq > ?");
    count.bindAll(m_deviceId, seq);
    count.step();
    const qint64 n = count.int64(0);
    count.reset();
    return n;
}

// --------------------------------------------------------------- publishing

void Replica::publishCommitted(std::vector<Op> ops)
{
    if (ops.empty()) {
        return;
    }
    for (Op &op : ops) {
        m_pending.push_back(std::move(op));
    }
    if (!m_deliveryScheduled) {
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(this, &Replica::deliverPendingChanges, Qt::QueuedConnection);
    }
}

void Replica::deliverPendingChanges()
{
    m_deliveryScheduled = false;
    // Listeners may write (and so publish) while they are called: take the
    // batch first, later changes go to the next delivery.
    std::vector<Op> batch = std::move(m_pending);
    m_pending.clear();
    for (Op &op : batch) {
        emit changes(ReplicaChange{std::move(op)});
    }
}

} // namespace orvane
