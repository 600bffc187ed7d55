#pragma once

// The stand-in tracker server: the sync endpoints over a TrackerStore, bearer
// token checks, and test switches that make chosen requests fail.
//
// Endpoints:
//   POST /api/sync-push   {"ops":[...]} -> {"accepted":n,"assigned":{task id: number}}
//   GET  /api/sync-pull   ?since=&limit= -> {"ops":[...],"watermark":n,"has_more":b}
// With control enabled (tests only):
//   POST /_control/faults   {"push":[fault...],"pull":[fault...]} queues faults
//   POST /_control/reset    drops queued faults and the request record
//   POST /_control/wipe     also removes every stored operation and task number
//   GET  /_control/stats    {"ops":n,"last_seq":n,"push_requests":n,"pull_requests":n}
//   GET  /_control/requests the last requests' method, path, query and headers
//
// A fault is a name or an object {"status":n,"body":"text","content_type":"..."}
// answered literally.  Each request of an endpoint takes the next queued fault:
//   "refuse" 400, "unauthorized" 401, "forbidden" 403, "error" 500 (JSON error),
//   "html" 502 with an HTML page, "truncated" 200 with cut-off JSON,
//   "drop" (connection closed before anything is done), "drop-after-store"
//   (push stored, then the connection closed), "stall" (never answered),
//   and for pulls "duplicate" (every operation twice, plus the previous few
//   again), "shuffle" (the page in another order), "stale" (an older, overlapping page).

#include "support/json.h"
#include "tools/tracker_server/src/http_server.h"
#include "tools/tracker_server/src/tracker_store.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <deque>
#include <memory>
#include <random>

namespace orvane::tracker {

struct TrackerServerOptions {
    QString databasePath = QStringLiteral(":memory:");
    // Accepted bearer tokens; empty accepts any non-empty token.
    QStringList tokens;
    bool controlEnabled = false;
    int maxPullLimit = 1000;
    quint32 faultSeed = 1;
};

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

private:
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
    qint64 m_pushRequests = 0;
    qint64 m_pullRequests = 0;
    std::mt19937 m_random;
};

} // namespace orvane::tracker
