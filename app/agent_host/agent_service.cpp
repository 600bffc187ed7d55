/*
 * Runs the local bots inside the application. startAll() goes through the bot configs, rebinds one
 * whose member has gone, passes over bots hosted on another device and has startBot() build
 * client, MCP server, runner and daemon. A started bot stays in m_runners under its config path
 * until stopBot() or stopAll() takes it out. Replica changes can stop a bot that moved away, and
 * keep-awake changes shift the agents' scheduling class. Coroutines here may outlast the service,
 * which is why several hold a weak m_alive to test after a wait.
 */
#include "app/agent_host/agent_service.h"

#include "_shared/private_paths.h"
#include "agent/agent_error.h"
#include "agent/mcp/mcp_setup.h"
#include "agent/model_provider.h"
#include "agent/runner/qos_platform.h"
#include "app/local/app_log.h"
#include "app/local/launch.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <sched.h>
#include <signal.h>

namespace orvane::agent_host {

using agent::AgentConfig;
using agent::AgentError;
using agent::AgentRunner;
using agent::Daemon;
using agent::DaemonInputs;
using agent::LocalMcp;

// Everything one running bot owns. The member order matters: destruction runs backwards, so the
// daemon goes before the runner and client it points to, and the MCP server goes before the client
// it refers to.
struct AgentService::BotRunner {
    AgentConfig config;
    QString path;
    std::unique_ptr<LocalOrvane> client;
    std::unique_ptr<LocalMcp> mcp;
    std::unique_ptr<AgentRunner> runner;
    std::unique_ptr<Daemon> daemon;
    // Stays a default, unconnected handle when there is no keep-awake service; disconnecting that
    // does nothing.
    QMetaObject::Connection gate;

    ~BotRunner() { QObject::disconnect(gate); }

    // Waits for the daemon's stop (which ends the agents), then closes the
    // MCP server.
    static QCoro::Task<void> stop(std::shared_ptr<BotRunner> self)
    {
        // `self` is taken by value, so the bot outlives this wait even after its entry has left
        // m_runners. Either part may be absent, because startBot() also calls this for a bot that
        // failed halfway.
        if (self->daemon) {
            QCoro::Task<void> stopping = self->daemon->stop();
            co_await std::move(stopping);
        }
        if (self->mcp)
            self->mcp->stop();
    }
};

namespace {

// Suspends the calling coroutine while the event loop goes on; the timer lives in the coroutine's
// frame until it fires.
QCoro::Task<void> sleepFor(std::chrono::milliseconds step)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(step);
    co_await qCoro(timer).waitForTimeout();
}

} // namespace

QCoro::Task<void> defaultSchedulingClass(qint64 pid, bool lowPower)
{
    // Where the platform offers a taskpolicy program, that does the work, with a wait of at most
    // 10 seconds, and the Linux calls below are not reached.
    if (const std::optional<QString> taskpolicy = agent::QosPlatform::instance().taskpolicyPath()) {
        QProcess process;
        process.start(*taskpolicy, {QStringLiteral("-c"), lowPower ? QStringLiteral("utility") : QStringLiteral("default"),
                                    QStringLiteral("-p"), QString::number(pid)});
        co_await qCoro(process).waitForFinished(10000);
        co_return;
    }
    // Linux: the batch class gives way to interactive work; an unprivileged
    // process may move its own children between it and the normal class.
    sched_param param{};
    // Linux requires priority 0 for both of these classes. The result of the call is not looked
    // at, so a process that has ended meanwhile is passed over.
    param.sched_priority = 0;
    sched_setscheduler(pid_t(pid), lowPower ? SCHED_BATCH : SCHED_OTHER, &param);
    co_return;
}

namespace {

// An exception_ptr can't be inspected directly, so the exception is thrown again here to reach its
// message.
QString errorText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

AgentService::AgentService(AgentServiceInputs inputs, QObject *parent) : QObject(parent), m_in(std::move(inputs))
{
    // Empty callbacks get a default, because calling an empty std::function throws. The replica
    // and client defaults return null, which the code below treats as not being signed in.
    if (!m_in.replica)
        m_in.replica = [] { return static_cast<Replica *>(nullptr); };
    if (!m_in.client)
        m_in.client = [] { return static_cast<LocalOrvane *>(nullptr); };
    if (!m_in.bootstrapping)
        m_in.bootstrapping = [] { return false; };
    if (!m_in.configPaths)
        m_in.configPaths = [] { return agent::namedAgentConfigs(); };
    if (!m_in.startSession)
        m_in.startSession = agent::toolSessions();
    if (!m_in.appLog)
        m_in.appLog = [](const QString &line) { AppLog::instance().add(line); };
    if (!m_in.clock)
        m_in.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_in.setSchedulingClass)
        m_in.setSchedulingClass = defaultSchedulingClass;
    // This must follow the defaults: apply() runs applyRunnersQoS() at once, and that copies
    // m_in.setSchedulingClass. The first call sets the state for a service that was already active
    // before the signals were connected.
    if (CaffeineService *caffeine = m_in.caffeine) {
        const auto apply = [this, caffeine] { launch(applyRunnersQoS(caffeine->runnersLowPower())); };
        connect(caffeine, &CaffeineService::keepAwakeChanged, this, apply);
        connect(caffeine, &CaffeineService::lidClosedChanged, this, apply);
        apply();
    }
}

AgentService::~AgentService() = default;

QString AgentService::logLine(const QDateTime &localTime, const QString &text)
{
    // The first 19 characters hold the date and time to the second, as in 2026-01-02T03:04:05; the
    // cut drops a zone suffix such as Z or +03:00.
    return QStringLiteral("[") + localTime.toString(Qt::ISODate).left(19) + QStringLiteral("] ") + text +
           QLatin1Char('\n');
}

// The bot's short name is the folder that holds its config: /bots/anna/agent.json gives "anna".
QString AgentService::folderName(const QString &configPath) { return QFileInfo(configPath).dir().dirName(); }

void AgentService::log(const QString &path, const QString &text, bool mirror)
{
    // The log lies beside the bot's config. If it can't be opened the line is lost there, but a
    // mirrored line still reaches the application log.
    QFile file(QFileInfo(path).dir().filePath(QStringLiteral("agent.log")));
    if (openPrivateAppend(file))
        file.write(logLine(m_in.clock(), text).toUtf8());
    if (mirror)
        m_in.appLog(QStringLiteral("бот ") + folderName(path) + QStringLiteral(": ") + text);
}

bool AgentService::isBotRunning(const QString &path) const
{
    for (const auto &[key, runner] : m_runners)
        if (key == path)
            return true;
    return false;
}

QStringList AgentService::runningPaths() const
{
    QStringList out;
    for (const auto &[key, runner] : m_runners)
        out << key;
    return out;
}

// The bot keeps ownership, so the pointer is good only while that bot exists; null means no bot
// runs under this path.
Daemon *AgentService::daemon(const QString &path) const
{
    for (const auto &[key, runner] : m_runners)
        if (key == path)
            return runner->daemon.get();
    return nullptr;
}

int AgentService::runningRuns() const
{
    int runs = 0;
    for (const auto &[key, runner] : m_runners)
        if (runner->daemon)
            runs += runner->daemon->runningCount();
    return runs;
}

std::vector<qint64> AgentService::agentPids() const
{
    std::vector<qint64> pids;
    for (const auto &[key, runner] : m_runners)
        if (runner->runner)
            pids.insert(pids.end(), runner->runner->pids().begin(), runner->runner->pids().end());
    return pids;
}

std::vector<QPointer<Daemon>> AgentService::daemons() const
{
    std::vector<QPointer<Daemon>> out;
    for (const auto &[key, runner] : m_runners)
        if (runner->daemon)
            out.emplace_back(runner->daemon.get());
    return out;
}

void AgentService::stopRun(const QString &taskKey)
{
    // daemons() returns a separate list of guarded pointers, so a stop that changes m_runners
    // can't upset this loop, and a daemon destroyed on the way reads as null.
    for (const QPointer<Daemon> &d : daemons())
        if (d)
            d->stopRun(taskKey);
}

QCoro::Task<void> AgentService::applyRunnersQoS(bool lowPower)
{
    AgentRunner::setLowPower(lowPower);
    // Each agent's whole tree: an agent runs under its keeper, and what it
    // started is moved with it.
    std::vector<qint64> pids;
    const std::vector<qint64> roots = agentPids();
    // One listing of the processes serves all roots. A root with no tree in it is still moved by
    // itself.
    const std::vector<agent::ProcessInfo> listing = agent::ProcfsProcessTable().listNow();
    for (const qint64 root : roots) {
        const agent::ProcessTree tree = agent::treeStarts(listing, root);
        if (tree.empty())
            pids.push_back(root);
        for (const auto &[pid, start] : tree)
            pids.push_back(pid);
    }
    // Copied to a local so that the loop needs no member after a wait, when the service may be
    // gone.
    auto setClass = m_in.setSchedulingClass;
    for (qint64 pid : pids) {
        // A failure for one process must not keep the remaining ones from being moved.
        try {
            QCoro::Task<void> set = setClass(pid, lowPower);
            co_await std::move(set);
        } catch (...) {
        }
    }
}

// Decides whether a config still points to an existing member. A known id wins, and the config is
// returned as it is; otherwise the stored name must lead to exactly one participant, whose id
// replaces the old one. No match, several matches or no stored name throw, since guessing could
// bind the bot to someone else's member.
AgentConfig AgentService::rebindStaleMember(const AgentConfig &config, const BotLog &log, const ConfigWrite &write,
                                             const QList<OrvaneUser> &participants)
{
    const QString memberId = config.memberId.value_or(QString());
    for (const OrvaneUser &p : participants) {
        if (p.id != memberId)
            continue;
        const QString name = p.name.value_or(QString()).trimmed();
        // The name is stored while the id still works, because it is the only key left once the
        // replica is rebuilt with new ids.
        if (!config.name && !name.isEmpty()) {
            write(memberId, name);
            log(QStringLiteral("🩹 Дописал имя бота в конфиг — после пересборки реплики конфиг перепривяжется сам"));
        }
        return config;
    }
    if (!config.name)
        throw AgentError(QStringLiteral("Члена ") + memberId +
                         QStringLiteral(" нет в реплике, имени бота в конфиге тоже — пересоздайте бота на экране «Агенты»"));
    const QString name = *config.name;
    QList<OrvaneUser> named;
    for (const OrvaneUser &p : participants)
        if (p.name && *p.name == name)
            named << p;
    if (named.isEmpty())
        throw AgentError(QStringLiteral("Бота «") + name + QStringLiteral("» нет в реплике — пересоздайте его на экране «Агенты»"));
    if (named.size() > 1)
        throw AgentError(QStringLiteral("В реплике несколько ботов «") + name +
                         QStringLiteral("» — удалите дубликат или переименуйте, потом перезапустите ботов"));
    AgentConfig rebound = config;
    rebound.isLocal = true;
    rebound.memberId = named.front().id;
    // Written to the file as well as to the returned copy, so the next start finds the new id
    // straight away. If member m1 is gone and "Anna" is now m7, the file gets m7.
    write(named.front().id, name);
    log(QStringLiteral("🩹 Перепривязал бота к пересобранной реплике: ") + memberId + QStringLiteral(" → ") +
        named.front().id);
    return rebound;
}

QCoro::Task<AgentConfig> AgentService::rebindIfStale(AgentConfig config, QString path)
{
    LocalOrvane *client = m_in.client();
    // Without a client there is nobody to ask, so the config goes on unchecked.
    if (!client)
        co_return config;
    QCoro::Task<QList<OrvaneUser>> asking = client->getPossibleParticipants();
    const QList<OrvaneUser> participants = co_await std::move(asking);
    co_return rebindStaleMember(
        config, [this, path](const QString &text) { log(path, text, false); },
        [path](const QString &memberId, const std::optional<QString> &name) {
            agent::setBotConfigMember(path, memberId, name);
        },
        participants);
}

QCoro::Task<QStringList> AgentService::startAll()
{
    std::weak_ptr<bool> alive = m_alive;
    // One start at a time: a second call waits for the first, then starts
    // what is still not running.
    while (m_starting) {
        // Tested in a loop, since another waiter may have begun its own start before this one
        // resumes. The local copy keeps the completion alive while m_starting is reset.
        std::shared_ptr<Completion> running = m_starting;
        co_await Completion::wait(running);
        if (alive.expired())
            co_return QStringList();
    }
    m_starting = std::make_shared<Completion>();
    std::shared_ptr<Completion> mine = m_starting;
    QStringList failures;
    std::exception_ptr failure;
    try {
        QCoro::Task<QStringList> once = startAllOnce();
        failures = co_await std::move(once);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before complete(), so a woken waiter finds no start in progress. The error is
    // rethrown only after that, or a failed start would leave the waiters hanging.
    if (!alive.expired() && m_starting == mine)
        m_starting.reset();
    mine->complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return failures;
}

QCoro::Task<QStringList> AgentService::startAllOnce()
{
    std::weak_ptr<bool> alive = m_alive;
    // The wait is bounded: after bootstrapTries polls the start goes ahead even if bootstrapping
    // still reports true.
    for (int i = 0; i < m_in.bootstrapTries && m_in.bootstrapping(); ++i) {
        co_await sleepFor(m_in.bootstrapPoll);
        if (alive.expired())
            co_return QStringList();
    }
    QStringList failures;
    QStringList paths;
    try {
        paths = m_in.configPaths();
    } catch (const std::exception &e) {
        failures << QString::fromUtf8(e.what());
    }
    for (const QString &path : paths) {
        if (isBotRunning(path))
            continue;
        // Kept per bot, so one that can't start adds a line "folder: message" to the result and
        // the loop moves on to the next.
        std::exception_ptr failure;
        try {
            AgentConfig config = AgentConfig::loadSync(path);
            if (!config.isLocal)
                continue;
            QCoro::Task<AgentConfig> rebinding = rebindIfStale(config, path);
            config = co_await std::move(rebinding);
            if (alive.expired())
                co_return failures;
            if (Replica *replica = m_in.replica(); replica && config.memberId) {
                // Looked up after the rebinding, because that may have changed the member id. A
                // missing row or an empty host counts as free to start here.
                const std::optional<MemberRow> row = replica->member(*config.memberId);
                if (row && row->host && !row->host->isEmpty() && *row->host != replica->deviceId()) {
                    log(path, QStringLiteral("⏸ Бот работает на ") + *row->host +
                                  QStringLiteral(" — embed не поднимаю"));
                    continue;
                }
            }
            // A stored session belongs to the folder and the tool it was made
            // in: resumed elsewhere it would go on working in the old folder.
            const std::pair<QString, QString> place{config.workdir.value_or(QString()), config.runner};
            // m_places is held in memory, so the first start of a path in this process just
            // records its place. Going from /a to /b, or to another runner, between two starts
            // clears the stored sessions.
            if (const auto known = m_places.find(path); known != m_places.end() && known->second != place) {
                agent::SessionStore store = agent::SessionStore::forConfig(path);
                store.loadSync();
                if (!store.entries().empty()) {
                    store.clear();
                    log(path, QStringLiteral("🧹 Сессии задач забыты: сменился workdir или раннер"));
                }
            }
            m_places[path] = place;
            QCoro::Task<std::shared_ptr<BotRunner>> starting = startBot(config, path);
            std::shared_ptr<BotRunner> runner = co_await std::move(starting);
            if (alive.expired())
                co_return failures;
            // Checked again because the waits above let other code run since the first check.
            if (isBotRunning(path)) {
                // Started meanwhile by another path of the program: keep that one.
                co_await BotRunner::stop(runner);
                continue;
            }
            // Listed only when fully started; until then isBotRunning() and daemons() don't know
            // this bot.
            m_runners.emplace_back(path, std::move(runner));
            log(path, QStringLiteral("▲ Поднимаю бота в приложении (локальный)"));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            failures << folderName(path) + QStringLiteral(": ") + errorText(failure);
    }
    watchMoves();
    co_return failures;
}

// Builds a bot from the bottom up: client, MCP server, tool config, runner, daemon. An exception
// after the client and MCP server exist stops what was made and is then passed on to the caller.
QCoro::Task<std::shared_ptr<AgentService::BotRunner>> AgentService::startBot(AgentConfig config, QString path)
{
    Replica *replica = m_in.replica();
    if (!replica)
        throw AgentError(QStringLiteral("Бот — над репликой приложения: войдите в аккаунт"));
    const QString memberId = config.memberId.value_or(QString());
    auto bot = std::make_shared<BotRunner>();
    bot->config = config;
    bot->path = path;
    bot->client = std::make_unique<LocalOrvane>(*replica, memberId);
    // The callbacks below live as long as the bot, which may be longer than the replica; the
    // guarded pointer turns null in that case.
    QPointer<Replica> guarded(replica);
    const std::optional<QString> configRules = config.rules;
    // Evaluated at each call, so rules edited in the replica apply without a restart. Rules
    // present in the member's row win, even when empty; the config's are the fallback.
    auto rules = [guarded, memberId, configRules]() -> std::optional<QString> {
        if (guarded)
            if (const std::optional<MemberRow> row = guarded->member(memberId); row && row->rules)
                return row->rules;
        return configRules;
    };
    auto charter = [guarded]() -> QString {
        return guarded ? guarded->getMeta(QStringLiteral("charter")).value_or(QString()) : QString();
    };
    bot->mcp = std::make_unique<LocalMcp>(*bot->client, charter, rules);
    std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        const agent::McpEndpoint endpoint = bot->mcp->start();
        std::optional<agent::ModelProvider> provider;
        if (config.provider) {
            QCoro::Task<agent::ModelProvider> loading = agent::loadProvider(*config.provider);
            provider = co_await std::move(loading);
        }
        QCoro::Task<QString> writing = agent::writeBotMcpConfig(
            config.model, path, provider, config.runner,
            QStringLiteral("http://127.0.0.1:") + QString::number(endpoint.port), endpoint.token);
        const QString mcpFile = co_await std::move(writing);
        bot->runner = AgentRunner::byName(config.runner, mcpFile, config.model, config.runnerPath, provider);
        // The service may have ended during the waits above; from here on its members are needed.
        if (alive.expired())
            throw AgentError(QStringLiteral("agent service ended"));

        DaemonInputs in;
        in.config = config;
        in.client = bot->client.get();
        in.runner = bot->runner.get();
        in.startSession = m_in.startSession;
        in.fetcher = m_in.fetcher;
        in.triggers.push_back(agent::triggerOf(replica, &Replica::changes));
        in.log = [this, path, alive](const QString &text) {
            if (!alive.expired())
                log(path, text);
        };
        // Returns at once, before the bot is stopped. With the service as the timer's context, the
        // call is dropped if the service is destroyed first.
        in.fatal = [this, path, alive](QString text) -> QCoro::Task<void> {
            // Stopped from the event loop, never from inside the daemon's own call.
            QTimer::singleShot(0, this, [this, path, text, alive] {
                if (!alive.expired())
                    launch(stopBot(path, QStringLiteral("фатальная ошибка: ") + text));
            });
            co_return;
        };
        const QString watermarkKey = LocalOrvane::inboxWatermarkKey(memberId);
        // Read and written under the same key, so a later start resumes from the last watermark
        // the daemon saved.
        in.storedWatermark = replica->getMeta(watermarkKey);
        in.persistWatermark = [guarded, watermarkKey](const QString &watermark) {
            if (guarded)
                guarded->setMeta(watermarkKey, watermark);
        };
        in.deviceId = replica->deviceId();
        QPointer<CaffeineService> caffeine(m_in.caffeine);
        // With no keep-awake service there is nothing to hold runs back, so they may start.
        in.runGate = [caffeine]() -> QCoro::Task<bool> { co_return !caffeine || caffeine->canStartRuns(); };
        in.botRules = rules;
        in.configPath = path;
        in.notify = m_in.notify;
        // Comes last, so the hook can override any input set above.
        if (m_in.adjustDaemon)
            m_in.adjustDaemon(in);
        bot->daemon = std::make_unique<Daemon>(std::move(in));
        // Connected before start(), so a gate that opens while the daemon is starting is not
        // missed.
        if (m_in.caffeine)
            bot->gate = connect(m_in.caffeine, &CaffeineService::gateOpened, bot->daemon.get(), &Daemon::gateOpened);
        QCoro::Task<void> starting = bot->daemon->start();
        co_await std::move(starting);
        if (alive.expired())
            throw AgentError(QStringLiteral("agent service ended"));
        if (m_in.hub) {
            // The handler asks for the daemons when a command arrives, so it also reaches bots
            // started after it was registered.
            const DeviceCmdHandlers handlers = agent::runStopHandlers([this] { return daemons(); });
            if (const auto it = handlers.find(device_cmd_kind::runStop); it != handlers.end())
                m_in.hub->registerCmd(device_cmd_kind::runStop, it->second);
        }
        // The host is claimed only after a successful start. checkMoves() later compares this
        // value with the device id to notice that the bot has moved.
        bot->client->setMemberHost(memberId, replica->deviceId());
    } catch (...) {
        failure = std::current_exception();
    }
    // The cleanup waits, and co_await is not allowed inside a catch block, so the exception is
    // carried out here first.
    if (failure) {
        // What was started is stopped again.
        co_await BotRunner::stop(bot);
        std::rethrow_exception(failure);
    }
    co_return bot;
}

void AgentService::watchMoves()
{
    Replica *replica = m_in.replica();
    // Called at the end of a start pass; the same replica keeps its one connection, while a new
    // one replaces it.
    if (!replica || m_moveWatched == replica)
        return;
    disconnect(m_moveWatch);
    m_moveWatched = replica;
    m_moveWatch = connect(replica, &Replica::changes, this, [this] { checkMoves(); });
}

void AgentService::checkMoves()
{
    Replica *replica = m_in.replica();
    if (!replica)
        return;
    // Collected first, because stopBot() runs up to its first wait immediately and erases from
    // m_runners, which would break the loop above.
    std::vector<std::pair<QString, QString>> moved;
    for (const auto &[path, runner] : m_runners) {
        if (!runner->config.memberId)
            continue;
        const std::optional<MemberRow> row = replica->member(*runner->config.memberId);
        if (row && row->host && !row->host->isEmpty() && *row->host != replica->deviceId())
            moved.emplace_back(path, *row->host);
    }
    for (const auto &[path, host] : moved)
        launch(stopBot(path, QStringLiteral("бот переехал на ") + host + QStringLiteral(" — останавливаю embed-раннер")));
}

QCoro::Task<void> AgentService::stopBot(QString path, QString reason)
{
    std::shared_ptr<BotRunner> runner;
    for (auto it = m_runners.begin(); it != m_runners.end(); ++it)
        if (it->first == path) {
            // Taken out before the wait, so the bot counts as stopped at once and a second stop
            // finds nothing to do. This reference keeps it alive meanwhile.
            runner = it->second;
            m_runners.erase(it);
            break;
        }
    if (!runner)
        co_return;
    log(path, QStringLiteral("⏹ ") + reason);
    co_await BotRunner::stop(runner);
}

QCoro::Task<void> AgentService::retireBot(QString path)
{
    for (const auto &[runnerPath, runner] : m_runners)
        if (runnerPath == path && runner->daemon) {
            // The bot stays listed while it retires. The extra reference keeps it alive if it is
            // stopped during the wait, and returning right afterwards avoids going on with an
            // iterator that may be stale.
            QPointer<Daemon> daemon(runner->daemon.get());
            std::shared_ptr<BotRunner> held = runner;
            QCoro::Task<void> retiring = daemon->retire();
            co_await std::move(retiring);
            co_return;
        }
}

QCoro::Task<void> AgentService::stopAll(QString reason)
{
    std::vector<std::pair<QString, std::shared_ptr<BotRunner>>> runners;
    for (auto &[path, runner] : m_runners)
        runners.emplace_back(path, runner);
    // Emptied before the first wait, so no bot counts as running any more. The stops then follow
    // one another from the local list, so their times add up.
    m_runners.clear();
    std::weak_ptr<bool> alive = m_alive;
    for (auto &[path, runner] : runners) {
        if (!alive.expired())
            log(path, QStringLiteral("⏹ ") + reason);
        co_await BotRunner::stop(runner);
    }
}

QCoro::Task<void> AgentService::stopAllWithin(QString reason, std::chrono::milliseconds limit)
{
    // The agents' groups are taken before the runners go, so they can be
    // ended when the stops take too long.
    const std::vector<qint64> pids = agentPids();
    auto done = std::make_shared<Completion>();
    // The lambda has no captures on purpose: its coroutine outlives the lambda object, while
    // parameters are kept in the coroutine's frame. An exception still completes `done`, otherwise
    // the caller would wait for the full limit.
    launch([](QCoro::Task<void> stopping, std::shared_ptr<Completion> done) -> QCoro::Task<void> {
        try {
            co_await std::move(stopping);
        } catch (...) {
        }
        done->complete();
    }(stopAll(reason), done));
    // The stops run as far as they can at once, so with nothing to wait for they are already over
    // here.
    if (done->isCompleted())
        co_return;
    // Both the stops and the timer complete `done`; this flag tells which came first. It is shared
    // so that the timer's handler holds its own reference.
    auto timedOut = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(limit);
    QObject::connect(&timer, &QTimer::timeout, done.get(), [done, timedOut] {
        *timedOut = true;
        done->complete();
    });
    co_await Completion::wait(done);
    if (!*timedOut)
        co_return;
    // A negative number signals a whole process group; the second call reaches a process that
    // leads no group of its own.
    for (qint64 pid : pids) {
        // 0 and -1 would name this program's own group and every process.
        if (pid <= 1)
            continue;
        ::kill(-pid_t(pid), SIGKILL);
        ::kill(pid_t(pid), SIGKILL);
    }
}

} // namespace orvane::agent_host
