#pragma once

// The agent service: hosts, inside the application, every bot whose
// configuration file on this computer says "server": "local".  For each it
// builds the bot's local client over the process-wide replica, its local MCP
// server, the agent tool's MCP file, the runner and the daemon, and stops
// them again on sign-out, a local-data reset, a changed or deleted bot, a
// move to another device, a fatal daemon error and the exit request.  It
// keeps one log per bot ("agent.log" beside "config.json", each line
// mirrored into the application log), re-binds a bot whose member no longer
// exists in a rebuilt replica, lowers the agents' scheduling class while
// keep-awake runs the computer with its lid closed, and counts the runs
// under way (the host's quit question and sleep hold).
//
// startAll calls never overlap: a second waits for the first.  A bot whose
// start fails part-way has what was already started stopped again.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/sync/completion.h"
#include "agent/agent_config.h"
#include "agent/daemon/daemon.h"
#include "agent/mcp/local_mcp.h"
#include "app/agent_host/caffeine_service.h"
#include "app/agent_host/device_hub.h"
#include "app/local/mac_life.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvane::agent_host {

struct AgentServiceInputs {
    // Local mode's replica, its owner client and bootstrap flag.
    std::function<Replica *()> replica;
    std::function<LocalOrvane *()> client;
    std::function<bool()> bootstrapping;
    // The configuration paths (namedAgentConfigs by default).
    std::function<QStringList()> configPaths;
    // The tool sessions by default.
    agent::SessionStarter startSession;
    CaffeineService *caffeine = nullptr;
    DeviceHub *hub = nullptr;
    // The application log (AppLog by default).
    std::function<void(const QString &)> appLog;
    std::shared_ptr<agent::AttachmentFetcher> fetcher;
    agent::RunNotifier notify;
    std::function<QDateTime()> clock;
    // Moves one agent process into the low-power class or back; the default
    // runs taskpolicy where there is one and uses SCHED_BATCH/SCHED_OTHER
    // on Linux.  Failures are ignored.
    std::function<QCoro::Task<void>(qint64 pid, bool lowPower)> setSchedulingClass;
    // Last changes to each daemon's inputs (tests).
    std::function<void(agent::DaemonInputs &)> adjustDaemon;
    std::chrono::milliseconds bootstrapPoll{250};
    int bootstrapTries = 480;
};

// Moves one process into the low-power scheduling class or back: taskpolicy
// where there is one, otherwise the batch class of Linux.  Failures are
// ignored.
QCoro::Task<void> defaultSchedulingClass(qint64 pid, bool lowPower);

class AgentService : public QObject, public AgentRunCount {
    Q_OBJECT
public:
    explicit AgentService(AgentServiceInputs inputs, QObject *parent = nullptr);
    ~AgentService() override;

    // Starts every local bot that is not running and not hosted elsewhere;
    // each text names one bot that failed ("<folder>: <reason>").
    QCoro::Task<QStringList> startAll();
    QCoro::Task<void> stopBot(QString path, QString reason);
    // The bot is being deleted: its runs end as an owner's stop ends them
    // (Daemon::retire), while its member can still write; stopBot follows.
    QCoro::Task<void> retireBot(QString path);
    QCoro::Task<void> stopAll(QString reason);
    // stopAll within `limit`: what has not stopped by then has its agent
    // process groups killed.
    QCoro::Task<void> stopAllWithin(QString reason, std::chrono::milliseconds limit);
    void stopRun(const QString &taskKey);
    QCoro::Task<void> applyRunnersQoS(bool lowPower);

    int runningRuns() const override;
    bool isRunning() const { return !m_runners.empty(); }
    bool isBotRunning(const QString &path) const;
    QStringList runningPaths() const;
    // The daemon of a running bot (tests and the bots screens).
    agent::Daemon *daemon(const QString &path) const;
    // Every agent process of the running bots.
    std::vector<qint64> agentPids() const;

    using BotLog = std::function<void(const QString &)>;
    using ConfigWrite = std::function<void(const QString &memberId, const std::optional<QString> &name)>;
    // The re-binding rule over the possible participants; throws AgentError.
    static agent::AgentConfig rebindStaleMember(const agent::AgentConfig &config, const BotLog &log,
                                                const ConfigWrite &write, const QList<OrvaneUser> &participants);

    // The bot log line of `text` at `localTime`.
    static QString logLine(const QDateTime &localTime, const QString &text);
    static QString folderName(const QString &configPath);

private:
    struct BotRunner;
    QCoro::Task<QStringList> startAllOnce();
    QCoro::Task<std::shared_ptr<BotRunner>> startBot(agent::AgentConfig config, QString path);
    QCoro::Task<agent::AgentConfig> rebindIfStale(agent::AgentConfig config, QString path);
    void log(const QString &path, const QString &text, bool mirror = true);
    void watchMoves();
    void checkMoves();
    std::vector<QPointer<agent::Daemon>> daemons() const;

    AgentServiceInputs m_in;
    std::vector<std::pair<QString, std::shared_ptr<BotRunner>>> m_runners;
    // The workdir and runner each bot was last started with: a bot started
    // again with another forgets its stored sessions.
    std::map<QString, std::pair<QString, QString>> m_places;
    std::shared_ptr<Completion> m_starting;
    QPointer<Replica> m_moveWatched;
    QMetaObject::Connection m_moveWatch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvane::agent_host
