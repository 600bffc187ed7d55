/*
 * Settles which member owns the account, gives writes their common append path and reads rows and
 * project lists straight from the replica. The two ensureOwner methods leave the owner's id in the
 * meta table, where accountOwnerId() later looks for it, so the entry must exist before that call.
 * The row readers return copies, which do not follow later writes.
 */
#include "_shared/local_orvane.h"

#include "_shared/local_read_sql.h"
#include "_shared/replica/ulid.h"

namespace orvane {

namespace {

// One value for the whole process: a change through the static setter applies to every client, not
// to one instance.
QString agentDomainSetting = QStringLiteral("agents.orvane.app");

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

} // namespace

LocalOrvane::LocalOrvane(Replica &replica, QString actingMemberId)
    : m_replica(replica), m_actingMemberId(std::move(actingMemberId))
{
}

QString LocalOrvane::agentEmailDomain()
{
    return agentDomainSetting;
}

void LocalOrvane::setAgentEmailDomain(const QString &domain)
{
    agentDomainSetting = domain;
}

// ---------------------------------------------------------------------------
// Owner resolution

QString LocalOrvane::ensureOwnerFromJournal(Replica &replica, const std::optional<QString> &email)
{
    if (auto id = replica.getMeta(text(kOwnerMemberIdKey)))
        return *id;
    // The live member marked as owner with the newest version.
    std::vector<Json> rows = replica.selectJson(
        "SELECT id FROM member WHERE is_owner = 1 AND deleted = 0 "
        "ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC LIMIT 1");
    if (!rows.empty()) {
        const QString id = requireString(rows.front(), "id");
        // The id and the e-mail are stored together or not at all. The member row itself already
        // exists and is not appended again.
        replica.inTx([&] {
            replica.setMeta(text(kOwnerMemberIdKey), id);
            if (email)
                replica.setMeta(text(kOwnerEmailKey), *email);
        });
        return id;
    }
    return ensureOwner(replica, email);
}

// Looks only at meta, not at the member table. For a replica that may already hold an owner
// member, ensureOwnerFromJournal() is the one to call, since this method would add a second owner
// there.
QString LocalOrvane::ensureOwner(Replica &replica, const std::optional<QString> &email)
{
    if (auto id = replica.getMeta(text(kOwnerMemberIdKey)))
        return *id;
    MemberRow owner;
    owner.id = newUlid();
    owner.kind = QStringLiteral("human");
    owner.name = QStringLiteral("Я");
    owner.isOwner = true;
    owner.deleted = false;
    owner.setVersion(replica.nextVersion());
    // The member and the meta entries that name it land together or not at
    // all, so a failure never leaves an owner member that meta does not name.
    replica.inTx([&] {
        // The third argument is the actor: the new owner stands as the author of its own creation.
        // The row needs its version before this call.
        replica.appendRow(owner, text(op_type::kSetMember), owner.id, newUlid());
        replica.setMeta(text(kOwnerMemberIdKey), owner.id);
        if (email)
            replica.setMeta(text(kOwnerEmailKey), *email);
    });
    return owner.id;
}

// Unlike the ensure methods this one writes nothing, so a missing entry is an error rather than a
// reason to create an owner.
QString LocalOrvane::accountOwnerId() const
{
    if (auto id = m_replica.getMeta(text(kOwnerMemberIdKey)))
        return *id;
    throw Error(QStringLiteral("Владелец аккаунта в реплике не задан (owner_member_id)"));
}

// ---------------------------------------------------------------------------
// The write path

bool LocalOrvane::append(const VersionedRow &row, const char *opType, const std::optional<HlcVersion> &base)
{
    // The actor is fixed when the client is constructed, so writing as a bot takes a client made
    // for that bot. Each call gets a fresh ULID.
    return m_replica.appendRow(row, text(opType), m_actingMemberId, newUlid(), base);
}

// ---------------------------------------------------------------------------
// Rows

MemberRow LocalOrvane::memberRow(const QString &id) const
{
    // The query does not filter on the deleted flag, so a caller that needs a live member must
    // check it; the three readers below work the same way.
    auto row = m_replica.selectOne<MemberRow>("SELECT * FROM member WHERE id = ?", {SqlValue(id)});
    if (!row)
        throw NotFoundException(QStringLiteral("Участник ") + id);
    return *row;
}

TaskRow LocalOrvane::taskRow(const QString &id) const
{
    auto row = m_replica.selectOne<TaskRow>("SELECT * FROM task WHERE id = ?", {SqlValue(id)});
    if (!row)
        throw NotFoundException(QStringLiteral("Задача ") + id);
    return *row;
}

CommentRow LocalOrvane::commentRow(const QString &id) const
{
    auto row = m_replica.selectOne<CommentRow>("SELECT * FROM comment WHERE id = ?", {SqlValue(id)});
    if (!row)
        throw NotFoundException(QStringLiteral("Комментарий ") + id);
    return *row;
}

ProjectRow LocalOrvane::projectRow(const QString &id) const
{
    auto row = m_replica.selectOne<ProjectRow>("SELECT * FROM project WHERE id = ?", {SqlValue(id)});
    if (!row)
        throw NotFoundException(QStringLiteral("Проект ") + id);
    return *row;
}

std::optional<ProjectMemberRow> LocalOrvane::projectMemberRow(const QString &projectId, const QString &memberId) const
{
    // An absent membership is a normal answer here, not an error. A removed one is still returned
    // with its deleted flag set, so callers can tell the two apart.
    return m_replica.selectOne<ProjectMemberRow>(
        "SELECT * FROM project_member WHERE project_id = ? AND member_id = ?",
        {SqlValue(projectId), SqlValue(memberId)});
}

OrvaneUser LocalOrvane::userOf(const MemberRow &row) const
{
    // One conversion for every read of the local client.
    return reads::UserBook(m_replica).userOf(row);
}

std::vector<ProjectRow> LocalOrvane::accountProjects() const
{
    return projectsOfMemberAndBots(m_actingMemberId);
}

std::vector<ProjectRow> LocalOrvane::projectsOfMemberAndBots(const QString &memberId) const
{
    // Starting with the member itself keeps the IN list below from being empty. The query then
    // adds its live bots, one level deep, and leaves out the member's own id so that it is not
    // listed twice.
    std::vector<SqlValue> members{SqlValue(memberId)};
    for (const Json &bot : m_replica.selectJson("SELECT id FROM member WHERE deleted = 0 AND owner = ? AND id <> ?",
                                                {SqlValue(memberId), SqlValue(memberId)}))
        members.emplace_back(requireString(bot, "id"));
    std::string placeholders;
    // Yields one mark per id, so a member with two bots gives "?, ?, ?"; the ids themselves are
    // bound, not written into the SQL.
    for (size_t i = 0; i < members.size(); ++i)
        placeholders += i ? ", ?" : "?";
    // DISTINCT is needed because a project joined by both the member and a bot matches once for
    // each. Sorting by id after key gives projects that share a key a fixed order.
    const std::string sql =
        "SELECT DISTINCT p.* FROM project p JOIN project_member pm ON pm.project_id = p.id "
        "WHERE p.deleted = 0 AND pm.deleted = 0 AND pm.member_id IN (" + placeholders + ") ORDER BY p.key, p.id";
    return m_replica.selectRows<ProjectRow>(sql, members);
}

} // namespace orvane
