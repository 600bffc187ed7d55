// The token store over a secret store that works, one that fails, and a
// token an earlier version left in the plain preferences.

#include "app/auth/token_storage.h"
#include "app/local/preferences.h"
#include "support/testing/run_task.h"

#include <gtest/gtest.h>

using namespace orvane::app;
using orvane::test::runTask;

namespace {

// Checks where the sign-in token lives and which copy wins: the storage object's own, the secret
// store's or the one in the plain preferences. The fixture's make() replaces the storage object
// and leaves both stores as they are, which plays a restart of the program; a read after it cannot
// come from the old object's memory. Setting secrets.failing makes the secret store fail, before
// its first use or midway.
const QString kStoredKey = QString::fromLatin1(SecureTokenStorage::kTokenKey);

struct TokenStorageTest : ::testing::Test {
    MemorySecretStore secrets;
    orvane::MemoryPreferences prefs;
    QStringList lines;
    // Declared after the stores and the line list it points to, so it is destroyed before them.
    std::unique_ptr<SecureTokenStorage> storage;

    void make() { storage = std::make_unique<SecureTokenStorage>(&secrets, &prefs, [this](const QString &l) { lines << l; }); }
    void SetUp() override { make(); }
    bool inPrefs() const { return prefs.values.count(kStoredKey) > 0; }
};

TEST_F(TokenStorageTest, SavedTokenLivesInTheSecretStoreOnly)
{
    runTask(storage->save("t-1"));
    EXPECT_EQ(secrets.items[kStoredKey], "t-1");
    EXPECT_FALSE(inPrefs());
    make(); // a new process
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("t-1"));
    runTask(storage->clear());
    EXPECT_TRUE(secrets.items.empty());
    EXPECT_EQ(runTask(storage->read()), std::nullopt);
}

TEST_F(TokenStorageTest, ReadIsCachedAfterTheFirstCall)
{
    secrets.items[kStoredKey] = "t-1";
    runTask(storage->read());
    // Counted after the first read, so an equal count later means the second read left the store
    // alone.
    const int calls = secrets.calls;
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("t-1"));
    EXPECT_EQ(secrets.calls, calls);
}

TEST_F(TokenStorageTest, ATokenLeftInThePreferencesIsMovedAndDeleted)
{
    prefs.values[kStoredKey] = QStringLiteral("old");
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("old"));
    EXPECT_EQ(secrets.items[kStoredKey], "old");
    EXPECT_FALSE(inPrefs());
    make();
    // With the preference gone, this second "old" can come from the secret store alone.
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("old"));
}

TEST_F(TokenStorageTest, AStaleCopyInThePreferencesIsDeletedWhenTheStoreHasOne)
{
    secrets.items[kStoredKey] = "new";
    prefs.values[kStoredKey] = QStringLiteral("old");
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("new"));
    EXPECT_FALSE(inPrefs());
}

TEST_F(TokenStorageTest, WithoutASecretStoreTheTokenStaysInMemoryOnly)
{
    secrets.failing = true;
    runTask(storage->save("t-1"));
    EXPECT_TRUE(storage->usingMemory());
    EXPECT_FALSE(inPrefs()) << "never written to a plain preference";
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("t-1"));
    // One line for the save and the read together: the loss of the store is told once.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("secure storage unavailable, keeping the token in memory for this session: "))
        << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains("t-1"));
    // The store is not asked again in this process.
    const int calls = secrets.calls;
    runTask(storage->clear());
    EXPECT_EQ(secrets.calls, calls);
    EXPECT_EQ(runTask(storage->read()), std::nullopt);
    make(); // the next process has nothing
    EXPECT_EQ(runTask(storage->read()), std::nullopt);
}

TEST_F(TokenStorageTest, WithoutASecretStoreAnOldTokenIsUsedButSignOutDeletesIt)
{
    secrets.failing = true;
    prefs.values[kStoredKey] = QStringLiteral("old");
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("old"));
    EXPECT_TRUE(inPrefs()) << "the only copy is not thrown away while it cannot be moved";
    // The preference copy has to go here too, or the next read would take the old token up again.
    runTask(storage->clear());
    EXPECT_FALSE(inPrefs());
    EXPECT_EQ(runTask(storage->read()), std::nullopt);
}

TEST_F(TokenStorageTest, AStoreThatFailsOnlyOnWriteKeepsTheTokenInMemory)
{
    // This read finds the store working and the token absent; the save below must then notice the
    // failure itself and replace that remembered "nothing".
    runTask(storage->read()); // works: nothing stored
    secrets.failing = true;
    runTask(storage->save("t-2"));
    EXPECT_TRUE(storage->usingMemory());
    EXPECT_FALSE(inPrefs());
    EXPECT_EQ(runTask(storage->read()), std::optional<QString>("t-2"));
}

} // namespace
