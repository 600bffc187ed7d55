#pragma once

// One run's session with an agent tool.  The tool sessions (Claude Code,
// Codex, OpenCode) derive from RunnerSession; it holds what they share: the
// event stream (each event delivered after the step that emitted it, on the
// UI thread: one turnDone per finished turn, then exactly one done, then the
// stream closes) and the final event.

#include "agent/agent_error.h"
#include "support/wake.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <list>
#include <optional>

namespace orvane::agent {

struct RunnerResult {
    QString text;
    std::optional<QString> sessionId;
};

struct RunnerDoneEvent {
    RunnerResult result;
    std::optional<QString> error; // none for a run that ended normally
};

// The text of a run stopped by the stall guard.
QString stallErrorText(const QString &reason);
// "Агент завершился с кодом " + code.
QString exitCodeErrorText(int code);

class RunnerSession : public QObject {
    Q_OBJECT
public:
    explicit RunnerSession(QObject *parent = nullptr) : QObject(parent) {}

    virtual void send(const QString &text) = 0;
    virtual QCoro::Task<void> finish() = 0;
    virtual void kill() = 0;
    virtual QCoro::Task<void> killTree() = 0;
    virtual std::optional<QString> sessionId() const = 0;

    const std::optional<RunnerDoneEvent> &doneEvent() const { return m_doneEvent; }
    bool eventsClosed() const { return m_closed; }

    // The final event: at once when the session has ended, else when it
    // comes.  Fails with AgentError "события сессии закрыты без финала" when
    // the stream closes without one, or the session is freed first.
    QCoro::Task<RunnerDoneEvent> done();

Q_SIGNALS:
    // The tool has reported the session's identifier (or a new one), before
    // the session ends; emitted at once, so an owner can keep it while the
    // run goes on.
    void sessionIdKnown(const QString &id);
    void turnDone();
    void finished(const RunnerDoneEvent &event);
    void closed();

protected:
    // A finished turn, delivered later on the event loop.
    void emitTurnDone();
    // Stores the final event and delivers it (unless the stream has closed),
    // then closes the stream.
    void emitDone(const RunnerDoneEvent &event);
    // Closes the stream without a final event.
    void closeEvents();

private:
    // The close reaches the listeners and the waits of done().
    void deliverClose();

    std::optional<RunnerDoneEvent> m_doneEvent;
    bool m_closed = false;     // no further events are queued
    bool m_delivered = false;  // the close has reached the listeners
    std::list<Wake> m_closeWaits; // done()'s waits, ended with the session
};

} // namespace orvane::agent

Q_DECLARE_METATYPE(orvane::agent::RunnerDoneEvent)
