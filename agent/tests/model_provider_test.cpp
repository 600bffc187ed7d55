// Model providers: the file, the compatibility rule and the model list.

#include "agent/agent_log.h"
#include "agent/model_provider.h"
#include "agent/private_file.h"
#include "agent_test_support.h"
#include "tools/tracker_server/src/http_server.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::readFile;
using orvane::test::runTask;
using orvane::test::TemporaryHome;
using orvane::test::writeFile;

namespace {

// An HTTP server in the test process that answers every request with one
// fixed reply (or none) and keeps the requests.
class FixedServer {
public:
    // The handler captures status, body and answer by value, so it keeps its own copies after the
    // constructor's parameters are gone. It also captures this, which ties it to the address of
    // the object under construction.
    FixedServer(int status, QByteArray body, bool answer = true)
        : m_server([this, status, body, answer](const tracker::HttpRequest &request, tracker::HttpResponder responder) {
              // The request is recorded before any answer goes out, so once a fetch has returned,
              // a test can read requests[n] for it without waiting.
              requests.push_back(request);
              // With answer set to false the responder is stored instead of used. The client then
              // sees an open connection and no reply, which is what drives its own timeout.
              if (answer)
                  responder.respond(status, body);
              else
                  m_waiting.push_back(responder);
          })
    {
        // Port 0 asks the system for a free port, so tests do not collide over a fixed one; url()
        // reads the chosen number back. EXPECT is used because the ASSERT macros return from the
        // function and cannot stand in a constructor.
        EXPECT_TRUE(m_server.listen(0));
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }
    std::vector<tracker::HttpRequest> requests;

private:
    // Both this list and requests are declared before m_server. Members are destroyed in reverse
    // order, so the server and its handler go first and the handler cannot write to a list that no
    // longer exists.
    std::vector<tracker::HttpResponder> m_waiting;
    tracker::HttpServer m_server;
};

// Builds an entry with the fixed identifier "p1". Two providers made here therefore share an
// identifier unless the test changes one, and the duplicate test below relies on that.
ModelProvider provider(const QString &kind, const QString &baseURL, const QString &key = {})
{
    ModelProvider p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("P");
    p.kind = kind;
    p.baseURL = baseURL;
    p.apiKey = key;
    return p;
}

// Turns the outcome of a fetch into text that can be compared. Only AgentError is caught; another
// kind of exception passes through and fails the test by itself.
QString fetchFailure(const ModelProvider &p, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    try {
        runTask(fetchProviderModels(p, timeout));
    } catch (const AgentError &error) {
        return error.message();
    }
    // Reached when the fetch succeeded. The marker matches no expected message, so an unexpected
    // success shows up as a failed comparison.
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(ModelProviderTest, ReadsAndWritesEntries)
{
    // Five array elements go in and three come out: the entry with a blank identifier and the bare
    // 7 are dropped, while the second "a" stays because duplicates are not merged. Surrounding
    // spaces are trimmed from the fields, and in models the 3 and the empty string are skipped,
    // leaving only "m1".
    const auto providers = providersFromJson(R"({"providers":[
        {"id":" a ","name":" A ","baseURL":" https://a.example/ ","apiKey":" k ","models":[3," m1 ",""]},
        {"id":"  "}, 7, {"id":"b","kind":"anthropic","models":[]}, {"id":"a","name":"second"}]})");
    ASSERT_EQ(providers.size(), 3u);
    EXPECT_EQ(providers[0].id, QStringLiteral("a"));
    // The first entry names no kind, so this is the default that reading fills in.
    EXPECT_EQ(providers[0].kind, QStringLiteral("openai-compatible"));
    // The stored address keeps its trailing slash; only normalizedBaseURL() removes it, so writing
    // the entry back does not alter what was typed.
    EXPECT_EQ(providers[0].baseURL, QStringLiteral("https://a.example/"));
    EXPECT_EQ(providers[0].normalizedBaseURL(), QStringLiteral("https://a.example"));
    EXPECT_EQ(providers[0].models, QStringList{QStringLiteral("m1")});
    // The comparison is on exact bytes, so it fixes the order of the fields as well as their
    // trimmed values.
    EXPECT_EQ(dumpCompact(providers[0].toJson()),
              QByteArray(R"({"id":"a","name":"A","kind":"openai-compatible","baseURL":"https://a.example/","apiKey":"k","models":["m1"]})"));
    // An empty models list is left out of the output altogether, while the other empty fields are
    // written as empty strings.
    EXPECT_EQ(dumpCompact(providers[1].toJson()), QByteArray(R"({"id":"b","name":"","kind":"anthropic","baseURL":"","apiKey":""})"));
    EXPECT_EQ(providers[2].name, QStringLiteral("second"));

    // Text that is not JSON, a top-level array and a null list all read as no providers, with no
    // exception.
    EXPECT_TRUE(providersFromJson("not json").empty());
    EXPECT_TRUE(providersFromJson("[]").empty());
    EXPECT_TRUE(providersFromJson(R"({"providers":null})").empty());
    // A key of the wrong type throws, unlike a wrong element in models, which is skipped. Callers
    // must be ready for JsonError from a file that is otherwise well formed.
    EXPECT_THROW(providersFromJson(R"({"providers":[{"id":"a","apiKey":5}]})"), JsonError);
    ModelProvider twoSlashes = provider(QStringLiteral("anthropic"), QStringLiteral("https://x//"));
    EXPECT_EQ(twoSlashes.normalizedBaseURL(), QStringLiteral("https://x/"));
}

TEST(ModelProviderTest, SaveIsPrivateAndLoadFindsTheFirst)
{
    TemporaryHome home;
    // Nothing has been saved at this point, and that counts as an empty list rather than an error.
    EXPECT_TRUE(runTask(loadProviders()).empty());
    ModelProvider a = provider(QStringLiteral("anthropic"), QStringLiteral("https://a.example"), QStringLiteral("sk"));
    // The copy keeps the identifier "p1" and changes only the name, so the saved file holds two
    // entries that differ in nothing else.
    ModelProvider b = a;
    b.name = QStringLiteral("second");
    runTask(saveProviders({a, b}));
    // The file holds API keys, so only its owner may read or write it.
    EXPECT_EQ(filePermissionBits(providersFilePath()), 0600);
    // Fixes the layout on disk: two-space indentation, with id as the first field of an entry.
    EXPECT_TRUE(readFile(providersFilePath()).startsWith("{\n  \"providers\": [\n    {\n      \"id\": \"p1\""));
    // Both entries match "p1". Getting "P" and not "second" shows that the earlier entry in the
    // file wins.
    EXPECT_EQ(runTask(loadProvider(QStringLiteral("p1"))).name, QStringLiteral("P"));
    try {
        runTask(loadProvider(QStringLiteral("zz")));
        // Runs only if the load did not throw. FAIL() records the failure and returns from the
        // test, so it is not mistaken for the AgentError expected below.
        FAIL();
    } catch (const AgentError &error) {
        // The whole message is compared, including the path of the file, because it is what tells
        // the user where the provider was looked for and how to choose or create one.
        EXPECT_EQ(error.message(), QStringLiteral("Провайдер «zz» не найден в ") + providersFilePath() +
                                       QStringLiteral(" — выберите провайдера в настройках бота или создайте его заново "
                                                      "(Настройки → Боты → Провайдеры)."));
    }
    // Erases by position, so just the first of the two "p1" entries goes. One entry must be left
    // afterwards; removal by identifier would leave none.
    updateProvidersIn(providersFilePath(), [](std::vector<ModelProvider> &list) { list.erase(list.begin()); });
    EXPECT_EQ(loadProvidersSync().size(), 1u);
}

TEST(ModelProviderTest, AFileThatIsNotJsonIsKeptAside)
{
    TemporaryHome home;
    // No save has run yet, so the directory is made by hand before the broken file is put in it.
    QDir().mkpath(QFileInfo(providersFilePath()).path());
    writeFile(providersFilePath(), "{\"providers\": [ broken");
    // Loading reports an empty list for broken text. A save that follows would start from that
    // empty list, which is why the old bytes have to be kept somewhere.
    EXPECT_TRUE(loadProvidersSync().empty());
    runTask(saveProviders({provider(QStringLiteral("anthropic"), QStringLiteral("https://a"))}));
    // The name set aside ends in a part that varies, so it is found by pattern. Exactly one match
    // is required before aside[0] is read.
    const QStringList aside = QDir(QFileInfo(providersFilePath()).path()).entryList({QStringLiteral("providers.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    // The old content survives byte for byte, so a user can still repair it by hand and recover
    // the entries.
    EXPECT_EQ(readFile(QFileInfo(providersFilePath()).path() + QLatin1Char('/') + aside[0]), QByteArray("{\"providers\": [ broken"));
    EXPECT_EQ(loadProvidersSync().size(), 1u);
}

TEST(ModelProviderTest, IdentifiersAreChecked)
{
    // Dots, dashes and underscores are accepted inside an identifier; the list below shows that a
    // dash or a dot may not come first.
    for (const char *good : {"p1", "my-provider", "open.router_2"})
        EXPECT_TRUE(isValidProviderId(QString::fromUtf8(good))) << good;
    // Spaces, slashes, quotes and line breaks are refused, and so is "я": being a letter is not
    // enough. The entry with a bracket, a newline and quotes stands for text that would change the
    // structure of a configuration it was pasted into.
    for (const char *bad : {"", "-x", ".hidden", "a b", "a/b", "a\"b", "x]\nmodel=\"y\"", "я"})
        EXPECT_FALSE(isValidProviderId(QString::fromUtf8(bad))) << bad;
    TemporaryHome home;
    ModelProvider p = provider(QStringLiteral("anthropic"), QStringLiteral("https://a"));
    p.id = QStringLiteral("a b");
    // The check runs on saving as well, so a provider built in code cannot put such an identifier
    // into the file.
    EXPECT_THROW(runTask(saveProviders({p})), AgentError);
    EXPECT_THROW(runTask(loadProvider(QStringLiteral("../x"))), AgentError);
}

// One hand-edited identifier outside the allowed letters costs only its own
// entry: the others load, the list saves, and the entry stays in the file.
TEST(ModelProviderTest, AnEntryWithABadIdentifierIsRefusedAlone)
{
    TemporaryHome home;
    QDir().mkpath(QFileInfo(providersFilePath()).path());
    writeFile(providersFilePath(), R"({"providers":[
        {"id":"a","name":"A","kind":"anthropic","baseURL":"https://a.example"},
        {"id":"my provider","name":"Hand","baseURL":"https://h.example","apiKey":"sk-hand"},
        {"id":"c","name":"C","baseURL":"https://c.example"}]})");
    // The sink below writes into this local list by reference, so the list has to outlive the
    // sink's use.
    QStringList logged;
    setAgentLogSink([&](const QString &line) { logged << line; });
    const std::vector<ModelProvider> loaded = loadProvidersSync();
    // The empty sink takes the capturing one out before the test goes on. Left in place, it would
    // hold a reference to logged after the test returned.
    setAgentLogSink({});
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, QStringLiteral("a"));
    EXPECT_EQ(loaded[1].id, QStringLiteral("c"));
    // One refused entry gives one log line; the two good entries give none.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], QStringLiteral("providers: ") + refusedProviderMessage(QStringLiteral("my provider")));
    EXPECT_TRUE(logged[0].contains(QStringLiteral("«my provider» пропущен")));

    // Deleting "a" saves; the refused entry is written back as it was.
    updateProvidersIn(providersFilePath(), [](std::vector<ModelProvider> &list) { list.erase(list.begin()); });
    // This reader returns both halves of the file, the accepted providers and the refused entries
    // as raw JSON. loadProvidersSync() returns just the accepted ones, so it could not show that
    // the refused entry is still there.
    const ProvidersFile after = readProvidersJson(readFile(providersFilePath()));
    ASSERT_EQ(after.providers.size(), 1u);
    EXPECT_EQ(after.providers[0].id, QStringLiteral("c"));
    ASSERT_EQ(after.refused.size(), 1u);
    // The key is checked because losing it would hurt most: the user could correct the identifier,
    // but could not restore a key that the save had dropped.
    EXPECT_EQ(after.refused[0]["apiKey"], "sk-hand");
    // The file was first written by the test itself, so this shows that the update leaves it
    // private whatever mode it had before.
    EXPECT_EQ(filePermissionBits(providersFilePath()), 0600);

    // The restriction holds for what is saved and for what a bot asks for.
    ModelProvider typed = provider(QStringLiteral("anthropic"), QStringLiteral("https://t.example"));
    typed.id = QStringLiteral("t t");
    EXPECT_THROW(runTask(saveProviders({typed})), AgentError);
    EXPECT_THROW(runTask(loadProvider(QStringLiteral("my provider"))), AgentError);
    EXPECT_EQ(runTask(loadProvider(QStringLiteral("c"))).name, QStringLiteral("C"));
}

TEST(ModelProviderTest, CompatibilityRule)
{
    struct Case {
        const char *kind;
        const char *runner;
        // No value means that the runner can use this kind of provider; otherwise it holds the
        // message that explains the refusal.
        std::optional<QString> expected;
    };
    // The claude runner takes only "anthropic" here, and codex refuses exactly that kind. "gemini"
    // gets the message about an unknown kind rather than the one about the claude protocol, so an
    // unknown kind is told apart from a known one that does not fit.
    const Case cases[] = {
        {"openai-compatible", "claude", QStringLiteral("claude работает по протоколу Anthropic — возьмите провайдера типа «anthropic» или уберите провайдера у бота")},
        {"openai-compatible", "codex", std::nullopt},
        {"openai-compatible", "opencode", std::nullopt},
        {"anthropic", "claude", std::nullopt},
        {"anthropic", "codex", QStringLiteral("раннер codex понимает только openai-совместимые провайдеры")},
        {"gemini", "claude", QStringLiteral("неизвестный тип провайдера")},
    };
    for (const Case &c : cases) {
        // Names the pair, such as "anthropic/codex", in a failure, since every row runs through
        // the same line.
        SCOPED_TRACE(std::string(c.kind) + "/" + c.runner);
        EXPECT_EQ(providerRunnerConflict(QString::fromUtf8(c.kind), QString::fromUtf8(c.runner)), c.expected);
    }
}

namespace {

// How node (the agent tools' URL reader) sees each address's host, in order;
// "!invalid" where it refuses one.  Empty when node is not installed.
QStringList nodeHosts(const QStringList &urls)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return {};
    // The addresses are passed as separate arguments with no shell in between, so backslashes,
    // tabs and percent signs reach node unchanged. With -e, process.argv holds the program first
    // and then these arguments, hence slice(1).
    QProcess process;
    process.start(node, QStringList{QStringLiteral("-e"),
                                    QStringLiteral("for (const u of process.argv.slice(1)) { let h; try { h = new "
                                                   "URL(u).host } catch { h = '!invalid' } console.log(JSON.stringify(h)) }")} +
                            urls);
    // A node that does not start, hangs for 30 seconds or exits with an error gives the same empty
    // list as a missing node, and the caller then skips the comparison.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    QStringList hosts;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            hosts << toQString(parseJson(line).get<std::string>());
    return hosts;
}

// The host as QUrl sees it, written as node writes it.
QString qurlHost(const QString &text)
{
    const QUrl url(text);
    if (!url.isValid())
        return QStringLiteral("!invalid");
    // QUrl returns an IPv6 host without brackets while node keeps them, so "::1" has to become
    // "[::1]" before the two can be compared.
    QString host = url.host();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int defaultPort = url.scheme() == QStringLiteral("https") ? 443 : 80;
    if (url.port() >= 0 && url.port() != defaultPort)
        host += QLatin1Char(':') + QString::number(url.port());
    return host;
}

} // namespace

TEST(ModelProviderTest, KeysTravelOnlyOverHttpsOrToThisComputer)
{
    struct Case {
        const char *name;
        const char *url;
        const char *key;
        bool allowed;
    };
    const Case cases[] = {
        {"https", "https://api.example", "k", true},
        {"loopback_v4", "http://127.0.0.1:8080", "k", true},
        {"localhost", "http://localhost:1/v1", "k", true},
        {"loopback_v6", "http://[::1]:5", "k", true},
        {"backslash_in_path", "http://127.0.0.1:9/v1\\@evil.example", "k", true},
        {"at_in_query", "http://127.0.0.1:9/v1?to=@evil.example", "k", true},
        {"plain_http_elsewhere", "http://api.example", "k", false},
        {"ftp", "ftp://api.example", "k", false},
        {"no_key_no_rule", "http://api.example", "", true},
        {"file", "file:///etc/passwd", "k", false},
        // The host that the guard and the agent tools read differently.
        {"backslash_at", "http://evil.example\\@127.0.0.1/v1", "k", false},
        {"two_backslashes_at", "http://evil.example\\\\@127.0.0.1/v1", "k", false},
        {"escaped_backslash_at", "http://evil.example%5C@127.0.0.1/v1", "k", false},
        {"escaped_backslash_at_https", "https://evil.example%5C@good.example/v1", "k", false},
        {"backslash_at_https", "https://evil.example\\@good.example/v1", "k", false},
        {"user_information", "http://user:pw@127.0.0.1/v1", "k", false},
        {"escaped_dot", "http://127.0.0.1%2eevil.example/v1", "k", false},
        {"tab_in_host", "http://127.0.0.1\t.evil.example/v1", "k", false},
        {"one_slash", "http:/evil.example/v1", "k", false},
        {"short_loopback", "http://127.1/v1", "k", false},
        {"hex_loopback", "http://0x7f.0.0.1/v1", "k", false},
        {"octal_looking_loopback", "http://0127.0.0.1/v1", "k", false},
        {"loopback_prefix_name", "http://127.0.0.1.evil.example/v1", "k", false},
    };
    QStringList urls;
    for (const Case &c : cases)
        urls << QString::fromUtf8(c.url);
    // Node is started once for the whole table, and its answers keep the table's order, so the
    // loop can use one index for both.
    const QStringList node = nodeHosts(urls);
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const ModelProvider p = provider(QStringLiteral("anthropic"), QString::fromUtf8(c.url), QString::fromUtf8(c.key));
        // The function returns a problem or nothing, so the negation reads as "allowed".
        EXPECT_EQ(!providerKeyTransportProblem(p), c.allowed);
        // Whatever the guard lets a key go to, both readers see as one host.
        if (c.allowed && !node.isEmpty() && *c.key) {
            // value(i) gives an empty string when the list is too short, so missing output fails
            // the comparison instead of reading out of bounds. The row without a key is left out,
            // as the guard does not examine its host.
            EXPECT_EQ(node.value(i), qurlHost(QString::fromUtf8(c.url)));
        }
    }
    // Checks that the fetch itself applies the guard, and that the two kinds of refusal have
    // different messages: one for a transport that is not https, one for an address that programs
    // read differently.
    EXPECT_TRUE(fetchFailure(provider(QStringLiteral("anthropic"), QStringLiteral("http://api.example"), QStringLiteral("k")))
                    .startsWith(QStringLiteral("ключ провайдера передаётся только по https")));
    // Index 10 is the "backslash_at" row. Adding or removing a row above it means changing this
    // number and the two further down.
    EXPECT_TRUE(fetchFailure(provider(QStringLiteral("anthropic"), urls[10], QStringLiteral("k")))
                    .startsWith(QStringLiteral("адрес провайдера читается разными программами по-разному")));

    // The skip comes after the guard checks, so those still run and can still fail on a machine
    // without node.
    if (node.isEmpty())
        GTEST_SKIP() << "no node: the guard was checked, not the second reader";
    // The reproducer is a real disagreement between the two readers.
    EXPECT_EQ(node.value(10), QStringLiteral("evil.example"));
    EXPECT_EQ(qurlHost(urls[10]), QStringLiteral("127.0.0.1"));
}

TEST(ModelProviderTest, FetchesModelsWithTheKindsHeaders)
{
    // Each element tests one rule: " b " is trimmed, "x" is dropped for supported_in_api false, a
    // null id falls back to slug, and the blank id and the bare 5 are skipped. The models list is
    // not read because data is already an array. The result is sorted, giving a, b, s.
    FixedServer server(200, R"({"data":[{"id":" b "},{"id":"a","supported_in_api":true},{"id":"x","supported_in_api":false},
        {"slug":"s","id":null},{"id":"  "},5],"models":[{"id":"ignored"}]})");
    // The extra slash at the end of the address must not show up in the request: the path below is
    // "/v1/models", not "//v1/models".
    const QStringList anthropic = runTask(fetchProviderModels(provider(QStringLiteral("anthropic"), server.url() + QLatin1Char('/'))));
    EXPECT_EQ(anthropic, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("s")}));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].path, QStringLiteral("/v1/models"));
    EXPECT_EQ(server.requests[0].header("anthropic-version"), QByteArray("2023-06-01"));
    // Without a key, neither of the two key headers is sent, not even with an empty value.
    EXPECT_FALSE(server.requests[0].headers.contains("x-api-key"));
    EXPECT_FALSE(server.requests[0].headers.contains("authorization"));

    runTask(fetchProviderModels(provider(QStringLiteral("openai-compatible"), server.url(), QStringLiteral("sk-1"))));
    // For this kind the base address is expected to contain the version already, so only "/models"
    // is added; for anthropic the code adds "/v1/models".
    EXPECT_EQ(server.requests[1].path, QStringLiteral("/models"));
    EXPECT_EQ(server.requests[1].header("authorization"), QByteArray("Bearer sk-1"));
    runTask(fetchProviderModels(provider(QStringLiteral("anthropic"), server.url(), QStringLiteral("sk-2"))));
    EXPECT_EQ(server.requests[2].header("x-api-key"), QByteArray("sk-2"));
}

TEST(ModelProviderTest, FetchFailures)
{
    const ModelProvider any = provider(QStringLiteral("openai-compatible"), QString());
    auto at = [&](const QString &url) {
        ModelProvider p = any;
        p.baseURL = url;
        return p;
    };
    {
        // The body has 1000 characters and the message keeps 200, so a long error page cannot
        // flood the settings window or the log.
        FixedServer server(404, QByteArray(1000, 'e'));
        EXPECT_EQ(fetchFailure(at(server.url())), QStringLiteral("HTTP 404: ") + QString(200, QLatin1Char('e')));
    }
    {
        // Leading spaces are trimmed first and the text is then cut to 100 characters: "<html>"
        // takes 6, which leaves 94 of the h's.
        FixedServer server(200, "  <html>" + QByteArray(300, 'h'));
        EXPECT_EQ(fetchFailure(at(server.url())), QStringLiteral("ответ не JSON: <html>") + QString(94, QLatin1Char('h')));
    }
    {
        // Here data is an object and not an array, so it is passed over and the list is taken from
        // models.
        FixedServer server(200, R"({"data":{},"models":[{"id":"m"}]})");
        EXPECT_EQ(runTask(fetchProviderModels(at(server.url()))), QStringList{QStringLiteral("m")});
    }
    {
        // With neither field an array there is nothing to fall back on. That is a failure, not an
        // empty list of models.
        FixedServer server(200, R"({"models":{}})");
        EXPECT_EQ(fetchFailure(at(server.url())), QStringLiteral("в ответе нет списка моделей"));
    }
    {
        // The server accepts the request and never replies, so the fetch can end only through its
        // own limit, set to 300 ms to keep the test short.
        FixedServer server(200, {}, false);
        EXPECT_EQ(fetchFailure(at(server.url()), std::chrono::milliseconds(300)), QStringLiteral("нет ответа за 20 с — проверьте сеть/VPN"));
    }
    // Listening and closing again yields a port that was free a moment ago and now has nobody
    // behind it, so the connection fails at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // Only the start is compared, as the rest of the text is not fixed by this test.
    EXPECT_TRUE(fetchFailure(at(QStringLiteral("http://127.0.0.1:%1").arg(port))).startsWith(QStringLiteral("сервер недоступен: ")));
}

TEST(ModelProviderTest, FetchesFromTheStandInModelService)
{
    // The names are given out of order on purpose: the first check expects them sorted.
    test::ModelServiceProcess service(Json{{"models", Json::array({"zeta", "alpha"})}});
    EXPECT_EQ(runTask(fetchProviderModels(provider(QStringLiteral("openai-compatible"), service.baseUrl() + QStringLiteral("/v1"), QStringLiteral("k")))),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("zeta")}));
    // The same service is reached without "/v1" in the address, because the anthropic kind adds
    // that part itself. Both calls end up at the same path.
    EXPECT_EQ(runTask(fetchProviderModels(provider(QStringLiteral("anthropic"), service.baseUrl()))).size(), 2);
}
