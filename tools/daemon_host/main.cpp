// daemon_host --replica FILE --device ID --bot MEMBER --config FILE --workdir DIR
//             --standin PATH [--mode silent|group] [--run-ms N] [--dirty]
//
// Hosts the daemon of one bot over the replica file.  Its agent is the
// stand-in tool started through the bot's runner; a session ends by itself
// after --run-ms with a final answer (leaving an uncommitted file in its
// working directory with --dirty).  Lines on standard input:
//
//   say KEY TEXT   the account owner comments on the task
//   idle           prints "idle" once the daemon has settled and no run is under way
//   stop           stops the daemon, prints "stopped" and exits 0
//
// Printed: "started" once the daemon runs, "run <pid>" when an agent starts,
// "log: <line>" for each daemon log line.

#include "agent/daemon/daemon.h"
#include "agent/runner/process_tree.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace orvane;
using namespace orvane::agent;

namespace {

// Returns the word after the first occurrence of name. The fallback also applies when name is the
// last word, since the bounds check fails there.
QString arg(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

// Flushed line by line because stdout is fully buffered when it is a pipe, and a program waiting
// for "started" or "idle" would otherwise see nothing until the buffer filled.
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A session whose length is set by a timer, not by what its agent prints. The timer goes through
// end(), the daemon through kill() or killTree(), and each route finishes in finishWith(), which
// reports the result once.
class HostSession : public RunnerSession {
public:
    HostSession(AgentRunner &runner, std::function<void(const QString &)> onTail, bool dirty, int runMs)
        : m_runner(runner), m_onTail(std::move(onTail)), m_dirty(dirty), m_runMs(runMs)
    {
    }

    // The strings are taken by value because the coroutine outlives the caller's full expression
    // once it suspends. Output is connected before the start, so the agent's first lines are not
    // lost, and the run time counts from the moment the start has completed.
    QCoro::Task<void> begin(QString mode, QString workdir)
    {
        m_workdir = workdir;
        m_process = m_runner.newProcess();
        connect(m_process.get(), &AgentProcess::standardOutput, this, [this](const QString &piece) {
            if (m_onTail)
                m_onTail(piece.trimmed());
        });
        // The mode may carry the stand-in's options ("escape --tag 7").
        QStringList args = mode.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Appended after the mode's own words: "escape --tag 7" becomes escape, --tag, 7,
        // --max-seconds, 60.
        args << QStringLiteral("--max-seconds") << QStringLiteral("60");
        co_await m_runner.start(*m_process, args, workdir);
        say(QStringLiteral("run %1").arg(m_process->pid()));
        // With this as the timer's context, a session destroyed before the time is up gets no
        // call.
        QTimer::singleShot(m_runMs, this, [this] { end(false); });
    }

    // Further messages are dropped, so they neither prolong the run nor change its answer.
    void send(const QString &) override {}
    QCoro::Task<void> finish() override { co_return; }
    // At once: the daemon drops a killed session right away.
    void kill() override
    {
        // Signals without waiting and reports done in the same call, unlike killTree(), which
        // first awaits stopTree().
        if (m_process)
            m_process->signalRoot(SIGKILL);
        finishWith(true);
    }
    QCoro::Task<void> killTree() override
    {
        co_await stopTree();
        finishWith(true);
    }
    std::optional<QString> sessionId() const override { return QStringLiteral("host-session"); }

private:
    QCoro::Task<void> stopTree()
    {
        ProcessTreeControl control;
        // The process may be destroyed while hardStop() is awaited. The QPointer then turns null,
        // which is why it is tested again before the wait for the exit.
        QPointer<AgentProcess> process(m_process.get());
        co_await control.hardStop(process);
        if (process && !process->exited())
            co_await process->waitForExit(std::chrono::milliseconds(3000));
    }

    void end(bool killed)
    {
        if (m_ending)
            return;
        m_ending = true;
        // The lambda captures nothing on purpose: its object dies when end() returns, while the
        // coroutine may still be suspended. Parameters are copied into the coroutine frame,
        // captures are not.
        auto run = [](HostSession *self, bool k) -> QCoro::Task<void> {
            // The daemon can drop the session during the await below, so after it the session is
            // reached only through this guard, not through self.
            QPointer<HostSession> guard(self);
            if (!k && self->m_dirty) {
                // Written before the tree is stopped and done is reported, so the file is already
                // there when the daemon sees the end. Append mode means that a second session in
                // the same directory adds a line.
                QFile file(self->m_workdir + QStringLiteral("/wip.txt"));
                if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                    file.write("work in progress\n");
            }
            co_await self->stopTree();
            if (guard)
                guard->finishWith(k);
        };
        run(this, killed);
    }

    void finishWith(bool killed)
    {
        // The first ending wins. If kill() comes while end() is awaiting stopTree(), the session
        // is reported as killed, and the later finishWith(false) returns here.
        if (doneEvent())
            return;
        RunnerDoneEvent event;
        event.result.sessionId = QStringLiteral("host-session");
        if (killed) {
            // Minus the signal number: 9 is the SIGKILL sent by kill(). A killed session carries
            // an error and no text, and emits no turn end.
            event.error = exitCodeErrorText(-9);
        } else {
            emitTurnDone();
            event.result.text = QStringLiteral("Готово");
        }
        emitDone(event);
    }

    // Not owned: the runner must outlive the session. In serve() it is declared before the daemon
    // and so destroyed after it.
    AgentRunner &m_runner;
    std::function<void(const QString &)> m_onTail;
    bool m_dirty;
    int m_runMs;
    bool m_ending = false;
    QString m_workdir;
    std::unique_ptr<AgentProcess> m_process;
};

// Runs the host from start to "stopped" within one coroutine frame. The daemon holds raw pointers
// to the replica, client and runner, so it must stay declared after them to be destroyed first.
// Exceptions pass to the handler in main().
QCoro::Task<void> serve(QCoreApplication &app)
{
    const QStringList args = app.arguments();
    const QString device = arg(args, "--device", "dev-host");
    // Agents of this bot folder only: other programs' agents are never looked at.
    AgentProcess::setHostScope(QFileInfo(arg(args, "--config")).absolutePath());
    std::unique_ptr<Replica> replica = Replica::open(arg(args, "--replica"), device);
    // Two clients share one replica: comments from "say" are made as the owner, while the daemon
    // acts as the bot.
    const QString owner = LocalOrvane::ensureOwner(*replica);
    LocalOrvane ownerClient(*replica, owner);
    LocalOrvane botClient(*replica, arg(args, "--bot"));
    std::unique_ptr<AgentRunner> runner =
        AgentRunner::byName(QStringLiteral("claude"), QString(), std::nullopt, arg(args, "--standin"), std::nullopt);
    const QString mode = arg(args, "--mode", "silent");
    // Text that is not a number becomes 0, which ends the session on the next turn of the event
    // loop.
    const int runMs = arg(args, "--run-ms", "100").toInt();
    const bool dirty = args.contains("--dirty");

    DaemonInputs in;
    in.config.server = QStringLiteral("local");
    in.config.runner = QStringLiteral("claude");
    in.config.workdir = arg(args, "--workdir");
    in.config.pollSeconds = std::chrono::seconds(1);
    in.client = &botClient;
    in.runner = runner.get();
    // The captures are read before the first suspension, mode being copied into begin()'s
    // parameter. The session stays owned here until begin() completes, so a failed start destroys
    // it.
    in.startSession = [mode, dirty, runMs](AgentRunner &r, QString, QString workdir,
                                           std::function<void(const QString &)> onTail,
                                           std::optional<QString>) -> QCoro::Task<std::unique_ptr<RunnerSession>> {
        auto session = std::make_unique<HostSession>(r, onTail, dirty, runMs);
        co_await session->begin(mode, workdir);
        co_return std::unique_ptr<RunnerSession>(std::move(session));
    };
    in.triggers.push_back(triggerOf(replica.get(), &Replica::changes));
    in.log = [](const QString &line) { say(QStringLiteral("log: ") + line); };
    const QString watermarkKey = LocalOrvane::inboxWatermarkKey(arg(args, "--bot"));
    // Read and written under the same key, so a later host over this replica resumes from the
    // value stored last.
    in.storedWatermark = replica->getMeta(watermarkKey);
    Replica *r = replica.get();
    in.persistWatermark = [r, watermarkKey](const QString &w) { r->setMeta(watermarkKey, w); };
    in.deviceId = device;
    in.runGate = []() -> QCoro::Task<bool> { co_return true; };
    in.configPath = arg(args, "--config");
    in.pulseInterval = std::chrono::milliseconds(50);
    Daemon daemon(in);
    co_await daemon.start();
    say(QStringLiteral("started"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    bool done = false;
    std::vector<QString> commands;
    // Only queues the commands. They are carried out one at a time in the loop below, because they
    // await work that needs the event loop to keep turning.
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // At end of input the descriptor stays readable and would fire without pause, so the
        // notifier is switched off. A closed input or a read error thus counts as "stop".
        if (n <= 0) {
            input.setEnabled(false);
            commands.push_back(QStringLiteral("stop"));
            return;
        }
        buffer.append(chunk, n);
        qsizetype nl;
        // A read can end in mid-line: "idle\nst" queues "idle" and keeps "st" until the rest
        // arrives.
        while ((nl = buffer.indexOf('\n')) >= 0) {
            commands.push_back(QString::fromUtf8(buffer.left(nl)));
            buffer.remove(0, nl + 1);
        }
    });
    while (!done) {
        if (commands.empty()) {
            // Sleeping returns control to the event loop, where the daemon, the sessions and the
            // input notifier do their work.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            continue;
        }
        const QString command = commands.front();
        commands.erase(commands.begin());
        if (command.startsWith(QStringLiteral("say "))) {
            // Empty parts are kept so that the join below restores repeated spaces: "say AB-7 a
            // b" still comments "a  b".
            const QStringList parts = command.split(QLatin1Char(' '));
            const TaskKey key = parseTaskKey(parts.value(1));
            const TaskView task = co_await ownerClient.getTaskByKey(key.projectKey, key.number.value_or(0));
            const QString text = parts.mid(2).join(QLatin1Char(' '));
            co_await ownerClient.comment(task.taskId(), text);
        } else if (command == QStringLiteral("idle")) {
            // Settled with no run under way (sessions end by themselves).
            do {
                // Pending changes go out first, so that a comment just made reaches the daemon
                // before it is asked to settle. The round repeats after each wait, since a run
                // that ends may bring new work.
                replica->deliverPendingChanges();
                co_await daemon.idle();
                if (daemon.runningCount() > 0)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            } while (daemon.runningCount() > 0);
            say(QStringLiteral("idle"));
        } else if (command == QStringLiteral("stop")) {
            // Awaited before "stopped" is printed and before the replica is closed, as the daemon
            // uses the replica until then.
            co_await daemon.stop();
            say(QStringLiteral("stopped"));
            done = true;
        }
    }
    replica->close();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int code = 0;
    // Takes references to main()'s locals, which stay alive because main() is inside exec()
    // meanwhile. The exception is caught here, so a failure still reaches exit() and ends the loop
    // with code 1.
    auto body = [](QCoreApplication &a, int &rc) -> QCoro::Task<void> {
        try {
            co_await serve(a);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "daemon_host: %s\n", e.what());
            rc = 1;
        }
        QCoreApplication::exit(rc);
    };
    // Started from within the event loop because exit() has no effect before exec() is running,
    // for instance when serve() fails at once.
    QTimer::singleShot(0, &app, [&] { body(app, code); });
    app.exec();
    return code;
}
