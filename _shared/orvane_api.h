#pragma once

// The tracker's client interface: the operations through which every screen
// and every bot reads and changes projects, boards, tasks, comments, likes and
// bot members.  Two implementations exist: the REST client of the server and
// the local client over the replica (LocalOrvane).  Every operation is
// asynchronous and completes with its result or fails with an exception.

#include "_shared/model.h"
#include "_shared/request_model.h"
#include "support/error.h"

#include <QCoroTask>

#include <QList>
#include <QString>

#include <optional>

namespace orvane {

// The interface's errors.  Each carries one message text and shows itself as
// a fixed Russian prefix followed by that text.
class ApiException : public Error {
public:
    ApiException(const QString &prefix, const QString &detail) : Error(prefix + detail), m_detail(detail) {}
    // The message without the prefix.
    QString detail() const { return m_detail; }

private:
    QString m_detail;
};

// Status 400, or a request the local client refuses.
class BadRequestException : public ApiException {
public:
    explicit BadRequestException(const QString &detail)
        : ApiException(QStringLiteral("Некорректный запрос: "), detail)
    {
    }
};

// Status 403.
class ForbiddenException : public ApiException {
public:
    explicit ForbiddenException(const QString &detail) : ApiException(QStringLiteral("Нет доступа: "), detail) {}
};

// Status 404, or an entity the local client does not find: "Задача <id>".
class NotFoundException : public ApiException {
public:
    explicit NotFoundException(const QString &detail)
        : ApiException(QStringLiteral("Ничего не найдено: "), detail)
    {
    }
};

// Any other failing status, a reply that is not JSON, a failed download.
class InternalServerError : public ApiException {
public:
    explicit InternalServerError(const QString &detail)
        : ApiException(QStringLiteral("Внутренняя ошибка сервера: "), detail)
    {
    }
};

// The answer of createAgent: the new bot and its token (empty text from the
// local client; only the server issues tokens).
struct CreatedAgent {
    OrvaneUser agent;
    QString token;
};

// The answer of getMyAgents.
struct MyAgents {
    QList<AgentView> agents;
    std::optional<qint64> initialProjectContextTokens; // from the server only
};

class OrvaneApi {
public:
    virtual ~OrvaneApi() = default;

    // Comments; `comment` gives the id of the new comment.
    virtual QCoro::Task<QString> comment(QString taskId, QString message) = 0;
    virtual QCoro::Task<void> editComment(QString commentId, QString message) = 0;
    virtual QCoro::Task<void> deleteComment(QString commentId) = 0;
    // Newest first.
    virtual QCoro::Task<QList<CommentView>> getTaskComments(QString taskId) = 0;

    // Bots.
    virtual QCoro::Task<CreatedAgent> createAgent(QString name) = 0;
    virtual QCoro::Task<void> deleteAgent(QString memberId) = 0;
    virtual QCoro::Task<void> renameAgent(QString memberId, QString name) = 0;
    virtual QCoro::Task<MyAgents> getMyAgents() = 0;
    virtual QCoro::Task<QList<OrvaneUser>> getPossibleParticipants() = 0;

    // Projects; `createProject` gives the id of the new project.
    virtual QCoro::Task<QString> createProject(ProjectData data) = 0;
    virtual QCoro::Task<void> editProject(QString projectId, ProjectData data) = 0;
    virtual QCoro::Task<Project> getProject(QString projectId) = 0;
    virtual QCoro::Task<QList<ProjectView>> getProjects() = 0;

    // Boards.  `key` is a project key or a task key; `projectId` only chooses
    // among several projects that share the key.
    virtual QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId,
                                                  std::optional<bool> archive) = 0;
    virtual QCoro::Task<BoardState> getPersonalBoard() = 0;

    // Tasks.  `newTask` creates at most one task per idempotency key and gives
    // its id; `editTask` and `updateStatus` give the task id.  The performer
    // of `updateStatus` is the performer after the change (none removes it).
    virtual QCoro::Task<QString> newTask(QString projectId, QString idempotencyKey, TaskData data) = 0;
    virtual QCoro::Task<QString> editTask(QString taskId, TaskData data) = 0;
    virtual QCoro::Task<QString> updateStatus(QString taskId, QString status, std::optional<QString> performerId) = 0;
    virtual QCoro::Task<void> moveSolvedToClosed(QString projectId) = 0;
    virtual QCoro::Task<void> setTaskLike(TaskLike like) = 0;

    // The acting member.
    virtual QCoro::Task<OrvaneUser> whoami() = 0;
};

} // namespace orvane
