// The REST client against the stand-in server (a real child process on
// loopback): every operation's request and reply, the status mapping, the
// headers, and the guards on addresses, identifiers and console lines.

#include "_shared/orvane.h"
#include "_shared/sync/sync_transport.h"
#include "support/testing/run_task.h"
#include "tracker_server_process.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <utility>

using namespace orvane;
using orvane::test::runTask;
using orvane::test::TrackerServerProcess;

namespace {

class OrvaneRestTest : public ::testing::Test {
protected:
    TrackerServerProcess server;
    Json alice = server.createAccount("alice@example.test", "Алиса");
    Json bob = server.createAccount("bob@example.test", "Боб");
    std::optional<QString> connectionId;
    QStringList console;

    void SetUp() override
    {
        Orvane::setConsoleSink([this](const QString &line) { console << line; });
    }
    void TearDown() override { Orvane::setConsoleSink({}); }

    static QString tokenOf(const Json &account) { return toQString(account["token"].get<std::string>()); }
    static QString idOf(const Json &account) { return toQString(account["user"]["id"].get<std::string>()); }

    std::unique_ptr<Orvane> client(const Json &account, QString base = {})
    {
        return std::make_unique<Orvane>(base.isEmpty() ? server.baseUrl() : base,
                                        std::make_shared<FixedTokenProvider>(tokenOf(account)),
                                        [this] { return connectionId; });
    }

    // The kind and text of the failure of `action`, or empty texts.
    static std::pair<QString, QString> failure(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const BadRequestException &e) {
            return {"bad_request", e.message()};
        } catch (const ForbiddenException &e) {
            return {"forbidden", e.message()};
        } catch (const NotFoundException &e) {
            return {"not_found", e.message()};
        } catch (const InternalServerError &e) {
            return {"internal", e.message()};
        } catch (const BaseUrlError &e) {
            return {"base_url", e.message()};
        } catch (const JsonError &e) {
            return {"type", e.message()};
        } catch (const Error &e) {
            return {"error", e.message()};
        }
        return {};
    }

    Json lastRequest(const QString &path)
    {
        const Json list = server.requests();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((*it)["path"] == path.toStdString())
                return *it;
        return Json();
    }
};

TEST_F(OrvaneRestTest, TrackerOperationsRoundTripThroughTheServer)
{
    auto a = client(alice);
    auto b = client(bob);

    ProjectData data;
    data.data = {QStringLiteral("SHOP"), QStringLiteral("Магазин")};
    const QString projectId = runTask(a->createProject(data));
    runTask(a->inviteMember(projectId, "bob@example.test", ProjectRoleType::employee));

    const QList<ProjectView> projects = runTask(a->getProjects());
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].data.key, "SHOP");
    const Project project = runTask(a->getProject(projectId));
    EXPECT_EQ(project.roles.size(), 2);

    TaskData task;
    task.title = QStringLiteral("Витрина");
    task.description = QStringLiteral("Сделать **витрину**");
    const QString taskId = runTask(a->newTask(projectId, "idem-1", task));
    EXPECT_EQ(runTask(a->newTask(projectId, "idem-1", task)), taskId) << "one task per idempotency key";
    task.title = QStringLiteral("Витрина v2");
    task.performerId = idOf(bob);
    EXPECT_EQ(runTask(a->editTask(taskId, task)), taskId);
    EXPECT_EQ(runTask(a->updateStatus(taskId, "in_progress", idOf(bob))), taskId);

    const BoardState board = runTask(b->getBoardByKey("SHOP", std::nullopt, std::nullopt));
    ASSERT_EQ(board.tasks.size(), 1);
    EXPECT_EQ(board.tasks[0]->title, "Витрина v2");
    EXPECT_EQ(board.tasks[0]->status, "in_progress");
    EXPECT_EQ(lastRequest("/api/board-by-key")["query"], "key=SHOP&archive=null");
    const BoardState byTaskKey = runTask(b->getBoardByKey("SHOP-1", std::nullopt, false));
    EXPECT_EQ(byTaskKey.shownTaskId, taskId);
    EXPECT_EQ(runTask(b->getPersonalBoard()).tasks.size(), 1) << "assigned to Bob";

    const QString commentId = runTask(b->comment(taskId, "Беру $x^2$"));
    runTask(b->editComment(commentId, "Беру, $x^2 + 1$"));
    QList<CommentView> comments = runTask(a->getTaskComments(taskId));
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments[0].message, "Беру, $x^2 + 1$");
    EXPECT_EQ(comments[0].author.id, idOf(bob));
    EXPECT_FALSE(comments[0].viewerCanEdit);
    EXPECT_EQ(failure([&] { runTask(a->editComment(commentId, "чужой")); }).first, "forbidden");
    runTask(b->deleteComment(commentId));
    EXPECT_TRUE(runTask(a->getTaskComments(taskId)).isEmpty());

    runTask(a->setTaskLike(TaskLike{taskId, true}));
    const BoardState liked = runTask(a->getBoardByKey("SHOP-1", std::nullopt, std::nullopt));
    ASSERT_TRUE(liked.getShowTask());
    EXPECT_TRUE(liked.getShowTask()->viewerLiked);

    runTask(a->updateStatus(taskId, "solved", std::nullopt));
    runTask(a->moveSolvedToClosed(projectId));
    EXPECT_EQ(runTask(a->getBoardByKey("SHOP", std::nullopt, true)).tasks.size(), 1) << "closed: in the archive";

    const CreatedAgent bot = runTask(a->createAgent("Кодекс"));
    EXPECT_FALSE(bot.token.isEmpty());
    EXPECT_EQ(bot.agent.ownerId, idOf(alice));
    runTask(a->renameAgent(bot.agent.id, "Кодекс-2"));
    const MyAgents agents = runTask(a->getMyAgents());
    ASSERT_EQ(agents.agents.size(), 1);
    EXPECT_EQ(agents.agents[0].user.name, "Кодекс-2");
    EXPECT_TRUE(agents.initialProjectContextTokens.has_value());
    const QString claimed = runTask(a->claimSyncAgentToken(bot.agent.id, "Кодекс-2"));
    EXPECT_FALSE(claimed.isEmpty());
    EXPECT_EQ(failure([&] { runTask(b->claimSyncAgentToken(bot.agent.id, "x")); }).first, "forbidden");
    EXPECT_FALSE(runTask(a->getPossibleParticipants()).isEmpty());
    runTask(a->deleteAgent(bot.agent.id));
    EXPECT_TRUE(runTask(a->getMyAgents()).agents.isEmpty());

    EXPECT_EQ(runTask(a->whoami()).email, "alice@example.test");
    EXPECT_EQ(runTask(a->updateSettings(UserSettings{"Алиса П."})), idOf(alice));
    EXPECT_EQ(runTask(a->whoami()).name, "Алиса П.");
    const auto found = runTask(a->checkUser(PossibleEmailRequest{"bob@example.test"}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, idOf(bob));
    EXPECT_FALSE(runTask(a->checkUser(PossibleEmailRequest{"nobody@example.test"})));

    runTask(b->deleteAccount());
    EXPECT_EQ(failure([&] { runTask(b->whoami()); }).first, "forbidden") << "the token is gone with the account";
}

TEST_F(OrvaneRestTest, WritesThroughRestArePulledBySync)
{
    auto a = client(alice);
    ProjectData data;
    data.data = {QStringLiteral("SYNC"), QStringLiteral("Синк")};
    runTask(a->createProject(data));
    auto [status, body] =
        server.send("GET", "/api/sync-pull?since=0&limit=100", {}, {{"Authorization", "Bearer " + tokenOf(alice).toUtf8()}});
    ASSERT_EQ(status, 200);
    const Json page = parseJson(body);
    bool sawProject = false;
    for (const Json &op : page["ops"])
        sawProject = sawProject || (op["op_type"] == "upsert_project" && op["payload"]["key"] == "SYNC");
    EXPECT_TRUE(sawProject);
}

TEST_F(OrvaneRestTest, HeadersCarryTheBareTokenAndTheConnectionIdOnPostsOnly)
{
    auto a = client(alice);
    runTask(a->whoami());
    Json request = lastRequest("/api/whoami");
    EXPECT_EQ(request["headers"]["authorization"], tokenOf(alice).toStdString());
    EXPECT_FALSE(request["headers"].contains("x-websocket-connection-id"));

    runTask(a->updateSettings(UserSettings{"A"}));
    EXPECT_FALSE(lastRequest("/api/update-settings")["headers"].contains("x-websocket-connection-id"));

    connectionId = QStringLiteral("c42");
    runTask(a->updateSettings(UserSettings{"B"}));
    EXPECT_EQ(lastRequest("/api/update-settings")["headers"]["x-websocket-connection-id"], "c42");
    runTask(a->whoami());
    EXPECT_FALSE(lastRequest("/api/whoami")["headers"].contains("x-websocket-connection-id"));

    Orvane anonymous(server.baseUrl(), std::make_shared<FixedTokenProvider>());
    EXPECT_EQ(failure([&] { runTask(anonymous.whoami()); }).first, "forbidden");
    request = lastRequest("/api/whoami");
    EXPECT_FALSE(request["headers"].contains("authorization"));
}

struct StatusCase {
    const char *name;
    Json fault;
    QString kind;
    QString message;
};

TEST_F(OrvaneRestTest, StatusesMapToTheInterfaceExceptions)
{
    const std::vector<StatusCase> cases = {
        {"bad_request_400", {{"status", 400}, {"body", R"({"error":"плохо"})"}}, "bad_request", "Некорректный запрос: плохо"},
        {"forbidden_403", {{"status", 403}, {"body", R"({"error":"нельзя"})"}}, "forbidden", "Нет доступа: нельзя"},
        {"not_found_error_message", {{"status", 404}, {"body", R"({"errorMessage":"нет"})"}}, "not_found",
         "Ничего не найдено: нет"},
        {"internal_500", {{"status", 500}, {"body", R"({"error":"упало"})"}}, "internal",
         "Внутренняя ошибка сервера: упало"},
        {"created_201_is_a_failure", {{"status", 201}, {"body", R"({"ok":true})"}}, "internal",
         "Внутренняя ошибка сервера: unknown error"},
        {"no_content_204", {{"status", 204}, {"body", ""}}, "internal",
         "Внутренняя ошибка сервера: Сервер недоступен, попробуйте позже"},
        {"html_502", {{"status", 502}, {"body", "<html>gateway</html>"}, {"content_type", "text/html"}}, "internal",
         "Внутренняя ошибка сервера: Сервер недоступен, попробуйте позже"},
        {"html_200", {{"status", 200}, {"body", "<html>portal</html>"}, {"content_type", "text/html"}}, "internal",
         "Внутренняя ошибка сервера: Сервер недоступен, попробуйте позже"},
        {"json_list_200", {{"status", 200}, {"body", "[1]"}}, "type", ""},
    };
    auto a = client(alice);
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        server.queueFaults(Json{{"api", Json::array({c.fault})}});
        const auto [kind, message] = failure([&] { runTask(a->whoami()); });
        EXPECT_EQ(kind, c.kind);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message);
        }
    }
    server.queueFaults(Json{{"api", Json::array({Json{{"status", 200}, {"body", R"({"other":1})"}}})}});
    EXPECT_TRUE(runTask(a->getConfig()).empty()) << "a reply without config gives an empty map";
    server.queueFaults(Json{{"api", Json::array({Json{{"status", 404}, {"body", R"({"errorMessage":"нет"})"}}})}});
    EXPECT_FALSE(runTask(a->checkUser(PossibleEmailRequest{"x@y.z"})));
}

TEST_F(OrvaneRestTest, ConfigIsTheServersObject)
{
    auto a = client(alice);
    EXPECT_TRUE(runTask(a->getConfig()).empty());
    server.setConfig(Json{{"min_supported_version", "2.1.0"}});
    EXPECT_EQ(runTask(a->getConfig())["min_supported_version"], "2.1.0");
    // Read at start, before anyone signs in: no token needed.
    Orvane signedOut(server.baseUrl(), nullptr);
    EXPECT_EQ(runTask(signedOut.getConfig())["min_supported_version"], "2.1.0");
}

TEST_F(OrvaneRestTest, AttachmentUploadAndDownload)
{
    auto a = client(alice);
    const UploadFilePlace place = runTask(a->getUploadFileUrl("notes.txt", QStringLiteral("file-1")));
    EXPECT_EQ(place.id, "file-1");
    runTask(a->upload(place, "hello bytes", QStringLiteral("text/plain")));
    const AttachmentView view = runTask(a->fileUploaded(place.id));
    EXPECT_EQ(view.id, "file-1");
    EXPECT_EQ(view.originalFileName, "notes.txt");
    EXPECT_EQ(runTask(a->downloadFile("file-1")), QByteArray("hello bytes"));
    // The storage is never given the token.
    for (const Json &request : server.requests()) {
        if (toQString(request["path"].get<std::string>()).startsWith("/_storage/")) {
            EXPECT_FALSE(request["headers"].contains("authorization"));
        }
    }
    // Console lines show neither the token nor the signature of a storage address.
    ASSERT_FALSE(console.isEmpty());
    for (const QString &line : console) {
        EXPECT_FALSE(line.contains(tokenOf(alice))) << line.toStdString();
        EXPECT_FALSE(line.contains("sig=")) << line.toStdString();
        EXPECT_TRUE(line.startsWith('[')) << line.toStdString();
    }
    EXPECT_TRUE(console.filter("Uploaded file to ").size() == 1);
}

TEST_F(OrvaneRestTest, ARefusedUploadIsAnErrorAndNeverConfirmed)
{
    auto a = client(alice);
    UploadFilePlace place = runTask(a->getUploadFileUrl("a.bin"));
    place.uploadUrl.setQuery("sig=forged");
    EXPECT_EQ(failure([&] { runTask(a->upload(place, "x")); }),
              std::make_pair(QString("internal"), QString("Внутренняя ошибка сервера: Загрузка файла отклонена (403)")));
    EXPECT_EQ(failure([&] { runTask(a->fileUploaded(place.id)); }).first, "bad_request")
        << "the server has no bytes for the file";
}

TEST_F(OrvaneRestTest, ADownloadRefusedByTheStorageNamesItsStatus)
{
    auto a = client(alice);
    const QString url = server.baseUrl() + "/_storage/file-9?sig=forged";
    server.queueFaults(Json{{"api", Json::array({Json{{"status", 200}, {"body", R"({"url":")" + url.toStdString() + R"("})"}}})}});
    EXPECT_EQ(failure([&] { runTask(a->downloadFile("file-9")); }),
              std::make_pair(QString("internal"), QString("Внутренняя ошибка сервера: Файл недоступен (403)")));
}

TEST_F(OrvaneRestTest, AddressesHandedOverMustBeHttpsOrLoopback)
{
    auto a = client(alice);
    for (const char *bad : {"file:///etc/passwd", "http://example.com/upload", "ftp://127.0.0.1/x", "data:text/plain,x"}) {
        SCOPED_TRACE(bad);
        UploadFilePlace place{QStringLiteral("f"), QUrl(QString::fromLatin1(bad))};
        EXPECT_EQ(failure([&] { runTask(a->upload(place, "x")); }).first, "internal");
        server.queueFaults(Json{{"api", Json::array({Json{{"status", 200}, {"body", std::string(R"({"url":")") + bad + R"("})"}}})}});
        EXPECT_EQ(failure([&] { runTask(a->downloadFile("f")); }).first, "internal");
    }
}

TEST_F(OrvaneRestTest, QueryValuesArePercentEncodedAndPathIdsChecked)
{
    auto a = client(alice);
    // The whole text arrives as the one value of task_id.
    EXPECT_EQ(failure([&] { runTask(a->getTaskComments("a&task_id=b c#d")); }),
              std::make_pair(QString("not_found"), QString("Ничего не найдено: Задача a&task_id=b c#d")));
    const int before = int(server.requests().size());
    for (const char *id : {"../whoami", "a/b", "x?y", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(failure([&] { runTask(a->downloadFile(QString::fromLatin1(id))); }).first, "bad_request");
    }
    EXPECT_EQ(int(server.requests().size()), before) << "nothing was sent";
    EXPECT_EQ(Orvane::encodeQuery({{"key", "A+B&c=d"}, {"archive", "null"}}), "key=A%2BB%26c%3Dd&archive=null");
}

TEST_F(OrvaneRestTest, ARedirectIsNotFollowedWithTheToken)
{
    TrackerServerProcess other;
    auto a = client(alice);
    server.queueFaults(Json{{"api", Json::array({Json{{"status", 302}, {"body", ""},
                                                      {"location", (other.baseUrl() + "/api/whoami").toStdString()}}})}});
    EXPECT_EQ(failure([&] { runTask(a->whoami()); }).first, "internal");
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(OrvaneRestTest, AContextTokenCountAboveTheSignedRangeIsTakenAsAbsent)
{
    auto a = client(alice);
    const auto reply = [&](const char *count) {
        const std::string body = std::string(R"({"agents":[],"initial_project_context_tokens":)") + count + "}";
        server.queueFaults(Json{{"api", Json::array({Json{{"status", 200}, {"body", body}}})}});
        return runTask(a->getMyAgents()).initialProjectContextTokens;
    };
    EXPECT_EQ(reply("9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reply("9223372036854775808"), std::nullopt) << "2^63 would wrap to a negative count";
    EXPECT_EQ(reply("18446744073709551615"), std::nullopt);
    EXPECT_EQ(reply("-1"), -1);
}

struct BaseUrlCase {
    const char *name;
    const char *url;
    bool usable;
};

// A request still waiting for its reply when its client goes ends, with
// NetworkError, instead of waiting for ever: for the REST client and the
// sync transport, each over its own manager (which frees the reply) and over
// a manager that stays (whose reply later ends unheard).
TEST(ClientEnd, ARequestInFlightEndsWithItsClient)
{
    // Starts one request through a client made over `manager` (null: its
    // own); hands back the client, as an object to free, and the request.
    using Started = std::pair<std::shared_ptr<void>, QCoro::Task<void>>;
    using Asking = std::function<Started(QString base, QNetworkAccessManager *manager, std::optional<QString> &ended)>;
    // Waits for `request`, noting how it ended.
    static const auto noting = [](QCoro::Task<void> request, std::optional<QString> &ended) -> QCoro::Task<void> {
        try {
            co_await std::move(request);
            ended = QStringLiteral("answered");
        } catch (const NetworkError &error) {
            ended = error.code() == QNetworkReply::OperationCanceledError ? QStringLiteral("cancelled")
                                                                           : error.message();
        } catch (const Error &error) {
            ended = error.message();
        }
    };
    struct Case {
        const char *name;
        Asking ask;
    };
    const Case cases[] = {
        {"rest_client",
         [](QString base, QNetworkAccessManager *manager, std::optional<QString> &ended) {
             auto client = std::make_shared<Orvane>(base, nullptr, Orvane::ConnectionIdGetter{}, manager);
             auto request = [](Orvane &client) -> QCoro::Task<void> { co_await client.getConfig(); };
             return Started(client, noting(request(*client), ended));
         }},
        {"sync_transport",
         [](QString base, QNetworkAccessManager *manager, std::optional<QString> &ended) {
             auto transport = std::make_shared<HttpSyncTransport>(manager, base, nullptr);
             auto request = [](HttpSyncTransport &transport) -> QCoro::Task<void> { co_await transport.pull(0); };
             return Started(transport, noting(request(*transport), ended));
         }},
    };
    for (const Case &c : cases) {
        for (const bool sharedManager : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sharedManager ? ", shared manager" : ", own manager"));
            QTcpServer silent; // takes the request, never answers
            ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
            QNetworkAccessManager manager;
            std::optional<QString> ended;
            Started started = c.ask(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()),
                                    sharedManager ? &manager : nullptr, ended);
            ASSERT_TRUE(orvane::test::waitUntil([&] { return silent.hasPendingConnections(); }));
            started.first.reset();
            EXPECT_TRUE(orvane::test::waitUntil([&] { return ended.has_value(); }, 3000));
            EXPECT_EQ(ended, std::optional<QString>(QStringLiteral("cancelled")));
        }
    }
}

// A loopback server that answers every request with a complete JSON reply,
// one byte of its body at a time every 100 ms (about 6 s in all).
class TricklingServer {
public:
    explicit TricklingServer(QByteArray body) : m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(m_body.size()) + "\r\n\r\n");
                auto *trickle = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                QObject::connect(trickle, &QTimer::timeout, socket, [this, socket, trickle, sent] {
                    if (*sent >= m_body.size()) {
                        trickle->stop();
                        return;
                    }
                    socket->write(m_body.mid((*sent)++, 1));
                });
                trickle->start(100);
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QByteArray m_body;
    QTcpServer m_server;
};

// The limit of a request is for its whole reply: a reply whose bytes keep
// coming, slowly, still ends at the limit (the sync transport's and the REST
// client's), instead of holding the request for as long as the server likes.
TEST(ReplyLimits, AReplyTrickledSlowerThanTheLimitTimesOut)
{
    struct Case {
        const char *name;
        QByteArray body;
        // Runs one request against the base URL with a 1 s limit; the kind
        // of its failure, or "answered".
        std::function<QString(const QString &)> ask;
    };
    const QByteArray padding(40, ' ');
    const Case cases[] = {
        {"sync_transport", "{\"ops\":[],\"watermark\":0,\"has_more\":false}" + padding,
         [](const QString &base) {
             HttpSyncTransport transport(nullptr, base, nullptr, {}, std::chrono::milliseconds(1000));
             try {
                 runTask(transport.pull(0));
                 return QStringLiteral("answered");
             } catch (const SyncTransportException &error) {
                 return QStringLiteral("time-out: ") + error.message();
             }
         }},
        {"rest_client", "{\"config\":{}}" + padding + padding,
         [](const QString &base) {
             Orvane client(base, nullptr);
             client.setRequestTimeout(std::chrono::milliseconds(1000));
             try {
                 runTask(client.getConfig());
                 return QStringLiteral("answered");
             } catch (const RequestTimeoutError &error) {
                 return QStringLiteral("time-out: ") + error.message();
             }
         }},
    };
    Orvane::setConsoleSink([](const QString &) {});
    const auto quiet = qScopeGuard([] { Orvane::setConsoleSink({}); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TricklingServer server(c.body);
        const QString outcome = c.ask(server.baseUrl());
        EXPECT_TRUE(outcome.startsWith("time-out: ")) << outcome.toStdString();
        EXPECT_TRUE(outcome.contains(QStringLiteral("за 1с"))) << outcome.toStdString();
    }
}

TEST(OrvaneBaseUrl, OnlyHttpsOrLoopbackHttp)
{
    const std::vector<BaseUrlCase> cases = {
        {"https", "https://orvane.app", true},
        {"https_port", "https://tracker.example.com:8443", true},
        {"loopback_ip", "http://127.0.0.1:8080", true},
        {"loopback_other", "http://127.4.5.6:8080", true},
        {"localhost", "http://localhost:8080", true},
        {"ipv6_loopback", "http://[::1]:8080", true},
        {"plain_http", "http://orvane.app", false},
        {"private_lan", "http://192.168.1.10:8080", false},
        {"file", "file:///tmp/x", false},
        {"ftp", "ftp://orvane.app", false},
        {"garbage", "not a url", false},
        {"user_info", "https://user:secret@orvane.app", false},
    };
    for (const BaseUrlCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = baseUrlProblem(QString::fromLatin1(c.url));
        EXPECT_EQ(!problem.has_value(), c.usable);
        if (problem) {
            EXPECT_FALSE(problem->contains("secret"));
        }
    }
}

TEST(OrvaneBaseUrl, ARefusedBaseUrlFailsBeforeAnyRequest)
{
    Orvane client(QStringLiteral("http://example.com"), std::make_shared<FixedTokenProvider>(QStringLiteral("t")));
    try {
        runTask(client.whoami());
        FAIL() << "no failure";
    } catch (const BaseUrlError &error) {
        EXPECT_TRUE(error.message().contains("https"));
    }
}

} // namespace
