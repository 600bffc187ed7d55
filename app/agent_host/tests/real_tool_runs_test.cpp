// Bot runs with each pinned real agent tool, end to end: the bot is hosted
// by the agent service (or, for a crash, by a daemon that dies without its
// stop) over a replica synced with the stand-in tracker server, its tool
// talks to the stand-in model service, and a temporary HOME holds all the
// tool keeps.  Each case checks the thread, the worktrees left, the
// processes left and "sessions.json": a normal run, a retry the tool
// recovers from, a provider refusing payment (402) and the key (401), a
// crash of the host in the middle of a run and its resumption, and a
// repository whose only branch is "master".  Skipped when the tools are
// not installed.

#include "agent_host_support.h"

#include "agent/agent_paths.h"
#include "agent/mcp/mcp_setup.h"
#include "agent/model_provider.h"
#include "agent/tests/real_tools_support.h"

#include "_shared/tests/synced_device.h"
#include "_shared/tests/tracker_server_process.h"

#include <QDirIterator>

#include <unistd.h>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using namespace orvane::agent_host;
using namespace orvane::agent_host::test;
using namespace std::chrono_literals;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

// Milliseconds, so two minutes. It bounds a single wait, and a case with several waits can take
// longer in total.
constexpr int kRunWait = 120000;
// The key the server gives the first task of project "WEB" made in SetUp. Log lines and
// "sessions.json" are searched by it.
const QString kKey = QStringLiteral("WEB-1");

// Holds what differs between the tools, so that one test body serves them all. The rows in tools()
// are filled by position, so a field added or moved here changes the meaning of the values there.
struct Tool {
    const char *name; // the runner, and the program under tools/agent_tools
    const char *providerKind;
    const char *baseSuffix; // after the model service's address
    std::optional<QString> model;
    // A first answer of the provider that the tool retries.
    Json retried;
    // Part of the failure comment when the provider refuses the key.
    const char *refusedKey;
    // Whether a run that failed before its first turn leaves its session
    // for the next run (Claude Code's is not one to go on with).
    bool keepsFailedSession;
    // Whether the resumed run after a crash is followed to its answer.
    // OpenCode's resumed conversation on the new server sends no model
    // request while the old server's request was cut off (checked up to
    // the resumed start).
    bool answersAfterCrash = true;
    // How the model names a tool of the bot's MCP server: a prefix, or
    // Codex's namespace.
    const char *toolPrefix = "";
    const char *toolNamespace = nullptr;
};

// The model's call of the tracker tool `name`.
Json toolCall(const Tool &tool, const std::string &name, Json arguments)
{
    // For Claude this gives "mcp__orvane__update_context" in a single name. For Codex the name
    // stays "update_context" and "mcp__orvane" goes into the separate namespace field, which is
    // left out for tools without one.
    Json call{{"name", tool.toolPrefix + name}, {"arguments", std::move(arguments)}};
    if (tool.toolNamespace)
        call["namespace"] = tool.toolNamespace;
    return call;
}

// Codex's row recovers from a 402, the same status that fails the NoBalance case. The difference
// lies in the scenario: here the 402 comes once, there with every answer.
std::vector<Tool> tools()
{
    return {
        {"claude", "anthropic", "/", std::nullopt, Json{{"status", 500}, {"message", "server hiccup"}},
         "Not logged in", false, true, "mcp__orvane__"},
        {"codex", "openai-compatible", "/v1/", QStringLiteral("standin-model"),
         Json{{"status", 402}, {"message", "payment hiccup"}}, "401 Unauthorized", true, true, "", "mcp__orvane"},
        {"opencode", "openai-compatible", "/v1/", QStringLiteral("m"), Json{{"status", 500}, {"message", "server hiccup"}},
         "Прогон opencode упал с ошибкой: ", true, false, "orvane_"},
    };
}

// A new value also needs a name in caseName(), a place in the list of runCases() and a scenario in
// the first switch of the test.
enum class Case {
    NormalRun,
    RecoveredRetry,
    NoBalance,
    RefusedKey,
    CrashAndResume,
    MasterOnlyRepository,
    OwnersStop,
    CrashAfterTheContextCard,
    DeletedDuringARun,
    WorkdirChanged,
    WorkdirDeleted,
};

// The switch has no default, so a compiler can warn when a new case lacks its name.
const char *caseName(Case c)
{
    switch (c) {
    case Case::NormalRun:
        return "NormalRun";
    case Case::RecoveredRetry:
        return "RecoveredRetry";
    case Case::NoBalance:
        return "NoBalance";
    case Case::RefusedKey:
        return "RefusedKey";
    case Case::CrashAndResume:
        return "CrashAndResume";
    case Case::MasterOnlyRepository:
        return "MasterOnlyRepository";
    case Case::OwnersStop:
        return "OwnersStop";
    case Case::CrashAfterTheContextCard:
        return "CrashAfterTheContextCard";
    case Case::DeletedDuringARun:
        return "DeletedDuringARun";
    case Case::WorkdirChanged:
        return "WorkdirChanged";
    case Case::WorkdirDeleted:
        return "WorkdirDeleted";
    }
    // Reached just for a value outside the enumeration. GoogleTest would not accept a question
    // mark in a test name.
    return "?";
}

struct RunCase {
    Tool tool;
    Case what;
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.tool.name << ' ' << caseName(c.what); }

// Crosses every tool with every case: 3 tools by 11 cases make 33 rows, grouped by tool.
std::vector<RunCase> runCases()
{
    std::vector<RunCase> out;
    for (const Tool &tool : tools())
        for (Case c : {Case::NormalRun, Case::RecoveredRetry, Case::NoBalance, Case::RefusedKey, Case::CrashAndResume,
                       Case::MasterOnlyRepository, Case::OwnersStop, Case::CrashAfterTheContextCard,
                       Case::DeletedDuringARun, Case::WorkdirChanged, Case::WorkdirDeleted})
            out.push_back({tool, c});
    return out;
}

// Builds names such as "Claude_NormalRun". They have to be unique and made of letters, digits and
// underscores for GoogleTest to accept them.
std::string runCaseName(const ::testing::TestParamInfo<RunCase> &info)
{
    std::string tool = info.param.tool.name;
    tool[0] = char(std::toupper(tool[0]));
    return tool + "_" + caseName(info.param.what);
}

// Qt's warnings while a case runs (a QProcess destroyed while its program
// still runs says so there).
QStringList *g_warnings = nullptr;
// Qt takes a plain function as its message handler, with no room for a captured object, so the
// list and the handler to go back to are kept in globals.
QtMessageHandler g_previousHandler = nullptr;

// Keeps warnings and worse, without debug and info messages, and hands every message on to the
// previous handler so that the normal output isn't lost.
void recordWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (g_warnings && type != QtDebugMsg && type != QtInfoMsg)
        *g_warnings << text;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// The parts the agent service makes for one bot, made here so that the
// daemon can die without its stop, as in a crash of the host.
struct HandBuiltBot {
    // The order of these members matters. They are destroyed from the last to the first, so the
    // daemon goes before the runner and the client it points to, and the MCP server before the
    // client it was made over.
    std::unique_ptr<LocalOrvane> client;
    std::unique_ptr<LocalMcp> mcp;
    std::unique_ptr<AgentRunner> runner;
    std::unique_ptr<Daemon> daemon;
};

class RealToolRunsTest : public ::testing::TestWithParam<RunCase> {
protected:
    // Declared first and so destroyed last: the devices, the model service and the agent service
    // are gone before the tracker server is. In the same way the replica in `host` outlives
    // `owner` and `service`, which use it.
    orvane::test::TrackerServerProcess server{{"--token", "tok"}};
    QTemporaryDir dir;
    QString root;
    QString toolPath;
    std::unique_ptr<orvane::test::TemporaryHome> home;
    std::unique_ptr<orvane::test::SyncedDevice> host;
    std::unique_ptr<LocalOrvane> owner;
    QString bot;
    QString taskId;
    QString repo;
    QString configPath;
    std::unique_ptr<orvane::test::ModelServiceProcess> models;
    std::unique_ptr<AgentService> service;
    QStringList logLines;
    QStringList warnings;

    const Tool &tool() const { return GetParam().tool; }
    Case what() const { return GetParam().what; }

    void SetUp() override
    {
        // An empty path means the tool isn't installed. Skipping leaves SetUp at once and the test
        // body isn't run, but TearDown still is, so it must cope with a fixture that is half made.
        toolPath = orvane::test::realToolPath(QString::fromUtf8(tool().name));
        if (toolPath.isEmpty())
            GTEST_SKIP() << "the agent tool " << tool().name
                         << " is not installed (scripts/install-deps installs it unless ORVANE_SKIP_AGENT_TOOLS=1)";
        // Symbolic links are resolved up front because git reports resolved paths, and the
        // worktree lists are compared with `repo` as plain text.
        root = QDir(dir.path()).canonicalPath();
        home = std::make_unique<orvane::test::TemporaryHome>();
        // The agents of this case carry its scope, and only they do.
        AgentProcess::setHostScope(root + QStringLiteral("/scope"));
        g_warnings = &warnings;
        g_previousHandler = qInstallMessageHandler(recordWarning);

        host = std::make_unique<orvane::test::SyncedDevice>(root + "/host.sqlite3", "dev-host", server.baseUrl());
        const QString ownerId = LocalOrvane::ensureOwner(*host->replica, QStringLiteral("owner@example.com"));
        owner = std::make_unique<LocalOrvane>(*host->replica, ownerId);
        bot = runTask(owner->createAgent(QStringLiteral("Бот"))).agent.id;
        const QString project = runTask(
            owner->createProject(ProjectData{ProjectViewData{QStringLiteral("WEB"), QStringLiteral("Сайт")}, {}, {}}));
        runTask(owner->setProjectMember(project, bot, ProjectRoleType::employee));
        taskId = runTask(owner->newTask(
            project, QStringLiteral("k1"), TaskData{QStringLiteral("Починить тест"), QStringLiteral("-"), bot, {}, {}}));
        host->sync(); // the server numbers the task
        // This comment is written before a daemon exists, so it is the oldest entry, "Бот: Беру",
        // at the end of every expected thread.
        LocalOrvane botClient(*host->replica, bot);
        runTask(botClient.comment(taskId, QStringLiteral("Беру")));
        host->sync();

        if (what() == Case::MasterOnlyRepository) {
            repo = root + QStringLiteral("/site");
            QDir().mkpath(repo);
            // The repository gets "master" as its one branch and no origin. The empty commit is
            // needed for the branch to exist at all, and the identity is passed on the command
            // line so that it doesn't depend on git's configuration.
            git(repo, {"init", "-q", "-b", "master"});
            git(repo, {"-c", "user.email=a@b", "-c", "user.name=a", "commit", "-q", "--allow-empty", "-m", "Начало"});
        } else {
            repo = makeRepoWithOrigin(root, "site");
        }
        // Codex stays offline: no plugin, app, update or analytics traffic.
        QDir().mkpath(home->path() + QStringLiteral("/.codex"));
        orvane::test::writeFile(home->path() + QStringLiteral("/.codex/config.toml"),
                                "[analytics]\nenabled = false\n\n[features]\nplugins = false\napps = false\n"
                                "in_app_updates = false\nremote_plugin = false\n");
    }

    void TearDown() override
    {
        // The service is stopped while the replica and the owner's client it was given still
        // exist, and destroyed after that.
        if (service)
            runTask(service->stopAll(QStringLiteral("конец теста")));
        service.reset();
        // True only when SetUp got as far as installing the handler. In a skipped case there is
        // none to take back.
        if (g_warnings == &warnings) {
            qInstallMessageHandler(g_previousHandler);
            g_warnings = nullptr;
        }
    }

    // The model service with `scenario`, the provider pointing at it, and
    // the bot's configuration file.
    void serve(Json scenario)
    {
        // The service has to run first, as its address goes into the provider. serve() itself must
        // come before startService() or startByHand(), because both work from the configuration
        // path set here.
        models = std::make_unique<orvane::test::ModelServiceProcess>(scenario);
        ModelProvider provider = orvane::test::standIn(QString::fromUtf8(tool().providerKind),
                                                      models->baseUrl() + QString::fromUtf8(tool().baseSuffix));
        saveProvidersSyncTo(providersFilePath(), {provider});
        // "standin" is the name under which the provider saved just above is found again, here by
        // the bot and in startByHand() by loadProvider().
        Json config{{"server", "local"},    {"memberId", bot.toStdString()},   {"runner", tool().name},
                    {"runnerPath", toolPath.toStdString()}, {"workdir", repo.toStdString()}, {"provider", "standin"}};
        // Claude's row has no model, and then the key is left out of the file instead of being
        // written empty.
        if (tool().model)
            config["model"] = tool().model->toStdString();
        configPath = agentsDir() + QStringLiteral("/bot/config.json");
        QDir().mkpath(QFileInfo(configPath).path());
        orvane::test::writeFile(configPath, dumpPretty(config));
    }

    // The bot's configuration with another workdir.
    void moveWorkdir(const QString &workdir)
    {
        // Rewrites one field and keeps the rest. It tells a running bot nothing, so the caller
        // stops the bot before and starts it again after.
        Json config = parseJson(orvane::test::readFile(configPath));
        config["workdir"] = workdir.toStdString();
        orvane::test::writeFile(configPath, dumpPretty(config));
    }

    // The tool's environment: everything in the temporary HOME, offline.
    void prepare(AgentRunner &runner) const
    {
        AgentProcess::Environment env = orvane::test::isolated(home->path());
        // Claude Code retries a refused key for minutes before it gives up.
        if (what() == Case::RefusedKey)
            env.push_back({QStringLiteral("CLAUDE_CODE_MAX_RETRIES"), QStringLiteral("0")});
        runner.setEnvironment(env);
        runner.tuning().softGrace = 3000ms;
    }

    void startService()
    {
        AgentServiceInputs in;
        // The callbacks look up the fixture's members when they are called, so the service works
        // with what the fixture holds at that time. The fixture therefore has to outlive the
        // service.
        in.replica = [this] { return host->replica.get(); };
        in.client = [this] { return owner.get(); };
        in.configPaths = [this] { return QStringList{configPath}; };
        in.appLog = [this](const QString &line) { logLines << line; };
        in.notify = [](const QString &, const QString &) {};
        // The service makes the runner itself, so this hook is the way to give that runner the
        // isolated environment.
        in.adjustDaemon = [this](DaemonInputs &d) { prepare(*d.runner); };
        service = std::make_unique<AgentService>(in);
        ASSERT_EQ(runTask(service->startAll()), QStringList());
    }

    // What the agent service builds for the bot, with a daemon of the
    // test's own.
    std::unique_ptr<HandBuiltBot> startByHand()
    {
        // The steps build on each other: the MCP server has to be started to learn its port and
        // token, these go into the tool's MCP file, the runner is made with that file, and the
        // daemon comes last, over the client and the runner.
        auto made = std::make_unique<HandBuiltBot>();
        const AgentConfig config = AgentConfig::loadSync(configPath);
        made->client = std::make_unique<LocalOrvane>(*host->replica, bot);
        made->mcp = std::make_unique<LocalMcp>(*made->client, [] { return QString(); },
                                               [] { return std::optional<QString>(); });
        const McpEndpoint endpoint = made->mcp->start();
        const ModelProvider provider = runTask(loadProvider(QStringLiteral("standin")));
        const QString mcpFile = runTask(writeBotMcpConfig(config.model, configPath, provider, config.runner,
                                                          QStringLiteral("http://127.0.0.1:%1").arg(endpoint.port),
                                                          endpoint.token));
        made->runner = AgentRunner::byName(config.runner, mcpFile, config.model, config.runnerPath, provider);
        prepare(*made->runner);
        DaemonInputs in;
        in.config = config;
        // Plain pointers into the returned struct. They stay valid when the struct's owner is
        // moved, since the objects themselves don't move.
        in.client = made->client.get();
        in.runner = made->runner.get();
        in.startSession = toolSessions();
        // Changes of the replica wake the daemon, and the owner's comments are written into that
        // same replica.
        in.triggers.push_back(triggerOf(host->replica.get(), &Replica::changes));
        // Adds the prefix that logged() and loggedStart() look for, so the same helpers serve the
        // service and the daemon built by hand.
        in.log = [this](const QString &line) { logLines << QStringLiteral("бот bot: ") + line; };
        in.fatal = [](QString) -> QCoro::Task<void> { co_return; };
        // The watermark lives in the replica and not in the daemon, so a second daemon built after
        // a crash starts from what the first one had stored.
        const QString watermarkKey = LocalOrvane::inboxWatermarkKey(bot);
        in.storedWatermark = host->replica->getMeta(watermarkKey);
        in.persistWatermark = [this, watermarkKey](const QString &w) { host->replica->setMeta(watermarkKey, w); };
        in.deviceId = host->replica->deviceId();
        // Lets every run through, so the gate plays no part in these cases.
        in.runGate = []() -> QCoro::Task<bool> { co_return true; };
        in.botRules = [] { return std::optional<QString>(); };
        in.configPath = configPath;
        made->daemon = std::make_unique<Daemon>(std::move(in));
        runTask(made->daemon->start());
        return made;
    }

    void ownerSays(const QString &text)
    {
        runTask(owner->comment(taskId, text));
        host->sync();
    }

    // Compares whole lines. Where a line ends in something that varies, such as an error text,
    // loggedStart() compares its beginning.
    bool logged(const QString &line) const { return logLines.contains(QStringLiteral("бот bot: ") + line); }
    bool loggedStart(const QString &prefix) const
    {
        for (const QString &line : logLines)
            if (line.startsWith(QStringLiteral("бот bot: ") + prefix))
                return true;
        return false;
    }

    // Waits for the run of the task to end, either way.
    void waitRunEnd()
    {
        // Success is logged as "✔ WEB-1 завершён", and a failure or an owner's stop as "run WEB-1:
        // " with the reason. An ending already in the log satisfies the wait at once, so a test
        // that waits for a second run must clear the log first.
        const bool ended = waitUntil(
            [&] {
                return logged(QStringLiteral("✔ ") + kKey + QStringLiteral(" завершён")) ||
                       loggedStart(QStringLiteral("run ") + kKey + QStringLiteral(": "));
            },
            kRunWait);
        // On a timeout the log is printed with the failure. The assertion leaves this helper, not
        // the test that called it.
        ASSERT_TRUE(ended) << logLines.join('\n').toStdString();
    }

    // The thread, newest first, as "author: text".
    QStringList thread()
    {
        QStringList out;
        // Reads the thread afresh on each call. The owner's own comments come out as "Я: ...", the
        // bot's as "Бот: ...".
        for (const CommentView &c : runTask(owner->getTaskComments(taskId)))
            out << c.author.getNameOrEmail() + QStringLiteral(": ") + c.message;
        return out;
    }

    std::optional<QString> storedSession() const
    {
        // The file lies next to the bot's configuration. Empty text, a missing task key and a
        // value that isn't a string all count as no session.
        const QByteArray text = orvane::test::readFile(QFileInfo(configPath).dir().filePath(QStringLiteral("sessions.json")));
        if (text.isEmpty())
            return std::nullopt;
        const Json sessions = parseJson(text);
        const auto found = sessions.find(kKey.toStdString());
        if (found == sessions.end() || !found->is_string())
            return std::nullopt;
        return toQString(found->get<std::string>());
    }

    // The processes of this case's agents that still run.
    static QStringList agentProcesses()
    {
        // Agents are recognised by a variable in their environment and not by their parent, so
        // those that outlived their daemon are found too. The closing zero byte makes the whole
        // value count: a scope ending in "/scope" does not match one ending in "/scope2".
        const QByteArray marker =
            QByteArray(AgentProcess::kHostVariable) + '=' + AgentProcess::hostVariableValue().toUtf8() + '\0';
        QStringList out;
        QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString entry = it.next();
            bool numeric = false;
            const qint64 pid = QFileInfo(entry).fileName().toLongLong(&numeric);
            // Entries of /proc whose names aren't numbers are no processes, and the test process
            // itself must not be counted.
            if (!numeric || pid == ::getpid())
                continue;
            // A zero byte is added so that the last variable can match even if nothing ends it in
            // the data read.
            if (!(orvane::test::readFile(entry + QStringLiteral("/environ")) + '\0').contains(marker))
                continue;
            QByteArray command = orvane::test::readFile(entry + QStringLiteral("/cmdline"));
            // The arguments in this file are separated by zero bytes. Spaces make them readable in
            // a failure message.
            command.replace('\0', ' ');
            out << QString::number(pid) + QStringLiteral(" ") + QString::fromUtf8(command);
        }
        return out;
    }

    void expectNoProcessLeft()
    {
        // Processes need a moment to go after a stop, so the list is polled for up to 15 seconds
        // before one that remains counts as a failure.
        EXPECT_TRUE(waitUntil([] { return agentProcesses().isEmpty(); }, 15000))
            << agentProcesses().join('\n').toStdString();
        // Qt gives this warning when a QProcess object is destroyed with its program still
        // running, which would mean an agent was dropped without being waited for.
        for (const QString &w : warnings)
            EXPECT_FALSE(w.contains(QStringLiteral("Destroyed while process"))) << w.toStdString();
    }

    QString runDir() const { return root + QStringLiteral("/runs/web-1"); }
};

// A failure comment opens a code block here, and the failed cases check further down that the
// comment also closes it.
const QString kBegin = QStringLiteral("Бот: ⚠ Прогон упал с ошибкой:\n\n```\n");

// The first switch sets what the model service answers. Stops, workdir changes and the two crashes
// then have blocks of their own that return early, and the remaining five cases share the steps at
// the end.
TEST_P(RealToolRunsTest, TheRunEndsAsTheToolDid)
{
    const QString done = QStringLiteral("Готово: ") + QString::fromUtf8(tool().name);
    switch (what()) {
    case Case::NormalRun:
    case Case::MasterOnlyRepository:
        serve(Json{{"title", "Заголовок"}, {"default", Json{{"text", done.toStdString()}}}});
        break;
    case Case::RecoveredRetry:
        // The steps are answered in order: first the failure the tool retries, then the text.
        // "RECOVERED" in the thread thus proves that the tool asked a second time.
        serve(Json{{"title", "Заголовок"}, {"steps", Json::array({tool().retried, Json{{"text", "RECOVERED"}}})}});
        break;
    case Case::NoBalance:
        // Set as the default, the refusal meets every request, so retrying cannot help the tool.
        serve(Json{{"title", "Заголовок"}, {"default", Json{{"status", 402}, {"message", "insufficient_quota"}}}});
        break;
    case Case::RefusedKey:
        // The service expects a key other than the one the provider sends, so the "OK" must not
        // reach the thread.
        serve(Json{{"title", "Заголовок"}, {"key", "another-key"}, {"default", Json{{"text", "OK"}}}});
        break;
    case Case::CrashAndResume:
        // The request that mentions "КЛЮЧ-7" is left without an answer, which holds the run in the
        // middle of a model request until the host dies. The step is then used up, and the next
        // run gets the default text.
        serve(Json{{"title", "Заголовок"},
                   {"steps", Json::array({Json{{"silence", true}, {"match", "КЛЮЧ-7"}}})},
                   {"default", Json{{"text", "Ответ после рестарта"}}}});
        break;
    case Case::OwnersStop:
    case Case::DeletedDuringARun:
        // There is no default answer here: the run is meant to be stopped while the tool still
        // waits for its first one.
        serve(Json{{"title", "Заголовок"}, {"steps", Json::array({Json{{"silence", true}, {"match", "Сделай"}}})}});
        break;
    case Case::CrashAfterTheContextCard:
        // The first request is answered with a tool call that writes the context card, the second
        // is met with silence, and later ones get the default. The crash thus falls after the bot
        // has already posted something.
        serve(Json{{"title", "Заголовок"},
                   {"steps", Json::array({Json{{"tool_call", toolCall(tool(), "update_context",
                                                                      Json{{"task_key", "WEB-1"},
                                                                           {"body", "ключ записан"}})},
                                               {"match", "КЛЮЧ-7"}},
                                          Json{{"silence", true}}})},
                   {"default", Json{{"text", "Ответ после рестарта"}}}});
        break;
    case Case::WorkdirChanged:
    case Case::WorkdirDeleted:
        serve(Json{{"title", "Заголовок"}, {"default", Json{{"text", done.toStdString()}}}});
        break;
    }

    if (what() == Case::OwnersStop || what() == Case::DeletedDuringARun) {
        startService();
        ownerSays(QStringLiteral("Сделай"));
        // Waiting until the request has reached the model service makes sure that the stop hits a
        // tool at work and not a run still being prepared.
        ASSERT_TRUE(waitUntil([&] { return orvane::test::anyRequestContains(models->requests(), "Сделай"); }, kRunWait));
        if (what() == Case::OwnersStop) {
            // The stop arrives while the tool waits for the model.
            service->stopRun(kKey);
            waitRunEnd();
            // The thread and the worktrees are read next, so the daemon must have finished its
            // work and not just logged the end of the run.
            runTask(service->daemon(configPath)->idle());
        } else {
            // The bot is deleted: its runs end first, then it stops.
            runTask(service->retireBot(configPath));
            runTask(service->stopBot(configPath, QStringLiteral("удаление бота")));
        }
        // Both ways of stopping must look the same from outside, so the log, thread and worktree
        // checks from here on are shared.
        EXPECT_TRUE(logged(QStringLiteral("run ") + kKey + QStringLiteral(": ⏹ Прогон остановлен владельцем")))
            << logLines.join('\n').toStdString();
        EXPECT_EQ(thread(), (QStringList{"Бот: ⏹ Прогон остановлен владельцем", "Я: Сделай", "Бот: Беру"}))
            << thread().join('\n').toStdString();
        EXPECT_EQ(worktreeList(repo), QStringList{repo}) << "the stopped run's clean worktree went";
        expectNoProcessLeft();
        return;
    }

    if (what() == Case::WorkdirChanged || what() == Case::WorkdirDeleted) {
        startService();
        ownerSays(QStringLiteral("Сделай"));
        waitRunEnd();
        runTask(service->daemon(configPath)->idle());
        // A precondition of the moved case: without a stored session, seeing no resumption later
        // would prove nothing.
        ASSERT_TRUE(storedSession().has_value()) << logLines.join('\n').toStdString();
        // Removes the first run's ending, which waitRunEnd() would otherwise take for the end of
        // the second run.
        logLines.clear();
        if (what() == Case::WorkdirChanged) {
            // The settings change the folder: the bot starts again there.
            const QString other = root + QStringLiteral("/elsewhere");
            QDir().mkpath(other);
            const QString moved = makeRepoWithOrigin(other, "site");
            // The bot is stopped before its file changes and started after, so the new daemon
            // begins with the new folder.
            runTask(service->stopBot(configPath, QStringLiteral("перезапуск: применились новые настройки")));
            moveWorkdir(moved);
            ASSERT_EQ(runTask(service->startAll()), QStringList());
            ownerSays(QStringLiteral("А теперь здесь"));
            waitRunEnd();
            runTask(service->daemon(configPath)->idle());
            // The session was made in the old folder, so the run in the new one must start without
            // it.
            EXPECT_FALSE(loggedStart(QStringLiteral("↻ ") + kKey + QStringLiteral(": продолжаю сессию")))
                << logLines.join('\n').toStdString();
            EXPECT_TRUE(logged(QStringLiteral("✔ ") + kKey + QStringLiteral(" завершён"))) << logLines.join('\n').toStdString();
            // value(0) gives an empty string for an empty thread, so a missing comment fails the
            // comparison instead of crashing the test.
            EXPECT_EQ(thread().value(0), QStringLiteral("Бот: ") + done);
            // With these options git prints nothing when the branch is absent, so any output means
            // that "web-1" was made in the moved repository.
            EXPECT_FALSE(git(moved, {"rev-parse", "--verify", "--quiet", "refs/heads/web-1"}).isEmpty())
                << "the run worked in the new folder";
        } else {
            // The folder goes while the bot runs, its catalog cached.
            QDir(repo).removeRecursively();
            ownerSays(QStringLiteral("Ещё раз"));
            // Waits for the comment and not for waitRunEnd(), because the daemon refuses the task
            // before a run starts.
            ASSERT_TRUE(waitUntil([&] { return thread().value(0).startsWith(QStringLiteral("Бот: Демон: workdir ")); },
                                  kRunWait))
                << thread().join('\n').toStdString();
            EXPECT_EQ(thread().value(0), QStringLiteral("Бот: Демон: workdir %1 не существует. Задайте каталог в "
                                                        "конфиге (поле workdir) — git-репозиторий, каталог с ними "
                                                        "или просто рабочие файлы. Задача не запущена.")
                                             .arg(repo));
            EXPECT_FALSE(QFileInfo::exists(repo)) << "the folder was made again";
        }
        expectNoProcessLeft();
        return;
    }

    if (what() == Case::CrashAfterTheContextCard) {
        std::unique_ptr<HandBuiltBot> first = startByHand();
        ownerSays(QStringLiteral("Запомни КЛЮЧ-7"));
        const QString card = QStringLiteral("Бот: 📌 Контекст");
        // The card becoming the newest comment shows that the tool call went all the way through
        // the bot's MCP server into the thread.
        ASSERT_TRUE(waitUntil([&] { return thread().value(0).startsWith(card); }, kRunWait))
            << thread().join('\n').toStdString();
        // The agent waits for the model after its card: the host dies there.
        ASSERT_TRUE(waitUntil([&] { return models->requests().size() >= 2; }, kRunWait));
        // Just the daemon is destroyed, without stop(). The first bot's client, MCP server and
        // runner stay in `first` until the block ends.
        first->daemon.reset();
        std::unique_ptr<HandBuiltBot> second = startByHand();
        // One message is picked up although the bot's card is newer than the owner's comment: a
        // card doesn't count as the answer to it.
        const QString taken = QStringLiteral("↻ ") + kKey + QStringLiteral(": прогон прерван рестартом — подхватываю (1 сообщ.)");
        ASSERT_TRUE(waitUntil([&] { return logged(taken); }, kRunWait)) << logLines.join('\n').toStdString();
        if (tool().answersAfterCrash) {
            waitRunEnd();
            runTask(second->daemon->idle());
            const QStringList said = thread();
            // Four comments: the answer, the card, the owner's message and the first "Беру". An
            // assertion, since the entries are indexed next.
            ASSERT_EQ(said.size(), 4) << said.join('\n').toStdString();
            EXPECT_EQ(said[0], QStringLiteral("Бот: Ответ после рестарта"));
            EXPECT_TRUE(said[1].startsWith(card));
            EXPECT_EQ(said.mid(2), (QStringList{"Я: Запомни КЛЮЧ-7", "Бот: Беру"}));
        }
        // TearDown stops the service but knows nothing of a bot built by hand, so it is stopped
        // here, before the search for processes left.
        runTask(second->daemon->stop());
        second->mcp->stop();
        expectNoProcessLeft();
        return;
    }

    if (what() == Case::CrashAndResume) {
        std::unique_ptr<HandBuiltBot> first = startByHand();
        ownerSays(QStringLiteral("Запомни КЛЮЧ-7"));
        ASSERT_TRUE(waitUntil([&] { return orvane::test::anyRequestContains(models->requests(), "КЛЮЧ-7"); }, kRunWait));
        // The tool has reported its session: it is kept before the run ends.
        ASSERT_TRUE(waitUntil([&] { return storedSession().has_value(); }, 10000)) << "no session stored while running";
        // Copied before the crash, so that what the second daemon resumes can be compared with
        // what the first one stored.
        const QString stored = *storedSession();
        // The host dies: its daemon goes without its stop, the agent runs on.
        first->daemon.reset();
        std::unique_ptr<HandBuiltBot> second = startByHand();
        // The log shows the first eight characters of the session, so the expected line is cut to
        // the same length.
        const QString resumed = QStringLiteral("↻ ") + kKey + QStringLiteral(": продолжаю сессию ") + stored.left(8);
        if (!tool().answersAfterCrash) {
            EXPECT_TRUE(waitUntil([&] { return logged(resumed); }, kRunWait)) << logLines.join('\n').toStdString();
            runTask(second->daemon->stop());
            second->mcp->stop();
            // Resuming and then stopping must leave the stored session as it was, ready for a
            // later run.
            EXPECT_EQ(storedSession(), stored);
            expectNoProcessLeft();
            return;
        }
        waitRunEnd();
        runTask(second->daemon->idle());
        // Two separate things are expected of the second daemon: it notices the one unanswered
        // message, and it starts from the stored session.
        EXPECT_TRUE(logged(QStringLiteral("↻ ") + kKey + QStringLiteral(": прогон прерван рестартом — подхватываю (1 сообщ.)")))
            << logLines.join('\n').toStdString();
        EXPECT_TRUE(logged(resumed)) << logLines.join('\n').toStdString();
        // Whether the tool can go on with a conversation cut off in the middle
        // of a model request is its own affair: it resumes it, or the run
        // starts again cold; either way the task gets its answer.
        EXPECT_EQ(thread(), (QStringList{"Бот: Ответ после рестарта", "Я: Запомни КЛЮЧ-7", "Бот: Беру"}))
            << thread().join('\n').toStdString();
        EXPECT_TRUE(storedSession().has_value());
        EXPECT_EQ(worktreeList(repo), QStringList{repo});
        expectNoProcessLeft();
        runTask(second->daemon->stop());
        second->mcp->stop();
        return;
    }

    startService();
    ownerSays(QStringLiteral("Сделай"));
    waitRunEnd();
    runTask(service->daemon(configPath)->idle());
    const QStringList said = thread();
    ASSERT_FALSE(said.isEmpty());
    // The thread must hold exactly one entry above these two, so neither a second answer nor a
    // comment about a retry may appear.
    EXPECT_EQ(said.mid(1), (QStringList{"Я: Сделай", "Бот: Беру"})) << "one comment of the run, no progress comment";
    const bool failed = what() == Case::NoBalance || what() == Case::RefusedKey;
    if (failed) {
        EXPECT_TRUE(said[0].startsWith(kBegin)) << said[0].toStdString();
        EXPECT_TRUE(said[0].endsWith(QStringLiteral("\n```"))) << said[0].toStdString();
        EXPECT_FALSE(logged(QStringLiteral("✔ ") + kKey + QStringLiteral(" завершён"))) << logLines.join('\n').toStdString();
        EXPECT_EQ(worktreeList(repo), QStringList{repo}) << "a failed run's worktree that holds nothing goes";
        // Checks both directions: Codex and OpenCode must keep the session of a failed run, and
        // Claude must not.
        EXPECT_EQ(storedSession().has_value(), tool().keepsFailedSession) << storedSession().value_or("-").toStdString();
    } else {
        EXPECT_TRUE(logged(QStringLiteral("✔ ") + kKey + QStringLiteral(" завершён"))) << logLines.join('\n').toStdString();
        EXPECT_EQ(worktreeList(repo), QStringList{repo}) << "the clean worktree was released";
        EXPECT_TRUE(storedSession().has_value());
        EXPECT_FALSE(storedSession().value_or(QString()).isEmpty());
    }
    switch (what()) {
    case Case::NormalRun:
        EXPECT_EQ(said[0], QStringLiteral("Бот: ") + done);
        break;
    case Case::MasterOnlyRepository:
        EXPECT_EQ(said[0], QStringLiteral("Бот: ") + done);
        // The branch outlives its worktree. It equals master because it started there and the
        // answer, being plain text, led to no commit.
        EXPECT_EQ(git(repo, {"rev-parse", "web-1"}), git(repo, {"rev-parse", "master"})) << "the branch starts from master";
        break;
    case Case::RecoveredRetry:
        EXPECT_EQ(said[0], QStringLiteral("Бот: RECOVERED"));
        break;
    case Case::NoBalance: {
        // The part in brackets differs from tool to tool, so the text before it and the text after
        // it are checked separately.
        const QString balance = QStringLiteral("Провайдер отклонил запрос: нет баланса/квоты (");
        EXPECT_TRUE(said[0].startsWith(kBegin + balance)) << said[0].toStdString();
        EXPECT_TRUE(said[0].endsWith(
            QStringLiteral("). Пополните аккаунт раннера и перезапустите прогон репликой в треде.\n```")))
            << said[0].toStdString();
        EXPECT_TRUE(loggedStart(QStringLiteral("run ") + kKey + QStringLiteral(": ") + balance)) << logLines.join('\n').toStdString();
        break;
    }
    case Case::RefusedKey:
        EXPECT_TRUE(said[0].contains(QString::fromUtf8(tool().refusedKey))) << said[0].toStdString();
        // A refused key must not be reported as a lack of money, which would send the owner to top
        // up an account for nothing.
        EXPECT_FALSE(said[0].contains(QStringLiteral("нет баланса"))) << said[0].toStdString();
        break;
    // The other cases have returned above, so there is nothing more to check for them here.
    default:
        break;
    }
    // Comes last, as a run that ended well in the thread and the log can still have left a process
    // of its tool behind.
    expectNoProcessLeft();
}

INSTANTIATE_TEST_SUITE_P(Tools, RealToolRunsTest, ::testing::ValuesIn(runCases()), runCaseName);

} // namespace
