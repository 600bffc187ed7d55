#include "app/local/live_events.h"

#include "app/local/local_mode.h"

#include <QTimer>

namespace orvane {

namespace {

std::optional<QString> payloadText(const Json &payload, const char *key)
{
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return toQString(it->get<std::string>());
    // Read as unsigned first: an identifier above 2^63-1 keeps its digits.
    if (it->is_number_unsigned())
        return QString::number(it->get<quint64>());
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    return std::nullopt;
}

struct TaskReference {
    QString link;
    QString projectKey;
    QString title;
};

std::optional<TaskReference> taskLink(Replica &replica, const QString &taskId)
{
    const auto task = replica.task(taskId);
    if (!task)
        return std::nullopt;
    const auto project = replica.project(task->projectId);
    if (!project)
        return std::nullopt;
    TaskReference ref;
    ref.link = task->projectOrder ? QStringLiteral("/%1-%2").arg(project->key).arg(*task->projectOrder) : QString();
    ref.projectKey = project->key;
    ref.title = task->title;
    return ref;
}

} // namespace

LiveEventStream::LiveEventStream(Replica *replica) : m_replica(replica)
{
    if (!replica) {
        QTimer::singleShot(0, this, [this] { emit ended(); });
        return;
    }
    connect(replica, &Replica::changes, this, [this](const ReplicaChange &change) {
        if (m_replica)
            emit events(opToEvent(*m_replica, change));
    });
    connect(replica, &Replica::changesClosed, this, &LiveEventStream::ended);
}

std::unique_ptr<LiveEventStream> liveEvents() { return std::make_unique<LiveEventStream>(LocalMode::replica()); }

QSet<QString> &openThreads()
{
    static QSet<QString> threads;
    return threads;
}

LiveEvent opToEvent(Replica &replica, const ReplicaChange &change)
{
    const Op &op = change.op;
    const bool comment = op.opType == QLatin1String(op_type::kUpsertComment) ||
                         op.opType == QLatin1String(op_type::kDeleteComment);
    const bool participant = op.opType == QLatin1String(op_type::kSetProjectMember);

    std::optional<QString> rawTaskId;
    if (comment)
        rawTaskId = payloadText(op.payload, "task_id");
    else if (!participant)
        rawTaskId = op.entityId;
    std::optional<QString> taskId;
    if (rawTaskId)
        taskId = taskReadTaskId(*rawTaskId);

    std::optional<TaskReference> ref;
    if (taskId)
        ref = taskLink(replica, *taskId);

    std::optional<QString> projectKey;
    if (participant) {
        if (auto projectId = payloadText(op.payload, "project_id"))
            if (auto project = replica.project(*projectId))
                projectKey = project->key;
    } else if (ref) {
        projectKey = ref->projectKey;
    }

    LiveEvent event;
    if (!ref)
        event.title = QStringLiteral("orvane");
    else if (ref->link.isEmpty())
        event.title = ref->title;
    else
        event.title = ref->link.mid(1) + (ref->title.isEmpty() ? QString() : QStringLiteral(": ") + ref->title);
    if (op.opType == QLatin1String(op_type::kUpsertComment))
        event.body = payloadText(op.payload, "message");
    event.data.type = comment ? QStringLiteral("new_comment")
                              : (participant ? QStringLiteral("project_participant") : QStringLiteral("edit_task"));
    event.data.link = ref ? ref->link : QString();
    event.data.projectKey = projectKey;
    event.data.taskId = taskId;
    if (comment)
        event.data.performerId = payloadText(op.payload, "author_id");
    event.hlcMs = op.hlcMs;
    return event;
}

} // namespace orvane
