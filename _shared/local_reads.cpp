#include "_shared/local_reads.h"

#include "_shared/local_orvane.h"
#include "_shared/local_read_sql.h"
#include "_shared/project_context.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"
#include "_shared/utils.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace orvane {

using reads::StatementScope;

namespace {

const QString kOwnerMemberKey = QStringLiteral("owner_member_id");
const QStringList kArchivedStatuses{QStringLiteral("closed"), QStringLiteral("declined")};

bool isArchived(const QString &status)
{
    return kArchivedStatuses.contains(status);
}

ProjectRoleType roleOf(const ProjectMemberRow &pm)
{
    if (pm.role == QLatin1String("lead")) {
        return ProjectRoleType::lead;
    }
    if (pm.role == QLatin1String("employee")) {
        return ProjectRoleType::employee;
    }
    throw ReplicaStateError(QStringLiteral("Неизвестная роль участника проекта ") + pm.projectId
                            + QStringLiteral(": ") + pm.role);
}

} // namespace

// ---------------------------------------------------------------------------
// Core

LocalReads::LocalReads(Replica &replica, QString actingMemberId)
    : m_replica(replica), m_acting(std::move(actingMemberId))
{
}

void LocalReads::append(const VersionedRow &row, const char *opType, const std::optional<HlcVersion> &base)
{
    m_replica.appendRow(row, QString::fromLatin1(opType), m_acting, newUlid(), base);
}

std::vector<ProjectRow> LocalReads::accountProjects()
{
    return reads::accountProjects(m_replica, m_acting);
}

ProjectView LocalReads::projectView(const ProjectRow &row, std::optional<qint64> lastActivity, bool withCounters)
{
    ProjectView view;
    view.id = row.id;
    view.data.key = row.key;
    view.data.name = row.name;
    if (withCounters) {
        view.viewerCounters = reads::statusCounters(m_replica, row.id);
    }
    view.lastActivityMs = lastActivity;
    return view;
}

QList<UserRole> LocalReads::participantsOf(const QStringList &projectIds)
{
    reads::UserBook users(m_replica);
    QList<UserRole> roles;
    for (const QString &projectId : projectIds) {
        for (const ProjectMemberRow &pm : reads::projectMembers(m_replica, projectId)) {
            UserRole role;
            role.projectId = projectId;
            role.user = users.user(pm.memberId);
            role.roleType = roleOf(pm);
            roles.push_back(std::move(role));
        }
    }
    return roles;
}

TaskView LocalReads::taskView(TaskRow row, const reads::TaskExtras &extras, reads::UserBook &users,
                              const UnreadPair *pair, bool mention)
{
    TaskView v;
    v.setAttachments(extras.attachments.value(row.id));
    v.totalLikes = extras.likes.value(row.id);
    v.viewerLiked = extras.viewerLiked.contains(row.id);
    v.totalComments = extras.comments.value(row.id);
    v.id = std::move(row.id);
    v.projectId = std::move(row.projectId);
    v.projectOrder = row.projectOrder;
    v.status = std::move(row.status);
    v.title = std::move(row.title);
    v.description = std::move(row.description);
    v.performerId = std::move(row.performerId);
    if (row.deadline) {
        v.deadline = reads::localTimeOfMs(*row.deadline);
    }
    v.createdAt = reads::localTimeOfMs(row.createdAt);
    v.author = users.user(row.authorId);
    if (pair) {
        v.unreadComments = pair->unreadComments;
        v.neverOpened = pair->neverOpened;
    }
    v.unreadMention = mention;
    return v;
}

void LocalReads::appendTaskViews(std::vector<TaskRow> rows, QList<BoardTask> &tasks, BoardReads how)
{
    const bool plain = how == BoardReads::Plain;
    const HlcVersion epoch = unreadEpoch();
    // The tasks without a pair have nothing unread.
    QHash<QString, UnreadPair> pairs;
    QSet<QString> seenProjects;
    for (const TaskRow &row : rows) {
        if (!seenProjects.contains(row.projectId)) {
            seenProjects.insert(row.projectId);
            pairs.insert(plain ? orvane::unreadByTaskWith(m_replica, row.projectId, m_acting, epoch, false)
                               : orvane::unreadPairs(m_replica, row.projectId, m_acting, epoch));
        }
    }
    // The unread-mention marks of the account projects; only the projects of
    // these rows can mark them, so only those are asked.
    QHash<QString, QString> mentions;
    if (!rows.empty()) {
        const QString name = viewerMentionName();
        for (const ProjectRow &p : accountProjects()) {
            if (seenProjects.contains(p.id)) {
                mentions.insert(orvane::unreadMentionTasksWith(m_replica, m_acting, epoch, p.id, name, !plain));
            }
        }
    }
    const reads::TaskExtras extras = reads::taskExtras(m_replica, rows, m_acting,
                                                       plain ? reads::ExtrasReads::Plain : reads::ExtrasReads::Derived);
    reads::UserBook users(m_replica);
    tasks.reserve(tasks.size() + qsizetype(rows.size()));
    for (TaskRow &row : rows) {
        const auto pair = pairs.constFind(row.id);
        const bool mention = mentions.contains(row.id);
        tasks.push_back(BoardTask(
            taskView(std::move(row), extras, users, pair == pairs.cend() ? nullptr : &pair.value(), mention)));
    }
}

// ---------------------------------------------------------------------------
// Boards

BoardState LocalReads::getBoardByKey(const QString &key, const std::optional<QString> &projectId,
                                     std::optional<bool> archive)
{
    return boardByKey(key, projectId, archive, BoardReads::Derived);
}

BoardState LocalReads::plainBoardByKey(const QString &key, const std::optional<QString> &projectId,
                                       std::optional<bool> archive)
{
    return boardByKey(key, projectId, archive, BoardReads::Plain);
}

BoardState LocalReads::boardByKey(const QString &key, const std::optional<QString> &projectId,
                                  std::optional<bool> archive, BoardReads how)
{
    const TaskKey parsed = parseTaskKey(key);
    std::vector<ProjectRow> candidates;
    for (ProjectRow &p : accountProjects()) {
        if (p.key == parsed.projectKey) {
            candidates.push_back(std::move(p));
        }
    }
    ProjectRow project;
    if (!projectId) {
        if (candidates.size() >= 2) {
            QList<AmbiguousProjectCandidate> list;
            for (const ProjectRow &p : candidates) {
                AmbiguousProjectCandidate c{p.id, p.name, std::nullopt};
                if (parsed.number) {
                    for (const TaskRow &t : reads::tasks(m_replica, p.id, reads::TaskList::Full)) {
                        if (t.projectOrder == parsed.number) {
                            c.taskTitle = t.title;
                            break;
                        }
                    }
                }
                list.push_back(std::move(c));
            }
            throw AmbiguousProjectKeyException(std::move(list));
        }
        if (candidates.empty()) {
            throw NotFoundException(QStringLiteral("Проект ") + parsed.projectKey);
        }
        project = candidates.front();
    } else {
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const ProjectRow &p) { return p.id == *projectId; });
        if (found == candidates.end()) {
            throw NotFoundException(QStringLiteral("Проект ") + parsed.projectKey + QLatin1Char('/') + *projectId);
        }
        project = *found;
    }

    const reads::TaskList list = !archive ? reads::TaskList::Full
        : *archive                        ? reads::TaskList::Archive
                                          : reads::TaskList::Active;
    BoardState board;
    board.viewerId = m_acting;
    std::vector<TaskRow> rows;
    if (how == BoardReads::Derived) {
        // The list and the project's counters from one read of its tasks.
        reads::BoardRows read = reads::boardRows(m_replica, project.id, list);
        rows = std::move(read.rows);
        ProjectView view = projectView(project, std::nullopt, false);
        view.viewerCounters = std::move(read.counters);
        board.projects.push_back(std::move(view));
    } else {
        rows = reads::tasks(m_replica, project.id, list);
        board.projects.push_back(projectView(project));
    }
    if (parsed.number) {
        for (const TaskRow &t : rows) {
            if (t.projectOrder == parsed.number) {
                board.shownTaskId = t.id;
                break;
            }
        }
    }
    appendTaskViews(std::move(rows), board.tasks, how);
    board.participants = participantsOf({project.id});
    return board;
}

BoardState LocalReads::boardOfPerformers(const QStringList &performerIds)
{
    BoardState board;
    board.viewerId = m_acting;
    QStringList shownProjects;
    // A fresh replica gets its epoch here even when no task qualifies.
    unreadEpoch();
    for (const ProjectRow &p : accountProjects()) {
        std::vector<TaskRow> mine;
        for (TaskRow &t : reads::tasks(m_replica, p.id, reads::TaskList::Full)) {
            if (t.performerId && performerIds.contains(*t.performerId) && !isArchived(t.status)) {
                mine.push_back(std::move(t));
            }
        }
        if (mine.empty()) {
            continue;
        }
        appendTaskViews(std::move(mine), board.tasks);
        board.projects.push_back(projectView(p));
        shownProjects.push_back(p.id);
    }
    board.participants = participantsOf(shownProjects);
    return board;
}

BoardState LocalReads::getPersonalBoard()
{
    return boardOfPerformers({m_acting});
}

BoardState LocalReads::getBotsBoard()
{
    QStringList bots;
    for (const MemberRow &m : ownedBots()) {
        bots.push_back(m.id);
    }
    return boardOfPerformers(bots);
}

QList<ProjectView> LocalReads::getProjects()
{
    QList<ProjectView> views;
    for (const ProjectRow &p : accountProjects()) {
        views.push_back(projectView(p, reads::projectLastActivity(m_replica, p.id)));
    }
    std::stable_sort(views.begin(), views.end(), [](const ProjectView &a, const ProjectView &b) {
        const qint64 x = a.lastActivityMs.value_or(0);
        const qint64 y = b.lastActivityMs.value_or(0);
        if (x != y) {
            return x > y;
        }
        return a.data.key < b.data.key;
    });
    return views;
}

Project LocalReads::getProject(const QString &projectId)
{
    const std::optional<ProjectRow> row = reads::project(m_replica, projectId);
    if (!row) {
        throw NotFoundException(QStringLiteral("Проект ") + projectId);
    }
    Project project;
    project.view = projectView(*row);
    project.roles = participantsOf({row->id});
    return project;
}

QList<CommentView> LocalReads::getTaskComments(const QString &taskId)
{
    return commentViews(reads::comments(m_replica, taskId));
}

QList<CommentView> LocalReads::getTaskCommentsAfter(const QString &taskId, const CommentView &newest)
{
    return commentViews(reads::commentsAfter(m_replica, taskId, newest.commentedAt.toMSecsSinceEpoch(), newest.id));
}

QList<CommentView> LocalReads::commentViews(const std::vector<CommentRow> &rows)
{
    reads::UserBook users(m_replica);
    QList<CommentView> views;
    for (const CommentRow &c : rows) {
        CommentView v;
        v.id = c.id;
        v.taskId = c.taskId;
        v.author = users.user(c.authorId);
        v.message = c.message;
        v.commentedAt = reads::localTimeOfMs(c.createdAt);
        v.viewerCanEdit = c.authorId == m_acting;
        v.attachments = reads::commentAttachmentViews(m_replica, c.id);
        views.push_back(std::move(v));
    }
    return views;
}

TaskView LocalReads::getTaskByKey(const QString &projectKey, qint64 number)
{
    const std::vector<ProjectRow> projects = reads::projectsByKey(m_replica, projectKey);
    if (projects.empty()) {
        throw NotFoundException(QStringLiteral("Проект ") + projectKey);
    }
    for (const TaskRow &t : reads::tasks(m_replica, projects.front().id, reads::TaskList::Full)) {
        if (t.projectOrder == number) {
            reads::UserBook users(m_replica);
            return taskView(t, reads::taskExtras(m_replica, {t}, m_acting), users, nullptr, false);
        }
    }
    throw NotFoundException(QStringLiteral("Задача ") + projectKey + QLatin1Char('-') + QString::number(number));
}

std::optional<TaskView> LocalReads::taskById(const QString &taskId)
{
    const std::optional<TaskRow> row = reads::task(m_replica, taskId);
    if (!row) {
        return std::nullopt;
    }
    reads::UserBook users(m_replica);
    return taskView(*row, reads::taskExtras(m_replica, {*row}, m_acting), users, nullptr, false);
}

std::optional<OrvaneUser> LocalReads::memberById(const QString &memberId)
{
    const std::optional<MemberRow> row = reads::member(m_replica, memberId);
    if (!row) {
        return std::nullopt;
    }
    return reads::UserBook(m_replica).userOf(*row);
}

bool LocalReads::accountHasProject(const QString &projectKey)
{
    const std::vector<ProjectRow> projects = accountProjects();
    return std::any_of(projects.begin(), projects.end(), [&](const ProjectRow &p) { return p.key == projectKey; });
}

std::vector<MemberRow> LocalReads::ownedBots()
{
    return reads::ownedBots(m_replica, m_acting);
}

QList<OrvaneUser> LocalReads::getPossibleParticipants()
{
    reads::UserBook users(m_replica);
    QList<OrvaneUser> result;
    for (const MemberRow &m : reads::members(m_replica)) {
        if (!m.deleted && m.kind == QLatin1String("agent") && m.id != m_acting && (!m.owner || *m.owner == m_acting)) {
            result.push_back(users.userOf(m));
        }
    }
    return result;
}

MyAgents LocalReads::getMyAgents()
{
    reads::UserBook users(m_replica);
    MyAgents agents;
    for (const MemberRow &m : reads::members(m_replica)) {
        if (!m.deleted && m.kind == QLatin1String("agent") && (!m.owner || *m.owner == m_acting)) {
            agents.agents.push_back(AgentView{users.userOf(m), m.host, m.rules});
        }
    }
    return agents;
}

OrvaneUser LocalReads::whoami()
{
    return reads::UserBook(m_replica).user(m_acting);
}

// ---------------------------------------------------------------------------
// Unread marks

HlcVersion LocalReads::unreadEpoch()
{
    if (const std::optional<HlcVersion> epoch = taskReadVersion(m_replica)) {
        return *epoch;
    }
    TaskReadRow mark;
    mark.setVersion(m_replica.nextVersion());
    append(mark, op_type::kMarkTaskRead);
    return mark.version();
}

qint64 LocalReads::unreadTotal()
{
    return unreadTotalSince(unreadEpoch());
}

qint64 LocalReads::unreadTotalSince(const HlcVersion &epoch)
{
    qint64 total = 0;
    for (const ProjectRow &p : accountProjects()) {
        total += orvane::unreadTaskCount(m_replica, m_acting, epoch, p.id);
    }
    return total;
}

ProjectMarks LocalReads::projectMarksSince(const HlcVersion &epoch, const QString &projectId)
{
    return {orvane::unreadTaskCount(m_replica, m_acting, epoch, projectId),
            !orvane::unreadMentionTasks(m_replica, m_acting, epoch, projectId, viewerMentionName()).isEmpty()};
}

qint64 LocalReads::unreadTaskCount(const QString &projectId)
{
    return orvane::unreadTaskCount(m_replica, m_acting, unreadEpoch(), projectId);
}

qint64 LocalReads::unreadArchiveCount(const QString &projectId)
{
    return orvane::unreadTaskCount(m_replica, m_acting, unreadEpoch(), projectId, kArchivedStatuses);
}

QString LocalReads::viewerMentionName()
{
    const std::optional<MemberRow> me = reads::member(m_replica, m_acting);
    if (!me) {
        return QString();
    }
    if (!me->name.trimmed().isEmpty()) {
        return me->name;
    }
    // The owner's row may have no address; the account's address stands in.
    return reads::UserBook(m_replica).userOf(*me).email;
}

QHash<QString, QString> LocalReads::unreadMentionTasks(const std::optional<QString> &projectId)
{
    const HlcVersion epoch = unreadEpoch();
    const QString name = viewerMentionName();
    if (projectId) {
        return orvane::unreadMentionTasks(m_replica, m_acting, epoch, projectId, name);
    }
    QHash<QString, QString> result;
    for (const ProjectRow &p : accountProjects()) {
        result.insert(orvane::unreadMentionTasks(m_replica, m_acting, epoch, p.id, name));
    }
    return result;
}

qint64 LocalReads::unreadMentionCount(const std::optional<QString> &projectId)
{
    return unreadMentionTasks(projectId).size();
}

bool LocalReads::hasUnreadMention(const QString &projectId, const QString &taskId)
{
    return unreadMentionTasks(projectId).contains(taskId);
}

qint64 LocalReads::unreadCommentsOf(const QString &projectId, const QString &taskId)
{
    return orvane::unreadByTask(m_replica, projectId, m_acting, unreadEpoch()).value(taskId).unreadComments;
}

bool LocalReads::markTaskRead(const QString &projectId, const QString &taskId)
{
    // Only this task's state: the same as the project's pairs give for it.
    if (!orvane::unreadFlagsOfTask(m_replica, projectId, taskId, m_acting, unreadEpoch())
             .value_or(UnreadFlags{})
             .neverOpened) {
        return false;
    }
    TaskReadRow mark;
    mark.taskId = taskId;
    mark.setVersion(m_replica.nextVersion());
    append(mark, op_type::kMarkTaskRead);
    return true;
}

bool LocalReads::markTaskCommentsRead(const QString &projectId, const QString &taskId)
{
    if (!orvane::unreadFlagsOfTask(m_replica, projectId, taskId, m_acting, unreadEpoch())
             .value_or(UnreadFlags{})
             .unreadComments) {
        return false;
    }
    TaskReadRow mark;
    mark.taskId = commentsReadId(taskId);
    mark.setVersion(m_replica.nextVersion());
    append(mark, op_type::kMarkTaskRead);
    return true;
}

std::vector<TaskSearchHit> LocalReads::searchTasks(const QString &query, const std::optional<QString> &projectId)
{
    return orvane::searchTasks(m_replica, query, projectId);
}

// ---------------------------------------------------------------------------
// Devices

std::vector<DeviceRow> LocalReads::devices()
{
    static const std::string q = std::string("SELECT ") + reads::kDeviceColumns + " FROM device d ORDER BY d.id";
    StatementScope s(m_replica.db().cached(q));
    std::vector<DeviceRow> rows;
    while (s->step()) {
        rows.push_back(reads::readDevice(*s));
    }
    return rows;
}

void LocalReads::setDevice(std::optional<qint64> battery, bool caffeine, const QString &name)
{
    DeviceRow row;
    row.setVersion(m_replica.nextVersion());
    row.id = m_replica.deviceId();
    row.platform = QStringLiteral("mac");
    row.name = name;
    row.caffeine = caffeine;
    row.battery = battery;
    append(row, op_type::kSetDevice);
}

QString LocalReads::sendDeviceCmd(const QString &targetDeviceId, const QString &kind, const QString &payload)
{
    DeviceCmdRow row;
    row.setVersion(m_replica.nextVersion());
    row.id = newUlid();
    row.targetDeviceId = targetDeviceId;
    row.kind = kind;
    row.payload = payload;
    append(row, op_type::kDeviceCmd);
    return row.id;
}

} // namespace orvane
