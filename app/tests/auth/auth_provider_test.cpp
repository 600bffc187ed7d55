// The sign-in module against the stand-in server (real HTTP on loopback) with
// a session double that records what was started and stopped, and against a
// small scripted server for the answers the stand-in never gives.

#include "_shared/orvane.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/auth/auth_provider.h"
#include "app/local/preferences.h"
#include "support/testing/run_task.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::app;
using orvane::test::runTask;
using orvane::test::TrackerServerProcess;

namespace {

// Drives `AuthProvider` through sign-in by one-time code, sign-out and account deletion, and
// compares the returned value, the stored token and the order of session calls. `RecordingSession`
// writes the calls of all services into one list, so the order between services can be checked as
// well. `AuthFixture` holds the in-memory stores and the session, and a derived fixture must call
// `make` with a server address before `auth` can be used. Tests of single network failures build
// the same objects locally.
class RecordingSession final : public SessionServices {
public:
    QCoro::Task<void> bootstrapFor(QString email) override
    {
        calls << "bootstrapFor:" + email;
        co_return;
    }
    QCoro::Task<bool> bootstrapNewDevice(QString email) override
    {
        calls << "bootstrapNewDevice:" + email;
        // A failed first sync leaves local mode off and also reports false to the provider, so
        // both signs agree.
        localOn = firstSyncWorks;
        co_return firstSyncWorks;
    }
    void startSync() override { calls << "sync.start"; }
    void startAgents() override { calls << "agents.start"; }
    void startDeviceHub() override { calls << "deviceHub.start"; }
    void startBadge() override { calls << "badge.start"; }
    QCoro::Task<void> stopAgents(QString reason) override
    {
        calls << "agents.stop:" + reason;
        co_return;
    }
    void stopSync() override { calls << "sync.stop"; }
    void stopBadge() override { calls << "badge.stop"; }
    void disconnectLiveSocket() override { calls << "socket.disconnect"; }
    QCoro::Task<void> deactivateLocalMode() override
    {
        calls << "localMode.deactivate";
        // Mirrors the real effect of the call, so `isLoggedIn` gives false after a sign-out even
        // apart from the token.
        localOn = false;
        co_return;
    }
    bool localModeOn() const override { return localOn; }
    QString deviceId() override { return QStringLiteral("dev-test"); }
    void log(const QString &line) override { calls << "log:" + line; }

    // One entry per call, in order, with the address, reason or text after a colon. Log lines are
    // entries too, so exact comparisons must include them.
    QStringList calls;
    // Set to false before `verifyOtp` to let the code be accepted but the first sync fail.
    bool firstSyncWorks = true;
    bool localOn = false;
};

struct AuthFixture : ::testing::Test {
    // The order of the members matters: `tokens` points to `secrets` and `prefs`, and `auth`
    // points to `tokens` and `session`. Since `auth` comes last here, it is destroyed first.
    MemorySecretStore secrets;
    MemoryPreferences prefs;
    SecureTokenStorage tokens{&secrets, &prefs, [](const QString &) {}};
    RecordingSession session;
    QStringList printed;
    std::unique_ptr<AuthProvider> auth;

    // Called once the server is up, because its port is known only then. The address is captured
    // by value, as the provider asks for it through a callback after this method has returned.
    void make(const QString &baseUrl)
    {
        AuthProvider::Options options;
        options.baseUrl = [baseUrl] { return baseUrl; };
        options.appVersion = [] { return QStringLiteral("0.1.0+7"); };
        // Collects what the provider prints, so tests can check that a response was reported or
        // that a secret was not.
        options.diagnostic = [this](const QString &line) { printed << line; };
        auth = std::make_unique<AuthProvider>(&tokens, &session, options);
    }
};

// The stand-in with its demo account.
struct AuthProviderTest : AuthFixture {
    std::unique_ptr<TrackerServerProcess> server;
    void SetUp() override
    {
        // A new process for each test, so used-up tries and issued tokens do not carry over.
        server = std::make_unique<TrackerServerProcess>(QStringList{"--demo"});
        make(server->baseUrl());
    }
    // Takes the whole path from address to accepted code and returns the track id. It uses
    // `EXPECT` because GoogleTest's `ASSERT` macros need a function that returns void.
    QString signIn()
    {
        const OtpRequest request = runTask(auth->requestOtp("  demo@orvane.test "));
        EXPECT_FALSE(request.error);
        EXPECT_TRUE(request.trackId);
        EXPECT_EQ(runTask(auth->verifyOtp(request.trackId.value_or(""), "123456")), std::nullopt);
        return request.trackId.value_or("");
    }
};

TEST_F(AuthProviderTest, ARightCodeStoresTheTokenThenStartsTheSession)
{
    signIn();
    const std::optional<QString> token = runTask(auth->getAuthToken());
    ASSERT_TRUE(token);
    EXPECT_EQ(secrets.items[QString::fromLatin1(SecureTokenStorage::kTokenKey)], *token);
    // Both bootstrap steps come before anything is started, and the log line comes last. Swapping
    // two starts in the provider fails this comparison.
    EXPECT_EQ(session.calls, (QStringList{"bootstrapFor:demo@orvane.test", "bootstrapNewDevice:demo@orvane.test",
                                          "sync.start", "agents.start", "deviceHub.start", "badge.start",
                                          "log:вход: demo@orvane.test"}));
    EXPECT_TRUE(printed.contains("demo@orvane.test signed in"));
    EXPECT_TRUE(printed.contains("Received response with status 200"));
    for (const QString &line : printed)
        EXPECT_FALSE(line.contains(*token)) << "the token is never printed";
    EXPECT_TRUE(runTask(auth->isLoggedIn()));
}

TEST_F(AuthProviderTest, TheServerSideFailuresBecomeTheirKinds)
{
    EXPECT_EQ(runTask(auth->requestOtp("not an address")).error, OtpLoginError::invalidEmail);
    const OtpRequest request = runTask(auth->requestOtp("demo@orvane.test"));
    ASSERT_TRUE(request.trackId);
    // The track is genuine and only the code is wrong. In the next call the code is the accepted
    // one but the track is unknown, which is reported as expired.
    EXPECT_EQ(runTask(auth->verifyOtp(*request.trackId, "000000")), OtpLoginError::wrongCode);
    EXPECT_EQ(runTask(auth->verifyOtp("no-such-track", "123456")), OtpLoginError::expiredCode);
    EXPECT_EQ(runTask(auth->getAuthToken()), std::nullopt);
    // None of the failures above may reach the session, not even with a log line.
    EXPECT_TRUE(session.calls.isEmpty());
    // The stand-in allows a few tries per code.
    std::optional<OtpLoginError> last;
    // The bound of ten makes a server without a limit fail the check below instead of looping
    // forever. One wrong try was already spent on this track above.
    for (int i = 0; i < 10 && last != OtpLoginError::tooManyAttempts; ++i)
        last = runTask(auth->verifyOtp(*request.trackId, "000000"));
    EXPECT_EQ(last, OtpLoginError::tooManyAttempts);
}

TEST_F(AuthProviderTest, SignOutStopsEverythingFirstAndTellsTheServer)
{
    signIn();
    // Kept aside, because after the sign-out the provider can no longer give it, and the server is
    // asked about it below.
    const QString token = *runTask(auth->getAuthToken());
    // Drops the calls made by the sign-in, so the list below holds those of the sign-out alone.
    session.calls.clear();
    runTask(auth->signOut());
    // The agents are stopped first and local mode is switched off last, after sync, badge and
    // socket.
    EXPECT_EQ(session.calls, (QStringList{"log:выход из аккаунта", "agents.stop:выход из аккаунта", "sync.stop",
                                          "badge.stop", "socket.disconnect", "localMode.deactivate"}));
    EXPECT_EQ(runTask(auth->getAuthToken()), std::nullopt);
    EXPECT_TRUE(secrets.items.empty());
    EXPECT_FALSE(runTask(auth->isLoggedIn()));
    // The server no longer knows the token.
    auto client = std::make_unique<orvane::Orvane>(server->baseUrl(), std::make_shared<FixedTokenProvider>(token));
    // The sink is static and so shared by the whole process. It is silenced for the expected
    // failure and reset right after it.
    orvane::Orvane::setConsoleSink([](const QString &) {});
    // A client holding the old token is refused, which shows that the token was revoked on the
    // server and not just forgotten locally.
    EXPECT_THROW(runTask(client->whoami()), ApiException);
    orvane::Orvane::setConsoleSink({});
}

TEST_F(AuthProviderTest, SignOutWithoutATokenPostsNothingButStillTearsDown)
{
    runTask(auth->signOut());
    EXPECT_TRUE(session.calls.contains("localMode.deactivate"));
    // A "Received response" line is printed for an answered request, as the sign-in test shows, so
    // its absence means that no answer came in.
    EXPECT_FALSE(printed.join("\n").contains("Received response"));
}

TEST_F(AuthProviderTest, AFailedFirstSyncUndoesTheSignIn)
{
    session.firstSyncWorks = false;
    const OtpRequest request = runTask(auth->requestOtp("demo@orvane.test"));
    // The server accepted the code, yet the caller sees a network failure, since without the first
    // sync the sign-in is not complete.
    EXPECT_EQ(runTask(auth->verifyOtp(*request.trackId, "123456")), OtpLoginError::network);
    EXPECT_EQ(runTask(auth->getAuthToken()), std::nullopt);
    EXPECT_FALSE(session.calls.contains("sync.start"));
    // The teardown has to run although sync was never started.
    EXPECT_TRUE(session.calls.contains("localMode.deactivate"));
}

TEST_F(AuthProviderTest, DeleteAccountTearsDownWithoutServerOrBadge)
{
    signIn();
    session.calls.clear();
    printed.clear();
    runTask(auth->deleteAccount());
    // Unlike a sign-out, this leaves out the log line and "badge.stop". The reason given to the
    // agents differs as well.
    EXPECT_EQ(session.calls, (QStringList{"agents.stop:удаление аккаунта", "sync.stop", "socket.disconnect",
                                          "localMode.deactivate"}));
    // `printed` was cleared after the sign-in, so a single reported response would show up here.
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_EQ(runTask(auth->getAuthToken()), std::nullopt);
}

TEST_F(AuthProviderTest, ATokenButNoLocalModeIsNotSignedIn)
{
    // Stores a token past the provider, so `localOn` is still false. Being signed in takes both.
    runTask(tokens.save("t"));
    EXPECT_FALSE(runTask(auth->isLoggedIn()));
}

// Answers the stand-in never gives, from a scripted server.
struct ScriptedAnswer {
    const char *name;
    // Also selects the call under test: the request path leads to `requestOtp`, the other one to
    // `verifyOtp`.
    const char *path;
    int status;
    const char *body;
    // Expected: a kind, or a thrown failure containing `thrown`.
    std::optional<OtpLoginError> kind;
    // Null means that the call has to return. Otherwise it has to throw, and `kind` is not
    // compared.
    const char *thrown = nullptr;
    // Read only for the request path, since `verifyOtp` returns no track.
    bool hasTrack = false;
};

void PrintTo(const ScriptedAnswer &a, std::ostream *os) { *os << a.name; }

// `AuthFixture` is already a `::testing::Test`, so only the parameter interface is added.
// `TestWithParam` would bring in a second `Test` base.
struct ScriptedServerTest : AuthFixture, ::testing::WithParamInterface<ScriptedAnswer> {
    QHttpServer http;
    // Declared after `http` so that it is destroyed first. Binding can make the HTTP server its
    // parent, and a parent still holding it would try to delete a member.
    QTcpServer tcp;
    void SetUp() override
    {
        const ScriptedAnswer answer = GetParam();
        http.route(QString::fromLatin1(answer.path), QHttpServerRequest::Method::Post, [answer] {
            return QHttpServerResponse("application/json", QByteArray(answer.body),
                                       QHttpServerResponse::StatusCode(answer.status));
        });
        // Port 0 lets the system choose a free port, so tests can run side by side. Listening has
        // to come before `bind`, which expects a listening server.
        ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
        http.bind(&tcp);
        make(QStringLiteral("http://127.0.0.1:%1").arg(tcp.serverPort()));
    }
};

TEST_P(ScriptedServerTest, Answer)
{
    const ScriptedAnswer a = GetParam();
    const bool request = QByteArray(a.path) == "/api/request-otp";
    // One block serves both outcomes: a normal return must find `thrown` null, and an exception
    // must find it set and contained in its message.
    try {
        if (request) {
            const OtpRequest result = runTask(auth->requestOtp("me@example.test"));
            EXPECT_EQ(result.error, a.kind);
            EXPECT_EQ(result.trackId.has_value(), a.hasTrack);
        } else {
            EXPECT_EQ(runTask(auth->verifyOtp("track", "123456")), a.kind);
        }
        EXPECT_EQ(a.thrown, nullptr) << "expected a failure";
    } catch (const std::exception &failure) {
        // Stops before the null pointer would be turned into a string, and shows the unexpected
        // failure's text.
        ASSERT_NE(a.thrown, nullptr) << failure.what();
        EXPECT_TRUE(QString::fromUtf8(failure.what()).contains(QString::fromUtf8(a.thrown))) << failure.what();
    }
    // Holds for status 200 as well: an answer with the token "t" but no e-mail stores nothing.
    EXPECT_EQ(runTask(auth->getAuthToken()), std::nullopt) << "nothing stored";
    EXPECT_TRUE(session.calls.isEmpty());
}

// Status 403 is sorted by its text: "Неверный код" gives `wrongCode`, "Код истёк, запросите новый"
// gives `expiredCode`, and other texts are thrown with the server's words, or with "unknown error"
// if there are none. Status 500 and a body that is not JSON count as network failures. A request
// answered with 200 but no track is neither an error nor a track.
INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedServerTest,
    ::testing::Values(
        ScriptedAnswer{"RequestWithoutTrack", "/api/request-otp", 200, "{}", std::nullopt},
        ScriptedAnswer{"RequestWithTrack", "/api/request-otp", 200, R"({"track_id":"t1"})", std::nullopt, nullptr,
                       true},
        ScriptedAnswer{"RequestOther403IsPassedOn", "/api/request-otp", 403, R"({"error":"Бан"})", std::nullopt,
                       "Бан"},
        ScriptedAnswer{"RequestStatus500", "/api/request-otp", 500, R"({"error":"x"})", OtpLoginError::network},
        ScriptedAnswer{"RequestBodyNotJson", "/api/request-otp", 200, "<html>", OtpLoginError::network},
        ScriptedAnswer{"VerifyStatus500", "/api/verify-otp", 500, "{}", OtpLoginError::network},
        ScriptedAnswer{"VerifyWrongCode", "/api/verify-otp", 403, R"({"error":"Неверный код"})",
                       OtpLoginError::wrongCode},
        ScriptedAnswer{"VerifyExpired", "/api/verify-otp", 403, R"({"error":"Код истёк, запросите новый"})",
                       OtpLoginError::expiredCode},
        ScriptedAnswer{"VerifyOther403", "/api/verify-otp", 403, R"({"error":"Что-то"})", std::nullopt,
                       "Неизвестная ошибка входа: Что-то"},
        ScriptedAnswer{"Verify403WithoutText", "/api/verify-otp", 403, "{}", std::nullopt,
                       "Неизвестная ошибка входа: unknown error"},
        ScriptedAnswer{"Verify200WithoutToken", "/api/verify-otp", 200, R"({"user":{"email":"me@example.test"}})",
                       std::nullopt, "Сервер не выдал токен входа"},
        ScriptedAnswer{"Verify200WithEmptyToken", "/api/verify-otp", 200,
                       R"({"token":"","user":{"email":"me@example.test"}})", std::nullopt,
                       "Сервер не выдал токен входа"},
        ScriptedAnswer{"Verify200WithoutEmail", "/api/verify-otp", 200, R"({"token":"t"})", std::nullopt,
                       "Сервер не назвал e-mail аккаунта"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AuthProviderNetworkTest, AHugeAnswerIsCutOff)
{
    QHttpServer http;
    QTcpServer tcp;
    http.route("/api/request-otp", QHttpServerRequest::Method::Post, [] {
        // The body is well-formed JSON with a track of 3 * 1024 * 1024 = 3145728 characters, so
        // its size and not its syntax has to cause the failure.
        return QHttpServerResponse("application/json", "{\"track_id\":\"" + QByteArray(3 * 1024 * 1024, 'x') + "\"}");
    });
    ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
    http.bind(&tcp);
    MemorySecretStore secrets;
    // The storage also works without preferences, hence the null pointer.
    SecureTokenStorage tokens(&secrets, nullptr, [](const QString &) {});
    RecordingSession session;
    AuthProvider::Options options;
    const quint16 port = tcp.serverPort();
    options.baseUrl = [port] { return QStringLiteral("http://127.0.0.1:%1").arg(port); };
    options.diagnostic = [](const QString &) {};
    AuthProvider auth(&tokens, &session, options);
    EXPECT_EQ(runTask(auth.requestOtp("me@example.test")).error, OtpLoginError::network);
}

TEST(AuthProviderNetworkTest, NoServerIsANetworkFailure)
{
    // Listening and closing again yields a port that was free a moment ago, so a connection to it
    // finds no server.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    MemorySecretStore secrets;
    SecureTokenStorage tokens(&secrets, nullptr, [](const QString &) {});
    RecordingSession session;
    AuthProvider::Options options;
    options.baseUrl = [port] { return QStringLiteral("http://127.0.0.1:%1").arg(port); };
    options.diagnostic = [](const QString &) {};
    AuthProvider auth(&tokens, &session, options);
    EXPECT_EQ(runTask(auth.requestOtp("me@example.test")).error, OtpLoginError::network);
    EXPECT_EQ(runTask(auth.verifyOtp("t", "123456")), OtpLoginError::network);
}

} // namespace

// ORVANE_API_URL set to the empty text: the sign-in is refused with the
// base-URL check's reason (which names the variable), not "no connection",
// and nothing goes to the hosted address.
TEST(AuthProviderNetworkTest, AnEmptyOrvaneApiUrlIsRefusedWithItsReason)
{
    const QByteArray saved = qgetenv("ORVANE_API_URL");
    // `qgetenv` returns an empty array both for an unset variable and for an empty one, so this
    // flag is needed to restore the right state.
    const bool wasSet = qEnvironmentVariableIsSet("ORVANE_API_URL");
    qputenv("ORVANE_API_URL", "");
    MemorySecretStore secrets;
    SecureTokenStorage tokens(&secrets, nullptr, [](const QString &) {});
    RecordingSession session;
    AuthProvider::Options options; // the address as the program reads it
    options.diagnostic = [](const QString &) {};
    AuthProvider auth(&tokens, &session, options);
    // Both entry points are tried, as each of them needs the address. The trace names the one that
    // failed.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call == 0 ? "requestOtp" : "verifyOtp");
        try {
            if (call == 0)
                runTask(auth.requestOtp("me@example.test"));
            else
                runTask(auth.verifyOtp("t", "123456"));
            // Reached only if the call returned normally, even if it returned an error kind.
            ADD_FAILURE() << "the empty address was not refused";
        } catch (const BaseUrlError &refused) {
            EXPECT_TRUE(QString::fromUtf8(refused.what()).contains("ORVANE_API_URL")) << refused.what();
        }
    }
    // The environment belongs to the whole process. A variable that was unset must be removed
    // again, because leaving it empty would make later tests meet the same refusal.
    if (wasSet)
        qputenv("ORVANE_API_URL", saved);
    else
        qunsetenv("ORVANE_API_URL");
}
