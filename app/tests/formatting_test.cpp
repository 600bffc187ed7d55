/*
 * Checks the texts shown for times, presence, names and versions. Moments are built from local
 * calendar fields, so the expected texts hold in whatever time zone the tests run, and the current
 * moment is passed in, not read from the clock. Cases that depend on the language or on a replica
 * run on AppFixture.
 */
#include "app/utils/formatting.h"
#include "app_fixture.h"

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

qint64 localMs(int y, int m, int d, int h, int min, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime).toMSecsSinceEpoch();
}

QDateTime local(int y, int m, int d, int h, int min, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime);
}

TEST(Formatting, Patterns)
{
    const QDateTime t = local(2026, 3, 7, 9, 5, 30);
    EXPECT_EQ(formatTime(t), QStringLiteral("09:05"));
    EXPECT_EQ(formatDate(t), QStringLiteral("07.03.2026"));
    EXPECT_EQ(formatDateTime(t), QStringLiteral("07.03.2026, 09:05"));
    // With the flag set, a time of midnight is left out. Hour and minute decide: 00:00:30 still
    // counts as midnight, while 00:01 is shown.
    EXPECT_EQ(formatDateTime(local(2026, 3, 7, 0, 0, 30), true), QStringLiteral("07.03.2026"));
    EXPECT_EQ(formatDateTime(local(2026, 3, 7, 0, 1), true), QStringLiteral("07.03.2026, 00:01"));
    // Only the hour and minute are cleared; the 12 seconds stay.
    EXPECT_EQ(getDate(local(2026, 3, 7, 15, 45, 12)), local(2026, 3, 7, 0, 0, 12));
}

TEST(Formatting, LastActivityLabel)
{
    const QStringList weekdays = QStringLiteral("Mo,Tu,We,Th,Fr,Sa,Su").split(QLatin1Char(','));
    struct Case {
        const char *name;
        qint64 moment, now;
        const char *expected;
    };
    // Calendar days decide, not elapsed time: 23:59 seen at 00:01 is two minutes old yet
    // "yesterday". A weekday is used for three days back even across the new year; eight days back
    // gives day and month, and the year is added when it differs. A later day shows its time, as
    // today does.
    const Case cases[] = {
        {"today", localMs(2026, 5, 14, 8, 30), localMs(2026, 5, 14, 12, 0), "08:30"},
        {"future", localMs(2026, 5, 15, 8, 30), localMs(2026, 5, 14, 12, 0), "08:30"},
        {"yesterday late", localMs(2026, 5, 13, 23, 59), localMs(2026, 5, 14, 0, 1), "yesterday"},
        {"three days back across the year", localMs(2025, 12, 30, 10, 0), localMs(2026, 1, 2, 10, 0), "Tu"},
        {"eight days back", localMs(2026, 5, 6, 10, 0), localMs(2026, 5, 14, 10, 0), "06.05"},
        {"other year", localMs(2025, 12, 30, 10, 0), localMs(2026, 1, 10, 10, 0), "30.12.25"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lastActivityLabel(c.moment, c.now, QStringLiteral("yesterday"), weekdays),
                  QString::fromLatin1(c.expected))
            << c.name;
}

TEST(Formatting, DeviceOnlineWithin180Seconds)
{
    DeviceRow row;
    row.hlcMs = 1'000'000;
    // The limit itself is already offline: 179 seconds pass, 180 do not.
    EXPECT_TRUE(isDeviceOnline(row, 1'000'000 + 179'000));
    EXPECT_FALSE(isDeviceOnline(row, 1'000'000 + 180'000));
    EXPECT_FALSE(isDeviceOnline(std::nullopt, 0));
}

TEST_F(AppFixture, PresenceTexts)
{
    DeviceRow row;
    // The row is 30 hours old, yet the online flag passed below overrules its age.
    row.hlcMs = nowMs - 3'600'000 * 30;
    EXPECT_EQ(devicePresenceText(root.data(), row, true, nowMs), QStringLiteral("online"));
    EXPECT_EQ(devicePresenceText(root.data(), std::nullopt, false, nowMs), QStringLiteral("never connected"));
    // Only the start is compared, since the rest depends on the moment.
    EXPECT_TRUE(devicePresenceText(root.data(), row, false, nowMs).startsWith(QStringLiteral("last seen ")));
    makeScope(QStringLiteral("ru"));
    EXPECT_EQ(devicePresenceText(root.data(), std::nullopt, false, nowMs), QStringLiteral("не подключался"));
}

TEST(Formatting, DisplayNames)
{
    OrvaneUser person;
    person.email = QStringLiteral("p@example.com");
    // A name made of spaces counts as no name, so the address is shown.
    person.name = QStringLiteral("  ");
    EXPECT_EQ(displayName(person), QStringLiteral("p@example.com"));
    OrvaneUser bot;
    bot.email = QStringLiteral("agent@bots");
    bot.name = QStringLiteral("Coder");
    bot.ownerId = QStringLiteral("owner-1");
    const auto noOwner = [](const QString &) { return std::optional<QString>(); };
    const auto anna = [](const QString &) { return std::optional<QString>(QStringLiteral("Anna")); };
    // The brackets hold whatever is known, the owner before the device, and vanish when neither
    // is.
    EXPECT_EQ(displayName(bot, {}, noOwner), QStringLiteral("🤖 Coder"));
    EXPECT_EQ(displayName(bot, QStringLiteral("mac"), noOwner), QStringLiteral("🤖 Coder (mac)"));
    EXPECT_EQ(displayName(bot, QStringLiteral("mac"), anna), QStringLiteral("🤖 Coder (Anna, mac)"));
}

TEST_F(AppFixture, OwnerNameFromTheReplica)
{
    ReplicaData data;
    EXPECT_EQ(agentOwnerName(&localMode, data.owner), std::nullopt); // no local client
    localMode.replicaPtr = data.replica.get();
    localMode.clientPtr = data.client.get();
    // The owner member "Я" has a name; an unknown member has none.
    EXPECT_TRUE(agentOwnerName(&localMode, data.owner).has_value());
    EXPECT_EQ(agentOwnerName(&localMode, QStringLiteral("nobody")), std::nullopt);
}

TEST(Formatting, InstalledVersion)
{
    // The build number follows a plus sign, which is dropped when there is no build.
    EXPECT_EQ(installedAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")), QStringLiteral("1.4.0+57"));
    EXPECT_EQ(installedAppVersion(QStringLiteral("1.4.0"), QString()), QStringLiteral("1.4.0"));
}

} // namespace
} // namespace orvane::app::test
