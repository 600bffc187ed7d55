// The per-bot store of agent sessions, and the modes of a bot's folder and files.

#include "agent/agent_config.h"
#include "agent/agent_paths.h"
#include "agent/session_store.h"
#include "agent_test_support.h"

#include <QDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace orvane::agent;
using orvane::test::readFile;
using orvane::test::writeFile;

namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own temporary folder and
// no messages. The bot folder inside it is not created here.
struct StoreFixture : ::testing::Test {
    QTemporaryDir dir;
    QString config() const { return dir.path() + QStringLiteral("/bot/config.json"); }
    QString file() const { return dir.path() + QStringLiteral("/bot/sessions.json"); }
    // Collects the error lines of every store made in one test, so the counts add up across
    // stores.
    QStringList messages;
    // The sink captures the fixture and not the local s, so it stays valid once the store is
    // returned, as long as the fixture lives. Pass false to get a store that hasn't read its file
    // yet.
    SessionStore store(bool load = true)
    {
        SessionStore s = SessionStore::forConfig(config());
        s.setErrorSink([this](const QString &line) { messages << line; });
        if (load)
            s.loadSync();
        return s;
    }
};

} // namespace

TEST_F(StoreFixture, SurvivesARestart)
{
    // There is no file yet: that counts as an empty store and not as an error, as the empty
    // messages at the end confirm.
    SessionStore first = store();
    EXPECT_EQ(first.path(), file());
    EXPECT_TRUE(first.entries().empty());
    first.put(QStringLiteral("AB-1"), QStringLiteral("s1"));
    first.put(QStringLiteral("AB-2"), QStringLiteral("s2"));
    first.put(QStringLiteral("AB-1"), QStringLiteral("s3"));
    // Read straight after the last put(), so each call must have written the file before it
    // returns. The second put() for AB-1 replaced s1 and added no entry.
    EXPECT_EQ(readFile(file()), QByteArray("{\n  \"AB-1\": \"s3\",\n  \"AB-2\": \"s2\"\n}"));

    SessionStore second = store(false);
    // Covers the asynchronous load(), where the other tests use loadSync(); runTask() has to
    // finish it before the entries are read.
    orvane::test::runTask(second.load());
    EXPECT_EQ(second[QStringLiteral("AB-1")], QStringLiteral("s3"));
    EXPECT_EQ(second[QStringLiteral("AB-2")], QStringLiteral("s2"));
    EXPECT_FALSE(second[QStringLiteral("AB-3")]);
    // Removing an unknown key changes nothing in the file and reports nothing.
    second.remove(QStringLiteral("AB-9"));
    EXPECT_EQ(readFile(file()), QByteArray("{\n  \"AB-1\": \"s3\",\n  \"AB-2\": \"s2\"\n}"));
    second.remove(QStringLiteral("AB-1"));
    second.remove(QStringLiteral("AB-2"));
    // Removing the last entry leaves an empty object, not a missing file.
    EXPECT_EQ(readFile(file()), QByteArray("{}"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(StoreFixture, BadFilesStartCold)
{
    QDir().mkpath(dir.path() + QStringLiteral("/bot"));
    // Valid JSON that isn't an object is taken as an empty store, without a message.
    writeFile(file(), "[1]");
    EXPECT_TRUE(store().entries().empty());
    EXPECT_TRUE(messages.isEmpty());

    // One value that isn't a string spoils the whole file: AB-1 is dropped too, and this time the
    // failure is reported.
    writeFile(file(), R"({"AB-1":"s","AB-2":5})");
    EXPECT_TRUE(store().entries().empty());
    // ASSERT, because the next line reads messages[0].
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Сессии не прочитались (") + file() + QStringLiteral("), стартуем холодно: ")));

    writeFile(file(), "{broken");
    EXPECT_TRUE(store().entries().empty());
    // One message from the file before and one from this one: a syntax error is reported as well.
    EXPECT_EQ(messages.size(), 2);
}

TEST_F(StoreFixture, PutRecreatesADeletedFolder)
{
    SessionStore s = store();
    s.put(QStringLiteral("AB-1"), QStringLiteral("s1"));
    QDir(dir.path() + QStringLiteral("/bot")).removeRecursively();
    s.put(QStringLiteral("AB-2"), QStringLiteral("s2"));
    // put() writes all entries from memory, not just the new one, so AB-1 is back although its
    // file was deleted.
    EXPECT_EQ(readFile(file()), QByteArray("{\n  \"AB-1\": \"s1\",\n  \"AB-2\": \"s2\"\n}"));

    // remove() does not create the folder: the failure is reported, the
    // entry is gone from memory.
    QDir(dir.path() + QStringLiteral("/bot")).removeRecursively();
    s.remove(QStringLiteral("AB-1"));
    EXPECT_FALSE(s[QStringLiteral("AB-1")]);
    // The only message is that of remove(): both put() calls, including the one that had to create
    // the folder again, reported nothing.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Сессия не сохранилась (") + file() + QStringLiteral("): ")));
}

// Another user must neither read a bot's sessions nor swap its configuration
// (whose runner path is executed): the product folder, agents/, the bot's
// folder and its files are owner-only whatever the umask.
TEST(BotFolderModes, OwnerOnlyUnderAnOpenUmask)
{
    // The mask drops the file type and leaves the permission bits. A failed stat gives -1, which
    // no mode can equal, so a missing file fails the check.
    const auto modeOf = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QTemporaryDir home;
    // The environment and the umask belong to the whole process, so both are saved here and put
    // back at the end, or later tests in the same run would inherit them.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    // With a umask of 0 the system takes no bits away, so 0700 and 0600 can only come from the
    // code that creates the files. Under a stricter umask a missing chmod could go unnoticed.
    const mode_t savedMask = ::umask(0);

    const QString config = newConfigPath(QStringLiteral("coder@example.test"));
    writeBotConfigFile(config, orvane::Json{{"server", "local"}});
    SessionStore store = SessionStore::forConfig(config);
    store.loadSync();
    store.put(QStringLiteral("AB-1"), QStringLiteral("s1"));
    const QString bot = QFileInfo(config).path();
    // EXPECT and not ASSERT from here on: an early return would skip the lines that restore the
    // umask and the environment.
    EXPECT_EQ(modeOf(productFolder()), 0700);
    EXPECT_EQ(modeOf(agentsDir()), 0700);
    EXPECT_EQ(modeOf(bot), 0700);
    EXPECT_EQ(modeOf(config), 0600);
    EXPECT_EQ(modeOf(bot + QStringLiteral("/sessions.json")), 0600);

    ::umask(savedMask);
    // qgetenv() returns a null array for an unset variable, so an unset one is removed again and
    // not left behind as an empty string.
    if (savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedData);
}
