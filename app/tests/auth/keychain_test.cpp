// The token store against a real Secret Service (gnome-keyring on a private
// bus) and against a bus on which no secret service runs.

#include "app/auth/secret_store.h"
#include "app/auth/token_storage.h"
#include "app/local/preferences.h"
#include "support/testing/private_bus.h"
#include "support/testing/run_task.h"

#include <gtest/gtest.h>

using namespace orvane::app;
using orvane::test::PrivateBus;
using orvane::test::runTask;

namespace {

// Runs the token storage over a keychain on a private bus, once with a secret service and once
// without. With a service, an old token moves from the preferences into the keychain. Each block
// builds a new storage, so what it reads cannot come from an earlier one's memory. Without a
// service, the storage itself holds the token. Missing daemons skip a test instead of failing it.
const QString kKey = QString::fromLatin1(SecureTokenStorage::kTokenKey);

TEST(KeychainTest, TheSecretServiceKeepsTheTokenAcrossStores)
{
    PrivateBus bus;
    if (!bus.ok() || !bus.startSecretService())
        GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
    KeychainSecretStore keychain(QStringLiteral("Orvane test"));
    orvane::MemoryPreferences prefs;
    prefs.values[kKey] = QStringLiteral("from-an-old-version");
    QStringList lines;
    {
        SecureTokenStorage storage(&keychain, &prefs, [&](const QString &l) { lines << l; });
        EXPECT_EQ(runTask(storage.read()), std::optional<QString>("from-an-old-version"));
        EXPECT_FALSE(storage.usingMemory()) << lines.join("\n").toStdString();
        EXPECT_FALSE(prefs.values.count(kKey)) << "moved out of the preferences";
    }
    // Asks the keychain directly, past the storage, to prove where the token now lies.
    EXPECT_EQ(runTask(keychain.read(kKey)), std::optional<QString>("from-an-old-version"));
    {
        SecureTokenStorage storage(&keychain, &prefs);
        runTask(storage.save(QStringLiteral("t-2")));
    }
    {
        SecureTokenStorage storage(&keychain, &prefs);
        EXPECT_EQ(runTask(storage.read()), std::optional<QString>("t-2"));
        runTask(storage.clear());
    }
    EXPECT_EQ(runTask(keychain.read(kKey)), std::nullopt);
    runTask(keychain.remove(kKey)); // removing a missing item is no failure
}

TEST(KeychainTest, WithoutASecretServiceTheTokenStaysInMemory)
{
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "no dbus-daemon";
    KeychainSecretStore keychain(QStringLiteral("Orvane test"));
    // The store itself throws. The storage built on it below has to turn that into its memory
    // fallback.
    EXPECT_THROW(runTask(keychain.read(kKey)), SecretStoreError);
    orvane::MemoryPreferences prefs;
    QStringList lines;
    SecureTokenStorage storage(&keychain, &prefs, [&](const QString &l) { lines << l; });
    runTask(storage.save(QStringLiteral("t-1")));
    EXPECT_TRUE(storage.usingMemory());
    // The fallback must not write the token into the preferences, where it would lie outside the
    // secret store.
    EXPECT_TRUE(prefs.values.empty());
    EXPECT_EQ(runTask(storage.read()), std::optional<QString>("t-1"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].startsWith("secure storage unavailable"));
}

} // namespace
