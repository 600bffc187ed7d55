#include "agent/runner/agent_process.h"

#include "agent/agent_error.h"
#include "agent/agent_paths.h"
#include "agent/runner/process_keeper.h"

#include <QCoroProcess>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <sched.h>
#include <utility>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace orvane::agent {

QString AgentProcess::hostIdentity()
{
    static const QString identity = [] {
        QString start;
#ifdef __linux__
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : text.mid(close + 2).split(' ');
            if (fields.size() >= 20)
                start = QString::fromLatin1(fields[19]);
        }
#endif
        return QString::number(::getpid()) + QLatin1Char(':') + start;
    }();
    return identity;
}

namespace {

std::optional<QString> &scopeSlot()
{
    static std::optional<QString> scope;
    return scope;
}

} // namespace

QString AgentProcess::hostScope() { return scopeSlot() ? *scopeSlot() : agentsDir(); }
void AgentProcess::setHostScope(const QString &scope) { scopeSlot() = scope; }

AgentProcess::AgentProcess(QObject *parent) : QObject(parent)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A session of its own: the tool and everything it starts share one
    // process group that no other program of the user's is in.  On Linux
    // the tool runs under a keeper (process_keeper.h) that holds every
    // process it starts, however it escapes the group, and ends them with
    // the run and with the application (killed or crashed); what an earlier
    // life left anyway is stopped by the next start of its bot (the recorded
    // process groups).
    const pid_t host = ::getpid();
    m_kept = keepsTrees();
    const bool *lowPriority = &m_lowPriority;
    m_process.setChildProcessModifier([host, lowPriority] {
        ::setsid();
#ifdef __linux__
        // The agent, or its keeper, dies with the host.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != host)
            ::_exit(127);
        if (*lowPriority) {
            sched_param param{};
            param.sched_priority = 0;
            ::sched_setscheduler(0, SCHED_BATCH, &param);
        }
#else
        (void)host;
        (void)lowPriority;
#endif
    });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &AgentProcess::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &AgentProcess::readError);
    connect(&m_process, &QProcess::finished, this, &AgentProcess::handleFinished);
    // The start waits for the state to leave Starting.  These take the state
    // or the error alone: QProcess's own tag argument of stateChanged is
    // never bound.
    connect(&m_process, &QProcess::stateChanged, this, [this](QProcess::ProcessState) { m_startWake.fire(); });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) { m_startWake.fire(); });
}

AgentProcess::~AgentProcess()
{
    // A start still waiting ends, without touching this process again, and
    // so does every wait for the exit.
    *m_alive = false;
    m_startWake.cancel();
    for (Wake &wait : m_exitWaits)
        wait.cancel();
    // Whatever it still reports (its exit, seen while it is reaped here, or
    // output read meanwhile) reaches no one: its owner is being destroyed
    // with it, half gone already.
    blockSignals(true);
    // QProcess reaps what is left when it goes; the group goes with it.  A
    // keeper is given the moment it needs to end its tree (QProcess would
    // kill it outright).
    if (running()) {
        signalRoot(SIGKILL);
        if (m_kept)
            m_process.waitForFinished(3000);
    }
    // QProcess's own end comes after this object's members have gone: it
    // must not call handleFinished any more.  The runner still learns that
    // the process is gone.
    disconnect(&m_process, nullptr, this, nullptr);
    if (m_pid > 0 && onExited)
        onExited(std::exchange(m_pid, 0));
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

QCoro::Task<void> AgentProcess::start(QStringList argv, QString workdir, Environment additions)
{
    if (argv.isEmpty())
        throw AgentError(QStringLiteral("пустая командная строка агента"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : additions)
        environment.insert(name, value);
    environment.insert(QString::fromLatin1(kHostVariable), hostVariableValue());
    if (m_kept) {
        // The keeper starts the program itself, so a missing one is found here.
        const QString program = QStandardPaths::findExecutable(argv.first());
        const QFileInfo direct(argv.first());
        if (program.isEmpty() && !(direct.isAbsolute() && direct.isExecutable() && direct.isFile()))
            throw AgentError(QStringLiteral("программа агента не найдена: ") + argv.first());
        environment.insert(QString::fromLatin1(kKeeperVariable), QString::number(::getpid()));
        argv.prepend(QString::fromLatin1(keeperProgram()));
    }
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(workdir);
    const QString program = argv.takeFirst();
    m_process.start(program, argv);
    // Starting ends in Running, or in NotRunning when the program could not
    // be started (no time-out: a missing program fails at once).
    while (m_process.state() == QProcess::Starting) {
        auto started = m_startWake.wait();
        if (!co_await started)
            throw AgentError(QStringLiteral("процесс агента закрыт до запуска"));
    }
    if (m_process.state() != QProcess::Running)
        throw AgentError(m_process.errorString());
    // Not reaped before this thread handles its exit, so the identifier is
    // still the child's: pin it for every later signal.
    m_pid = m_process.processId();
    m_group = m_pid;
#ifdef __linux__
    m_pidfd = int(::syscall(SYS_pidfd_open, pid_t(m_pid), 0));
#endif
    if (onStarted)
        onStarted(m_pid);
}

void AgentProcess::write(const QByteArray &bytes)
{
    if (running())
        m_process.write(bytes);
}

void AgentProcess::closeInput() { m_process.closeWriteChannel(); }

namespace {

bool &keepsTreesSlot()
{
    static bool keeps = true;
    return keeps;
}

} // namespace

bool AgentProcess::keepsTrees() { return keepsTreesSlot() && keeperProgram(); }

void AgentProcess::setKeepsTrees(bool keeps) { keepsTreesSlot() = keeps; }

void AgentProcess::signalRoot(int signal)
{
    if (m_pid <= 0)
        return;
    // A keeper asked to kill ends its whole tree first, then dies by SIGKILL;
    // a SIGKILL to its group would end it before it could.
    const bool request = m_kept && signal == SIGKILL;
#ifdef __linux__
    if (m_pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, m_pidfd, request ? kKillRequest : signal, nullptr, 0);
#endif
    if (request)
        return;
    // While the exit has not been handled the child is not reaped, so its
    // identifier, and the group it leads, cannot belong to anyone else.
    if (running()) {
#ifndef __linux__
        ::kill(pid_t(m_pid), signal);
#endif
        ::killpg(pid_t(m_pid), signal);
    }
}

void AgentProcess::readOutput()
{
    const QByteArray bytes = m_process.readAllStandardOutput();
    if (!bytes.isEmpty())
        Q_EMIT standardOutput(m_out.decode(bytes));
}

void AgentProcess::readError()
{
    const QByteArray bytes = m_process.readAllStandardError();
    if (!bytes.isEmpty())
        Q_EMIT standardError(m_err.decode(bytes));
}

void AgentProcess::handleFinished(int exitCode, QProcess::ExitStatus status)
{
    readOutput();
    readError();
    const qint64 pid = m_pid;
    m_pid = 0;
    m_exitCode = status == QProcess::CrashExit ? -exitCode : exitCode;
    if (onExited && pid > 0)
        onExited(pid);
    // The waits resume from the event loop, after this step.
    for (Wake &wait : m_exitWaits)
        wait.fire();
    Q_EMIT exitedWith(*m_exitCode);
}

QCoro::Task<std::optional<int>> AgentProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (m_exitCode)
        co_return m_exitCode;
    const std::shared_ptr<bool> alive = m_alive;
    const auto slot = m_exitWaits.emplace(m_exitWaits.end());
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [alive, slot] {
        if (*alive)
            slot->fire();
    });
    timer.start(limit);
    auto waiter = slot->wait();
    co_await waiter;
    if (!*alive)
        co_return std::nullopt;
    m_exitWaits.erase(slot);
    co_return m_exitCode;
}

QCoro::Task<int> AgentProcess::finished()
{
    if (m_exitCode)
        co_return *m_exitCode;
    const std::shared_ptr<bool> alive = m_alive;
    const auto slot = m_exitWaits.emplace(m_exitWaits.end());
    auto waiter = slot->wait();
    co_await waiter;
    if (!*alive)
        throw AgentError(QStringLiteral("процесс агента закрыт до выхода"));
    m_exitWaits.erase(slot);
    if (!m_exitCode)
        throw AgentError(QStringLiteral("процесс агента закрыт до выхода"));
    co_return *m_exitCode;
}

} // namespace orvane::agent
