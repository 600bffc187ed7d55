#pragma once

// One agent tool process: started from an argument vector in a working
// directory, with the application's environment plus the tool's additions,
// as the leader of a new session (so its whole process group can be found
// again).  Standard output and standard error are read as they arrive and
// handed on as decoded UTF-8 pieces, so a full pipe never holds the tool up.
// An exit by a signal is reported as the negative signal number.

#include "agent/runner/output_lines.h"
#include "support/wake.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace orvane::agent {

class AgentProcess : public QObject {
    Q_OBJECT
public:
    using Environment = QList<std::pair<QString, QString>>;

    // Every agent process, and what it starts, carries the identity of the
    // program that hosts it and its scope ("<pid>:<start time>:<scope>"), so
    // agents whose host has died can be told apart from agents of a living
    // one.  The scope is the agents directory unless set (tests give each
    // bot folder its own).
    static constexpr const char *kHostVariable = "ORVANE_AGENT_HOST";
    // "<pid>:<start time>" of this program.
    static QString hostIdentity();
    static QString hostScope();
    static void setHostScope(const QString &scope);
    // The variable's value for the processes started now.
    static QString hostVariableValue() { return hostIdentity() + QLatin1Char(':') + hostScope(); }

    // Whether agents run under a keeper of their tree (process_keeper.h; on
    // Linux by default).  Applies to the processes made afterwards.
    static bool keepsTrees();
    static void setKeepsTrees(bool keeps);

    explicit AgentProcess(QObject *parent = nullptr);
    ~AgentProcess() override;

    // Whether the processes started from now on begin in the low-power
    // scheduling class (SCHED_BATCH on Linux, set in the child before the
    // program runs, so it and everything it starts keep it).
    void setLowPriority(bool low) { m_lowPriority = low; }

    // Starts argv[0] with the rest as its arguments; throws AgentError with
    // the system's reason when it cannot start.
    QCoro::Task<void> start(QStringList argv, QString workdir, Environment additions = {});

    // The process's identifier while it has not been reaped, else 0.
    qint64 pid() const { return m_pid; }
    // The process group it leads: its identifier at start, kept after the exit.
    qint64 groupId() const { return m_group; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool exited() const { return m_exitCode.has_value(); }
    std::optional<int> exitCode() const { return m_exitCode; }

    void write(const QByteArray &bytes);
    void closeInput();

    // A signal to the root process through its own handle, and to its
    // process group while the root has not been reaped.  Under a keeper the
    // root is the keeper: SIGKILL becomes its kill request (the whole tree,
    // then the keeper), other signals reach the agent through the group.
    void signalRoot(int signal);

    // Completes on exit, or after `limit` (then with nothing).  A process
    // freed first ends the wait with nothing too, from the event loop.
    QCoro::Task<std::optional<int>> waitForExit(std::chrono::milliseconds limit);
    // Completes on exit with the exit code; fails with AgentError when the
    // process is freed first.
    QCoro::Task<int> finished();

    // Called with the identifier once the process runs, and again when its
    // exit has been seen (for the runner's set of agent processes), also
    // when the process is freed while it runs.  Its signals, unlike these,
    // never reach anyone once it is being freed: whoever owns it (a session)
    // is going too, and a process's end must not call back into it.
    std::function<void(qint64 pid)> onStarted;
    std::function<void(qint64 pid)> onExited;

Q_SIGNALS:
    void standardOutput(const QString &piece);
    void standardError(const QString &piece);
    void exitedWith(int code);

private:
    void readOutput();
    void readError();
    void handleFinished(int exitCode, QProcess::ExitStatus status);

    QProcess m_process;
    Utf8Pieces m_out;
    Utf8Pieces m_err;
    qint64 m_pid = 0;
    qint64 m_group = 0;
    int m_pidfd = -1;
    bool m_kept = false;
    bool m_lowPriority = false;
    std::optional<int> m_exitCode;
    Wake m_startWake; // the start's wait for Running or NotRunning
    std::list<Wake> m_exitWaits; // one per wait for the exit
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvane::agent
