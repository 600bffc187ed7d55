/*
 * Talks to the tracker's server over HTTP. Most operations are coroutines that build a JSON body
 * or a query, hand it to `_request` and turn the object it returns into records; what goes wrong
 * reaches the caller as an exception. File bytes bypass `_request`: `upload` and `downloadFile`
 * exchange them directly with a storage address the server issued, after checking that address.
 * Attaching a file takes three calls in order: `getUploadFileUrl`, `upload`, `fileUploaded`. The
 * operations share the network manager and `m_replies`, which tracks pending waits so that the
 * destructor can end them, while the console sink is shared by the whole process.
 */
#include "_shared/orvane.h"

#include "_shared/network_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTime>

#include <cstdio>
#include <limits>
#include <memory>

namespace orvane {

namespace {

// Being local to the function, the sink is created on first use, whatever the order of static
// initialisation. The reference lets `setConsoleSink` replace the one copy that every client
// object writes to.
Orvane::ConsoleSink &consoleSink()
{
    static Orvane::ConsoleSink sink;
    return sink;
}

// An address without its query and fragment: the query of a storage address
// holds its signature.
QString withoutQuery(const QUrl &url)
{
    // User information goes as well, so a name or password written into an address does not reach
    // the log or an error text.
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// An identifier the server sends as the number 42 comes back as the text "42"; a missing one
// raises JsonError.
QString idOf(const Json &reply, const char *key) { return parseId(reply, key); }

// Reads a required list: a missing key, a null or any other non-list raises JsonError, while an
// empty list is a valid result. An element its `fromJson` refuses fails the whole call, so callers
// never get a shortened list.
template <typename T>
QList<T> readList(const Json &reply, const char *key)
{
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_array())
        throw JsonError(std::string("field \"") + key + "\" must be a list");
    QList<T> items;
    for (const Json &item : *it)
        items.append(T::fromJson(item));
    return items;
}

// Gives `newTask` and `editTask` a fresh object to which each adds its own keys at the top level.
Json taskBody(const TaskData &data)
{
    // TaskData's own form: title, description, performer_id, deadline, attachment_file_ids.
    return data.toJson();
}

// Must run before the request is created, because the throw is what keeps the bytes from being
// exchanged with a refused address. The error names the address without its signature.
void requireTransferUrl(const QUrl &url)
{
    if (!isAllowedTransferUrl(url))
        throw InternalServerError(QStringLiteral("Недопустимый адрес файла: %1").arg(withoutQuery(url)));
}

// Follows a redirect of a storage address only to another allowed address.
void guardRedirects(QNetworkReply *reply)
{
    // Works only with UserVerifiedRedirectPolicy, under which Qt holds a redirect until
    // `redirectAllowed` is emitted. A refused target aborts the reply, which then finishes with
    // OperationCanceledError and wakes the waiting coroutine. The reply is also the context
    // object, so the connection ends with it and the captured pointer cannot dangle.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &url) {
        if (isAllowedTransferUrl(url))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
}

// The archive flag as the server reads it; no flag is "null".  (Kept out of
// the coroutine: g++ 12 mishandles temporaries of a conditional expression
// inside one.)
QString archiveFlag(const std::optional<bool> &archive)
{
    // Three states must stay distinct on the wire: nullopt gives "null", not "false".
    if (!archive)
        return QStringLiteral("null");
    return *archive ? QStringLiteral("true") : QStringLiteral("false");
}

// A path with a query of one or two percent-encoded values.
QString withQuery(const char *path, const char *key, const QString &value, const char *key2 = nullptr,
                  const QString &value2 = QString())
{
    // For example, the path "/api/board-by-key" with key = "A&B" and archive = "null" gives
    // "/api/board-by-key?key=A%26B&archive=null". Without the encoding the "&" in the value would
    // start another parameter.
    std::vector<std::pair<QString, QString>> items;
    items.emplace_back(QString::fromLatin1(key), value);
    if (key2)
        items.emplace_back(QString::fromLatin1(key2), value2);
    return QString::fromLatin1(path) + QLatin1Char('?') + Orvane::encodeQuery(items);
}

} // namespace

// The token provider and the connection getter may both be empty; requests then go out without the
// matching headers. A manager passed in stays the caller's, and one is created here only when none
// is given.
Orvane::Orvane(QString baseUrl, std::shared_ptr<TokenProvider> tokenProvider, ConnectionIdGetter connectionId,
               QNetworkAccessManager *client)
    : m_baseUrl(std::move(baseUrl)),
      m_tokenProvider(std::move(tokenProvider)),
      m_connectionId(std::move(connectionId)),
      m_client(client)
{
    // Paths are appended with their own leading slash, so every trailing slash is removed:
    // "host/base//" becomes "host/base", and the joined address has a single slash at the seam.
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    if (!m_client) {
        m_client = new QNetworkAccessManager();
        m_ownsClient = true;
    }
}

Orvane::~Orvane()
{
    // The requests in flight end (from the event loop) before the manager
    // frees their replies; a reply of a manager that stays ends unheard.
    m_replies.endAll();
    if (m_ownsClient)
        delete m_client;
}

// Replaces the sink for all clients at once; an empty function brings the output back to stdout.
void Orvane::setConsoleSink(ConsoleSink sink) { consoleSink() = std::move(sink); }

void Orvane::_console(const QString &text)
{
    // A line looks like "[14:05:09] Received response with status 200", in local time.
    const QString line = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                         QStringLiteral("] ") + text;
    // An installed sink takes the line instead of stdout, not in addition to it.
    if (consoleSink()) {
        consoleSink()(line);
        return;
    }
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    // When stdout is a pipe or a file it is buffered in blocks, so without the flush lines would
    // show up late or be lost in a crash.
    std::fflush(stdout);
}

// Admits 1 to 128 characters from a set without slash, dot or percent sign, so an accepted
// identifier cannot add segments to a request path. The empty text is refused.
bool Orvane::isPlainId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

QString Orvane::encodeQuery(const std::vector<std::pair<QString, QString>> &items)
{
    QString query;
    for (const auto &[key, value] : items) {
        if (!query.isEmpty())
            query += QLatin1Char('&');
        // Keys and values are both encoded, so the only bare "&" and "=" are the separators: the
        // pair ("q", "a b=c") gives "q=a%20b%3Dc". An empty list gives an empty text.
        query += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    return query;
}

// Sends one request, a POST when there is a body and a GET otherwise, and returns the reply object
// only for status 200. The parameters are taken by value because the coroutine still needs them
// after it suspends, when a caller's temporaries may be gone. Nothing is retried.
QCoro::Task<Json> Orvane::_request(QString pathAndQuery, std::optional<Json> body)
{
    // Checked before the token is fetched, so an unusable address fails without asking the
    // provider and without a token being attached to anything.
    requireUsableBaseUrl(m_baseUrl);
    std::optional<QString> token;
    if (m_tokenProvider) {
        // This object may be destroyed while the token is awaited. The lifetime handle is
        // therefore taken beforehand and kept in the coroutine's frame, and it must be checked
        // before the next use of a member.
        const std::shared_ptr<const bool> alive = m_replies.lifetime();
        token = co_await m_tokenProvider->getToken();
        ReplyWaits::requireAlive(alive);
    }

    // Strict parsing makes a malformed address invalid instead of repairing it, so callers must
    // pass paths whose values are already percent-encoded.
    const QUrl url(m_baseUrl + pathAndQuery, QUrl::StrictMode);
    if (!url.isValid())
        throw BaseUrlError(QStringLiteral("Неверный адрес запроса: ") + withoutQuery(url));
    QNetworkRequest request(url);
    if (token && !token->isEmpty()) {
        request.setRawHeader("Authorization", token->toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    _console(QStringLiteral("Requesting ") + url.toString(QUrl::FullyEncoded));
    // Only requests with a body carry the connection identifier. The getter is called for each of
    // them, so a value that changed since the last request is picked up.
    if (body && m_connectionId) {
        if (const std::optional<QString> id = m_connectionId(); id && !id->isEmpty())
            request.setRawHeader("X-Websocket-Connection-Id", id->toUtf8());
    }
    // A redirect would carry the token to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Declared before the deadline, and so destroyed after it: the timer is gone before the reply
    // is scheduled for deletion. Ownership by the frame also frees the reply on every throw below.
    OwnedReply reply;
    if (body) {
        const QByteArray payload = dumpCompact(*body);
        reply.reset(m_client->post(request, payload));
    } else {
        reply.reset(m_client->get(request));
    }
    // The limit is for the whole reply, not for the pauses between its bytes.
    const ReplyDeadline deadline(reply.get(), m_requestTimeout);
    // Waiting through `m_replies` rather than on the reply directly is what lets the destructor
    // end this coroutine while the request is in flight.
    co_await m_replies.finished(reply.get());

    const auto error = reply->error();
    // Tested before the status, because a reply aborted halfway may already have one. The seconds
    // are rounded up: a limit of 1500 ms reads as 2 and one of 400 ms as 1, never 0.
    if (deadline.expired() || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw RequestTimeoutError(
            QStringLiteral("Сервер не ответил за %1с").arg((m_requestTimeout.count() + 999) / 1000));
    // Without a status no HTTP answer arrived, as with a refused connection or a failed name
    // lookup. Qt also sets an error for answers such as 404, so the error alone cannot decide;
    // those go on, so that the server's own message can be read.
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        throw NetworkError(error, reply->errorString());
    const int status = statusValue.toInt();
    _console(QStringLiteral("Received response with status ") + QString::number(status));

    Json value;
    try {
        // Parsing comes before the status is looked at, so an HTML page from a proxy gives the
        // "server unavailable" message under any status, even 404.
        value = parseJson(reply->readAll());
    } catch (const JsonError &) {
        throw InternalServerError(notJsonMessage());
    }
    // Callers look up fields by key, so a bare list or text is refused even with status 200.
    if (!value.is_object())
        throw JsonError(std::string("reply: expected an object, got ") + value.type_name());
    // Success is exactly 200. A 201, or a redirect that was not followed, ends in the
    // InternalServerError at the bottom if its body is a JSON object.
    if (status == 200)
        co_return value;

    // "error" wins over "errorMessage", and null counts as absent: {"error": null, "errorMessage":
    // "x"} gives "x", and with neither the default text stays. An error that is not text raises
    // JsonError, whatever the status.
    QString message = QStringLiteral("unknown error");
    auto found = value.find("error");
    if (found == value.end() || found->is_null())
        found = value.find("errorMessage");
    if (found != value.end() && !found->is_null()) {
        if (!found->is_string())
            throw JsonError(std::string("reply: the error must be text, got ") + found->type_name());
        message = toQString(found->get<std::string>());
    }
    if (status == 400)
        throw BadRequestException(message);
    if (status == 403)
        throw ForbiddenException(message);
    // `checkUser` relies on this type to tell "no such user" from a failure, so 404 must keep its
    // own exception.
    if (status == 404)
        throw NotFoundException(message);
    throw InternalServerError(message);
}

// ---------------------------------------------------------------------------
// The tracker's client interface.  Request bodies are built in locals before
// the co_await: g++ 12 mishandles temporaries of a full-expression that
// awaits.

QCoro::Task<QString> Orvane::comment(QString taskId, QString message)
{
    Json body = TaskComment{taskId, message}.toJson();
    const Json reply = co_await _request(QStringLiteral("/api/comment-task"), body);
    co_return idOf(reply, "id");
}

QCoro::Task<void> Orvane::editComment(QString commentId, QString message)
{
    const Json body = TaskCommentUpdate{commentId, message}.toJson();
    // The content of the reply is dropped, but awaiting it still matters: a refusal by the server
    // is thrown from here.
    co_await _request(QStringLiteral("/api/edit-task-comment"), body);
}

QCoro::Task<void> Orvane::deleteComment(QString commentId)
{
    Json body = Json::object();
    body["id"] = commentId;
    co_await _request(QStringLiteral("/api/delete-task-comment"), body);
}

QCoro::Task<QList<CommentView>> Orvane::getTaskComments(QString taskId)
{
    const QString path = withQuery("/api/get-task-comments", "task_id", taskId);
    const Json reply = co_await _request(path, std::nullopt);
    co_return readList<CommentView>(reply, "comments");
}

QCoro::Task<CreatedAgent> Orvane::createAgent(QString name)
{
    Json body = Json::object();
    body["name"] = name;
    const Json reply = co_await _request(QStringLiteral("/api/create-agent"), body);
    auto agent = reply.find("agent");
    if (agent == reply.end())
        throw JsonError("field \"agent\" is missing");
    // Both parts are required: a reply with an agent but no "token" text fails instead of giving
    // an agent with an empty token.
    co_return CreatedAgent{OrvaneUser::fromJson(*agent), requireString(reply, "token")};
}

QCoro::Task<void> Orvane::deleteAgent(QString memberId)
{
    Json body = Json::object();
    body["id"] = memberId;
    co_await _request(QStringLiteral("/api/delete-agent"), body);
}

QCoro::Task<void> Orvane::renameAgent(QString memberId, QString name)
{
    Json body = Json::object();
    body["id"] = memberId;
    body["name"] = name;
    co_await _request(QStringLiteral("/api/rename-agent"), body);
}

QCoro::Task<MyAgents> Orvane::getMyAgents()
{
    const Json reply = co_await _request(QStringLiteral("/api/my-agents"), std::nullopt);
    MyAgents result;
    result.agents = readList<AgentView>(reply, "agents");
    // Unlike the list of agents, the count is optional: if it is missing, null, fractional or
    // text, the field stays unset and the call succeeds.
    auto tokens = reply.find("initial_project_context_tokens");
    // A count above 2^63-1 does not fit: it is taken as absent, never wrapped.
    if (tokens != reply.end() && tokens->is_number_integer() &&
        !(tokens->is_number_unsigned() && tokens->get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
        result.initialProjectContextTokens = tokens->get<qint64>();
    co_return result;
}

QCoro::Task<QList<OrvaneUser>> Orvane::getPossibleParticipants()
{
    const Json reply = co_await _request(QStringLiteral("/api/get-possible-participants"), std::nullopt);
    co_return readList<OrvaneUser>(reply, "users");
}

QCoro::Task<QString> Orvane::createProject(ProjectData data)
{
    const Json body = data.toJson();
    const Json reply = co_await _request(QStringLiteral("/api/create-project"), body);
    co_return idOf(reply, "id");
}

QCoro::Task<void> Orvane::editProject(QString projectId, ProjectData data)
{
    Json body = data.toJson();
    body["id"] = projectId;
    co_await _request(QStringLiteral("/api/edit-project"), body);
}

QCoro::Task<Project> Orvane::getProject(QString projectId)
{
    const QString path = withQuery("/api/project", "id", projectId);
    const Json reply = co_await _request(path, std::nullopt);
    // The project is the reply object itself, not a field inside it as with the list of
    // `getProjects`.
    co_return Project::fromJson(reply);
}

QCoro::Task<QList<ProjectView>> Orvane::getProjects()
{
    const Json reply = co_await _request(QStringLiteral("/api/projects"), std::nullopt);
    co_return readList<ProjectView>(reply, "projects");
}

QCoro::Task<BoardState> Orvane::getBoardByKey(QString key, std::optional<QString> projectId,
                                              std::optional<bool> archive)
{
    Q_UNUSED(projectId) // the server chooses by key alone
    const QString path = withQuery("/api/board-by-key", "key", key, "archive", archiveFlag(archive));
    const Json reply = co_await _request(path, std::nullopt);
    co_return BoardState::fromJson(reply);
}

QCoro::Task<BoardState> Orvane::getPersonalBoard()
{
    const Json reply = co_await _request(QStringLiteral("/api/personal-board"), std::nullopt);
    co_return BoardState::fromJson(reply);
}

// The caller chooses the idempotency key. Since `_request` never repeats a request, a caller that
// tries again after a time-out should pass the same key; a new one would present the retry as a
// different task.
QCoro::Task<QString> Orvane::newTask(QString projectId, QString idempotencyKey, TaskData data)
{
    Json body = taskBody(data);
    body["project_id"] = projectId;
    body["idempotency_key"] = idempotencyKey;
    const Json reply = co_await _request(QStringLiteral("/api/new-task"), body);
    co_return idOf(reply, "id");
}

QCoro::Task<QString> Orvane::editTask(QString taskId, TaskData data)
{
    // The whole content goes out, not just the changed fields, so `data` must be filled
    // completely, attachments included.
    Json body = taskBody(data);
    body["id"] = taskId;
    const Json reply = co_await _request(QStringLiteral("/api/edit-task"), body);
    co_return idOf(reply, "id");
}

QCoro::Task<QString> Orvane::updateStatus(QString taskId, QString status, std::optional<QString> performerId)
{
    const Json body = TaskStatusUpdateRequest{taskId, status, performerId}.toJson();
    const Json reply = co_await _request(QStringLiteral("/api/update-status"), body);
    co_return idOf(reply, "id");
}

QCoro::Task<void> Orvane::moveSolvedToClosed(QString projectId)
{
    Json body = Json::object();
    body["project_id"] = projectId;
    co_await _request(QStringLiteral("/api/move-solved-to-closed"), body);
}

QCoro::Task<void> Orvane::setTaskLike(TaskLike like)
{
    const Json body = like.toJson();
    co_await _request(QStringLiteral("/api/set-task-like"), body);
}

QCoro::Task<OrvaneUser> Orvane::whoami()
{
    const Json reply = co_await _request(QStringLiteral("/api/whoami"), std::nullopt);
    co_return OrvaneUser::fromJson(reply);
}

// ---------------------------------------------------------------------------
// The server's own operations

QCoro::Task<Json> Orvane::getConfig()
{
    const Json reply = co_await _request(QStringLiteral("/api/config"), std::nullopt);
    // A missing "config", or one that is no object, gives an empty object, so callers can look up
    // keys without checking first. Transport and server errors still throw.
    auto config = reply.find("config");
    if (config == reply.end() || !config->is_object())
        co_return Json::object();
    co_return *config;
}

QCoro::Task<UploadFilePlace> Orvane::getUploadFileUrl(QString fileName, std::optional<QString> fileId)
{
    Json body = Json::object();
    body["file_name"] = fileName;
    // Without an identifier the key is left out of the body rather than sent as null.
    if (fileId)
        body["file_id"] = *fileId;
    const Json reply = co_await _request(QStringLiteral("/api/create-file-uploading"), body);
    co_return UploadFilePlace::fromJson(reply);
}

// The request is built here and not by `_request`, so neither the bearer token nor the connection
// identifier goes to the storage host; the signature in the address stands in for them.
QCoro::Task<void> Orvane::upload(UploadFilePlace place, QByteArray bytes, std::optional<QString> mimeType)
{
    requireTransferUrl(place.uploadUrl);
    QNetworkRequest request(place.uploadUrl);
    if (mimeType && !mimeType->isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, mimeType->toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    _console(QStringLiteral("Uploading file to ") + withoutQuery(place.uploadUrl));
    OwnedReply reply(m_client->put(request, bytes));
    // Connected before control returns to the event loop, so no redirect can be announced unheard;
    // an unanswered one would leave the reply waiting.
    guardRedirects(reply.get());
    co_await m_replies.finished(reply.get());
    // Storage services may answer a PUT with 200, 201 or 204, so the whole 2xx range counts as
    // success below, unlike in `_request`.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkError(reply->error(), reply->errorString());
    // A refused upload must not be confirmed as an attachment.
    if (status.toInt() < 200 || status.toInt() >= 300)
        throw InternalServerError(QStringLiteral("Загрузка файла отклонена (%1)").arg(status.toInt()));
    _console(QStringLiteral("Uploaded file to ") + withoutQuery(place.uploadUrl));
}

QCoro::Task<AttachmentView> Orvane::fileUploaded(QString fileId)
{
    Json body = Json::object();
    body["file_id"] = fileId;
    const Json reply = co_await _request(QStringLiteral("/api/file-uploaded"), body);
    co_return AttachmentView::fromJson(reply);
}

QCoro::Task<QString> Orvane::claimSyncAgentToken(QString memberId, QString name)
{
    Json body = Json::object();
    body["member_id"] = memberId;
    body["name"] = name;
    const Json reply = co_await _request(QStringLiteral("/api/sync-agent-token"), body);
    co_return requireString(reply, "token");
}

QCoro::Task<void> Orvane::deleteAccount()
{
    // The empty object is needed: it makes `_request` send a POST, where nullopt would send a GET.
    const Json body = Json::object();
    co_await _request(QStringLiteral("/api/delete-account"), body);
}

QCoro::Task<QString> Orvane::updateSettings(UserSettings settings)
{
    const Json body = settings.toJson();
    const Json reply = co_await _request(QStringLiteral("/api/update-settings"), body);
    co_return idOf(reply, "id");
}

QCoro::Task<void> Orvane::inviteMember(QString projectId, QString email, ProjectRoleType role)
{
    Json body = Json::object();
    body["project_id"] = projectId;
    body["email"] = email;
    body["role"] = roleName(role);
    co_await _request(QStringLiteral("/api/invite-member"), body);
}

QCoro::Task<std::optional<OrvaneUser>> Orvane::checkUser(PossibleEmailRequest request)
{
    // Only a 404 becomes nullopt. Time-outs, other refusals and malformed replies pass through, so
    // nullopt never hides a failed check.
    try {
        const Json body = request.toJson();
        const Json reply = co_await _request(QStringLiteral("/api/check-user"), body);
        co_return OrvaneUser::fromJson(reply);
    } catch (const NotFoundException &) {
    }
    co_return std::nullopt;
}

QCoro::Task<QUrl> Orvane::attachmentDownloadUrl(QString attachmentId)
{
    // The identifier becomes part of the path, so a bad one is refused before any request, with
    // the same exception type a 400 from the server gives.
    if (!isPlainId(attachmentId))
        throw BadRequestException(QStringLiteral("недопустимый идентификатор вложения"));
    const Json reply = co_await _request(
        QStringLiteral("/api/file/") + QString::fromLatin1(QUrl::toPercentEncoding(attachmentId)), std::nullopt);
    // Only the syntax of the address is checked here; `downloadFile` applies the transfer rule
    // itself before fetching from it.
    const QUrl url(requireString(reply, "url"), QUrl::StrictMode);
    if (!url.isValid())
        throw JsonError("field \"url\" is not an address");
    co_return url;
}

QCoro::Task<QByteArray> Orvane::downloadFile(QString attachmentId)
{
    const QUrl url = co_await attachmentDownloadUrl(attachmentId);
    requireTransferUrl(url);
    QNetworkRequest request(url);
    // This limit restarts whenever bytes arrive, in contrast to the fixed deadline in `_request`:
    // a large file may take longer than the limit as long as data keeps coming.
    request.setTransferTimeout(int(downloadTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    OwnedReply reply(m_client->get(request));
    guardRedirects(reply.get());
    co_await m_replies.finished(reply.get());
    const auto error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            throw RequestTimeoutError(
                QStringLiteral("Файл не получен за %1с").arg(downloadTimeout.count() / 1000));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkError(error, reply->errorString());
    if (status.toInt() != 200)
        throw InternalServerError(QStringLiteral("Файл недоступен (%1)").arg(status.toInt()));
    co_return reply->readAll();
}

} // namespace orvane
