// The REST API of the stand-in server: the tracker operations answered from
// the server's replica as the member of the caller's token, the server-only
// operations, and the file storage behind signed addresses.

#include "tools/tracker_server/src/tracker_server.h"
#include "tools/tracker_server/src/tracker_sync_call.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUuid>

#include <cstdio>

namespace orvane::tracker {

namespace {

// An absent field and an explicit null count alike: a required one throws, which handleApi turns
// into a 400, and an optional one gives an empty string. Values that are present go through
// parseIdValue.
QString textField(const Json &body, const char *key, bool required = true)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (required)
            throw BadRequestException(QStringLiteral("missing %1").arg(QString::fromLatin1(key)));
        return QString();
    }
    return parseIdValue(*it, QString::fromLatin1(key));
}

// Unlike textField with required set to false, this keeps "not given" apart from an empty value.
std::optional<QString> optionalText(const Json &body, const char *key)
{
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    return parseIdValue(*it, QString::fromLatin1(key));
}

// Reads the project's own fields from the top level of the body and the participant changes from
// two optional lists. A list that is absent or not an array leaves that part empty, while a bad
// entry inside a list throws.
ProjectData readProjectData(const Json &body)
{
    ProjectData data;
    data.data = ProjectViewData::fromJson(body);
    if (auto it = body.find("edited_participants"); it != body.end() && it->is_array()) {
        for (const Json &entry : *it) {
            ParticipantEdit edit;
            edit.email = textField(entry, "email");
            edit.roleType = parseRole(textField(entry, "role_type"));
            data.editedParticipants.append(edit);
        }
    }
    if (auto it = body.find("deleted_participants"); it != body.end() && it->is_array())
        for (const Json &id : *it)
            data.deletedParticipants.append(parseIdValue(id, QStringLiteral("deleted_participants")));
    return data;
}

Json idReply(const QString &id)
{
    Json reply = Json::object();
    reply["id"] = id;
    return reply;
}

// File identifiers become path segments of storage addresses.
bool plainFileId(const QString &id)
{
    // A generated UUID without braces, 36 hex digits and hyphens, fits this pattern, as the upload
    // operation needs.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

template <typename T>
Json listJson(const QList<T> &items)
{
    // Starting from an array makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const T &item : items)
        list.push_back(item.toJson());
    return list;
}

} // namespace

// Names the member behind the Authorization header, with or without the "Bearer " prefix. nullopt
// covers a missing header as well as an unknown token.
std::optional<TrackerServer::Caller> TrackerServer::caller(const HttpRequest &request)
{
    QByteArray header = request.header("authorization");
    if (header.startsWith("Bearer "))
        header = header.mid(7);
    const QString token = QString::fromUtf8(header);
    if (auto member = memberOfToken(token))
        return Caller{*member, token};
    return std::nullopt;
}

// An HMAC-SHA256 over the file identifier, written as 64 hex digits. It depends on nothing but the
// identifier and m_secret, so the address given for the upload also serves the download.
QString TrackerServer::signature(const QString &fileId) const
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(fileId.toUtf8(), m_secret, QCryptographicHash::Sha256).toHex());
}

// Throws unless the member has a live membership in the project, and with lead set also the role
// "lead". A membership marked deleted counts as none. Callers rely on the exception, so the check
// must stand before the change it guards.
void TrackerServer::requireParticipant(const QString &projectId, const QString &memberId, bool lead)
{
    const auto membership = m_state->projectMember(projectId, memberId);
    if (!membership || membership->deleted)
        throw ForbiddenException(QStringLiteral("нет доступа к проекту %1").arg(projectId));
    if (lead && membership->role != QLatin1String("lead"))
        throw ForbiddenException(QStringLiteral("нужна роль руководителя проекта %1").arg(projectId));
}

// Authenticates the caller, runs the operation, publishes what it wrote, and only then replies.
// The operations report failure by throwing, and the handlers below map each exception type to a
// status, so dispatchApi never touches the responder.
void TrackerServer::handleApi(const HttpRequest &request, HttpResponder &responder)
{
    // The configuration is read at start, before anyone signs in.
    if (request.method == "GET" && request.path == QLatin1String("/api/config")) {
        Json reply = Json::object();
        reply["config"] = m_options.config;
        return responder.respond(200, dumpCompact(reply));
    }
    const auto who = caller(request);
    if (!who)
        return responder.respond(403, errorReply(QStringLiteral("недействительный токен")));
    try {
        bool wrote = false;
        const Json reply = dispatchApi(request, *who, wrote);
        // The push comes before the reply, so a client told of success finds its change in the
        // store. Reads skip it, and a write that logged no operation makes flushState return
        // false, so no notice goes out. When dispatchApi throws, this step is skipped and
        // operations already logged wait for the next flush.
        if (wrote && flushState())
            notifySyncDirty(QString::fromUtf8(request.header("x-websocket-connection-id")));
        responder.respond(200, dumpCompact(reply));
    } catch (const BadRequestException &error) {
        responder.respond(400, errorReply(error.detail()));
    } catch (const AmbiguousProjectKeyException &error) {
        responder.respond(400, errorReply(error.message()));
    } catch (const ForbiddenException &error) {
        responder.respond(403, errorReply(error.detail()));
    } catch (const NotFoundException &error) {
        responder.respond(404, errorReply(error.detail()));
    } catch (const JsonError &error) {
        responder.respond(400, errorReply(error.message()));
    } catch (const FormatError &error) {
        responder.respond(400, errorReply(error.message()));
    } catch (const std::exception &error) {
        // The general handler stands last because handlers are tried in order; placed earlier it
        // would catch the derived types meant for the others.
        responder.respond(500, errorReply(QString::fromUtf8(error.what())));
    }
}

// Matches the path against the reads first and the writes after them, and returns the reply body.
// wrote is set for every POST and cleared again by the operations that leave the operation log
// alone, so a new write is published without further steps. Access checks throw before the client
// is asked to change anything.
Json TrackerServer::dispatchApi(const HttpRequest &request, const Caller &who, bool &wrote)
{
    // The prefix is cut once, so "/api/whoami" is compared below as "/whoami".
    const QString path = request.path.mid(int(qstrlen("/api")));
    const bool post = request.method == "POST";
    Json body = Json::object();
    if (post) {
        // An empty body stands for {}, so the caller hears which field is missing instead of a
        // JSON error.
        body = parseJson(request.body.isEmpty() ? QByteArray("{}") : request.body);
        if (!body.is_object())
            throw BadRequestException(QStringLiteral("body must be an object"));
    } else if (request.method != "GET") {
        // From here on the method is GET or POST, so !post means GET.
        throw BadRequestException(QStringLiteral("method not allowed"));
    }
    auto query = [&](const char *key) { return request.query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };

    // The server's replica acts for the caller: the caller is its owner member.
    m_state->setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), who.memberId);
    // The owner key is state shared by all requests, still naming the caller of the previous one,
    // so it is set again on each call before this client is used.
    LocalOrvane client(*m_state, who.memberId);
    // Loads a task and admits only participants of its project; returning the row saves the caller
    // a second lookup.
    auto taskProject = [&](const QString &taskId) {
        const TaskRow task = client.taskRow(taskId);
        requireParticipant(task.projectId, who.memberId);
        return task;
    };
    // Membership in the task's project is checked before authorship, so an author who has left the
    // project can no longer change the comment.
    auto ownComment = [&](const QString &commentId) {
        const CommentRow comment = client.commentRow(commentId);
        taskProject(comment.taskId);
        if (comment.authorId != who.memberId)
            throw ForbiddenException(QStringLiteral("чужой комментарий %1").arg(commentId));
    };
    // A member of another kind and an agent of another owner get the same refusal.
    auto ownBot = [&](const QString &memberId) {
        const MemberRow bot = client.memberRow(memberId);
        if (bot.kind != QLatin1String("agent") || bot.owner != who.memberId)
            throw ForbiddenException(QStringLiteral("чужой бот %1").arg(memberId));
        return bot;
    };
    // Two UUIDs of 32 hex digits each make a token of 64. It joins the agent's earlier tokens and
    // does not replace them.
    auto newToken = [&](const QString &memberId) {
        const QString token = QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
        m_store.db().run("INSERT INTO token (token, member_id) VALUES (?, ?)", {token, memberId});
        return token;
    };
    // Built from the Host header, so the link leads back to the address by which this client
    // reached the server.
    auto storageUrl = [&](const QString &fileId) {
        return QStringLiteral("http://%1/_storage/%2?sig=%3")
            .arg(QString::fromUtf8(request.header("host")), fileId, signature(fileId));
    };

    // ---- Reads
    if (!post && path == QLatin1String("/whoami"))
        return finished(client.whoami()).toJson();
    if (!post && path == QLatin1String("/projects")) {
        Json reply = Json::object();
        reply["projects"] = listJson(finished(client.getProjects()));
        return reply;
    }
    if (!post && path == QLatin1String("/project")) {
        const QString id = query("id");
        // The row itself is not used. The lookup runs first so that a failure to find the project
        // is reported ahead of the membership refusal.
        client.projectRow(id);
        requireParticipant(id, who.memberId);
        return finished(client.getProject(id)).toJson();
    }
    if (!post && path == QLatin1String("/board-by-key")) {
        const QString archive = query("archive");
        // Three states: "true", "false", and unset for a missing or other value.
        std::optional<bool> flag;
        if (archive == QLatin1String("true"))
            flag = true;
        else if (archive == QLatin1String("false"))
            flag = false;
        return finished(client.getBoardByKey(query("key"), std::nullopt, flag)).toJson();
    }
    if (!post && path == QLatin1String("/personal-board"))
        return finished(client.getPersonalBoard()).toJson();
    if (!post && path == QLatin1String("/get-task-comments")) {
        const QString taskId = query("task_id");
        // Called for its check alone; the returned row is dropped.
        taskProject(taskId);
        Json reply = Json::object();
        reply["comments"] = listJson(finished(client.getTaskComments(taskId)));
        return reply;
    }
    if (!post && path == QLatin1String("/my-agents")) {
        const MyAgents agents = finished(client.getMyAgents());
        Json reply = Json::object();
        reply["agents"] = listJson(agents.agents);
        reply["initial_project_context_tokens"] = 4000;
        return reply;
    }
    if (!post && path == QLatin1String("/get-possible-participants")) {
        Json reply = Json::object();
        reply["users"] = listJson(finished(client.getPossibleParticipants()));
        return reply;
    }
    if (!post && path.startsWith(QLatin1String("/file/"))) {
        // "/file/" is six characters long, and the rest is the identifier.
        const QString fileId = path.mid(6);
        SqliteStatement select(m_store.db().handle(), "SELECT bytes FROM file WHERE id = ?");
        select.bind(1, fileId);
        // The order of the tests matters: the column may be read only after step has found a row.
        // A NULL means the file was registered but its content has not arrived, and it is answered
        // like an unknown file.
        if (!plainFileId(fileId) || !select.step() || select.columnIsNull(0))
            throw NotFoundException(QStringLiteral("Файл %1").arg(fileId));
        Json reply = Json::object();
        reply["url"] = storageUrl(fileId);
        return reply;
    }
    // Unmatched GET requests end here, so the code below sees POST only.
    if (!post)
        throw NotFoundException(QStringLiteral("нет такого запроса: %1").arg(path));

    // ---- Writes
    wrote = true;
    // Stores the comment, then builds a live event from the task row fetched for the access check.
    if (path == QLatin1String("/comment-task")) {
        const QString taskId = textField(body, "task_id");
        const TaskRow task = taskProject(taskId);
        const QString message = textField(body, "message");
        const QString id = finished(client.comment(taskId, message));
        // The live notice of the new comment, for every other connection.
        Json event = Json::object();
        const auto project = m_state->project(task.projectId);
        const QString key = project ? project->key : QString();
        // Key "DEMO" and order 7 give the link "/DEMO-7". A task that has no order number yet gets
        // an empty link.
        const QString link = task.projectOrder ? QStringLiteral("/%1-%2").arg(key).arg(*task.projectOrder) : QString();
        // link.mid(1) drops the slash, which makes the title "DEMO-7: " followed by the task's
        // own; without a link the task title stands alone.
        event["title"] = link.isEmpty() ? task.title : link.mid(1) + QStringLiteral(": ") + task.title;
        event["body"] = message;
        NotificationMessageData data;
        data.type = QStringLiteral("new_comment");
        data.link = link;
        data.projectKey = key;
        data.taskId = taskId;
        data.performerId = who.memberId;
        event["data"] = data.toJson();
        broadcast(dumpCompact(event), QString::fromUtf8(request.header("x-websocket-connection-id")));
        return idReply(id);
    }
    if (path == QLatin1String("/edit-task-comment")) {
        const QString id = textField(body, "id");
        ownComment(id);
        finished(client.editComment(id, textField(body, "message")));
        return Json::object();
    }
    if (path == QLatin1String("/delete-task-comment")) {
        const QString id = textField(body, "id");
        ownComment(id);
        finished(client.deleteComment(id));
        return Json::object();
    }
    if (path == QLatin1String("/create-agent")) {
        const CreatedAgent created = finished(client.createAgent(textField(body, "name")));
        Json reply = Json::object();
        reply["agent"] = created.agent.toJson();
        // The token goes straight to the token table and is not part of the operation log.
        reply["token"] = newToken(created.agent.id);
        return reply;
    }
    if (path == QLatin1String("/delete-agent")) {
        const QString id = textField(body, "id");
        ownBot(id);
        finished(client.deleteAgent(id));
        // Agents authenticate through the same table as people, so removing the rows shuts the
        // agent out from its next request.
        m_store.db().run("DELETE FROM token WHERE member_id = ?", {id});
        return Json::object();
    }
    if (path == QLatin1String("/rename-agent")) {
        const QString id = textField(body, "id");
        ownBot(id);
        finished(client.renameAgent(id, textField(body, "name")));
        return Json::object();
    }
    // Issues a further token for an existing agent. Nothing enters the operation log, so
    // flushState finds nothing to push on its account.
    if (path == QLatin1String("/sync-agent-token")) {
        const QString id = textField(body, "member_id");
        ownBot(id);
        Json reply = Json::object();
        reply["token"] = newToken(id);
        return reply;
    }
    // There is no membership to check, since the project does not exist yet.
    if (path == QLatin1String("/create-project"))
        return idReply(finished(client.createProject(readProjectData(body))));
    if (path == QLatin1String("/edit-project")) {
        const QString id = textField(body, "id");
        client.projectRow(id);
        // Changing a project takes the lead role, where working with its tasks takes membership
        // only.
        requireParticipant(id, who.memberId, true);
        finished(client.editProject(id, readProjectData(body)));
        return Json::object();
    }
    if (path == QLatin1String("/invite-member")) {
        const QString projectId = textField(body, "project_id");
        client.projectRow(projectId);
        requireParticipant(projectId, who.memberId, true);
        const QString email = textField(body, "email").trimmed().toLower();
        const ProjectRoleType role = parseRole(textField(body, "role"), QStringLiteral("role"));
        QString memberId;
        // Compares the lowered address with every member that is not deleted. A member found here
        // is reused, so one person invited to two projects keeps one identifier.
        for (const MemberRow &row : m_state->members())
            if (row.email && row.email->toLower() == email && !row.deleted)
                memberId = row.id;
        // Only a member row is made, with no account. When that person signs in,
        // ensureAccountMember finds the row by its address and ties the account to it.
        if (memberId.isEmpty()) {
            MemberRow row;
            row.id = newUlid();
            row.kind = QStringLiteral("human");
            row.name = email.section(QLatin1Char('@'), 0, 0);
            row.email = email;
            row.setVersion(m_state->nextVersion());
            m_state->appendRow(row, QString::fromLatin1(op_type::kSetMember), who.memberId, newUlid());
            memberId = row.id;
        }
        // Runs for a member found above as well as for a new one, so the given role is applied in
        // both cases.
        finished(client.setProjectMember(projectId, memberId, role));
        return Json::object();
    }
    if (path == QLatin1String("/check-user")) {
        // A lookup that happens to use POST, so there is nothing to publish.
        wrote = false;
        const QString email = textField(body, "possible_email").trimmed().toLower();
        for (const MemberRow &row : m_state->members())
            if (row.email && row.email->toLower() == email && !row.deleted)
                return client.userOf(row).toJson();
        throw NotFoundException(QStringLiteral("Пользователь %1").arg(email));
    }
    if (path == QLatin1String("/new-task")) {
        const QString projectId = textField(body, "project_id");
        client.projectRow(projectId);
        requireParticipant(projectId, who.memberId);
        // The client's idempotency key is handed to newTask together with the task data.
        return idReply(finished(client.newTask(projectId, textField(body, "idempotency_key"), TaskData::fromJson(body))));
    }
    if (path == QLatin1String("/edit-task")) {
        const QString id = textField(body, "id");
        taskProject(id);
        return idReply(finished(client.editTask(id, TaskData::fromJson(body))));
    }
    if (path == QLatin1String("/update-status")) {
        const QString id = textField(body, "task_id");
        taskProject(id);
        // Without new_performer_id the call receives nullopt, not an empty identifier.
        return idReply(
            finished(client.updateStatus(id, textField(body, "new_status"), optionalText(body, "new_performer_id"))));
    }
    if (path == QLatin1String("/move-solved-to-closed")) {
        const QString projectId = textField(body, "project_id");
        client.projectRow(projectId);
        requireParticipant(projectId, who.memberId);
        finished(client.moveSolvedToClosed(projectId));
        return Json::object();
    }
    if (path == QLatin1String("/set-task-like")) {
        TaskLike like;
        like.taskId = textField(body, "task_id");
        auto status = body.find("status");
        // Only a JSON boolean is taken; 1 or "true" gives a 400 rather than a guess.
        if (status == body.end() || !status->is_boolean())
            throw BadRequestException(QStringLiteral("status must be a boolean"));
        like.status = status->get<bool>();
        taskProject(like.taskId);
        finished(client.setTaskLike(like));
        return Json::object();
    }
    if (path == QLatin1String("/update-settings")) {
        const MemberRow current = client.memberRow(who.memberId);
        // The log takes a whole row, so the change starts from a copy and the other fields keep
        // their values.
        MemberRow changed = current;
        changed.name = textField(body, "name");
        // The new version is derived from the one just read, and that earlier version is passed to
        // appendRow as the base of the change.
        changed.setVersion(m_state->nextVersion(current.version()));
        m_state->appendRow(changed, QString::fromLatin1(op_type::kSetMember), who.memberId, newUlid(),
                           current.version());
        return idReply(who.memberId);
    }
    // The member row stays and is only marked deleted, while tokens and account are erased.
    // ensureAccountMember skips deleted rows, so a later sign-in with the same address creates a
    // new member with a new identifier.
    if (path == QLatin1String("/delete-account")) {
        const MemberRow current = client.memberRow(who.memberId);
        MemberRow changed = current;
        changed.deleted = true;
        changed.setVersion(m_state->nextVersion(current.version()));
        m_state->appendRow(changed, QString::fromLatin1(op_type::kSetMember), who.memberId, newUlid(),
                           current.version());
        m_store.db().run("DELETE FROM token WHERE member_id = ?", {who.memberId});
        m_store.db().run("DELETE FROM account WHERE member_id = ?", {who.memberId});
        return Json::object();
    }
    // Registers the file's name and returns the address for its content. The file table lies
    // outside the operation log, so wrote is cleared.
    if (path == QLatin1String("/create-file-uploading")) {
        wrote = false;
        QString fileId = textField(body, "file_id", false);
        // The identifier is made up only when the client sends none; the check below applies to
        // both kinds.
        if (fileId.isEmpty())
            fileId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!plainFileId(fileId))
            throw BadRequestException(QStringLiteral("bad file_id"));
        m_store.db().run("INSERT INTO file (id, name, owner) VALUES (?, ?, ?)"
                         " ON CONFLICT(id) DO UPDATE SET name = excluded.name",
                         {fileId, textField(body, "file_name"), who.memberId});
        Json reply = Json::object();
        reply["id"] = fileId;
        reply["upload_url"] = storageUrl(fileId);
        return reply;
    }
    // Confirms an upload: an unknown identifier is a 404, and a registered file whose content has
    // not arrived is a 400. The name in the reply is the one given at registration.
    if (path == QLatin1String("/file-uploaded")) {
        wrote = false;
        const QString fileId = textField(body, "file_id");
        SqliteStatement select(m_store.db().handle(), "SELECT name, bytes FROM file WHERE id = ?");
        select.bind(1, fileId);
        if (!select.step())
            throw NotFoundException(QStringLiteral("Файл %1").arg(fileId));
        if (select.columnIsNull(1))
            throw BadRequestException(QStringLiteral("Файл %1 не загружен").arg(fileId));
        AttachmentView view;
        view.id = fileId;
        view.downloadUrl = QUrl(storageUrl(fileId));
        view.originalFileName = select.columnText(0);
        return view.toJson();
    }
    throw NotFoundException(QStringLiteral("нет такого запроса: %1").arg(path));
}

// Takes no token: the signature in the query stands in for it, and the same address stores with
// PUT and reads with GET. Refusals for a signature or a missing file are small XML bodies, unlike
// the JSON errors of the API.
void TrackerServer::handleStorage(const HttpRequest &request, HttpResponder &responder)
{
    const QString fileId = request.path.mid(int(qstrlen("/_storage/")));
    const QString sig = request.query.queryItemValue(QStringLiteral("sig"), QUrl::FullyDecoded);
    // A malformed identifier and a wrong signature share one answer, and both are settled before
    // the database is touched.
    if (!plainFileId(fileId) || sig != signature(fileId))
        return responder.respond(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml");
    if (request.method == "PUT") {
        // SqlValue has no binary alternative, so the content is kept as base64 text, four
        // characters for every three bytes. An empty upload becomes empty text and not NULL, so it
        // still counts as uploaded.
        const int changed = m_store.db().run(
            "UPDATE file SET bytes = ?, mime = ? WHERE id = ?",
            {QString::fromLatin1(request.body.toBase64()), QString::fromUtf8(request.header("content-type")), fileId});
        // UPDATE creates no row, so zero changes mean the identifier was never registered through
        // create-file-uploading.
        if (changed == 0)
            return responder.respond(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml");
        return responder.respond(200, QByteArray(), QByteArray());
    }
    if (request.method == "GET") {
        SqliteStatement select(m_store.db().handle(), "SELECT bytes, mime FROM file WHERE id = ?");
        select.bind(1, fileId);
        if (!select.step() || select.columnIsNull(0))
            return responder.respond(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml");
        const QByteArray mime = select.columnText(1).toUtf8();
        // Reverses the base64 of the PUT. A file stored without a content type is served as plain
        // bytes.
        return responder.respond(200, QByteArray::fromBase64(select.columnText(0).toLatin1()),
                                 mime.isEmpty() ? QByteArray("application/octet-stream") : mime);
    }
    responder.respond(405, errorReply("method not allowed"));
}

// Brings the replica up to the store's log, page by page from m_absorbedSeq. An operation that
// cannot be parsed or applied is reported on stderr and passed over, so one bad entry does not
// stop the server.
void TrackerServer::absorbStore()
{
    for (;;) {
        const PullOutcome page = m_store.pull(m_absorbedSeq, 500);
        std::vector<Op> ops;
        ops.reserve(size_t(page.ops.size()));
        for (const auto &pulled : page.ops) {
            // Parsing is guarded for each entry, so a broken one is left out and the rest of the
            // page still goes in as one batch.
            try {
                ops.push_back(Op::fromLogJson(parseJson(pulled.json)));
            } catch (const std::exception &error) {
                std::fprintf(stderr, "tracker_server: operation %lld not applied: %s\n", qlonglong(pulled.seq),
                             error.what());
            }
        }
        try {
            m_state->applyRemote(std::move(ops));
        } catch (const std::exception &) {
            // One bad operation must not hold back the rest: one at a time.
            for (const auto &pulled : page.ops) {
                try {
                    // Parsed again from the page because ops was moved into the failed call.
                    // Entries that failed to parse the first time fail here too and are reported
                    // twice.
                    m_state->applyRemote(std::vector<Op>{Op::fromLogJson(parseJson(pulled.json))});
                } catch (const std::exception &error) {
                    std::fprintf(stderr, "tracker_server: operation %lld not applied: %s\n",
                                 qlonglong(pulled.seq), error.what());
                }
            }
        }
        // The mark moves past failed entries as well, so they are not tried again on the next
        // call. It is also written to the replica's metadata.
        m_absorbedSeq = page.watermark;
        m_state->setMeta(QStringLiteral("server_absorbed_seq"), QString::number(m_absorbedSeq));
        if (!page.hasMore)
            return;
    }
}

// Pushes the operations logged in the replica since the last flush to the store, takes back the
// order numbers the store assigned, and then absorbs the store's log. Returns true when at least
// one batch was pushed, which handleApi uses to decide on a notice.
bool TrackerServer::flushState()
{
    const QString key = QStringLiteral("server_push_seq");
    // Without a saved mark the push starts at 0, the beginning of the replica's log.
    qint64 pushed = m_state->getMeta(key).value_or(QStringLiteral("0")).toLongLong();
    bool any = false;
    for (;;) {
        // Asked again after every batch until nothing is left, so operations logged while a batch
        // was being handled are sent too.
        const std::vector<LoggedOp> own = m_state->opsSince(pushed);
        if (own.empty())
            break;
        Json batch = Json::array();
        for (const LoggedOp &logged : own)
            batch.push_back(logged.op.toLogJson());
        const PushOutcome outcome = m_store.push(batch);
        std::vector<std::pair<QString, qint64>> assigned;
        for (auto it = outcome.assigned.begin(); it != outcome.assigned.end(); ++it)
            assigned.emplace_back(toQString(it.key()), it.value().get<qint64>());
        if (!assigned.empty())
            m_state->applyAssignedOrders(assigned);
        // The mark advances to the last operation of the batch only after push has returned. If
        // push throws, the mark stays and the next flush sends the same operations again.
        pushed = own.back().seq;
        m_state->setMeta(key, QString::number(pushed));
        any = true;
    }
    // Pushing has extended the store's log, so the replica reads on to its new end; with nothing
    // pushed this is skipped.
    if (any)
        absorbStore();
    return any;
}

} // namespace orvane::tracker
