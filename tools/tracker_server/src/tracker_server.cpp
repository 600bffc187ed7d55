/*
 * Routes each HTTP request by path to the sync, sign-in, REST, socket, storage or control code,
 * and implements the sync and control parts itself. A push or pull is recorded, counted, given the
 * next queued fault and checked for its token before it reaches the store. Operations live in the
 * store, and a second replica is brought up to date from it by absorbStore after each stored push
 * and at start-up. Control requests fill the same fault queues, held list and socket mode that
 * later ordinary requests consult, so a test sets its switches first and then lets the client run.
 */
#include "tools/tracker_server/src/tracker_server.h"

#include "_shared/replica/replica.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace orvane::tracker {

// Building the object through Json lets the dump escape quotes and line breaks in the message, so
// the text of an exception can be passed in as it is.
QByteArray errorReply(const QString &message)
{
    Json body = Json::object();
    body["error"] = message;
    return dumpCompact(body);
}

namespace {

QByteArray errorBody(const QString &message) { return errorReply(message); }

// `remaining`, the count of operations after the page, lets a client show
// how far a long pull has got.
QByteArray pageBody(const QList<PulledOp> &ops, qint64 watermark, bool hasMore, std::optional<qint64> remaining = {})
{
    // Each operation is already JSON text, so the page is joined as bytes instead of being parsed
    // and dumped again. Two operations {} and {} with watermark 7 and no remaining give
    // {"ops":[{},{}],"watermark":7,"has_more":false}.
    QByteArray body;
    // An estimate for the fixed text and numbers around the operations. It only saves
    // reallocations, because the array still grows if the estimate is too small.
    qsizetype size = 64;
    for (const auto &op : ops)
        size += op.json.size() + 1;
    body.reserve(size);
    body += "{\"ops\":[";
    for (qsizetype i = 0; i < ops.size(); ++i) {
        if (i)
            body += ',';
        body += ops[i].json;
    }
    body += "],\"watermark\":" + QByteArray::number(watermark);
    if (remaining)
        body += ",\"remaining\":" + QByteArray::number(*remaining);
    body += hasMore ? ",\"has_more\":true}" : ",\"has_more\":false}";
    return body;
}

// These names are answered completely by answerPlainFault, so a name added here needs a branch
// there. The names in the next two lists need the endpoint's own work and are handled in handle,
// handlePush or handlePull.
const QStringList plainFaults = {"refuse", "unauthorized", "forbidden", "error", "html", "truncated", "drop", "stall"};
const QStringList pushFaults = {"drop-after-store", "hold"};
const QStringList pullFaults = {"duplicate", "shuffle", "stale", "hold"};

} // namespace

// Members are initialised in the order the class declares them, so m_options must stay declared
// before m_store, m_http and m_random, which read from it or follow it here.
TrackerServer::TrackerServer(TrackerServerOptions options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_store(m_options.databasePath),
      m_http([this](const HttpRequest &request, HttpResponder responder) { handle(request, std::move(responder)); },
             this),
      m_random(m_options.faultSeed)
{
    // Four random 64-bit parts in hexadecimal, without zero padding, so the length can vary. The
    // secret is made anew at each start and not stored here, so a value derived from it does not
    // match after a restart.
    for (int i = 0; i < 4; ++i) {
        const quint64 part = QRandomGenerator::system()->generate64();
        m_secret += QByteArray::number(part, 16);
    }
    // A store in a file gets its replica beside it, for example "a.db" and "a.db.state". The
    // in-memory name must stay unchanged, since a suffix would turn it into an ordinary file name.
    const QString statePath = m_options.databasePath == QLatin1String(":memory:")
                                  ? m_options.databasePath
                                  : m_options.databasePath + QStringLiteral(".state");
    m_state = Replica::open(statePath, QStringLiteral("server"));
    // Resumes after the last store operation the replica has taken in. A new replica has no such
    // entry and starts from 0.
    m_absorbedSeq = m_state->getMeta(QStringLiteral("server_absorbed_seq")).value_or(QStringLiteral("0")).toLongLong();
    // These tables share the store's database, and IF NOT EXISTS keeps their rows across restarts.
    // An address belongs to one account, while a member may have several tokens.
    m_store.db().exec("CREATE TABLE IF NOT EXISTS account (member_id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE)");
    m_store.db().exec("CREATE TABLE IF NOT EXISTS token (token TEXT PRIMARY KEY, member_id TEXT NOT NULL)");
    m_store.db().exec("CREATE TABLE IF NOT EXISTS otp (track_id TEXT PRIMARY KEY, email TEXT NOT NULL,"
                      " code TEXT NOT NULL, expires_ms INTEGER NOT NULL, tries INTEGER NOT NULL)");
    m_store.db().exec("CREATE TABLE IF NOT EXISTS file (id TEXT PRIMARY KEY, name TEXT NOT NULL, owner TEXT NOT NULL,"
                      " bytes TEXT, mime TEXT)");
    // The replica catches up with the stored operations before the demo data is seeded, and the
    // account tables above must exist by then too.
    absorbStore();
    if (m_options.demo)
        seedDemo();
}

TrackerServer::~TrackerServer() = default;

bool TrackerServer::listen(quint16 port) { return m_http.listen(port); }

// The endpoint is not checked, only the form. A "stale" fault queued for "push" is therefore
// accepted, takes its turn in the queue, matches nothing in answerPlainFault or handlePush, and
// that push is handled as usual.
bool TrackerServer::isKnownFault(const Json &fault)
{
    if (fault.is_object())
        return fault.contains("status") && fault["status"].is_number_integer();
    if (!fault.is_string())
        return false;
    const QString name = toQString(fault.get<std::string>());
    return plainFaults.contains(name) || pushFaults.contains(name) || pullFaults.contains(name);
}

void TrackerServer::queueFault(const QString &endpoint, const Json &fault) { m_faults[endpoint].push_back(fault); }

// Faults leave in the order they were queued, one per request. With nothing queued the result is a
// null Json, which equals no fault name and which answerPlainFault lets through.
Json TrackerServer::nextFault(const QString &endpoint)
{
    auto &queue = m_faults[endpoint];
    if (queue.empty())
        return Json();
    // Copied before the pop, which destroys the element that front() refers to.
    Json fault = queue.front();
    queue.pop_front();
    return fault;
}

void TrackerServer::record(const HttpRequest &request)
{
    Json entry = Json::object();
    entry["method"] = request.method.toStdString();
    entry["path"] = request.path;
    entry["query"] = request.query.toString(QUrl::FullyDecoded);
    Json headers = Json::object();
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        headers[it.key().toStdString()] = it.value().toStdString();
    entry["headers"] = std::move(headers);
    m_requests.push_back(std::move(entry));
    // Keeps the newest 100 entries: the 101st request pushes out the oldest.
    while (m_requests.size() > 100)
        m_requests.pop_front();
}

void TrackerServer::handle(const HttpRequest &request, HttpResponder responder)
{
    // Control requests are dealt with before record(), so a test that reads the record does not
    // find its own control calls in it or lose entries to them.
    if (request.path.startsWith(QLatin1String("/_control/"))) {
        // The same answer as for an unknown path, so with control off these paths look as if they
        // did not exist.
        if (!m_options.controlEnabled)
            return responder.respond(404, errorBody("not found"));
        try {
            return handleControl(request, responder);
        } catch (const std::exception &error) {
            return responder.respond(400, errorBody(QString::fromUtf8(error.what())));
        }
    }
    record(request);
    try {
        if (request.path == QLatin1String("/api/sync-push")) {
            // A wrong method is refused before the counter and the queue are touched, so it uses
            // up no fault.
            if (request.method != "POST")
                return responder.respond(405, errorBody("method not allowed"));
            ++m_pushRequests;
            const Json fault = nextFault("push");
            if (fault == "hold") {
                // The closure outlives this call, so it owns copies of the request and responder.
                // The token is checked only on release, against the tokens accepted then, and the
                // null Json makes the push run without a further fault.
                m_held.push_back([this, request, responder]() mutable {
                    if (authorised(request, responder))
                        handlePush(request, responder, Json());
                });
                return;
            }
            // The fault comes before the token check, so a queued "error" answers 500 even to a
            // request without a token. A fault that is not plain, such as "drop-after-store",
            // falls through and is passed on to handlePush.
            if (answerPlainFault(fault, responder) || !authorised(request, responder))
                return;
            return handlePush(request, responder, fault);
        }
        if (request.path == QLatin1String("/api/sync-pull")) {
            if (request.method != "GET")
                return responder.respond(405, errorBody("method not allowed"));
            ++m_pullRequests;
            const Json fault = nextFault("pull");
            if (fault == "hold") {
                // Held as for a push. The page is read from the store at release, so it can
                // include operations stored while the pull was waiting.
                m_held.push_back([this, request, responder]() mutable {
                    if (authorised(request, responder))
                        handlePull(request, responder, Json());
                });
                return;
            }
            if (answerPlainFault(fault, responder) || !authorised(request, responder))
                return;
            return handlePull(request, responder, fault);
        }
        // These paths also begin with /api/, so they must be matched before the general branch
        // below; that way sign-in requests do not use up "api" faults.
        if (request.path == QLatin1String("/api/request-otp") || request.path == QLatin1String("/api/verify-otp") ||
            request.path == QLatin1String("/api/sign-out"))
            return handleSignIn(request, responder);
        if (request.path == QLatin1String("/ws"))
            return handleSocket(request, responder);
        if (request.path.startsWith(QLatin1String("/_storage/")))
            return handleStorage(request, responder);
        if (request.path.startsWith(QLatin1String("/api/"))) {
            const Json fault = nextFault("api");
            if (answerPlainFault(fault, responder))
                return;
            return handleApi(request, responder);
        }
        responder.respond(404, errorBody("not found"));
    } catch (const std::exception &error) {
        responder.respond(500, errorBody(QString::fromUtf8(error.what())));
    }
}

bool TrackerServer::authorised(const HttpRequest &request, HttpResponder &responder)
{
    const QByteArray header = request.header("authorization");
    // "Bearer " is 7 characters long, so a header of that size carries no token and gets 401,
    // while "Bearer x" goes on to the check below.
    if (!header.startsWith("Bearer ") || header.size() <= 7) {
        responder.respond(401, errorBody("missing bearer token"));
        return false;
    }
    const QString token = QString::fromUtf8(header.mid(7));
    // Refused only when a token list is set and the token is neither in it nor issued to an
    // account. Tokens from sign-in thus work beside a fixed list.
    if (!m_options.tokens.isEmpty() && !m_options.tokens.contains(token) && !memberOfToken(token)) {
        responder.respond(403, errorBody("access denied"));
        return false;
    }
    return true;
}

bool TrackerServer::answerPlainFault(const Json &fault, HttpResponder &responder)
{
    if (fault.is_null())
        return false;
    if (fault.is_object()) {
        // isKnownFault demands a status, but queueFault does not check its input, so a fault
        // queued directly may lack one and then answers 500.
        const int status = int(fault.value("status", 500));
        const std::string body = fault.value("body", std::string());
        const std::string type = fault.value("content_type", std::string("application/json"));
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (fault.contains("location") && fault["location"].is_string())
            headers.append({"Location", QByteArray::fromStdString(fault["location"].get<std::string>())});
        responder.respond(status, QByteArray::fromStdString(body), QByteArray::fromStdString(type), headers);
        return true;
    }
    const QString name = toQString(fault.get<std::string>());
    if (name == QLatin1String("refuse"))
        responder.respond(400, errorBody("fault: batch refused"));
    else if (name == QLatin1String("unauthorized"))
        responder.respond(401, errorBody("fault: unauthorized"));
    else if (name == QLatin1String("forbidden"))
        responder.respond(403, errorBody("fault: access denied"));
    else if (name == QLatin1String("error"))
        responder.respond(500, errorBody("fault: internal error"));
    else if (name == QLatin1String("html"))
        responder.respond(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
    else if (name == QLatin1String("truncated"))
        responder.respond(200, "{\"ops\":[{\"op_id\":", "application/json");
    else if (name == QLatin1String("drop"))
        responder.drop();
    else if (name == QLatin1String("stall"))
        ; // never answered; the client gives up by its own time-out
    else
        return false;
    // Reached for "stall" as well: true means that the caller must stop, not that a reply was
    // sent.
    return true;
}

void TrackerServer::handlePush(const HttpRequest &request, HttpResponder &responder, const Json &fault)
{
    Json body;
    try {
        body = parseJson(request.body);
    } catch (const JsonError &error) {
        return responder.respond(400, errorBody(QStringLiteral("body is not JSON: ") + error.message()));
    }
    if (!body.is_object() || !body.contains("ops"))
        return responder.respond(400, errorBody("body must be an object with ops"));
    PushOutcome outcome;
    try {
        // A batch the store rejects leaves here with 400, before the replica is updated or any
        // client is told.
        outcome = m_store.push(body["ops"]);
    } catch (const BadBatchError &error) {
        return responder.respond(400, errorBody(error.message()));
    }
    // The replica takes in the new operations before the notice goes out, so a client that reacts
    // by reading through REST finds them there.
    absorbStore();
    // A push that added nothing sends no notice. The sender names its own socket in the header, so
    // that it is not told to pull what it has just pushed.
    if (outcome.accepted > 0)
        notifySyncDirty(QString::fromUtf8(request.header("x-websocket-connection-id")));
    // Placed after storing and notifying on purpose: the client sees a failed request although its
    // operations are kept, which exercises its handling of a repeated push.
    if (fault == "drop-after-store")
        return responder.drop();
    Json reply = Json::object();
    reply["accepted"] = outcome.accepted;
    reply["assigned"] = std::move(outcome.assigned);
    responder.respond(200, dumpCompact(reply));
}

void TrackerServer::handlePull(const HttpRequest &request, HttpResponder &responder, const Json &fault)
{
    bool sinceOk = false;
    bool limitOk = false;
    // A missing parameter reads as an empty string, which fails to convert, so it is refused like
    // any other text that is not a number.
    const qint64 since = request.query.queryItemValue("since").toLongLong(&sinceOk);
    const int limit = request.query.queryItemValue("limit").toInt(&limitOk);
    if (!sinceOk || since < 0)
        return responder.respond(400, errorBody("since must be a non-negative integer"));
    if (!limitOk || limit < 1)
        return responder.respond(400, errorBody("limit must be a positive integer"));
    // A limit above the maximum is lowered, not refused: 5000 with a maximum of 1000 gives pages
    // of 1000.
    const int pageSize = std::min(limit, m_options.maxPullLimit);

    if (fault == "stale") {
        // An older page that overlaps what the client already has; its
        // watermark is not beyond the client's.
        PullOutcome page = m_store.pull(std::max<qint64>(0, since - pageSize), pageSize);
        // Near the start the window reaches past the client's position. With since 3 and a page
        // size of 10 the pull starts at 0 and may return operations up to 10; those after 3 are
        // cut off so that the watermark stays at or below 3.
        while (!page.ops.isEmpty() && page.ops.last().seq > since)
            page.ops.removeLast();
        const qint64 watermark = page.ops.isEmpty() ? since : page.ops.last().seq;
        return responder.respond(200, pageBody(page.ops, watermark, true));
    }
    PullOutcome page = m_store.pull(since, pageSize);
    // Each account finds itself as the owner member ("is_owner") among the
    // members it pulls; every other member is not its owner.
    const QByteArray header = request.header("authorization");
    // authorised() has already checked the prefix, so the token starts at position 7. A token
    // without an account has no member, and its page is left as stored.
    if (const auto member = memberOfToken(QString::fromUtf8(header.mid(7)))) {
        for (auto &op : page.ops) {
            // A text search avoids parsing every operation. It relies on the stored JSON being
            // compact, with no space after the colon.
            if (!op.json.contains("\"op_type\":\"set_member\""))
                continue;
            Json json = parseJson(op.json);
            if (json["payload"].is_object())
                json["payload"]["is_owner"] = json["entity_id"] == member->toStdString() ? 1 : 0;
            op.json = dumpCompact(json);
        }
    }
    if (fault == "duplicate") {
        QList<PulledOp> doubled;
        // With since 10 this reads from 7 and puts 8, 9 and 10 in front, followed by 11, 11, 12,
        // 12. With since 1 the same read may return 1, 2 and 3, and the seq check keeps only 1.
        const PullOutcome before = m_store.pull(std::max<qint64>(0, since - 3), 3);
        for (const auto &op : before.ops)
            if (op.seq <= since)
                doubled.append(op);
        for (const auto &op : page.ops) {
            doubled.append(op);
            doubled.append(op);
        }
        page.ops = doubled;
    } else if (fault == "shuffle") {
        // The generator is seeded from faultSeed, so the same run of requests gives the same
        // orders again.
        std::shuffle(page.ops.begin(), page.ops.end(), m_random);
    }
    // The watermark comes from the store's outcome and not from the last operation listed, which
    // after a shuffle need not have the highest seq.
    responder.respond(200, pageBody(page.ops, page.watermark, page.hasMore, page.remaining));
}

void TrackerServer::handleControl(const HttpRequest &request, HttpResponder &responder)
{
    if (request.path == QLatin1String("/_control/faults") && request.method == "POST") {
        Json body;
        try {
            body = parseJson(request.body);
        } catch (const JsonError &error) {
            return responder.respond(400, errorBody(error.message()));
        }
        if (!body.is_object())
            return responder.respond(400, errorBody("body must be an object"));
        // The whole body is checked before anything is queued, so an unknown name under "api" also
        // leaves the "push" and "pull" queues unchanged.
        for (const char *endpoint : {"push", "pull", "api"}) {
            if (!body.contains(endpoint))
                continue;
            if (!body[endpoint].is_array())
                return responder.respond(400, errorBody(QString::fromLatin1(endpoint) + " must be an array"));
            for (const Json &fault : body[endpoint])
                if (!isKnownFault(fault))
                    return responder.respond(400, errorBody("unknown fault: " + toQString(fault.dump())));
        }
        for (const char *endpoint : {"push", "pull", "api"})
            if (body.contains(endpoint))
                for (const Json &fault : body[endpoint])
                    queueFault(QString::fromLatin1(endpoint), fault);
        return responder.respond(200, "{}");
    }
    if (request.path == QLatin1String("/_control/release") && request.method == "POST") {
        std::vector<std::function<void()>> held;
        // The list is emptied before the answers run, so the loop walks a local list that no
        // change to m_held can disturb.
        held.swap(m_held);
        for (auto &answer : held)
            answer();
        return responder.respond(200, dumpCompact(Json{{"released", held.size()}}));
    }
    if (request.path == QLatin1String("/_control/reset") && request.method == "POST") {
        // Requests already held stay held, and the push and pull counters keep their values.
        m_faults.clear();
        m_requests.clear();
        return responder.respond(200, "{}");
    }
    if (request.path == QLatin1String("/_control/account") && request.method == "POST") {
        // A body that fails to parse throws out of this function, and handle turns a
        // std::exception from here into a 400.
        const Json body = parseJson(request.body);
        auto [token, user] = issueToken(toQString(body.value("email", std::string())),
                                        toQString(body.value("name", std::string())));
        Json reply = Json::object();
        reply["token"] = token;
        reply["user"] = user;
        return responder.respond(200, dumpCompact(reply));
    }
    if (request.path == QLatin1String("/_control/config") && request.method == "POST") {
        m_options.config = parseJson(request.body);
        return responder.respond(200, "{}");
    }
    if (request.path == QLatin1String("/_control/ws")) {
        if (request.method == "POST") {
            const Json body = parseJson(request.body);
            m_options.wsMode = toQString(body.value("mode", std::string("normal")));
            return responder.respond(200, "{}");
        }
        Json reply = Json::object();
        qint64 open = 0;
        // The pointer becomes null once its connection object is destroyed, so entries left in the
        // list for closed sockets are not counted.
        for (const auto &socket : m_sockets)
            open += socket.connection ? 1 : 0;
        reply["open"] = open;
        reply["accepted"] = m_socketsAccepted;
        Json queries = Json::array();
        for (const auto &query : m_socketQueries)
            queries.push_back(query);
        reply["queries"] = queries;
        return responder.respond(200, dumpCompact(reply));
    }
    if (request.path == QLatin1String("/_control/notify") && request.method == "POST") {
        // The body goes out unparsed, so a test can send frames that are not valid JSON. The empty
        // id names no connection to leave out.
        broadcast(request.body, QString());
        return responder.respond(200, "{}");
    }
    if (request.path == QLatin1String("/_control/wipe") && request.method == "POST") {
        m_store.wipe();
        if (m_state->path() == QLatin1String(":memory:")) {
            m_state = Replica::open(m_state->path(), QStringLiteral("server"));
            // Read after the store has been wiped, so that the fresh replica goes on from the
            // store's present position.
            m_absorbedSeq = m_store.lastSeq();
        }
        m_faults.clear();
        m_requests.clear();
        return responder.respond(200, "{}");
    }
    if (request.path == QLatin1String("/_control/stats")) {
        Json stats = Json::object();
        stats["ops"] = m_store.opCount();
        stats["last_seq"] = m_store.lastSeq();
        // Counts requests with the right method, including those answered by a fault or refused
        // for their token. Neither reset nor wipe clears it, so a test should compare two
        // readings.
        stats["push_requests"] = m_pushRequests;
        stats["pull_requests"] = m_pullRequests;
        stats["held"] = m_held.size();
        qint64 open = 0;
        for (const auto &socket : m_sockets)
            open += socket.connection ? 1 : 0;
        stats["sockets"] = open;
        return responder.respond(200, dumpCompact(stats));
    }
    if (request.path == QLatin1String("/_control/requests")) {
        Json list = Json::array();
        for (const auto &entry : m_requests)
            list.push_back(entry);
        return responder.respond(200, dumpCompact(list));
    }
    // A known control path with the wrong method ends here too: GET on /_control/faults gets 404,
    // not 405.
    responder.respond(404, errorBody("not found"));
}

} // namespace orvane::tracker
