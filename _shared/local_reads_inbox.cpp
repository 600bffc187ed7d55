// The bot inbox, interrupted runs, the charter and the project context
// digest of LocalReads.

#include "_shared/local_read_sql.h"
#include "_shared/local_reads.h"
#include "_shared/project_context.h"
#include "_shared/replica/replica.h"
#include "_shared/utils.h"

#include <QSet>

#include <algorithm>
#include <string>

namespace orvane {

using reads::StatementScope;

namespace {

struct Versioned {
    HlcVersion version;
    AgentInboxItem item;
};

// The live members of a project other than the bot and the owner.
struct OtherMember {
    QString id;
    QString name;
    QString email;
};

bool addressedTo(const QString &text, const OtherMember &m)
{
    return mentionsMemberLink(text, m.id) || (!m.name.trimmed().isEmpty() && mentionsMember(text, m.name))
        || (!m.email.isEmpty() && mentionsMember(text, m.email));
}

std::string afterWatermark(const char *alias, bool hasWatermark, int firstParam)
{
    if (!hasWatermark) {
        return std::string();
    }
    const std::string a(alias);
    return " AND (" + a + ".hlc_ms, " + a + ".hlc_counter, " + a + ".device_id) > (?" + std::to_string(firstParam)
        + ", ?" + std::to_string(firstParam + 1) + ", ?" + std::to_string(firstParam + 2) + ")";
}

void bindWatermark(Statement &s, const std::optional<HlcVersion> &w, int firstParam)
{
    if (w) {
        s.bind(firstParam, w->ms);
        s.bind(firstParam + 1, w->counter);
        s.bind(firstParam + 2, w->deviceId);
    }
}

} // namespace

QString LocalReads::inboxWatermarkKey(const QString &memberId)
{
    return QStringLiteral("inbox_watermark:") + memberId;
}

std::optional<HlcVersion> LocalReads::decodeInboxWatermark(const QString &text)
{
    if (!text.startsWith(QLatin1String("hlc:"))) {
        return std::nullopt;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 4) {
        return std::nullopt;
    }
    bool okMs = false;
    bool okCounter = false;
    const qint64 ms = parts[1].toLongLong(&okMs);
    const qint64 counter = parts[2].toLongLong(&okCounter);
    if (!okMs || !okCounter) {
        return std::nullopt;
    }
    return HlcVersion{ms, counter, parts.mid(3).join(QLatin1Char(':'))};
}

QString LocalReads::inboxWatermarkText(const HlcVersion &v)
{
    return QStringLiteral("hlc:") + QString::number(v.ms) + QLatin1Char(':') + QString::number(v.counter)
        + QLatin1Char(':') + v.deviceId;
}

AgentInbox LocalReads::getAgentInbox(const QString &watermarkText)
{
    const std::optional<HlcVersion> w = decodeInboxWatermark(watermarkText);
    const QString bot = m_acting;
    const std::optional<QString> owner = m_replica.getMeta(QStringLiteral("owner_member_id"));
    if (!owner || owner->isEmpty()) {
        throw ReplicaStateError(QStringLiteral("В реплике не записан владелец аккаунта (owner_member_id)"));
    }

    QHash<QString, ProjectRow> projectCache;
    auto projectOf = [&](const QString &projectId) -> const ProjectRow & {
        auto it = projectCache.find(projectId);
        if (it == projectCache.end()) {
            const std::optional<ProjectRow> row = reads::project(m_replica, projectId);
            if (!row) {
                throw NotFoundException(QStringLiteral("Проект ") + projectId);
            }
            it = projectCache.insert(projectId, *row);
        }
        return it.value();
    };
    QHash<QString, std::optional<TaskRow>> taskCache;
    auto taskOf = [&](const QString &taskId) -> const TaskRow & {
        auto it = taskCache.find(taskId);
        if (it == taskCache.end()) {
            it = taskCache.insert(taskId, reads::task(m_replica, taskId));
        }
        if (!it.value()) {
            throw NotFoundException(QStringLiteral("Задача ") + taskId);
        }
        return *it.value();
    };
    QHash<QString, QList<OtherMember>> othersCache;
    auto othersOf = [&](const QString &projectId) -> const QList<OtherMember> & {
        auto it = othersCache.find(projectId);
        if (it == othersCache.end()) {
            QList<OtherMember> others;
            for (const ProjectMemberRow &pm : reads::projectMembers(m_replica, projectId)) {
                if (pm.memberId == bot || pm.memberId == *owner) {
                    continue;
                }
                const std::optional<MemberRow> m = reads::member(m_replica, pm.memberId);
                if (m && !m->deleted) {
                    others.push_back(OtherMember{m->id, m->name, m->email.value_or(QString())});
                }
            }
            it = othersCache.insert(projectId, others);
        }
        return it.value();
    };
    auto commentItem = [&](const CommentRow &c, const TaskRow &t) {
        AgentInboxItem item;
        item.id = inboxWatermarkText(c.version());
        item.taskId = t.id;
        item.projectKey = projectOf(t.projectId).key;
        item.projectOrder = t.projectOrder.value_or(0);
        item.taskTitle = t.title;
        item.message = c.message;
        item.commentedAt = reads::localTimeOfMs(c.createdAt);
        for (const AttachmentRow &a : reads::commentAttachments(m_replica, c.id)) {
            item.attachments.push_back(reads::attachmentView(a));
        }
        item.device = c.deviceId;
        return Versioned{c.version(), item};
    };

    std::vector<Versioned> items;
    QSet<QString> taken;

    // 1. The owner's messages on the bot's tasks that are not addressed to
    //    another member of the project.
    {
        const std::string q = std::string("SELECT ") + reads::kCommentColumns
            + " FROM comment c JOIN task t ON t.id = c.task_id "
              "WHERE t.performer_id = ?1 AND c.author_id = ?2 AND c.deleted = 0"
            + afterWatermark("c", w.has_value(), 3) + " ORDER BY c.hlc_ms, c.hlc_counter, c.device_id";
        std::vector<CommentRow> rows;
        {
            StatementScope s(m_replica.db().cached(q));
            s->bindAll(bot, *owner);
            bindWatermark(*s, w, 3);
            while (s->step()) {
                rows.push_back(reads::readComment(*s));
            }
        }
        for (const CommentRow &c : rows) {
            const TaskRow &t = taskOf(c.taskId);
            if (!t.projectOrder) {
                continue;
            }
            const QList<OtherMember> &others = othersOf(t.projectId);
            if (std::any_of(others.begin(), others.end(),
                            [&](const OtherMember &m) { return addressedTo(c.message, m); })) {
                continue;
            }
            items.push_back(commentItem(c, t));
            taken.insert(c.id);
        }
    }

    // 2. The owner's mentions and links of the bot in the bot's projects.
    {
        const std::optional<MemberRow> me = reads::member(m_replica, bot);
        const QString myName = me ? me->name : QString();
        const std::string q = std::string("SELECT ") + reads::kCommentColumns
            + " FROM comment c JOIN task t ON t.id = c.task_id "
              "WHERE c.author_id = ?2 AND c.deleted = 0 AND t.deleted = 0 "
              "AND EXISTS (SELECT 1 FROM project_member pm WHERE pm.project_id = t.project_id "
              "AND pm.member_id = ?1 AND pm.deleted = 0) "
              "AND (instr(c.message, '@') > 0 OR instr(c.message, '/user/') > 0)"
            + afterWatermark("c", w.has_value(), 3) + " ORDER BY c.hlc_ms, c.hlc_counter, c.device_id";
        std::vector<CommentRow> rows;
        {
            StatementScope s(m_replica.db().cached(q));
            s->bindAll(bot, *owner);
            bindWatermark(*s, w, 3);
            while (s->step()) {
                rows.push_back(reads::readComment(*s));
            }
        }
        for (const CommentRow &c : rows) {
            if (taken.contains(c.id)) {
                continue;
            }
            const bool forMe = mentionsMemberLink(c.message, bot)
                || (me && !myName.trimmed().isEmpty() && mentionsMember(c.message, myName));
            if (!forMe) {
                continue;
            }
            const TaskRow &t = taskOf(c.taskId);
            if (!t.projectOrder) {
                continue;
            }
            items.push_back(commentItem(c, t));
            taken.insert(c.id);
        }
    }

    // 3. New attachments on the bot's tasks, whoever added them.
    {
        const std::string q = std::string("SELECT ") + reads::kAttachmentColumns
            + " FROM attachment a JOIN task t ON t.id = a.task_id WHERE t.performer_id = ?1 AND a.deleted = 0"
            + afterWatermark("a", w.has_value(), 2) + " ORDER BY a.hlc_ms, a.hlc_counter, a.device_id";
        std::vector<AttachmentRow> rows;
        {
            StatementScope s(m_replica.db().cached(q));
            s->bind(1, bot);
            bindWatermark(*s, w, 2);
            while (s->step()) {
                rows.push_back(reads::readAttachment(*s));
            }
        }
        for (const AttachmentRow &a : rows) {
            const TaskRow &t = taskOf(a.taskId);
            if (!t.projectOrder) {
                continue;
            }
            AgentInboxItem item;
            item.id = inboxWatermarkText(a.version());
            item.taskId = t.id;
            item.projectKey = projectOf(t.projectId).key;
            item.projectOrder = *t.projectOrder;
            item.taskTitle = t.title;
            item.message = QStringLiteral("📎 вложение «") + a.name + QStringLiteral("»");
            item.commentedAt = reads::localTimeOfMs(a.hlcMs);
            item.attachments.push_back(reads::attachmentView(a));
            item.device = a.deviceId;
            items.push_back(Versioned{a.version(), item});
        }
    }

    std::stable_sort(items.begin(), items.end(), [](const Versioned &a, const Versioned &b) {
        return compareHlcVersion(a.version, b.version) < 0;
    });

    AgentInbox inbox;
    for (Versioned &v : items) {
        inbox.items.push_back(std::move(v.item));
    }

    // Assignments: open tasks of the bot that someone else gave it (the
    // edit's base did not already name the bot) and that it has not answered.
    {
        const std::string q = std::string("SELECT ") + reads::kTaskColumns
            + " FROM task t WHERE t.deleted = 0 AND t.status = 'open' AND t.performer_id = ?1 "
              "AND t.project_order IS NOT NULL "
              "AND NOT EXISTS (SELECT 1 FROM comment c WHERE c.task_id = t.id AND c.author_id = ?1 AND c.deleted = 0) "
              "AND EXISTS (SELECT 1 FROM op_log o WHERE o.entity_id = t.id AND o.op_type = 'upsert_task' "
              "  AND o.actor_id <> ?1 AND CAST(json_extract(o.payload, '$.payload.performer_id') AS TEXT) = ?1 "
              "  AND NOT EXISTS (SELECT 1 FROM op_log b WHERE b.entity_id = t.id AND b.op_type = 'upsert_task' "
              "    AND b.hlc_ms = json_extract(o.payload, '$.base_hlc_ms') "
              "    AND b.hlc_counter = json_extract(o.payload, '$.base_hlc_counter') "
              "    AND b.device_id = json_extract(o.payload, '$.base_device_id') "
              "    AND CAST(json_extract(b.payload, '$.payload.performer_id') AS TEXT) = ?1)) "
              "ORDER BY t.project_order";
        std::vector<TaskRow> rows;
        {
            StatementScope s(m_replica.db().cached(q));
            s->bind(1, bot);
            while (s->step()) {
                rows.push_back(reads::readTask(*s));
            }
        }
        for (const TaskRow &t : rows) {
            inbox.assignments.push_back(
                AgentAssignmentItem{t.id, projectOf(t.projectId).key, t.projectOrder.value_or(0), t.title});
        }
    }
    return inbox;
}

QList<AgentAssignmentItem> LocalReads::getAgentInterrupted()
{
    const std::string q = std::string("SELECT ") + reads::kTaskColumns
        + " FROM task t WHERE t.deleted = 0 AND t.status NOT IN ('closed', 'declined') "
          "AND EXISTS (SELECT 1 FROM comment c WHERE c.task_id = t.id AND c.author_id = ?1 AND c.deleted = 0 "
          "AND instr(c.message, ?2) = 1) ORDER BY t.project_order";
    std::vector<TaskRow> rows;
    {
        StatementScope s(m_replica.db().cached(q));
        s->bindAll(m_acting, kAgentProgressPlaceholder);
        while (s->step()) {
            rows.push_back(reads::readTask(*s));
        }
    }
    // A placeholder that still stands is a run that never ended, whatever
    // the bot wrote after it (the agent's context card, a first reply
    // through the tools): the run deletes it as its last step.
    QList<AgentAssignmentItem> result;
    for (const TaskRow &t : rows) {
        if (!t.projectOrder) {
            continue;
        }
        const std::optional<ProjectRow> p = reads::project(m_replica, t.projectId);
        if (!p) {
            throw NotFoundException(QStringLiteral("Проект ") + t.projectId);
        }
        result.push_back(AgentAssignmentItem{t.id, p->key, *t.projectOrder, t.title});
    }
    return result;
}

QString LocalReads::getCharter()
{
    return m_replica.getMeta(QStringLiteral("charter")).value_or(QString());
}

QString LocalReads::getProjectContext(const QString &keyText, std::optional<qint64> tokenBudget,
                                      const std::optional<QString> &excludedTaskId)
{
    const QString key = parseTaskKey(keyText).projectKey;
    const std::vector<ProjectRow> projects = reads::projectsByKey(m_replica, key);
    if (projects.empty()) {
        throw NotFoundException(QStringLiteral("Проект ") + key);
    }
    QHash<QString, QString> names;
    for (const MemberRow &m : reads::members(m_replica)) {
        QString name = m.name;
        if (name.trimmed().isEmpty()) {
            name = m.email.value_or(QString());
        }
        if (name.isEmpty()) {
            name = QStringLiteral("?");
        }
        names.insert(m.id, name);
    }
    auto nameOf = [&](const std::optional<QString> &id) -> std::optional<QString> {
        if (!id) {
            return std::nullopt;
        }
        const auto it = names.constFind(*id);
        return it == names.cend() ? std::nullopt : std::optional<QString>(it.value());
    };

    std::vector<TaskRow> rows;
    for (TaskRow &t : reads::tasks(m_replica, projects.front().id, reads::TaskList::Full)) {
        if (!excludedTaskId || t.id != *excludedTaskId) {
            rows.push_back(std::move(t));
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TaskRow &a, const TaskRow &b) {
        if (a.createdAt != b.createdAt) {
            return a.createdAt > b.createdAt;
        }
        return a.id > b.id;
    });

    QList<ContextTask> tasks;
    tasks.reserve(qsizetype(rows.size()));
    for (const TaskRow &t : rows) {
        ContextTask c;
        c.id = t.id;
        c.status = t.status;
        c.title = t.title;
        c.description = t.description;
        c.createdAt = reads::localTimeOfMs(t.createdAt);
        if (t.deadline) {
            c.deadline = reads::localTimeOfMs(*t.deadline);
        }
        c.authorName = nameOf(t.authorId);
        c.performerName = nameOf(t.performerId);
        for (const CommentRow &comment : reads::commentsOldestFirst(m_replica, t.id)) {
            c.comments.push_back(ContextComment{nameOf(comment.authorId).value_or(QStringLiteral("?")), comment.message});
        }
        tasks.push_back(std::move(c));
    }
    return buildProjectContext(tasks, tokenBudget.value_or(kDefaultProjectContextTokens));
}

} // namespace orvane
