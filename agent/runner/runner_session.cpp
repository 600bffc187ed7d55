#include "agent/runner/runner_session.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace orvane::agent {

QString stallErrorText(const QString &reason)
{
    return QStringLiteral("Прогон завис (") + reason +
           QStringLiteral(") — убит сторожевым таймером. Переспросите в треде, чтобы прогон повторился.");
}

QString exitCodeErrorText(int code) { return QStringLiteral("Агент завершился с кодом %1").arg(code); }

void RunnerSession::emitTurnDone()
{
    if (m_closed)
        return;
    QTimer::singleShot(0, this, [this] {
        if (!m_delivered)
            Q_EMIT turnDone();
    });
}

void RunnerSession::emitDone(const RunnerDoneEvent &event)
{
    m_doneEvent = event;
    if (m_closed)
        return;
    m_closed = true;
    QTimer::singleShot(0, this, [this, event] {
        Q_EMIT finished(event);
        deliverClose();
    });
}

void RunnerSession::closeEvents()
{
    if (m_closed)
        return;
    m_closed = true;
    QTimer::singleShot(0, this, [this] { deliverClose(); });
}

void RunnerSession::deliverClose()
{
    m_delivered = true;
    // Each waiter resumes from the event loop with what it was given.
    for (Wake &wait : std::exchange(m_closeWaits, {}))
        wait.fire();
    Q_EMIT closed();
}

QCoro::Task<RunnerDoneEvent> RunnerSession::done()
{
    // Copies first: g++ 12 moves from the operand of `co_return *member`.
    if (m_doneEvent) {
        RunnerDoneEvent event = *m_doneEvent;
        co_return event;
    }
    if (!m_delivered) {
        QPointer<RunnerSession> self(this);
        // Wait for the close of the stream; the final event, when there is
        // one, is stored before it.
        auto closing = m_closeWaits.emplace_back().wait();
        const bool delivered = co_await closing;
        if (!delivered || !self)
            throw AgentError(QStringLiteral("события сессии закрыты без финала"));
    }
    if (m_doneEvent) {
        RunnerDoneEvent event = *m_doneEvent;
        co_return event;
    }
    throw AgentError(QStringLiteral("события сессии закрыты без финала"));
}

} // namespace orvane::agent
