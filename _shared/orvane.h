#pragma once

// The REST client of the tracker's server: the tracker's client interface
// over HTTP, and the operations only the server answers (remote
// configuration, file upload and download, agent tokens, account settings and
// deletion, member invitation, user lookup).
//
// Every request carries the bare auth token as "Authorization" (no scheme
// word in front) and, for a POST, the live socket's connection identifier as
// "X-Websocket-Connection-Id" when there is one.  Replies map to the
// interface's exceptions: 400 BadRequestException, 403 ForbiddenException,
// 404 NotFoundException, any other status but 200 InternalServerError, each
// with the server's "error" (else "errorMessage", else "unknown error"); a
// body that is not JSON gives InternalServerError "Сервер недоступен,
// попробуйте позже".  A request that gets no reply within 15 seconds fails
// with RequestTimeoutError; a failure of the HTTP client itself with
// NetworkError.
//
// Query values and path segments are percent-encoded, and an identifier goes
// into a path only when it is a plain one.  The base URL must be https (http
// only on loopback; BaseUrlError before any request otherwise).  Upload and
// download addresses that the server hands over are used only when they are
// https (http on loopback), never with the token, and a redirect of an API
// request is not followed.  The console lines (the local time, then
// "Requesting ...", "Received response with status ...", "Uploading file to
// ...", "Uploaded file to ...") never show a token, a reply body or the
// query of a storage address.

#include "_shared/base_url.h"
#include "_shared/orvane_api.h"
#include "_shared/reply_waits.h"
#include "_shared/sync/network_error.h"
#include "_shared/token_provider.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvane {

// No reply within the request's time limit.
class RequestTimeoutError : public Error {
public:
    using Error::Error;
};

class Orvane : public OrvaneApi {
public:
    using ConnectionIdGetter = std::function<std::optional<QString>()>;
    using ConsoleSink = std::function<void(const QString &line)>;

    static constexpr std::chrono::milliseconds requestTimeout{15000};
    static constexpr std::chrono::milliseconds downloadTimeout{120000};

    // `client` may be shared (not owned); nullptr makes one of the client's own.
    Orvane(QString baseUrl, std::shared_ptr<TokenProvider> tokenProvider, ConnectionIdGetter connectionId = {},
           QNetworkAccessManager *client = nullptr);
    ~Orvane() override;
    Orvane(const Orvane &) = delete;
    Orvane &operator=(const Orvane &) = delete;

    const QString &baseUrl() const { return m_baseUrl; }
    // The limit of an API request's whole reply (requestTimeout unless set).
    void setRequestTimeout(std::chrono::milliseconds limit) { m_requestTimeout = limit; }

    // Where the console lines go (the standard output by default).
    static void setConsoleSink(ConsoleSink sink);

    // --- OrvaneApi -------------------------------------------------------
    QCoro::Task<QString> comment(QString taskId, QString message) override;
    QCoro::Task<void> editComment(QString commentId, QString message) override;
    QCoro::Task<void> deleteComment(QString commentId) override;
    QCoro::Task<QList<CommentView>> getTaskComments(QString taskId) override;
    QCoro::Task<CreatedAgent> createAgent(QString name) override;
    QCoro::Task<void> deleteAgent(QString memberId) override;
    QCoro::Task<void> renameAgent(QString memberId, QString name) override;
    QCoro::Task<MyAgents> getMyAgents() override;
    QCoro::Task<QList<OrvaneUser>> getPossibleParticipants() override;
    QCoro::Task<QString> createProject(ProjectData data) override;
    QCoro::Task<void> editProject(QString projectId, ProjectData data) override;
    QCoro::Task<Project> getProject(QString projectId) override;
    QCoro::Task<QList<ProjectView>> getProjects() override;
    QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId,
                                          std::optional<bool> archive) override;
    QCoro::Task<BoardState> getPersonalBoard() override;
    QCoro::Task<QString> newTask(QString projectId, QString idempotencyKey, TaskData data) override;
    QCoro::Task<QString> editTask(QString taskId, TaskData data) override;
    QCoro::Task<QString> updateStatus(QString taskId, QString status, std::optional<QString> performerId) override;
    QCoro::Task<void> moveSolvedToClosed(QString projectId) override;
    QCoro::Task<void> setTaskLike(TaskLike like) override;
    QCoro::Task<OrvaneUser> whoami() override;

    // --- The server's own operations --------------------------------------
    // The reply's "config" object, or an empty object.
    QCoro::Task<Json> getConfig();
    QCoro::Task<UploadFilePlace> getUploadFileUrl(QString fileName, std::optional<QString> fileId = std::nullopt);
    // PUTs the bytes to the place; a status other than 2xx fails with
    // InternalServerError "Загрузка файла отклонена (<status>)".
    QCoro::Task<void> upload(UploadFilePlace place, QByteArray bytes, std::optional<QString> mimeType = std::nullopt);
    QCoro::Task<AttachmentView> fileUploaded(QString fileId);
    QCoro::Task<QString> claimSyncAgentToken(QString memberId, QString name);
    QCoro::Task<void> deleteAccount();
    QCoro::Task<QString> updateSettings(UserSettings settings);
    QCoro::Task<void> inviteMember(QString projectId, QString email, ProjectRoleType role);
    // None when the server answers 404.
    QCoro::Task<std::optional<OrvaneUser>> checkUser(PossibleEmailRequest request);
    QCoro::Task<QUrl> attachmentDownloadUrl(QString attachmentId);
    QCoro::Task<QByteArray> downloadFile(QString attachmentId);

    // True for identifiers that may stand in a path: 1 to 128 characters of
    // letters, digits, "-" and "_".
    static bool isPlainId(const QString &id);
    // "key=value&..." with each value percent-encoded.
    static QString encodeQuery(const std::vector<std::pair<QString, QString>> &items);

private:
    QCoro::Task<Json> _request(QString pathAndQuery, std::optional<Json> body);
    static void _console(const QString &text);

    // The requests' waits for their replies, ended before the manager goes.
    ReplyWaits m_replies;

    QString m_baseUrl;
    std::chrono::milliseconds m_requestTimeout = requestTimeout;
    std::shared_ptr<TokenProvider> m_tokenProvider;
    ConnectionIdGetter m_connectionId;
    QNetworkAccessManager *m_client = nullptr;
    bool m_ownsClient = false;
};

} // namespace orvane
