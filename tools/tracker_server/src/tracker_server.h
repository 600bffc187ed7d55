#pragma once

// The stand-in tracker server: the sync endpoints over a TrackerStore, the
// REST API and the sign-in endpoints over the same state, the live socket,
// token checks, and test switches that make chosen requests fail.
//
// State.  Every change, pushed by a device or made through REST, is one
// operation of the store (its seq is the pull watermark).  The server keeps
// the rows those operations make in a replica of its own (device "server"):
// REST reads answer from it, REST writes append operations to it as the
// requesting member, and those operations go into the store like a push, so
// what one side writes the other side sees.
//
// Sync endpoints (bearer token):
//   POST /api/sync-push   {"ops":[...]} -> {"accepted":n,"assigned":{task id: number}}
//   GET  /api/sync-pull   ?since=&limit= -> {"ops":[...],"watermark":n,"has_more":b}
// Sign-in: POST /api/request-otp {"email"} -> {"track_id"} (the 6-digit code
// is printed on the standard output), POST /api/verify-otp {"track_id",
// "code","app_info"} -> {"token","user"}, POST /api/sign-out {"token"}.
// REST (the token itself, or "Bearer " + token, as "Authorization"): the
// tracker operations under /api/ (see tracker_api.cpp), "/api/config", file
// uploads to and downloads from signed addresses under /_storage/.
// Live socket: GET /ws?token=... (WebSocket): a greeting
// {"connection_id":...}, then live events; "sync_dirty" after every push or
// REST write of another connection; "ping" is answered with "pong".
// With control enabled (tests only):
//   POST /_control/faults   {"push":[fault...],"pull":[fault...],"api":[fault...]} queues
//                           faults ("api": the next REST requests; an object fault
//                           may carry "location", sent as that header)
//   POST /_control/release  answers every held request (see "hold") -> {"released":n}
//   POST /_control/reset    drops queued faults and the request record
//   POST /_control/wipe     also removes every stored operation and task number
//   GET  /_control/stats    {"ops":n,"last_seq":n,"push_requests":n,"pull_requests":n}
//   GET  /_control/requests the last requests' method, path, query and headers
//   POST /_control/account  {"email","name"} -> {"token","user"} (an account without sign-in)
//   POST /_control/config   the object "/api/config" answers with
//   POST /_control/ws       {"mode":"normal"|"refuse"|"close-after-greeting"|"garbage"}
//   GET  /_control/ws       {"open":n,"accepted":n,"queries":[...]} (the socket queries seen)
//   POST /_control/notify   a frame sent as it is to every open socket
//
// A fault is a name or an object {"status":n,"body":"text","content_type":"..."}
// answered literally.  Each request of an endpoint takes the next queued fault:
//   "refuse" 400, "unauthorized" 401, "forbidden" 403, "error" 500 (JSON error),
//   "html" 502 with an HTML page, "truncated" 200 with cut-off JSON,
//   "drop" (connection closed before anything is done), "drop-after-store"
//   (push stored, then the connection closed), "stall" (never answered),
//   "hold" (a push or pull kept unanswered until /_control/release, then
//   handled as usual; "held" in the stats counts those waiting),
//   and for pulls "duplicate" (every operation twice, plus the previous few
//   again), "shuffle" (the page in another order), "stale" (an older, overlapping page).

#include "support/json.h"
#include "tools/tracker_server/src/http_server.h"
#include "tools/tracker_server/src/tracker_store.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace orvane {
class Replica;
class LocalOrvane;
}

namespace orvane::tracker {

struct TrackerServerOptions {
    QString databasePath = QStringLiteral(":memory:");
    // Accepted bearer tokens; empty accepts any non-empty token.
    QStringList tokens;
    bool controlEnabled = false;
    int maxPullLimit = 1000;
    quint32 faultSeed = 1;
    // Seeds the demo account, its project, tasks, comments and members.
    bool demo = false;
    // Lifetime of a one-time code and the wrong tries it allows.
    int otpTtlSeconds = 600;
    int otpMaxTries = 5;
    // The socket's test switch: "normal", "refuse", "close-after-greeting", "garbage".
    QString wsMode = QStringLiteral("normal");
    // What "/api/config" answers with as "config".
    Json config = Json::object();
};

// {"error": message}, the body of every refusal.
QByteArray errorReply(const QString &message);

// The demo account's address and the one-time code it accepts.
inline constexpr char kDemoEmail[] = "demo@orvane.test";
inline constexpr char kDemoCode[] = "123456";

class TrackerServer : public QObject {
    Q_OBJECT
public:
    explicit TrackerServer(TrackerServerOptions options, QObject *parent = nullptr);
    ~TrackerServer() override;

    bool listen(quint16 port);
    quint16 port() const { return m_http.port(); }
    QString errorString() const { return m_http.errorString(); }

    // Queues faults for "push" or "pull" (names or objects as described above).
    void queueFault(const QString &endpoint, const Json &fault);
    static bool isKnownFault(const Json &fault);

    TrackerStore &store() { return m_store; }

    // An account for the address (created when new) and a fresh token of it.
    std::pair<QString, Json> issueToken(const QString &email, const QString &name = QString());

private:
    struct Caller {
        QString memberId;
        QString token;
    };
    struct Socket {
        QPointer<HttpConnection> connection;
        QString id;
        std::optional<QString> memberId;
    };

    // REST (tracker_api.cpp).
    void handleApi(const HttpRequest &request, HttpResponder &responder);
    Json dispatchApi(const HttpRequest &request, const Caller &caller, bool &wrote);
    void requireParticipant(const QString &projectId, const QString &memberId, bool lead = false);
    void handleStorage(const HttpRequest &request, HttpResponder &responder);
    std::optional<Caller> caller(const HttpRequest &request);
    // Sign-in (tracker_accounts.cpp).
    void handleSignIn(const HttpRequest &request, HttpResponder &responder);
    std::optional<QString> memberOfToken(const QString &token);
    QString ensureAccountMember(const QString &email, const QString &name);
    void seedDemo();
    // The live socket (tracker_socket.cpp).
    void handleSocket(const HttpRequest &request, HttpResponder &responder);
    void broadcast(const QByteArray &frame, const QString &exceptConnectionId);
    void notifySyncDirty(const QString &exceptConnectionId);

    // Brings the server replica up to date with the store.
    void absorbStore();
    // Moves the server replica's own new operations into the store.
    bool flushState();
    void ensureState();
    QString signature(const QString &fileId) const;

    void handle(const HttpRequest &request, HttpResponder responder);
    void handlePush(const HttpRequest &request, HttpResponder &responder, const Json &fault);
    void handlePull(const HttpRequest &request, HttpResponder &responder, const Json &fault);
    void handleControl(const HttpRequest &request, HttpResponder &responder);
    // True when the request may go on; otherwise it has been answered.
    bool authorised(const HttpRequest &request, HttpResponder &responder);
    // Answers a fault that needs no endpoint work; true when it did.
    bool answerPlainFault(const Json &fault, HttpResponder &responder);
    Json nextFault(const QString &endpoint);
    void record(const HttpRequest &request);

    TrackerServerOptions m_options;
    TrackerStore m_store;
    HttpServer m_http;
    std::map<QString, std::deque<Json>> m_faults;
    std::deque<Json> m_requests;
    // Requests under the "hold" fault, each handled when released.
    std::vector<std::function<void()>> m_held;
    qint64 m_pushRequests = 0;
    qint64 m_pullRequests = 0;
    std::mt19937 m_random;

    std::unique_ptr<Replica> m_state;
    qint64 m_absorbedSeq = 0;
    QByteArray m_secret;
    std::vector<Socket> m_sockets;
    qint64 m_socketsAccepted = 0;
    qint64 m_nextSocket = 0;
    std::deque<QString> m_socketQueries;
};

} // namespace orvane::tracker
