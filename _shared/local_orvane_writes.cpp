// Writes of the local client: comments, tasks, statuses, likes, projects and
// their participants, bot members and attachment rows.  Each write looks up
// what it needs first, then takes a clock tick and appends its operations in
// one replica transaction.

#include "_shared/local_orvane.h"

#include "_shared/replica/ulid.h"
#include "_shared/utils.h"

#include <QSet>

namespace orvane {

namespace {

// Starts from an explicit array, so a task without attachments stores an empty array and not an
// empty text. The ids keep their order: a and b are stored as ["a","b"].
QString attachmentsText(const QStringList &ids)
{
    Json list = Json::array();
    for (const QString &id : ids)
        list.push_back(id);
    return QString::fromUtf8(dumpCompact(list));
}

// An invalid QDateTime counts as no deadline, so it is never turned into a number that would sort
// among the real ones. One second after the start of 1970 in UTC gives 1000, whatever time zone
// the value is held in.
std::optional<qint64> deadlineMs(const std::optional<QDateTime> &deadline)
{
    if (!deadline || !deadline->isValid())
        return std::nullopt;
    return deadline->toMSecsSinceEpoch();
}

// Shared by creating and editing. All five fields are overwritten, so a description, performer or
// deadline that is empty in `data` clears the stored one: callers have to pass the full data of
// the task, not just the changes.
void fillFromTaskData(TaskRow &row, const TaskData &data)
{
    row.title = data.title;
    row.description = data.description;
    row.performerId = data.performerId;
    row.deadline = deadlineMs(data.deadline);
    row.attachments = attachmentsText(data.attachmentFileIds);
}

} // namespace

// ---------------------------------------------------------------------------
// Comments

QString LocalOrvane::commentSync(const QString &taskId, const QString &message)
{
    // One tick serves three purposes: the creation time, the creation version and the row's own
    // version. A new comment therefore has equal creation and row versions, and they part only
    // when it is edited or deleted.
    const HlcVersion v = m_replica.nextVersion();
    CommentRow row;
    row.id = newUlid();
    row.taskId = taskId;
    row.authorId = m_actingMemberId;
    row.message = message;
    row.createdAt = v.ms;
    row.deleted = false;
    row.createdHlcMs = v.ms;
    row.createdHlcCounter = v.counter;
    row.createdDeviceId = v.deviceId;
    row.setVersion(v);
    append(row, op_type::kUpsertComment);
    return row.id;
}

QCoro::Task<QString> LocalOrvane::comment(QString taskId, QString message)
{
    co_return commentSync(taskId, message);
}

QCoro::Task<void> LocalOrvane::editComment(QString commentId, QString message)
{
    const CommentRow current = commentRow(commentId);
    // The version the edit was made from goes both to nextVersion() and to append(). It has to be
    // taken from the stored row before setVersion() puts the new version into the copy.
    const HlcVersion base = current.version();
    const HlcVersion created = current.createdVersion();
    CommentRow row = current;
    row.message = message;
    row.deleted = false; // an edit of a deleted comment makes it live again
    // The creation version is written back explicitly from createdVersion(), so the row sent on
    // carries it in full and an edit never moves the comment to a new creation version.
    row.createdHlcMs = created.ms;
    row.createdHlcCounter = created.counter;
    row.createdDeviceId = created.deviceId;
    const HlcVersion v = m_replica.nextVersion(base);
    // Taken from the same tick as the row version, so the edit time shown and the version agree to
    // the millisecond.
    row.editedAt = v.ms;
    row.setVersion(v);
    append(row, op_type::kUpsertComment, base);
    co_return;
}

// The row stays and only its flag changes; the text and the edit time are left as they were, which
// is what lets a later editComment() bring it back. No check is made for a comment already
// deleted: a second call appends a second operation.
QCoro::Task<void> LocalOrvane::deleteComment(QString commentId)
{
    const CommentRow current = commentRow(commentId);
    const HlcVersion base = current.version();
    const HlcVersion created = current.createdVersion();
    CommentRow row = current;
    row.deleted = true;
    row.createdHlcMs = created.ms;
    row.createdHlcCounter = created.counter;
    row.createdDeviceId = created.deviceId;
    row.setVersion(m_replica.nextVersion(base));
    append(row, op_type::kDeleteComment, base);
    co_return;
}

// ---------------------------------------------------------------------------
// Tasks

QString LocalOrvane::newTaskSync(const QString &projectId, const QString &idempotencyKey, const TaskData &data)
{
    // The prefix keeps these entries apart from the other keys of the same meta table, such as the
    // sync position read in evictInaccessibleProjects().
    const QString idemKey = QString::fromLatin1(kIdempotencyPrefix) + idempotencyKey;
    // A repeated call returns the id of the first one and writes nothing. Its `data` is ignored
    // even when it differs, so a changed task needs editTask() or a new key.
    if (auto existing = m_replica.getMeta(idemKey))
        return *existing;
    const HlcVersion v = m_replica.nextVersion();
    TaskRow row;
    row.id = newUlid();
    row.projectId = projectId;
    row.projectOrder = std::nullopt; // only the server numbers tasks
    row.status = task_status::open;
    row.authorId = m_actingMemberId;
    fillFromTaskData(row, data);
    row.createdAt = v.ms;
    row.deleted = false;
    row.setVersion(v);
    // The task and its idempotency entry are stored together, so a repeated
    // call never finds the task without the entry (or the entry without it).
    m_replica.inTx([&] {
        append(row, op_type::kUpsertTask);
        m_replica.setMeta(idemKey, row.id);
    });
    return row.id;
}

QCoro::Task<QString> LocalOrvane::newTask(QString projectId, QString idempotencyKey, TaskData data)
{
    co_return newTaskSync(projectId, idempotencyKey, data);
}

// Replaces the editable fields as a whole through fillFromTaskData() and returns the same id it
// was given. The status is not among those fields; it is changed by updateStatus().
QCoro::Task<QString> LocalOrvane::editTask(QString taskId, TaskData data)
{
    const TaskRow current = taskRow(taskId);
    const HlcVersion base = current.version();
    TaskRow row = current; // keeps project, number, status, author, creation time, deleted
    fillFromTaskData(row, data);
    row.setVersion(m_replica.nextVersion(base));
    append(row, op_type::kUpsertTask, base);
    co_return taskId;
}

// The performer is replaced together with the status, so passing none clears it; a caller that
// wants to keep the performer has to pass the present one. The status text is stored as given,
// without a check against the known statuses.
QString LocalOrvane::updateStatusSync(const QString &taskId, const QString &newStatus,
                                      const std::optional<QString> &performerId)
{
    const TaskRow current = taskRow(taskId);
    const HlcVersion base = current.version();
    TaskRow row = current;
    row.status = newStatus;
    row.performerId = performerId;
    row.setVersion(m_replica.nextVersion(base));
    append(row, op_type::kUpsertTask, base);
    return taskId;
}

QCoro::Task<QString> LocalOrvane::updateStatus(QString taskId, QString newStatus, std::optional<QString> performerId)
{
    co_return updateStatusSync(taskId, newStatus, performerId);
}

QCoro::Task<void> LocalOrvane::moveSolvedToClosed(QString projectId)
{
    // In the order of the project's full task list.
    const std::vector<TaskRow> solved = m_replica.selectRows<TaskRow>(
        "SELECT * FROM task WHERE project_id = ? AND deleted = 0 AND status = ? "
        "ORDER BY deadline IS NULL, deadline, project_order IS NULL, project_order, created_at, id",
        {SqlValue(projectId), SqlValue(task_status::solved)});
    // Returns before inTx(), so a project with nothing to close opens no transaction.
    if (solved.empty())
        co_return;
    m_replica.inTx([&] {
        // Each task is read again and gets a tick of its own inside the shared transaction, so
        // either all of them are closed or none. The present performer is passed because
        // updateStatusSync() would otherwise clear it. Since the archive is listed by newest
        // version first, the last task closed here comes out on top.
        for (const TaskRow &task : solved)
            updateStatusSync(task.id, task_status::closed, task.performerId);
    });
    co_return;
}

// States the member's whole opinion of the task in one row, without reading an earlier one, so no
// base version is given. Taking a like back stores a row with `liked` false instead of removing
// it, and readers have to count only the rows where it is true.
QCoro::Task<void> LocalOrvane::setTaskLike(TaskLike like)
{
    TaskLikeRow row;
    row.taskId = like.taskId;
    row.memberId = m_actingMemberId;
    row.liked = like.status;
    row.setVersion(m_replica.nextVersion());
    append(row, op_type::kSetLike);
    co_return;
}

// ---------------------------------------------------------------------------
// Projects and participants

void LocalOrvane::validateProjectKey(const QString &key) const
{
    if (!isValidProjectKey(key))
        throw BadRequestException(QStringLiteral("ключ проекта «%1» должен состоять из %2–%3 заглавных латинских "
                                                 "букв A–Z и цифр 0–9")
                                      .arg(key)
                                      .arg(kProjectKeyMinLength)
                                      .arg(kProjectKeyMaxLength));
}

// Only live projects hold a key, so the key of a deleted project can be used again. `exceptId`
// leaves out the project being edited, which would otherwise clash with itself.
bool LocalOrvane::liveProjectHasKey(const QString &key, const std::optional<QString> &exceptId) const
{
    std::vector<Json> rows =
        exceptId ? m_replica.selectJson("SELECT id FROM project WHERE deleted = 0 AND key = ? AND id <> ? LIMIT 1",
                                        {SqlValue(key), SqlValue(*exceptId)})
                 : m_replica.selectJson("SELECT id FROM project WHERE deleted = 0 AND key = ? LIMIT 1", {SqlValue(key)});
    return !rows.empty();
}

// Turns addresses into member ids without writing anything, so that callers can run it before
// their transaction: the first unknown address throws and leaves the project untouched. The order
// and any duplicates are kept; for an address given twice, the later role is the one that stays.
std::vector<std::pair<QString, ProjectRoleType>> LocalOrvane::resolveParticipants(const ProjectData &data) const
{
    std::vector<std::pair<QString, ProjectRoleType>> out;
    for (const ParticipantEdit &edit : data.editedParticipants) {
        const QString email = edit.email.trimmed();
        // An empty address names nobody (it would otherwise pick the first
        // member that has no address, such as the owner member).
        std::vector<Json> rows;
        if (!email.isEmpty())
            rows = m_replica.selectJson(
                "SELECT id FROM member WHERE deleted = 0 AND COALESCE(email, '') = ? ORDER BY rowid LIMIT 1",
                {SqlValue(email)});
        if (rows.empty())
            throw NotFoundException(QStringLiteral("Участник ") + email);
        out.emplace_back(requireString(rows.front(), "id"), edit.roleType);
    }
    return out;
}

// Adds, changes or revives a participant with the same write. The lookup also gives rows marked
// deleted, so a member who was removed and is added again continues from the version of the
// removal; only a pair never seen before is written without a base.
void LocalOrvane::setProjectMemberSync(const QString &projectId, const QString &memberId, ProjectRoleType role)
{
    const std::optional<ProjectMemberRow> current = projectMemberRow(projectId, memberId);
    std::optional<HlcVersion> base;
    if (current)
        base = current->version();
    ProjectMemberRow row;
    row.projectId = projectId;
    row.memberId = memberId;
    row.role = roleName(role);
    row.deleted = false;
    row.setVersion(m_replica.nextVersion(base));
    append(row, op_type::kSetProjectMember, base);
}

QCoro::Task<void> LocalOrvane::setProjectMember(QString projectId, QString memberId, ProjectRoleType role)
{
    setProjectMemberSync(projectId, memberId, role);
    co_return;
}

void LocalOrvane::removeProjectMember(const QString &projectId, const QString &memberId)
{
    const std::optional<ProjectMemberRow> current = projectMemberRow(projectId, memberId);
    // A member who never took part or is already removed needs no write, so repeated removals
    // append no operations.
    if (!current || current->deleted)
        return;
    const HlcVersion base = current->version();
    ProjectMemberRow row = *current; // the role is kept
    row.deleted = true;
    row.setVersion(m_replica.nextVersion(base));
    append(row, op_type::kSetProjectMember, base);
}

void LocalOrvane::applyParticipants(const QString &projectId,
                                    const std::vector<std::pair<QString, ProjectRoleType>> &edited,
                                    const QStringList &deleted)
{
    // Edits go before removals: a member named in both lists is first written with the new role
    // and then marked deleted, so the removal wins.
    for (const auto &[memberId, role] : edited)
        setProjectMemberSync(projectId, memberId, role);
    for (const QString &memberId : deleted)
        removeProjectMember(projectId, memberId);
}

// Everything that can refuse the request (the key's form, the key being taken, unknown addresses)
// comes before the transaction, so a refusal leaves neither a project nor a tick behind.
QCoro::Task<QString> LocalOrvane::createProject(ProjectData data)
{
    const QString key = data.data.key;
    validateProjectKey(key);
    if (liveProjectHasKey(key, std::nullopt))
        throw BadRequestException(QStringLiteral("Проект с ключом %1 уже есть").arg(key));
    const QString owner = accountOwnerId();
    const auto edited = resolveParticipants(data);

    ProjectRow project;
    project.id = newUlid();
    project.key = key;
    project.name = data.data.name;
    project.deleted = false;
    m_replica.inTx([&] {
        const HlcVersion v = m_replica.nextVersion();
        project.createdAt = v.ms;
        project.setVersion(v);
        append(project, op_type::kUpsertProject);

        // The account's owner becomes the lead, even when the acting member is someone else, such
        // as a bot. The participants are applied after this row, so an entry naming the owner
        // works on it and may change or remove the role given here.
        ProjectMemberRow lead;
        lead.projectId = project.id;
        lead.memberId = owner;
        lead.role = roleName(ProjectRoleType::lead);
        lead.deleted = false;
        lead.setVersion(m_replica.nextVersion());
        append(lead, op_type::kSetProjectMember);

        applyParticipants(project.id, edited, data.deletedParticipants);
    });
    co_return project.id;
}

QCoro::Task<void> LocalOrvane::editProject(QString projectId, ProjectData data)
{
    const ProjectRow current = projectRow(projectId);
    const QString key = data.data.key;
    // An unchanged key is not checked again, so a project whose stored key does not fit the
    // present rules can still be renamed or given new participants.
    if (key != current.key) {
        validateProjectKey(key);
        if (liveProjectHasKey(key, projectId))
            throw BadRequestException(QStringLiteral("Проект с ключом %1 уже есть").arg(key));
    }
    const auto edited = resolveParticipants(data);
    const HlcVersion base = current.version();
    m_replica.inTx([&] {
        ProjectRow row = current;
        row.key = key;
        row.name = data.data.name;
        row.deleted = false;
        row.setVersion(m_replica.nextVersion(base));
        append(row, op_type::kUpsertProject, base);
        applyParticipants(projectId, edited, data.deletedParticipants);
    });
    // Runs after the transaction, when the new participants are stored: the edit may have taken
    // the project away from the account itself and from its bots, and then its data has to leave
    // this replica.
    evictInaccessibleProjects();
    co_return;
}

// ---------------------------------------------------------------------------
// Bot members

QString LocalOrvane::agentEmail(const QString &memberId) const
{
    const QString lower = memberId.toLower();
    const QString domain = agentEmailDomain();
    // The member's own row is left out, so an address it already holds does not count as taken,
    // and deleted members do not keep theirs.
    auto taken = [&](const QString &address) {
        return !m_replica
                    .selectJson("SELECT id FROM member WHERE deleted = 0 AND email = ? AND id <> ? LIMIT 1",
                                {SqlValue(address), SqlValue(memberId)})
                    .empty();
    };
    // Tries the last 10 characters of the id and takes one more each time the address is taken. A
    // ULID has 26 characters, so lengths 10 to 25 are tried before the whole id is used below. The
    // end of the id is used because a ULID begins with its time, which ids made close together
    // share.
    for (qsizetype length = 10; length < lower.size(); ++length) {
        const QString address = QStringLiteral("agent-") + lower.right(length) + QLatin1Char('@') + domain;
        if (!taken(address))
            return address;
    }
    return QStringLiteral("agent-") + lower + QLatin1Char('@') + domain;
}

QCoro::Task<CreatedAgent> LocalOrvane::createAgent(QString name)
{
    MemberRow row;
    // The id has to come first: the address is derived from it.
    row.id = newUlid();
    row.kind = QStringLiteral("agent");
    row.name = name;
    row.email = agentEmail(row.id);
    row.owner = m_actingMemberId;
    row.isOwner = false;
    row.deleted = false;
    row.setVersion(m_replica.nextVersion());
    append(row, op_type::kSetMember);
    co_return CreatedAgent{userOf(row), QString()};
}

// The whole row is sent, not a difference, so `changed` must be a copy of `current` with the
// wanted fields altered. `current` is needed only for its version, which becomes the base of the
// write.
void LocalOrvane::rewriteMember(const MemberRow &current, MemberRow changed)
{
    const HlcVersion base = current.version();
    changed.setVersion(m_replica.nextVersion(base));
    append(changed, op_type::kSetMember, base);
}

QCoro::Task<void> LocalOrvane::renameAgent(QString memberId, QString name)
{
    const MemberRow current = memberRow(memberId);
    MemberRow row = current;
    row.name = name;
    rewriteMember(current, row);
    co_return;
}

// Keeps the row and marks it, so comments and tasks that name the member still find it. Its
// address becomes free for agentEmail().
QCoro::Task<void> LocalOrvane::deleteAgent(QString memberId)
{
    const MemberRow current = memberRow(memberId);
    MemberRow row = current;
    row.deleted = true;
    rewriteMember(current, row);
    co_return;
}

void LocalOrvane::setMemberHost(const QString &memberId, const QString &host)
{
    const MemberRow current = memberRow(memberId);
    // An unchanged host writes nothing, so this can be called over and over without adding
    // operations.
    if (current.host == host)
        return;
    MemberRow row = current;
    row.host = host;
    rewriteMember(current, row);
}

void LocalOrvane::setMemberRules(const QString &memberId, const QString &rules)
{
    const MemberRow current = memberRow(memberId);
    // Trimmed before the comparison, because the stored text is the trimmed one: "  be brief "
    // against a stored "be brief" is no change and writes nothing.
    const QString trimmed = rules.trimmed();
    if (current.rules == trimmed)
        return;
    MemberRow row = current;
    row.rules = trimmed;
    rewriteMember(current, row);
}

// ---------------------------------------------------------------------------
// Attachments

void LocalOrvane::attachUploaded(const QString &attachmentId, const QString &taskId,
                                 const std::optional<QString> &commentId, const QString &fileName,
                                 const std::optional<QString> &mime, qint64 size, const std::optional<QString> &sha256)
{
    // The id comes from the caller and not from newUlid(), so the row goes under the name the
    // upload already has. Without a comment id the attachment belongs to the task itself, and that
    // is how the reads tell the two kinds apart.
    AttachmentRow row;
    row.id = attachmentId;
    row.taskId = taskId;
    row.commentId = commentId;
    row.name = fileName;
    row.mime = mime;
    row.size = size;
    row.sha256 = sha256;
    row.deleted = false;
    row.setVersion(m_replica.nextVersion());
    append(row, op_type::kUpsertAttachment);
}

void LocalOrvane::deleteAttachment(const QString &attachmentId)
{
    auto current = m_replica.selectOne<AttachmentRow>("SELECT * FROM attachment WHERE id = ?", {SqlValue(attachmentId)});
    // An unknown or already deleted attachment is left alone, so deleting twice appends one
    // operation.
    if (!current || current->deleted)
        return;
    const HlcVersion base = current->version();
    AttachmentRow row = *current;
    row.deleted = true;
    row.setVersion(m_replica.nextVersion(base));
    append(row, op_type::kDeleteAttachment, base);
}

// ---------------------------------------------------------------------------
// Eviction

void LocalOrvane::evictInaccessibleProjects()
{
    // A missing or unreadable position fails the conversion and becomes 0, while "42" gives 42.
    // The same value goes to both evictions below, so they agree on which operations have been
    // pushed.
    bool ok = false;
    qint64 pushSeq = m_replica.getMeta(QStringLiteral("sync_push_seq")).value_or(QString()).toLongLong(&ok);
    if (!ok)
        pushSeq = 0;
    m_replica.evictProjectOpTails(pushSeq);

    // Access is judged for the account and its bots together, not for the acting member alone;
    // otherwise a client acting for one bot would throw out projects that the owner still sees.
    // The acting member stands in only where no owner is recorded.
    const QString account = m_replica.getMeta(QString::fromLatin1(kOwnerMemberIdKey)).value_or(m_actingMemberId);
    QSet<QString> visible;
    for (const ProjectRow &p : projectsOfMemberAndBots(account))
        visible.insert(p.id);
    // With A, B and C in the replica and A and C visible, only B is lost. Projects already marked
    // deleted are not in projects(), so they are not touched here.
    QStringList lost;
    for (const ProjectRow &p : m_replica.projects()) // live, by key
        if (!visible.contains(p.id))
            lost.push_back(p.id);
    if (!lost.isEmpty())
        m_replica.evictProjectData(lost, pushSeq);
}

} // namespace orvane
