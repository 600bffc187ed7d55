#pragma once

// A stand-in of the model services the agent tools talk to, on 127.0.0.1:
//
//   POST /v1/messages[?beta=true]   Messages API (Claude Code), server-sent events
//   POST /v1/responses              Responses API (Codex), server-sent events
//   POST /v1/chat/completions       Chat Completions (OpenCode), server-sent events
//   GET  /v1/models, /models        the scenario's model list
//   POST /v1/messages/count_tokens  a fixed count
//   GET  /_control/requests         every model request so far: [{"path":..,"body":..}]
//
// Every answer follows the scenario file, a JSON object:
//
//   {"models": ["m1", ...],          the model list (objects are passed as they stand)
//    "title": "text",                 the answer to a request that offers no tools
//                                     (OpenCode's title request)
//    "steps": [STEP, ...],            one per model request that offers tools, in order
//    "default": STEP}                 once the steps are used up ({"text":"OK"} if absent)
//
//   STEP: {"text": "answer"}
//         {"tool_call": {"name": N, "arguments": {...}, "namespace": NS}}  (a call of tool N)
//         {"silence": true}            never answers (the connection stays open)
//         {"drop": true}               closes the connection without an answer
//         {"status": 402, "message": "insufficient_quota"}  an error in the API's own shape
//   Any step may carry "match": a text the request body must contain, else the
//   step waits for a later request and "default" answers this one.
//
// "key" in the scenario makes every model request without that key (in
// "x-api-key" or "Authorization: Bearer") fail with 401.

#include "support/json.h"
#include "tools/tracker_server/src/http_server.h"

#include <QObject>

#include <memory>
#include <vector>

namespace orvane::model_service {

class ModelService : public QObject {
    Q_OBJECT
public:
    explicit ModelService(Json scenario, QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;

private:
    void handle(const tracker::HttpRequest &request, tracker::HttpResponder responder);
    Json nextStep(const Json &body, const QByteArray &rawBody);
    bool authorised(const tracker::HttpRequest &request) const;

    Json m_scenario;
    size_t m_next = 0;
    std::vector<bool> m_used;
    Json m_requests = Json::array();
    std::vector<tracker::HttpResponder> m_silent; // kept so their connections stay open
    int m_counter = 0;
    std::unique_ptr<tracker::HttpServer> m_server;
};

// The wire forms of one answer, exposed for tests of the service itself.
QByteArray messagesStream(const Json &step, const QString &model, int id);
QByteArray responsesStream(const Json &step, const QString &model, int id);
QByteArray chatStream(const Json &step, const QString &model, int id);

} // namespace orvane::model_service
