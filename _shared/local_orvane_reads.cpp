// Reads of the local client: boards, projects, tasks, comments and members,
// built from replica rows in the shape of the server's answers.  Unread marks
// are not tracked here: task views carry 0 unread comments and no marks.

#include "_shared/local_orvane.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace orvane {

namespace {

QDateTime localTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

QString candidateNames(const QList<AmbiguousProjectCandidate> &candidates)
{
    QStringList names;
    for (const AmbiguousProjectCandidate &c : candidates)
        names.push_back(c.name);
    return names.join(QStringLiteral(", "));
}

const char *kTaskOrder = " ORDER BY deadline IS NULL, deadline, project_order IS NULL, project_order, created_at, id";

} // namespace

AmbiguousProjectKeyException::AmbiguousProjectKeyException(QList<AmbiguousProjectCandidate> candidates)
    : Error(QStringLiteral("Ключ адресует %1 проекта(ов): %2").arg(candidates.size()).arg(candidateNames(candidates))),
      m_candidates(std::move(candidates))
{
}

// ---------------------------------------------------------------------------
// Building blocks

std::vector<TaskRow> LocalOrvane::projectTasks(const QString &projectId, TaskList list) const
{
    switch (list) {
    case TaskList::Full:
        return m_replica.selectRows<TaskRow>(std::string("SELECT * FROM task WHERE project_id = ? AND deleted = 0") + kTaskOrder,
                                             {SqlValue(projectId)});
    case TaskList::Active:
        return m_replica.selectRows<TaskRow>(
            std::string("SELECT * FROM task WHERE project_id = ? AND deleted = 0 AND status NOT IN ('closed', 'declined')")
                + kTaskOrder,
            {SqlValue(projectId)});
    case TaskList::Archive:
        return m_replica.selectRows<TaskRow>(
            "SELECT * FROM task WHERE project_id = ? AND deleted = 0 AND status IN ('closed', 'declined') "
            "ORDER BY hlc_ms DESC, hlc_counter DESC, device_id ASC",
            {SqlValue(projectId)});
    }
    return {};
}

QList<AttachmentView> LocalOrvane::attachmentViews(const char *ownerColumn, const QString &ownerId, bool taskOnly) const
{
    const std::string column(ownerColumn);
    const std::string noComment = taskOnly ? " AND comment_id IS NULL" : "";
    QList<AttachmentView> out;
    QSet<QString> seen;
    for (const AttachmentRow &a : m_replica.selectRows<AttachmentRow>(
             "SELECT * FROM attachment WHERE " + column + " = ? AND deleted = 0" + noComment
                 + " ORDER BY hlc_ms, hlc_counter, device_id",
             {SqlValue(ownerId)})) {
        out.push_back(AttachmentView{a.id, std::nullopt, a.name, a.mime, a.size});
        seen.insert(a.id);
    }
    // Files still waiting for their upload.
    for (const Json &o : m_replica.selectJson("SELECT id, name, mime, size FROM attachment_outbox WHERE " + column
                                                  + " = ?" + noComment + " ORDER BY created_at, id",
                                              {SqlValue(ownerId)})) {
        const QString id = requireString(o, "id");
        if (seen.contains(id))
            continue;
        seen.insert(id);
        out.push_back(AttachmentView{id, std::nullopt, requireString(o, "name"), optString(o, "mime"), optInt(o, "size")});
    }
    return out;
}

TaskView LocalOrvane::taskView(const TaskRow &row) const
{
    TaskView t;
    t.author = userOf(memberRow(row.authorId));
    t.id = row.id;
    t.projectId = row.projectId;
    t.projectOrder = row.projectOrder;
    t.status = row.status;
    t.title = row.title;
    t.description = row.description;
    t.performerId = row.performerId;
    if (row.deadline)
        t.deadline = localTime(*row.deadline);
    t.createdAt = localTime(row.createdAt);
    t.viewerLiked = !m_replica
                         .selectJson("SELECT 1 AS x FROM task_like WHERE task_id = ? AND member_id = ? AND liked = 1",
                                     {SqlValue(row.id), SqlValue(m_actingMemberId)})
                         .empty();
    t.totalLikes = requireInt(
        m_replica.selectJson("SELECT COUNT(*) AS n FROM task_like WHERE task_id = ? AND liked = 1", {SqlValue(row.id)}).at(0),
        "n");
    t.totalComments = requireInt(
        m_replica.selectJson("SELECT COUNT(*) AS n FROM comment WHERE task_id = ? AND deleted = 0", {SqlValue(row.id)}).at(0),
        "n");
    t.setAttachments(attachmentViews("task_id", row.id, true));
    return t;
}

ProjectView LocalOrvane::projectView(const ProjectRow &row, std::optional<qint64> lastActivityMs) const
{
    ProjectView v;
    v.id = row.id;
    v.data = ProjectViewData{row.key, row.name};
    for (const Json &c : m_replica.selectJson(
             "SELECT status, COUNT(*) AS n FROM task WHERE project_id = ? AND deleted = 0 GROUP BY status ORDER BY status",
             {SqlValue(row.id)}))
        v.viewerCounters.emplace_back(requireString(c, "status"), requireInt(c, "n"));
    v.lastActivityMs = lastActivityMs;
    return v;
}

QList<UserRole> LocalOrvane::participantsOf(const QStringList &projectIds) const
{
    QList<UserRole> out;
    for (const QString &projectId : projectIds) {
        for (const ProjectMemberRow &m : m_replica.selectRows<ProjectMemberRow>(
                 "SELECT * FROM project_member WHERE project_id = ? AND deleted = 0 ORDER BY rowid", {SqlValue(projectId)})) {
            ProjectRoleType role;
            if (m.role == QLatin1String("lead"))
                role = ProjectRoleType::lead;
            else if (m.role == QLatin1String("employee"))
                role = ProjectRoleType::employee;
            else
                throw Error(QStringLiteral("Неизвестная роль участника: ") + m.role);
            out.push_back(UserRole{projectId, userOf(memberRow(m.memberId)), role});
        }
    }
    return out;
}

BoardState LocalOrvane::boardOfPerformers(const QStringList &performers) const
{
    BoardState board;
    board.viewerId = m_actingMemberId;
    QStringList shown;
    for (const ProjectRow &project : accountProjects()) {
        bool any = false;
        for (const TaskRow &row : projectTasks(project.id, TaskList::Active)) {
            if (!row.performerId || !performers.contains(*row.performerId))
                continue;
            board.tasks.push_back(BoardTask(taskView(row)));
            any = true;
        }
        if (any) {
            board.projects.push_back(projectView(project));
            shown.push_back(project.id);
        }
    }
    board.participants = participantsOf(shown);
    return board;
}

// ---------------------------------------------------------------------------
// Interface reads

QCoro::Task<OrvaneUser> LocalOrvane::whoami()
{
    co_return userOf(memberRow(m_actingMemberId));
}

QCoro::Task<QList<CommentView>> LocalOrvane::getTaskComments(QString taskId)
{
    QList<CommentView> out;
    for (const CommentRow &row : m_replica.selectRows<CommentRow>(
             "SELECT * FROM comment WHERE task_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC", {SqlValue(taskId)})) {
        CommentView c;
        c.id = row.id;
        c.taskId = row.taskId;
        c.author = userOf(memberRow(row.authorId));
        c.message = row.message;
        c.commentedAt = localTime(row.createdAt);
        c.viewerCanEdit = row.authorId == m_actingMemberId;
        c.attachments = attachmentViews("comment_id", row.id, false);
        out.push_back(std::move(c));
    }
    co_return out;
}

QCoro::Task<MyAgents> LocalOrvane::getMyAgents()
{
    MyAgents result;
    for (const MemberRow &m : m_replica.selectRows<MemberRow>(
             "SELECT * FROM member WHERE deleted = 0 AND kind = 'agent' AND (owner = ? OR owner IS NULL OR owner = '') "
             "ORDER BY rowid",
             {SqlValue(m_actingMemberId)}))
        result.agents.push_back(AgentView{userOf(m), m.host, m.rules});
    co_return result;
}

QCoro::Task<QList<OrvaneUser>> LocalOrvane::getPossibleParticipants()
{
    QList<OrvaneUser> out;
    for (const MemberRow &m : m_replica.selectRows<MemberRow>(
             "SELECT * FROM member WHERE deleted = 0 AND kind = 'agent' AND id <> ? "
             "AND (owner = ? OR owner IS NULL OR owner = '') ORDER BY rowid",
             {SqlValue(m_actingMemberId), SqlValue(m_actingMemberId)}))
        out.push_back(userOf(m));
    co_return out;
}

QCoro::Task<Project> LocalOrvane::getProject(QString projectId)
{
    const ProjectRow row = projectRow(projectId);
    co_return Project{projectView(row), participantsOf({row.id})};
}

QCoro::Task<QList<ProjectView>> LocalOrvane::getProjects()
{
    QList<ProjectView> out;
    for (const ProjectRow &p : accountProjects()) {
        const Json activity = m_replica
                                  .selectJson("SELECT MAX(?, "
                                              "COALESCE((SELECT MAX(hlc_ms) FROM task WHERE project_id = ? AND deleted = 0), 0), "
                                              "COALESCE((SELECT MAX(c.hlc_ms) FROM comment c JOIN task t ON t.id = c.task_id "
                                              "WHERE t.project_id = ? AND t.deleted = 0 AND c.deleted = 0), 0)) AS ms",
                                              {SqlValue(p.createdAt), SqlValue(p.id), SqlValue(p.id)})
                                  .at(0);
        out.push_back(projectView(p, requireInt(activity, "ms")));
    }
    std::stable_sort(out.begin(), out.end(), [](const ProjectView &a, const ProjectView &b) {
        const qint64 am = a.lastActivityMs.value_or(0), bm = b.lastActivityMs.value_or(0);
        if (am != bm)
            return am > bm;
        return a.data.key < b.data.key;
    });
    co_return out;
}

QCoro::Task<BoardState> LocalOrvane::getBoardByKey(QString key, std::optional<QString> projectId,
                                                   std::optional<bool> archive)
{
    const TaskKey taskKey = parseTaskKey(key);
    std::vector<ProjectRow> candidates;
    for (const ProjectRow &p : accountProjects())
        if (p.key == taskKey.projectKey)
            candidates.push_back(p);

    std::optional<ProjectRow> project;
    if (projectId) {
        for (const ProjectRow &p : candidates)
            if (p.id == *projectId)
                project = p;
        if (!project)
            throw NotFoundException(QStringLiteral("Проект ") + taskKey.projectKey + QLatin1Char('/') + *projectId);
    } else if (candidates.size() > 1) {
        QList<AmbiguousProjectCandidate> list;
        for (const ProjectRow &p : candidates) {
            AmbiguousProjectCandidate c{p.id, p.name, std::nullopt};
            if (taskKey.number)
                for (const TaskRow &t : projectTasks(p.id, TaskList::Full))
                    if (t.projectOrder == taskKey.number) {
                        c.taskTitle = t.title;
                        break;
                    }
            list.push_back(c);
        }
        throw AmbiguousProjectKeyException(list);
    } else if (candidates.empty()) {
        throw NotFoundException(QStringLiteral("Проект ") + taskKey.projectKey);
    } else {
        project = candidates.front();
    }

    const TaskList list = !archive ? TaskList::Full : (*archive ? TaskList::Archive : TaskList::Active);
    BoardState board;
    board.viewerId = m_actingMemberId;
    board.projects = {projectView(*project)};
    for (const TaskRow &row : projectTasks(project->id, list)) {
        if (taskKey.number && !board.shownTaskId && row.projectOrder == taskKey.number)
            board.shownTaskId = row.id;
        board.tasks.push_back(BoardTask(taskView(row)));
    }
    board.participants = participantsOf({project->id});
    co_return board;
}

QCoro::Task<BoardState> LocalOrvane::getPersonalBoard()
{
    co_return boardOfPerformers({m_actingMemberId});
}

// ---------------------------------------------------------------------------
// Reads of the local client alone

QCoro::Task<BoardState> LocalOrvane::getBotsBoard()
{
    QStringList bots;
    for (const MemberRow &m : ownedBots())
        bots.push_back(m.id);
    co_return boardOfPerformers(bots);
}

std::vector<MemberRow> LocalOrvane::ownedBots() const
{
    return m_replica.selectRows<MemberRow>("SELECT * FROM member WHERE deleted = 0 AND owner = ? ORDER BY rowid",
                                           {SqlValue(m_actingMemberId)});
}

QCoro::Task<TaskView> LocalOrvane::getTaskByKey(QString projectKey, qint64 number)
{
    auto project = m_replica.selectOne<ProjectRow>(
        "SELECT * FROM project WHERE deleted = 0 AND key = ? ORDER BY created_at, id LIMIT 1", {SqlValue(projectKey)});
    if (!project)
        throw NotFoundException(QStringLiteral("Проект ") + projectKey);
    for (const TaskRow &row : projectTasks(project->id, TaskList::Full))
        if (row.projectOrder == number)
            co_return taskView(row);
    throw NotFoundException(QStringLiteral("Задача %1-%2").arg(projectKey).arg(number));
}

std::optional<TaskView> LocalOrvane::taskById(const QString &taskId) const
{
    auto row = m_replica.selectOne<TaskRow>("SELECT * FROM task WHERE id = ?", {SqlValue(taskId)});
    if (!row)
        return std::nullopt;
    return taskView(*row);
}

std::optional<OrvaneUser> LocalOrvane::memberById(const QString &memberId) const
{
    auto row = m_replica.selectOne<MemberRow>("SELECT * FROM member WHERE id = ?", {SqlValue(memberId)});
    if (!row)
        return std::nullopt;
    return userOf(*row);
}

bool LocalOrvane::accountHasProject(const QString &projectKey) const
{
    const std::vector<ProjectRow> projects = accountProjects();
    return std::any_of(projects.begin(), projects.end(), [&](const ProjectRow &p) { return p.key == projectKey; });
}

} // namespace orvane
