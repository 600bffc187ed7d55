#pragma once

// One bot's daemon: reads the bot's inbox from the replica through the bot's
// own local client, decides which tasks need a run, admits runs within the
// per-project slots, the daily run budget and the run gate, and runs each
// admitted task: progress comment, workspace (a git worktree or a run
// folder), attachments, prompt, the agent's session, the answer.  After a
// restart it removes the progress comments an interrupted run left behind
// and takes those tasks up again, and it stops the agent processes that a
// host which died left running.
//
// Everything runs on the UI thread; the sweep runs one pass at a time
// (SweepGate), admissions and runs are started by the sweep without waiting.

#include "_shared/device_cmd.h"
#include "_shared/local_orvane.h"
#include "_shared/sync/sweep_gate.h"
#include "agent/agent_config.h"
#include "agent/daemon/agent_processes.h"
#include "agent/daemon/repo_discovery.h"
#include "agent/runner/agent_runner.h"
#include "agent/runner/runner_session.h"
#include "agent/session_store.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvane::agent {

// Gives a local file for an attachment, or nothing.
class AttachmentFetcher {
public:
    virtual ~AttachmentFetcher() = default;
    virtual QCoro::Task<std::optional<QString>> localFile(AttachmentView attachment) = 0;
};

// Starts a session of the runner's kind with the prompt in the working
// directory; `onTail` receives each new tail of the agent's output; `resume`
// names a session to continue.  Completes once the session has started.
using SessionStarter = std::function<QCoro::Task<std::unique_ptr<RunnerSession>>(
    AgentRunner &runner, QString prompt, QString workdir, std::function<void(const QString &)> onTail,
    std::optional<QString> resume)>;

// The runner's own tool sessions (Claude Code, Codex or OpenCode, as the
// runner is); the daemon uses them unless it is given another starter.
SessionStarter toolSessions();

// A broadcast stream without payload: subscribing connects `handler`
// (living as long as `context`) and gives the connection.
using Trigger = std::function<QMetaObject::Connection(QObject *context, std::function<void()> handler)>;

template <typename Sender, typename Signal>
Trigger triggerOf(Sender *sender, Signal signal)
{
    QPointer<Sender> guarded(sender);
    return [guarded, signal](QObject *context, std::function<void()> handler) {
        if (!guarded)
            return QMetaObject::Connection();
        return QObject::connect(guarded.data(), signal, context, [handler](auto &&...) { handler(); });
    };
}

// The system notification of a bot run, through the platform layer
// (freedesktop notifications on Linux).
using RunNotifier = std::function<void(const QString &title, const QString &body)>;

struct DaemonInputs {
    AgentConfig config;
    LocalOrvane *client = nullptr;
    AgentRunner *runner = nullptr;
    SessionStarter startSession;
    std::shared_ptr<AttachmentFetcher> fetcher;
    std::vector<Trigger> triggers;
    std::function<void(const QString &)> log;
    std::function<QCoro::Task<void>(QString reason)> fatal;
    std::optional<QString> storedWatermark;
    std::function<void(const QString &)> persistWatermark;
    QString deviceId;
    // Whether new runs may start now.
    std::function<QCoro::Task<bool>()> runGate;
    std::function<std::optional<QString>()> botRules;
    QString configPath;
    RunNotifier notify;

    // Injected for tests; the defaults are the system's.
    std::function<QDateTime()> clock;
    std::chrono::milliseconds pulseInterval{30000};
    // The base of the stop link (the tracker's web base URL unless set).
    std::optional<QString> stopLinkBase;
    std::shared_ptr<ProcessTable> processTable;
    // How long a stop waits for the admissions under way before it lets the
    // daemon go (they leave by themselves when they resume).
    std::chrono::milliseconds admissionsWait{10000};
};

class Daemon : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kBuildLabel = "3.0.0-638";

    explicit Daemon(DaemonInputs inputs, QObject *parent = nullptr);
    ~Daemon() override;

    // Establishes the identity, recovers after a restart, subscribes to the
    // triggers and asks for the first sweep.
    QCoro::Task<void> start();
    // Ends the daemon for good: kills the live sessions (5 s each at most)
    // and waits for the admissions under way to end (admissionsWait at
    // most).  Whatever still waits then (a download, a git command) finds the
    // daemon gone when it resumes and leaves without touching it.
    QCoro::Task<void> stop();
    // Asks the run of one task to stop (the owner's "run_stop" command).
    void stopRun(const QString &key);
    // The bot is being deleted: no run starts any more, and every run under
    // way ends as an owner's stop ends it (its closing comment, its progress
    // comment deleted, its clean worktree removed), since no later start
    // would take it up again.  Completes when they have ended
    // (admissionsWait at most); stop() follows.
    QCoro::Task<void> retire();
    // The run gate has opened again: tasks it refused are tried at once.
    void gateOpened();

    int runningCount() const { return int(m_running.size()); }
    const QString &agentId() const { return m_agentId; }
    const QString &ownerId() const { return m_ownerId; }
    bool stopped() const { return m_stopped; }
    // Tasks waiting for a run, in their order.
    QStringList pendingKeys() const;
    QStringList queued(const QString &key) const;
    QStringList sentIn(const QString &key) const;
    bool hasLiveSession(const QString &key) const;
    int projectRuns(const QString &projectKey) const;
    int runsToday() const { return m_runsToday; }
    const SessionStore &sessions() const { return m_store; }
    // One sweep pass now, awaited (benchmarks and tests; the daemon itself
    // sweeps through its gate).
    QCoro::Task<void> sweepNow() { return sweep(); }
    // No sweep runs and every admission under way waits on its live session.
    bool settled() const;
    // Completes once settled (for tests and the host's checks).
    QCoro::Task<void> idle();

Q_SIGNALS:
    // After each admission has ended (tests and the host count these).
    void admissionEnded(const QString &key);

private:
    struct RunAttachments {
        QString folder;
        std::map<QString, QString> lines; // attachment id -> line
        std::vector<QString> copies;      // the files this run copied
    };
    struct RunState;

    template <typename T>
    QCoro::Task<T> retry(QString label, std::function<QCoro::Task<T>()> operation);
    QCoro::Task<void> sweep();
    QCoro::Task<void> tryRun(QString key);
    // Steps after the gate: catalog, then the run or the workdir comment.
    QCoro::Task<void> admitted(QString key);
    QCoro::Task<void> run(QString key, QList<RepoCandidate> catalog);
    QCoro::Task<RunnerDoneEvent> driveSession(QString key, QString prompt, QString workingDir,
                                              std::function<void(const QString &)> onTail);
    QCoro::Task<QStringList> materialize(std::shared_ptr<RunAttachments> folder, QList<AttachmentView> attachments);
    QCoro::Task<QList<RepoCandidate>> catalog();
    QCoro::Task<QString> prompt(TaskView task, QString key, QString workspace, QStringList attachmentLines);
    QCoro::Task<void> removePlaceholders(QString key, QString taskId, bool logEach, QList<CommentView> *left);
    QCoro::Task<TaskView> taskByKey(QString key);
    QCoro::Task<void> postQuietly(QString taskId, QString text);
    QCoro::Task<void> deleteQuietly(QString commentId);

    void makePending(const QString &key);
    bool sessionLive(const QString &key) const;
    void notifyRun(const QString &key, const QString &text);
    void log(const QString &line) const;
    QDateTime now() const;
    void requestSweep();
    void recordProcesses();
    QString stopLinkOf(const QString &key) const;
    std::optional<QString> projectOf(const QString &key) const;

    DaemonInputs m_in;
    LocalOrvane &m_client;
    SessionStore m_store;
    AgentProcessRecord m_processes;
    std::shared_ptr<ProcessTable> m_table;
    std::vector<qint64> m_lastPids;

    QString m_agentId;
    QString m_ownerId;
    QString m_charter;
    QString m_watermark = QStringLiteral("0");
    std::vector<QString> m_pendingOrder;
    std::map<QString, QDateTime> m_pending;
    std::map<QString, QStringList> m_queued;
    std::map<QString, QStringList> m_sentIn;
    std::set<QString> m_started;
    std::set<QString> m_resumable;
    std::set<QString> m_running;
    std::map<QString, std::shared_ptr<RunnerSession>> m_sessions;
    std::set<QString> m_ownerStopped;
    std::map<QString, std::shared_ptr<RunAttachments>> m_runAttachments;
    std::map<QString, int> m_projectRuns;
    int m_runsToday = 0;
    QDate m_day;
    bool m_stopped = false;
    bool m_retiring = false; // retire(): no new run
    // Set while the run gate refused: admissions wait for the retry timer
    // or gateOpened() instead of asking the gate again at once.
    bool m_gateClosed = false;
    QTimer m_gateRetry;
    std::unique_ptr<SweepGate> m_sweeps;
    std::optional<QList<RepoCandidate>> m_catalog;
    std::shared_ptr<Completion> m_catalogDiscovery;
    std::vector<QMetaObject::Connection> m_subscriptions;
    int m_admissions = 0;
    std::shared_ptr<Completion> m_admissionsDone;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The handlers of the "run_stop" device command for the daemons of this
// computer: the payload names the task.  The stop link of a progress comment
// only leads the owner's application to send that command; the link itself
// is never obeyed, and the drain of device commands runs only those the
// account owner wrote.
DeviceCmdHandlers runStopHandlers(std::function<std::vector<QPointer<Daemon>>()> daemons);

} // namespace orvane::agent
