// The rules of the bots screens that need no screen: host groups and their
// order, the battery bars, host labels, shell quoting of the console
// command and its masked token, the context field, the server bot's
// configuration and the log export names.

#include "agent/agent_paths.h"
#include "app/agent_host/host_io.h"
#include "app/l10n/bots_texts.h"
#include "app/page/bots/agent_details_page.h"
#include "app/page/bots/agents_cubit.h"
#include "app/page/bots/bot_settings_dialog.h"
#include "app/page/bots/vm_bot_wizard.h"
#include "app/page/logs/logs_page.h"
#include "support/testing/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::app;

namespace {

AgentView bot(const QString &id, std::optional<QString> host, const QString &email = {},
              std::optional<QString> name = std::nullopt)
{
    AgentView view;
    view.user.id = id;
    view.user.email = email.isEmpty() ? id + QStringLiteral("@bots.test") : email;
    view.user.name = name;
    view.host = host;
    return view;
}

// Capital B is 0x42 and small a is 0x61, so code unit order puts "B" first, where a sort that
// ignores case would put "a" first.
TEST(BotsRules, HostsAreOrderedByCodeUnitsAndBotsWithoutHostComeLast)
{
    // The two bots of host "a" are kept apart by the bot of "B", and the bots without a host stand
    // at both ends, so neither the input order nor joining neighbours could give the expected
    // groups.
    const QList<AgentView> agents{bot("1", std::nullopt), bot("2", QStringLiteral("a")), bot("3", QStringLiteral("B")),
                                  bot("4", QStringLiteral("a")), bot("5", std::nullopt)};
    const QList<HostGroup> groups = groupAgentsByHost(agents);
    // An ASSERT, because the lines below index the groups and must not run on a shorter list.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].hostId, QStringLiteral("B"));
    EXPECT_EQ(groups[1].hostId, QStringLiteral("a"));
    ASSERT_EQ(groups[1].agents.size(), 2);
    EXPECT_EQ(groups[1].agents[0].user.id, QStringLiteral("2")) << "bots keep their order inside a group";
    EXPECT_EQ(groups[1].agents[1].user.id, QStringLiteral("4"));
    // The last group carries no host id at all; the id is an optional without a value, not an
    // empty string.
    EXPECT_FALSE(groups[2].hostId);
    EXPECT_EQ(groups[2].agents.size(), 2);
    EXPECT_TRUE(groupAgentsByHost({}).isEmpty());
}

// The bars and the ok flag are checked apart because they change at different places: 20 and 21
// both give one bar, but only 21 is ok.
struct BatteryCase {
    const char *name;
    qint64 percent;
    int bars;
    bool ok;
};

class BatteryBars : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(BatteryBars, FollowThePercentage)
{
    EXPECT_EQ(batteryBars(GetParam().percent), GetParam().bars);
    EXPECT_EQ(batteryOk(GetParam().percent), GetParam().ok);
}

// The rows sit at the edges of the steps: 5 gives no bar and 6 the first, 85 gives five and 86
// six. The lambda turns each row's name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BatteryBars,
                         ::testing::Values(BatteryCase{"empty_at_5", 5, 0, false}, BatteryCase{"one_bar_at_6", 6, 1, false},
                                           BatteryCase{"red_at_20", 20, 1, false}, BatteryCase{"green_at_21", 21, 1, true},
                                           BatteryCase{"two_at_26", 26, 2, true}, BatteryCase{"three_at_41", 41, 3, true},
                                           BatteryCase{"four_at_56", 56, 4, true}, BatteryCase{"five_at_85", 85, 5, true},
                                           BatteryCase{"six_at_86", 86, 6, true}, BatteryCase{"six_at_100", 100, 6, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BotsRules, HostLabelsAndMacs)
{
    const BotsTexts &texts = botsTextsEn();
    DeviceRow named;
    named.id = QStringLiteral("dev-1");
    named.name = QStringLiteral("mac-studio");
    named.platform = QStringLiteral("mac");
    // The id wins over the row: the row passed here belongs to dev-1 and has a name, yet the label
    // is still the virtual machine form built from "agent-vm1". Only the word before the id
    // depends on the language.
    EXPECT_EQ(hostLabel(QStringLiteral("agent-vm1"), named, texts), QStringLiteral("VM agent-vm1"));
    EXPECT_EQ(hostLabel(QStringLiteral("agent-vm1"), named, botsTextsRu()), QStringLiteral("виртуалка agent-vm1"));
    EXPECT_EQ(hostLabel(QStringLiteral("dev-1"), named, texts), QStringLiteral("mac-studio"));
    DeviceRow blank = named;
    // With an empty name, as with no row at all below, the label falls back to the host id, so it
    // is never blank in these cases.
    blank.name = QString();
    EXPECT_EQ(hostLabel(QStringLiteral("dev-1"), blank, texts), QStringLiteral("dev-1"));
    EXPECT_EQ(hostLabel(QStringLiteral("dev-2"), std::nullopt, texts), QStringLiteral("dev-2"));
    // The flag is false here so that the answer can come only from the row's platform.
    EXPECT_TRUE(hostIsMac(named, false));
    DeviceRow server = named;
    server.platform = QStringLiteral("linux");
    EXPECT_FALSE(hostIsMac(server, false));
    EXPECT_TRUE(hostIsMac(std::nullopt, true)) << "this computer is a Mac even without its row";
}

TEST(BotsRules, ABotIsMatchedByMemberIdWhenLocalElseByFolderAndMailDomain)
{
    agent::MacBot local;
    local.path = QStringLiteral("/a/local-x/config.json");
    local.name = QStringLiteral("local-x");
    local.isLocal = true;
    local.memberId = QStringLiteral("M1");
    agent::MacBot server;
    server.path = QStringLiteral("/a/builder/config.json");
    server.name = QStringLiteral("builder");
    EXPECT_TRUE(botMatches(local, bot("M1", std::nullopt).user));
    // This member is given the local bot's own address, so the differing id is the one thing left
    // that can refuse the match.
    EXPECT_FALSE(botMatches(local, bot("M2", std::nullopt, local.email()).user)) << "a local file matches by id only";
    EXPECT_TRUE(botMatches(server, bot("Z", std::nullopt, server.email()).user));
    EXPECT_FALSE(botMatches(server, bot("Z", std::nullopt).user));
    // The server bot stands first in the list and has to be passed over, so returning simply the
    // first file would fail here.
    EXPECT_EQ(botOf(bot("M1", std::nullopt), {server, local})->path, local.path);
}

struct QuoteCase {
    const char *name;
    const char *text;
    const char *quoted;
};

class ShellQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuote, GivesOneWordThatTheShellReadsBack)
{
    const QString text = QString::fromUtf8(GetParam().text);
    const QString quoted = shellQuote(text);
    EXPECT_EQ(quoted, QString::fromUtf8(GetParam().quoted));
    // The real shell reads the word back unchanged.
    QProcess sh;
    // The quoted word is pasted into the script text after -c, so the shell has to parse it; as a
    // separate argument it would bypass the quoting. printf %s adds no newline, which lets the
    // output be compared exactly.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + quoted});
    ASSERT_TRUE(sh.waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), text);
}

// A single quote cannot stand inside single quotes, so for "it's" the word is closed, an escaped
// quote is added and the word is opened again: 'it'\''s'. Inside single quotes the shell expands
// nothing, which covers the dollar signs and backquotes. For the empty text only the exact
// comparison tells '' from no word at all, because printf %s prints nothing in both cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellQuote,
    ::testing::Values(QuoteCase{"plain", "/home/u/agents/a/opencode.json", "'/home/u/agents/a/opencode.json'"},
                      QuoteCase{"spaces", "/home/u/My Bots/a", "'/home/u/My Bots/a'"},
                      QuoteCase{"single_quote", "/tmp/it's", "'/tmp/it'\\''s'"},
                      QuoteCase{"expansions", "/tmp/$(rm -rf ~)`id`\"$HOME\"", "'/tmp/$(rm -rf ~)`id`\"$HOME\"'"},
                      QuoteCase{"empty", "", "''"}),
    [](const auto &info) { return std::string(info.param.name); });

// The bot's folder has both a space and a single quote in its name, so a command that leaves a
// path unquoted cannot match.
struct ConsoleFixture : ::testing::Test {
    QTemporaryDir dir;
    agent::MacBot bot;
    agent_host::HostIo io;
    void SetUp() override
    {
        const QString folder = dir.path() + QStringLiteral("/it's mine");
        // The folder has to exist before writeCodexMcp puts a file in it. The config.json named
        // below is not created; its path only places the bot's folder.
        QDir().mkpath(folder);
        bot.path = folder + QStringLiteral("/config.json");
        bot.name = QStringLiteral("it's mine");
    }
    void writeCodexMcp(const QByteArray &text)
    {
        // Opening with WriteOnly truncates, so a second call replaces the earlier text. The file
        // is closed when it goes out of scope, before the test asks for the command. A failed
        // ASSERT leaves only this helper, not the calling test.
        QFile file(bot.folderPath() + QStringLiteral("/codex-mcp.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

TEST_F(ConsoleFixture, ClaudeAndOpenCodeQuoteTheirFilePaths)
{
    bot.runner = QStringLiteral("claude");
    ConsoleCommand command = consoleCommand(bot, &io);
    EXPECT_EQ(command.copied, QStringLiteral("claude --mcp-config ") + shellQuote(bot.folderPath() + "/claude-mcp.json"));
    // Nothing is hidden for this runner, so the text on screen and the text copied are the same.
    EXPECT_EQ(command.shown, command.copied);
    EXPECT_FALSE(command.holdsSecret);
    bot.runner = QStringLiteral("opencode");
    command = consoleCommand(bot, &io);
    // Only the path is quoted, not the variable name: the shell takes the word as an assignment
    // only while the name and the equals sign are unquoted.
    EXPECT_EQ(command.copied,
              QStringLiteral("OPENCODE_CONFIG=") + shellQuote(bot.folderPath() + "/opencode.json") + " opencode");
}

TEST_F(ConsoleFixture, CodexShowsTheTokenMaskedAndCopiesItWhole)
{
    bot.runner = QStringLiteral("codex");
    EXPECT_EQ(consoleCommand(bot, &io).copied, QStringLiteral("codex")) << "no file: the plain command";
    // A file that does not parse is treated like a missing one and gives the plain command instead
    // of an error.
    writeCodexMcp("not json");
    EXPECT_EQ(consoleCommand(bot, &io).copied, QStringLiteral("codex"));
    // A run of 64 equal letters occurs nowhere else in the command, so finding it in the shown
    // text can only mean that the token leaked through.
    const QString token(64, QLatin1Char('a'));
    // The token is read from the Authorization header, after the word Bearer, and the address from
    // the url field. The %1 is filled by arg() once the two raw strings are joined.
    writeCodexMcp(QStringLiteral(R"({"mcpServers":{"orvane":{"url":"http://127.0.0.1:4711/mcp",)"
                                 R"("headers":{"Authorization":"Bearer %1"}}}})")
                      .arg(token)
                      .toUtf8());
    const ConsoleCommand command = consoleCommand(bot, &io);
    EXPECT_TRUE(command.holdsSecret);
    EXPECT_FALSE(command.shown.contains(token));
    EXPECT_TRUE(command.shown.startsWith(QStringLiteral("ORVANE_MCP_TOKEN=••••••••")));
    // The token goes in front of codex as an environment variable, and the -c options carry only
    // that variable's name, so the token is not among the arguments of codex. Each option is one
    // single-quoted word, because its value contains double quotes.
    EXPECT_EQ(command.copied,
              QStringLiteral("ORVANE_MCP_TOKEN=") + token +
                  QStringLiteral(" codex -c 'mcp_servers.orvane.url=\"http://127.0.0.1:4711/mcp\"' -c "
                                 "'mcp_servers.orvane.bearer_token_env_var=\"ORVANE_MCP_TOKEN\"'"));
}

// The address is written as a TOML string of the agent runtime, so a
// control character in the file reaches the command escaped, not dropped.
TEST_F(ConsoleFixture, CodexEscapesControlCharactersOfTheAddress)
{
    bot.runner = QStringLiteral("codex");
    writeCodexMcp(R"({"mcpServers":{"orvane":{"url":"http://127.0.0.1:4711/mcp\u0007\t",)"
                  R"("headers":{"Authorization":"Bearer t"}}}})");
    EXPECT_EQ(consoleCommand(bot, &io).copied,
              QStringLiteral("ORVANE_MCP_TOKEN=t codex -c 'mcp_servers.orvane.url=\"http://127.0.0.1:4711/mcp"
                             "\\u0007\\t\"' -c 'mcp_servers.orvane.bearer_token_env_var=\"ORVANE_MCP_TOKEN\"'"));
}

// The tokens and the error are separate because there are three outcomes: a number, an error, or
// neither when the field is left empty.
struct ContextCase {
    const char *name;
    const char *text;
    std::optional<qint64> tokens;
    bool error;
};

class ContextTokens : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextTokens, AreEmptyOrAWholeNumberInRange)
{
    const ContextTokensInput input = readContextTokens(QString::fromUtf8(GetParam().text), botsTextsEn());
    EXPECT_EQ(input.tokens, GetParam().tokens);
    EXPECT_EQ(input.error.has_value(), GetParam().error);
}

// Both limits belong to the range: 1000 and 100000 pass, 999 and 100001 fail. Blanks around a
// number are ignored, and a field of blanks alone counts as empty, not as a mistake.
INSTANTIATE_TEST_SUITE_P(Cases, ContextTokens,
                         ::testing::Values(ContextCase{"empty", "", std::nullopt, false},
                                           ContextCase{"blanks", "   ", std::nullopt, false},
                                           ContextCase{"lowest", "1000", 1000, false},
                                           ContextCase{"highest", " 100000 ", 100000, false},
                                           ContextCase{"below", "999", std::nullopt, true},
                                           ContextCase{"above", "100001", std::nullopt, true},
                                           ContextCase{"not_a_number", "12k", std::nullopt, true},
                                           ContextCase{"fraction", "1500.5", std::nullopt, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BotsRules, TheRangeAndTheNotANumberErrorsSayDifferentThings)
{
    // 999 is a number that misses the range, while "abc" is no number at all; each needs its own
    // message so the user knows what to correct.
    EXPECT_EQ(readContextTokens("999", botsTextsEn()).error, QStringLiteral("A number between 1000 and 100000"));
    EXPECT_EQ(readContextTokens("abc", botsTextsRu()).error, botsTextsRu().contextNotANumber);
}

TEST(BotsRules, ServerBotConfigurationKeysInOrderWithTheNameTrimmedOrLeftOut)
{
    // The order server, token, memberId, name is not alphabetical, so comparing the whole text
    // also catches keys that come out sorted. The text ends at the closing brace, without a
    // newline.
    EXPECT_EQ(vmAgentConfigText(vmAgentConfig("https://t.example", "tok", "M1", "  Сервер  ")),
              QStringLiteral("{\n  \"server\": \"https://t.example\",\n  \"token\": \"tok\",\n  \"memberId\": \"M1\",\n"
                             "  \"name\": \"Сервер\"\n}"));
    const Json unnamed = vmAgentConfig("https://t.example", "tok", "M1", "   ");
    // A name of blanks alone leaves the key out altogether instead of writing an empty string.
    EXPECT_FALSE(unnamed.contains("name"));
}

TEST(BotsRules, LogExportNamesAndChipLabels)
{
    agent::MacBot local;
    local.path = QStringLiteral("/a/local-dev/config.json");
    local.name = QStringLiteral("local-dev");
    local.isLocal = true;
    local.memberId = QStringLiteral("M1");
    // No bot means the application's own log, which has a fixed export name.
    EXPECT_EQ(logExportFileName(std::nullopt, {}), QStringLiteral("orvane-app.log"));
    EXPECT_EQ(botLogChipLabel(local, {}), QStringLiteral("local-dev")) << "member unknown: the folder name";
    // A name that is blank once trimmed counts as no name, so the label falls back to the folder.
    EXPECT_EQ(botLogChipLabel(local, {bot("M1", std::nullopt, {}, QStringLiteral("   "))}), QStringLiteral("local-dev"));
    // The label only trims the name; the colon and the slash stay, since nothing but the file name
    // has to avoid them.
    EXPECT_EQ(botLogChipLabel(local, {bot("M1", std::nullopt, {}, QStringLiteral(" Dev: A/B "))}),
              QStringLiteral("Dev: A/B"));
    // In the file name the colon and the slash each become a hyphen, as they stand apart: "Dev:
    // A/B" gives "Dev- A-B".
    EXPECT_EQ(logExportFileName(local, {bot("M1", std::nullopt, {}, QStringLiteral("Dev: A/B"))}),
              QStringLiteral("Dev- A-B-agent.log"));
    // Unescaped, the name is a\\::/b. Its five unsuitable characters stand in one run and together
    // give a single hyphen.
    EXPECT_EQ(logExportFileName(local, {bot("M1", std::nullopt, {}, QStringLiteral("a\\\\::/b"))}),
              QStringLiteral("a-b-agent.log"));
}

} // namespace
