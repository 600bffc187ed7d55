// End to end: the owner writes on a second device, the stand-in tracker
// server carries the comment to the computer that hosts the bot, the daemon
// runs the task in a worktree of a real repository, the agent (a real child
// process of the bot's runner, answering through the bot's own MCP server
// over HTTP) replies in the thread, and the second device sees the answer
// and no progress comment.

#include "agent/mcp/local_mcp.h"
#include "daemon_test_support.h"

#include "_shared/sync/sync_engine.h"
#include "_shared/tests/synced_device.h"
#include "_shared/tests/tracker_server_process.h"
#include "_shared/token_provider.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>

using namespace orvane;
using namespace orvane::agent;
using namespace orvane::test;
using namespace std::chrono_literals;
using orvane::test::waitUntil;

namespace {

using Device = orvane::test::SyncedDevice;

// The agent: a real process of the bot's runner that stays up while the
// session calls the tracker tools over the bot's MCP server, as the tools do.
class ToolCallingSession : public RunnerSession {
public:
    // The runner is borrowed and must outlive the session; the endpoint and the key are the
    // session's own copies.
    ToolCallingSession(AgentRunner &runner, McpEndpoint endpoint, QString taskKey)
        : m_runner(runner), m_endpoint(std::move(endpoint)), m_key(std::move(taskKey))
    {
    }

    QCoro::Task<void> begin(QString workdir)
    {
        m_process = m_runner.newProcess();
        // The tool does no work here, it only has to be alive while the session makes its calls.
        // Its 30 seconds exceed the 15 that endToEnd() waits for the run.
        const QStringList args{QStringLiteral("silent"), QStringLiteral("--max-seconds"), QStringLiteral("30")};
        co_await m_runner.start(*m_process, args, workdir);
        // work() starts from the event loop, not from here, so the session can be handed to the
        // daemon before the done signals fire; emitted earlier, they could reach nobody. The timer
        // is tied to this object and is dropped with it.
        QTimer::singleShot(0, this, [this] { work(); });
    }

    // The answer is fixed in work(), so text sent to the session changes nothing.
    void send(const QString &) override {}
    QCoro::Task<void> finish() override { co_return; }
    // Needs the process made in begin(), as killTree() does; before that the pointer is null.
    void kill() override { m_process->signalRoot(SIGKILL); }
    QCoro::Task<void> killTree() override
    {
        m_process->signalRoot(SIGKILL);
        co_return;
    }
    std::optional<QString> sessionId() const override { return QStringLiteral("e2e-session"); }

    QStringList toolReplies;
    qint64 agentPid = 0;

private:
    // Sends one JSON-RPC tools/call with the endpoint's bearer token and returns the whole reply,
    // not just its result. The arguments are taken by value because the coroutine still needs them
    // after the caller's temporaries are gone.
    QCoro::Task<Json> call(QString name, Json arguments)
    {
        Json params = Json::object();
        params["name"] = name.toStdString();
        params["arguments"] = arguments;
        Json body = Json::object();
        body["jsonrpc"] = "2.0";
        // Incremented before use, so the two calls of a run carry ids 1 and 2.
        body["id"] = ++m_id;
        body["method"] = "tools/call";
        body["params"] = params;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_endpoint.port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + m_endpoint.token.toLatin1());
        const QByteArray bytes = QByteArray::fromStdString(body.dump());
        QNetworkReply *reply = m_network.post(request, bytes);
        // The MCP server lives in this same process, so the wait has to leave the event loop
        // running for it to answer.
        co_await qCoro(reply).waitForFinished();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        co_return parseJson(answer);
    }

    // Plays one run in a fixed order: read the task, post the answer, stop the process, then
    // report the turn and the session as done.
    QCoro::Task<void> work()
    {
        agentPid = m_process->pid();
        Json which = Json::object();
        which["task_key"] = m_key.toStdString();
        const QString getTask = QStringLiteral("get_task");
        Json task = co_await call(getTask, which);
        toolReplies << QString::fromStdString(task.dump());
        Json answer = which;
        answer["message"] = std::string("Сделано: тест зелёный.");
        const QString addComment = QStringLiteral("add_comment");
        Json posted = co_await call(addComment, answer);
        toolReplies << QString::fromStdString(posted.dump());
        ProcessTreeControl control;
        // A guarded pointer, which turns null if the process is freed while the stop is still
        // waiting.
        QPointer<AgentProcess> process(m_process.get());
        // The process was started in the worktree, so it is stopped before the end is reported and
        // the daemon goes on to release that folder.
        co_await control.hardStop(process);
        emitTurnDone();
        RunnerDoneEvent event;
        // The same text as the comment already posted through the tool. The thread check in
        // endToEnd() counts on the daemon not posting it a second time.
        event.result.text = QStringLiteral("Сделано: тест зелёный.");
        event.result.sessionId = QStringLiteral("e2e-session");
        emitDone(event);
    }

    AgentRunner &m_runner;
    McpEndpoint m_endpoint;
    QString m_key;
    int m_id = 0;
    QNetworkAccessManager m_network;
    // Null until begin() has run; owned here, so it goes away with the session.
    std::unique_ptr<AgentProcess> m_process;
};

} // namespace

namespace {

// The whole road; `toolSessions` runs the runner's own Claude Code session
// (the stand-in tool playing its stream) instead of a session that answers
// through the MCP tools.
void endToEnd(bool toolSessions)
{
    orvane::test::TrackerServerProcess server({"--token", "tok"});
    QTemporaryDir dir;
    // Links are resolved once here, so every path built from the root has the same spelling.
    const QString root = QDir(dir.path()).canonicalPath();
    Device host(root + "/host.sqlite3", "dev-host", server.baseUrl());

    // The account on the computer that hosts the bot.
    const QString owner = LocalOrvane::ensureOwner(*host.replica, QStringLiteral("owner@example.com"));
    LocalOrvane ownerOnHost(*host.replica, owner);
    const QString bot = runTask(ownerOnHost.createAgent(QStringLiteral("Бот"))).agent.id;
    const QString project = runTask(ownerOnHost.createProject(
        ProjectData{ProjectViewData{QStringLiteral("WEB"), QStringLiteral("Сайт")}, {}, {}}));
    runTask(ownerOnHost.setProjectMember(project, bot, ProjectRoleType::employee));
    const QString taskId = runTask(ownerOnHost.newTask(
        project, QStringLiteral("k1"), TaskData{QStringLiteral("Починить тест"), QStringLiteral("-"), bot, {}, {}}));
    runTask(ownerOnHost.comment(taskId, QStringLiteral("Разберёшься сам")));
    host.sync(); // the server numbers the task
    LocalOrvane botClient(*host.replica, bot);
    // The bot has the last word before the daemon starts, so the owner's first comment counts as
    // answered and the first pass finds nothing to do.
    runTask(botClient.comment(taskId, QStringLiteral("Беру")));
    host.sync();

    Device phone(root + "/phone.sqlite3", "dev-phone", server.baseUrl());
    // The owner is read from the journal on the next line, so the journal has to arrive first. The
    // phone then works as the same owner as the host.
    phone.sync();
    const QString ownerOnPhone = LocalOrvane::ensureOwnerFromJournal(*phone.replica);
    EXPECT_EQ(ownerOnPhone, owner);
    LocalOrvane ownerClient(*phone.replica, ownerOnPhone);
    const TaskView onPhone = runTask(ownerClient.getTaskByKey(QStringLiteral("WEB"), 1));

    // The bot's daemon with its MCP server on the host.
    const QString repo = makeRepoWithOrigin(root, "site");
    LocalMcp mcp(botClient, [] { return QStringLiteral("Устав"); }, [] { return std::optional<QString>(); });
    // The port and token exist only after the start, and the session lambda below captures them.
    const McpEndpoint endpoint = mcp.start();
    std::unique_ptr<AgentRunner> runner = AgentRunner::byName(QStringLiteral("claude"), QString(), std::nullopt,
                                                              orvane::test::agentStandinPath(), std::nullopt);
    // The daemon owns the session once it is returned; this pointer only observes it and turns
    // null when it is freed.
    QPointer<ToolCallingSession> agent;
    QStringList log;
    DaemonInputs in;
    in.config.server = server.baseUrl();
    in.config.workdir = repo;
    in.client = &botClient;
    in.runner = runner.get();
    // With toolSessions the hook stays unset, and the daemon opens the runner's own session
    // instead.
    if (!toolSessions) {
        in.startSession = [&](AgentRunner &r, QString, QString workdir, std::function<void(const QString &)>,
                              std::optional<QString>) -> QCoro::Task<std::unique_ptr<RunnerSession>> {
            auto session = std::make_unique<ToolCallingSession>(r, endpoint, QStringLiteral("WEB-1"));
            co_await session->begin(workdir);
            // Set only after begin() has succeeded, so a non-null pointer means that a run was
            // started. It stays null throughout when toolSessions is set.
            agent = session.get();
            co_return std::unique_ptr<RunnerSession>(std::move(session));
        };
    }
    // Changes in the host's replica wake the daemon, which is how a comment brought in by
    // host.sync() starts a run.
    in.triggers.push_back(triggerOf(host.replica.get(), &Replica::changes));
    in.log = [&](const QString &line) { log << line; };
    in.deviceId = QStringLiteral("dev-host");
    in.runGate = []() -> QCoro::Task<bool> { co_return true; };
    QTemporaryDir botDir;
    AgentProcess::setHostScope(botDir.path());
    in.configPath = botDir.filePath(QStringLiteral("config.json"));
    std::vector<std::pair<QString, QString>> notified;
    in.notify = [&](const QString &title, const QString &body) { notified.emplace_back(title, body); };
    // Declared after all that its inputs refer to, so it is destroyed before the client, the
    // runner, the log and the notification list.
    Daemon daemon(in);
    runTask(daemon.start());
    runTask(daemon.idle());
    EXPECT_EQ(agent, nullptr) << "nothing waits for an answer yet";

    // The owner writes on the phone.
    runTask(ownerClient.comment(onPhone.taskId(), QStringLiteral("Тест падает, глянь")));
    // The order matters: the phone sends the comment to the server first, then the host fetches
    // it. The reply travels back below in the opposite order.
    phone.sync();
    host.sync();
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("✔ WEB-1 завершён")); }, 15000))
        << log.join('\n').toStdString();
    // The log line can appear before the daemon has finished tidying up, so wait until it is idle
    // before looking at notifications, the thread and the worktree.
    runTask(daemon.idle());
    ASSERT_EQ(notified.size(), 1u) << "written on another device";
    EXPECT_EQ(notified[0].first, QStringLiteral("orvane: WEB-1"));
    host.sync();
    phone.sync();

    QStringList thread;
    // Comments come newest first, so the bot's answer is expected at index 0 and the owner's
    // opening remark at the end.
    for (const CommentView &c : runTask(ownerClient.getTaskComments(onPhone.taskId())))
        thread << c.author.getNameOrEmail() + QStringLiteral(": ") + c.message;
    if (toolSessions) {
        ASSERT_EQ(thread.size(), 4) << thread.join('\n').toStdString();
        EXPECT_TRUE(thread[0].startsWith(QStringLiteral("Бот: answer 1:"))) << thread[0].toStdString();
        EXPECT_EQ(thread.mid(1), (QStringList{"Я: Тест падает, глянь", "Бот: Беру", "Я: Разберёшься сам"}))
            << "the session's answer posted once; the progress comment is gone";
    } else {
        EXPECT_EQ(thread, (QStringList{"Бот: Сделано: тест зелёный.", "Я: Тест падает, глянь", "Бот: Беру",
                                       "Я: Разберёшься сам"}))
            << "answered once, through the tools; the progress comment is gone";
    }
    EXPECT_FALSE(log.contains(QStringLiteral("run WEB-1")));
    EXPECT_FALSE(QFileInfo::exists(root + "/runs/web-1")) << "the clean worktree was released";
    // The folder goes but the branch stays. With --quiet, rev-parse prints a hash if the branch
    // exists and nothing otherwise, so non-empty output proves that it was kept.
    EXPECT_FALSE(git(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/web-1"}).isEmpty());
    // The daemon stops first, so no session is left to call an MCP server that has gone.
    runTask(daemon.stop());
    mcp.stop();
}

} // namespace

TEST(DaemonEndToEndTest, AnOwnersCommentOnASecondDeviceBecomesARunWhoseAnswerReachesThatDevice)
{
    endToEnd(false);
}

TEST(DaemonEndToEndTest, TheRunnersOwnToolSessionAnswersTheRun)
{
    // Here the tool only prints its answer, so the daemon has to post it as the bot's comment
    // itself.
    endToEnd(true);
}
