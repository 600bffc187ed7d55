#pragma once

// A bot run on OpenCode: one `opencode serve` on 127.0.0.1 for the whole
// session, protected by a password made for it (the server's own basic
// authentication), driven over HTTP: the conversation is created (or the
// stored one reused), messages are posted to it, and its server-sent events
// show progress.  A turn ends at an idle event after output; its answer is
// the newest assistant message with text.
//
// The server is talked to only after it has said on its own standard output
// that it listens on the chosen port; one that exits first because another
// program took the port in between is started again on another port.

#include "agent/runner/agent_runner.h"
#include "agent/runner/process_tree.h"
#include "agent/runner/run_tail.h"
#include "agent/runner/runner_patterns.h"
#include "agent/runner/runner_session.h"
#include "agent/runner/stall_guard.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

namespace orvane::agent {

// The "model" object of a prompt: "providerID" and "modelID".
Json modelInfo(const QString &model, const std::optional<QString> &providerId);
// Events that show the conversation's progress.
bool progressEvent(const Json &event);
// The error text of a permission the agent asked for.
QString permissionAskReason(const Json &properties);
// The tail line of a "message.part.updated" event's properties.
std::optional<QString> opencodeTailLine(const Json &properties);
// The run's error for a "session.error" event's properties: the error's
// name, its HTTP status and its message, never the provider's reply headers
// or body; the properties' JSON (cut to 400 characters) when it has none.
QString opencodeErrorText(const Json &properties);
// The answer in a message list: the text of the newest assistant message
// that has one (by creation time, later in the list on a tie); none when no
// assistant message has text.
std::optional<QString> newestAssistantText(const Json &messages);

// The address and credentials of one running server.
struct ServeEndpoint {
    quint16 port = 0;
    QByteArray authorization; // the "Authorization" header value
};

// One request to the server: the decoded JSON reply (none for an empty
// one).  Throws AgentError for a status of 300 or more ("HTTP " + status +
// ": " + the first 200 characters) and after 15 seconds ("opencode не
// ответил за 15с …").  Without a client one is made for the request.
QCoro::Task<std::optional<Json>> serveRequest(ServeEndpoint endpoint, QByteArray method, QString path,
                                              std::optional<Json> body, QNetworkAccessManager *client = nullptr,
                                              std::chrono::milliseconds limit = std::chrono::seconds(15));

class OpenCodeSession : public RunnerSession {
    Q_OBJECT
public:
    ~OpenCodeSession() override;

    // Brings the server up (at most 90 seconds), opens or reuses the
    // conversation and sends the prompt; throws AgentError when the server
    // cannot be brought up (its process tree is then stopped).
    static QCoro::Task<std::unique_ptr<OpenCodeSession>> start(AgentRunner &runner, QString prompt, QString workdir,
                                                               RunTail::TailCallback onTail,
                                                               std::optional<QString> resumeId);

    void send(const QString &text) override;
    QCoro::Task<void> finish() override;
    void kill() override;
    QCoro::Task<void> killTree() override;
    std::optional<QString> sessionId() const override { return m_sessionId; }

    const RunTail &tail() const { return m_tail; }
    quint16 port() const { return m_endpoint.port; }
    qint64 pid() const { return m_process ? m_process->pid() : 0; }
    // How many servers the start went through (more than one when a port was taken).
    int serveAttempts() const { return m_serveAttempts; }

    // The event handling, as the event stream feeds it.
    void handleEvent(const Json &event);

Q_SIGNALS:
    void exitDone();
    // The agent fell idle after output (true), or the idle stream closed (false).
    void idleNotice(bool idle);
    // While the server comes up: it announced itself, or it exited.
    void serveChanged();

private:
    OpenCodeSession(AgentRunner &runner, RunTail::TailCallback onTail);
    QCoro::Task<void> bringUp(QString workdir, std::chrono::steady_clock::time_point deadline);
    QCoro::Task<void> connectServer(std::optional<QString> resumeId, std::chrono::steady_clock::time_point deadline);
    void watch();
    // Whether the server knows the conversation to resume; when it does not,
    // the session's error says so.
    QCoro::Task<bool> resumable();
    void subscribe();
    void readEvents();
    QCoro::Task<void> idleReached();
    QCoro::Task<void> fetchAnswer();
    void handleExit(int code);
    void closeIdle();
    void endNormally();
    void killServe(bool hard);
    // Hands the server process to a holder that stops its tree softly and
    // deletes it once it has exited (a failed start).
    void abandonServe();

    // Ends the start (AgentError) when the runner is gone or its starts
    // were cancelled.
    void checkStartWanted() const;

    // The runner serves the start only (it may go while the start waits,
    // see AgentRunner::startGuard); what the session reads later is its own.
    AgentRunner *m_runner;
    QPointer<QObject> m_startGuard;
    RunnerTuning m_tuning;
    std::optional<QString> m_model;
    std::optional<QString> m_providerId;
    std::unique_ptr<AgentProcess> m_process;
    ServeEndpoint m_endpoint;
    std::optional<QString> m_sessionId;
    std::unique_ptr<QNetworkAccessManager> m_http;
    QPointer<QNetworkReply> m_events;
    QStringDecoder m_eventDecoder{QStringDecoder::Utf8};
    QString m_eventBuffer;
    bool m_idleClosed = false;
    bool m_sawPart = false;
    QSet<QString> m_userMessages; // the owner's messages, whose parts are not the agent's doing
    QSet<QString> m_shownTools;   // tool parts already in the tail
    bool m_exitDone = false;
    RunTail m_tail;
    QString m_answer;
    bool m_ended = false;
    bool m_finishing = false;
    bool m_busy = false;     // a message was sent and no idle has followed yet
    int m_fetching = 0;      // answers being fetched
    std::optional<QString> m_error;
    std::unique_ptr<StallGuard> m_guard;
    ProcessTreeControl m_control;
    bool m_watching = false; // the server is up and watched
    bool m_announced = false;
    QString m_serveOutput; // standard output until the server announced itself
    QString m_serveErrors; // the last 400 characters of the server's standard error
    int m_serveAttempts = 0;
};

} // namespace orvane::agent
