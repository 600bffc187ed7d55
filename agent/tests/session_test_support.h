#pragma once

// Following one runner session in a test: its events in the order they
// reached a listener, its tail, and waits for turns and for the end.

#include "agent/runner/agent_runner.h"
#include "agent/runner/runner_session.h"
#include "agent_test_support.h"

#include <QStringList>

#include <memory>
#include <ostream>

// Readable failures: texts as text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace orvane::test {

struct SessionWatch {
    std::unique_ptr<agent::RunnerSession> session;
    QStringList events; // "turn", "done", "closed", in delivery order
    int turns = 0;
    std::optional<agent::RunnerDoneEvent> done;
    QStringList tails;

    // Starts a session of `runner`'s tool and listens to it at once.
    void start(agent::AgentRunner &runner, const QString &prompt, const QString &workdir,
               std::optional<QString> resumeId = std::nullopt)
    {
        agent::AgentRunner::TailCallback onTail = [this](const QString &tail) { tails << tail; };
        session = runTask(runner.startSession(prompt, workdir, std::move(onTail), std::move(resumeId)));
        listen();
    }

    void listen()
    {
        QObject::connect(session.get(), &agent::RunnerSession::turnDone, session.get(), [this] {
            ++turns;
            events << QStringLiteral("turn");
        });
        QObject::connect(session.get(), &agent::RunnerSession::finished, session.get(),
                         [this](const agent::RunnerDoneEvent &event) {
                             done = event;
                             events << QStringLiteral("done");
                         });
        QObject::connect(session.get(), &agent::RunnerSession::closed, session.get(),
                         [this] { events << QStringLiteral("closed"); });
    }

    bool waitTurns(int n, int timeoutMs = 60000)
    {
        return waitUntil([&] { return turns >= n || done.has_value(); }, timeoutMs) && turns >= n;
    }
    bool waitDone(int timeoutMs = 60000)
    {
        return waitUntil([&] { return done.has_value(); }, timeoutMs);
    }
    QString error() const { return done && done->error ? *done->error : QString(); }
    QString text() const { return done ? done->result.text : QString(); }
};

// Lets the event loop run for `ms` milliseconds.
inline void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

inline std::string describe(const std::optional<agent::RunnerDoneEvent> &done)
{
    if (!done)
        return "(no final event)";
    return "text=[" + done->result.text.toStdString() + "] session=[" + done->result.sessionId.value_or("-").toStdString() +
           "] error=[" + done->error.value_or("-").toStdString() + "]";
}

} // namespace orvane::test
