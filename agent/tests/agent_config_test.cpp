// Bot configuration files: reading, listing and writing.

#include "agent/agent_config.h"
#include "agent/agent_paths.h"
#include "agent/private_file.h"
#include "_shared/base_url.h"
#include "agent_test_support.h"

#include <QDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::agent;
using orvane::test::readFile;
using orvane::test::TemporaryHome;
using orvane::test::writeFile;

namespace {

// Sets an environment variable, or unsets it when given nothing, for the life of the object and
// then puts the former state back. Objects in one block end in reverse order, so repeated changes
// of one variable unwind to the first state.
struct EnvVar {
    EnvVar(const char *name, std::optional<QByteArray> value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        // The members are initialised before this body runs, so the old value has been saved by
        // the time it is overwritten.
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~EnvVar() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }
    // Kept as a pointer, so the name must outlive the object; the tests pass string literals.
    const char *m_name;
    QByteArray m_old;
    // Tells a variable that was set but empty from one that was not set, since qgetenv() gives an
    // empty array for both.
    bool m_had;
};

// Parses JSON written in the test. The path is the one that the memberId cases of Failures expect
// to see quoted in the message.
AgentConfig read(const char *json) { return AgentConfig::fromJson(parseJson(QByteArray(json)), QStringLiteral("/x/config.json")); }

// Gives the exception's text, or a fixed text when nothing was thrown, so a case that unexpectedly
// succeeds shows up as a readable mismatch.
QString failure(const char *json)
{
    try {
        read(json);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no failure)");
}

} // namespace

// Only the server and the member are given, so the other values checked are defaults. The spaces
// around the member's identifier must be gone.
TEST(AgentConfigTest, LocalDefaults)
{
    const AgentConfig config = read(R"({"server":"local","memberId":" 01HXYZ "})");
    EXPECT_TRUE(config.isLocal);
    EXPECT_EQ(config.memberId, QStringLiteral("01HXYZ"));
    EXPECT_EQ(config.runner, QStringLiteral("claude"));
    EXPECT_EQ(config.pollSeconds, std::chrono::seconds(10));
    EXPECT_FALSE(config.projectSlots);
    EXPECT_EQ(config.dailyRunBudget, 100);
    EXPECT_TRUE(config.notify);
    EXPECT_FALSE(config.name);
}

// Runner, poll period, budget and notify differ from the defaults checked above, so ignoring one
// of these keys would show. The name and the rules also carry outer spaces that must be trimmed.
TEST(AgentConfigTest, ReadsEveryKey)
{
    const AgentConfig config = read(R"({"server":"local","memberId":"m","name":" Bot ","runner":"codex",
        "runnerPath":"/bin/codex","model":"gpt","provider":"p1","workdir":"/w","pollSeconds":3,"projectSlots":2,
        "dailyRunBudget":7,"initialProjectContextTokens":0,"rules":" be nice ","notify":false})");
    EXPECT_EQ(config.name, QStringLiteral("Bot"));
    EXPECT_EQ(config.runner, QStringLiteral("codex"));
    EXPECT_EQ(config.runnerPath, QStringLiteral("/bin/codex"));
    EXPECT_EQ(config.model, QStringLiteral("gpt"));
    EXPECT_EQ(config.provider, QStringLiteral("p1"));
    EXPECT_EQ(config.workdir, QStringLiteral("/w"));
    EXPECT_EQ(config.pollSeconds, std::chrono::seconds(3));
    EXPECT_EQ(config.projectSlots, 2);
    EXPECT_EQ(config.dailyRunBudget, 7);
    EXPECT_EQ(config.initialProjectContextTokens, 0);
    EXPECT_EQ(config.rules, QStringLiteral("be nice"));
    EXPECT_FALSE(config.notify);
}

TEST(AgentConfigTest, EmptyRunnerIsKept)
{
    // An empty string is a value of its own and stays, while null counts like a missing key and
    // gives the default.
    EXPECT_EQ(read(R"({"server":"local","memberId":"m","runner":""})").runner, QString());
    EXPECT_EQ(read(R"({"server":"local","memberId":"m","runner":null})").runner, QStringLiteral("claude"));
}

TEST(AgentConfigTest, Failures)
{
    // A token in the environment of whoever runs the tests would let the "server without token"
    // case succeed, so the variable is removed first.
    EnvVar token("ORVANE_AGENT_TOKEN", std::nullopt);
    struct Case {
        const char *name;
        const char *json;
        // Only the beginning is compared, which leaves the rest of each message free to change.
        const char *expectedStart;
    };
    // Values that could be converted are refused too: "10" for a number, 10.5 for a whole number
    // and 1 for a boolean.
    const Case cases[] = {
        {"blank member", R"({"server":"local","memberId":"   "})", "Локальный конфиг /x/config.json без memberId"},
        {"no member", R"({"server":"local"})", "Локальный конфиг /x/config.json без memberId"},
        {"server without token", R"({"server":"https://t.example"})", "В конфиге нет токена агента (поле token или переменная ORVANE_AGENT_TOKEN).\nТокен"},
        {"string poll", R"({"server":"local","memberId":"m","pollSeconds":"10"})", "field \"pollSeconds\""},
        {"fractional budget", R"({"server":"local","memberId":"m","dailyRunBudget":10.5})", "field \"dailyRunBudget\""},
        {"numeric notify", R"({"server":"local","memberId":"m","notify":1})", "field \"notify\""},
        {"numeric model", R"({"server":"local","memberId":"m","model":5})", "field \"model\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(failure(c.json).startsWith(QString::fromUtf8(c.expectedStart))) << failure(c.json).toStdString();
    }
}

TEST(AgentConfigTest, ServerTokenFromEnvironmentTakesPrecedence)
{
    {
        // The file's token is empty here, so reading succeeds only if the variable is used.
        EnvVar token("ORVANE_AGENT_TOKEN", QByteArray("secret"));
        const AgentConfig config = read(R"({"server":"https://t.example","token":"","name":"n","memberId":"m"})");
        EXPECT_FALSE(config.isLocal);
        EXPECT_FALSE(config.name); // not read for a server configuration
        EXPECT_EQ(config.memberId, QStringLiteral("m"));
    }
    {
        // A variable holding only spaces still hides the file's "abc", and then counts as no
        // token.
        EnvVar token("ORVANE_AGENT_TOKEN", QByteArray("   "));
        EXPECT_TRUE(failure(R"({"server":"https://t.example","token":"abc"})").startsWith(QStringLiteral("В конфиге нет токена")));
    }
    // With the variable unset the file's token is enough, and a missing server key gives the
    // built-in address.
    EnvVar token("ORVANE_AGENT_TOKEN", std::nullopt);
    EXPECT_EQ(read(R"({"token":"abc"})").server, builtInBaseUrl());
}

TEST(AgentConfigTest, LoadFromFile)
{
    TemporaryHome home;
    const QString missing = home.path() + QStringLiteral("/none/config.json");
    try {
        AgentConfig::loadSync(missing);
        // Reached only when nothing was thrown; FAIL() also returns, so the rest of the test is
        // skipped.
        FAIL();
    } catch (const AgentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Нет конфига ") + missing +
                                       QStringLiteral(". На macOS настройте бота в приложении (Настройки → Боты), иначе "
                                                      "создайте конфиг по образцу в README."));
    }
    const QString list = home.path() + QStringLiteral("/list.json");
    // Valid JSON of the wrong kind: a list must give a JsonError, where the missing file above
    // gave an AgentError.
    writeFile(list, "[1,2]");
    EXPECT_THROW(AgentConfig::loadSync(list), JsonError);
    const QString good = home.path() + QStringLiteral("/good.json");
    writeFile(good, R"({"server":"local","memberId":"m1"})");
    EXPECT_EQ(test::runTask(AgentConfig::load(good)).memberId, QStringLiteral("m1"));
}

// XDG_DATA_HOME decides when it is set; otherwise the folder lies under HOME, and with neither
// under the current folder.
TEST(AgentConfigTest, AgentsDirectoryFollowsHome)
{
    {
        EnvVar home("HOME", QByteArray("/home/u"));
        // Has to be unset explicitly, because a value from the surrounding environment would hide
        // HOME.
        EnvVar data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(agentsDir(), QStringLiteral("/home/u/.local/share/Orvane/agents"));
        EXPECT_EQ(newConfigPath(QStringLiteral("bot@example.org")), QStringLiteral("/home/u/.local/share/Orvane/agents/bot/config.json"));
    }
    {
        EnvVar home("HOME", std::nullopt);
        EnvVar data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(agentsDir(), QStringLiteral("./.local/share/Orvane/agents"));
    }
    EnvVar data("XDG_DATA_HOME", QByteArray("/data"));
    EXPECT_EQ(agentsDir(), QStringLiteral("/data/Orvane/agents"));
}

TEST(AgentConfigTest, FolderNamesCannotLeaveTheAgentsDirectory)
{
    // None of these may serve as one folder name: ".." climbs out, "a/b" and "a\\b" hold a
    // separator of either kind, "../x@y" climbs in the part before the @, and the empty one names
    // nothing.
    for (const char *id : {"..", "a/b", "../x@y", "", "a\\b"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(newConfigPath(QString::fromUtf8(id)), AgentError);
    }
}

TEST(AgentConfigTest, MacBotParse)
{
    // A path with backslashes must come out with forward slashes. The JSON has no name, so the
    // folder's name "local-abc" stands in for it.
    const auto bot = MacBot::parse(QStringLiteral("C:\\agents\\local-abc\\config.json"),
                                   R"({"server":"local","memberId":"m","model":"  ","initialProjectContextTokens":0,"rules":"r"})");
    // Fatal on failure, since the lines below dereference the result.
    ASSERT_TRUE(bot);
    EXPECT_EQ(bot->name, QStringLiteral("local-abc"));
    EXPECT_EQ(bot->folderPath(), QStringLiteral("C:/agents/local-abc"));
    EXPECT_EQ(bot->logPath(), QStringLiteral("C:/agents/local-abc/agent.log"));
    EXPECT_TRUE(bot->email().startsWith(QStringLiteral("local-abc@")));
    EXPECT_TRUE(bot->isLocal);
    EXPECT_EQ(bot->runner, QStringLiteral("claude"));
    // A model of only spaces counts as not given.
    EXPECT_FALSE(bot->model);
    EXPECT_FALSE(bot->initialProjectContextTokens);
    EXPECT_EQ(bot->rules, QStringLiteral("r"));

    // Text that is not JSON, or JSON that is not an object, gives nothing; an object with a value
    // of the wrong type throws instead.
    EXPECT_FALSE(MacBot::parse(QStringLiteral("/a/b/config.json"), "not json"));
    EXPECT_FALSE(MacBot::parse(QStringLiteral("/a/b/config.json"), "[]"));
    EXPECT_THROW(MacBot::parse(QStringLiteral("/a/b/config.json"), R"({"runner":3})"), JsonError);
    EXPECT_EQ(MacBot::parse(QStringLiteral("/a/b/config.json"), R"({"initialProjectContextTokens":5})")->initialProjectContextTokens, 5);
}

TEST(AgentConfigTest, ListingKeepsFoldersWithAConfiguration)
{
    TemporaryHome home;
    // Asked before the folders below are made, so the listing must give an empty result when there
    // is nothing to find.
    EXPECT_TRUE(namedAgentConfigs().isEmpty());
    const QString root = agentsDir();
    // Made in the opposite order to the expected list, so the result has to be sorted and not
    // merely in order of creation.
    QDir().mkpath(root + QStringLiteral("/b-bot"));
    QDir().mkpath(root + QStringLiteral("/a-bot"));
    // Has no config.json, so it must not be listed; neither must providers.json, which lies
    // directly in the root.
    QDir().mkpath(root + QStringLiteral("/empty"));
    writeFile(root + QStringLiteral("/b-bot/config.json"), "{}");
    writeFile(root + QStringLiteral("/a-bot/config.json"), "{}");
    writeFile(root + QStringLiteral("/providers.json"), "{}");
    EXPECT_EQ(namedAgentConfigs(), (QStringList{root + QStringLiteral("/a-bot/config.json"), root + QStringLiteral("/b-bot/config.json")}));
}

TEST(AgentConfigTest, NewBotIsWrittenPrivatelyInTheFileOrder)
{
    TemporaryHome home;
    NewBotSettings settings;
    // The last ten characters, "0123456789", reappear in the folder name expected below,
    // "local-0123456789".
    settings.memberId = QStringLiteral("01HZZZZZZZZZZZZZZZ0123456789");
    settings.name = QStringLiteral("  Помощник ");
    settings.runner = QStringLiteral("codex");
    // A blank model must leave no key in the file at all, whereas the runner path, which is not
    // set here, is written as null.
    settings.model = QStringLiteral("   ");
    settings.provider = QStringLiteral(" p1 ");
    settings.workdir = QStringLiteral("/src");
    const QString path = writeMacBotConfig(settings);
    EXPECT_EQ(path, agentsDir() + QStringLiteral("/local-0123456789/config.json"));
    EXPECT_EQ(filePermissionBits(path), 0600);
    // Compared as exact text, which pins the order of the keys, the indentation and the missing
    // final newline as well as the values.
    EXPECT_EQ(QString::fromUtf8(readFile(path)),
              QStringLiteral("{\n  \"server\": \"local\",\n  \"memberId\": \"01HZZZZZZZZZZZZZZZ0123456789\",\n  \"name\": "
                             "\"Помощник\",\n  \"runner\": \"codex\",\n  \"runnerPath\": null,\n  \"provider\": \"p1\",\n  "
                             "\"workdir\": \"/src\",\n  \"pollSeconds\": 10\n}"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});

    // Reads the file back through the ordinary loader, so the writer and the reader are checked to
    // agree.
    const AgentConfig config = AgentConfig::loadSync(path);
    EXPECT_EQ(config.memberId, settings.memberId);
    EXPECT_EQ(config.name, QStringLiteral("Помощник"));
    EXPECT_FALSE(config.model);
}

TEST(AgentConfigTest, ReplacingKeepsThePrivateModeAndOtherKeys)
{
    TemporaryHome home;
    const QString path = home.path() + QStringLiteral("/bot/config.json");
    QDir().mkpath(home.path() + QStringLiteral("/bot"));
    writeFile(path, R"({"server":"local","memberId":"old","rules":"r","notify":false})");
    // Lets other users read the file (0604), so finding 0600 afterwards shows that the old mode
    // was not carried over.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    setBotConfigMember(path, QStringLiteral("new"), QStringLiteral("Имя"));
    EXPECT_EQ(filePermissionBits(path), 0600);
    // The member is replaced where it stood, the name, absent before, goes to the end, and the
    // rules and notify keys are untouched.
    EXPECT_EQ(QString::fromUtf8(readFile(path)),
              QStringLiteral("{\n  \"server\": \"local\",\n  \"memberId\": \"new\",\n  \"rules\": \"r\",\n  \"notify\": false,\n  \"name\": \"Имя\"\n}"));
}

TEST(AgentConfigTest, PrivateFileIsNeverVisibleToOthers)
{
    TemporaryHome home;
    const QString path = home.path() + QStringLiteral("/deep/er/secret.json");
    // With a mask of 0 the system takes no permission bits away, so 0600 has to come from the
    // writer itself. The mask belongs to the whole process and is therefore put back straight
    // after the write.
    const mode_t old = ::umask(0);
    // Neither "deep" nor "er" was made beforehand, so the default call must create the folders on
    // the way.
    writePrivateFile(path, "key");
    ::umask(old);
    EXPECT_EQ(filePermissionBits(path), 0600);
    EXPECT_EQ(readFile(path), QByteArray("key"));
    // With false the missing folder is not created and the write throws; SessionStore relies on
    // this form and turns the exception into a report.
    EXPECT_THROW(writePrivateFile(home.path() + QStringLiteral("/missing/x.json"), "k", false), AgentError);
}
