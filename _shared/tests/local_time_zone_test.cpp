// The system zone named in TZ: conversions keep the zone's daylight-saving
// rules, follow a change of the zone file, and leave someone else's TZ alone.

#include "_shared/local_read_sql.h"
#include "_shared/local_time_zone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace orvane {
namespace {

using reads::localTimeOfMs;

class LocalTimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("TZ")) {
            saved = qgetenv("TZ");
        }
        qunsetenv("TZ");
        ASSERT_TRUE(dir.isValid());
        zoneFile = QFile::encodeName(dir.filePath(QStringLiteral("localtime")));
    }

    void TearDown() override
    {
        setSystemZoneFileForTesting("/etc/localtime");
        if (saved) {
            qputenv("TZ", *saved);
        } else {
            qunsetenv("TZ");
        }
    }

    // Points the zone file at a zone of the system's database, as a change of
    // the system zone does (a new link put in place of the old one).
    bool pointAt(const QString &zone)
    {
        const QString target = QStringLiteral("/usr/share/zoneinfo/") + zone;
        if (!QFile::exists(target)) {
            return false;
        }
        const QString link = QFile::decodeName(zoneFile);
        const QString next = link + QStringLiteral(".new");
        QFile::remove(next);
        return QFile::link(target, next) && std::rename(QFile::encodeName(next), zoneFile) == 0;
    }

    // Local wall-clock text of each instant, one an hour over a year that
    // holds both daylight-saving changes, against Qt's own zone database.
    static void expectSameAs(const QString &zone)
    {
        const QTimeZone reference(zone.toUtf8());
        ASSERT_TRUE(reference.isValid());
        const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        int differences = 0;
        for (qint64 hour = 0; hour < 366 * 24; ++hour) {
            const qint64 ms = start + hour * 3'600'000 + 1'234;
            const QDateTime local = localTimeOfMs(ms);
            const QString want =
                QDateTime::fromMSecsSinceEpoch(ms, reference).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            if (local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) != want || local.toMSecsSinceEpoch() != ms
                || local.timeSpec() != Qt::LocalTime) {
                if (++differences < 5) {
                    ADD_FAILURE() << zone.toStdString() << " at " << ms << ": " << want.toStdString() << " wanted, got "
                                  << local.toString(Qt::ISODateWithMs).toStdString();
                }
            }
        }
        EXPECT_EQ(differences, 0) << zone.toStdString();
    }

    static QString wallClock(const char *utc)
    {
        return localTimeOfMs(QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate).toMSecsSinceEpoch())
            .toString(QStringLiteral("HH:mm:ss"));
    }

    QTemporaryDir dir;
    QByteArray zoneFile;
    std::optional<QByteArray> saved;
};

TEST_F(LocalTimeZoneTest, ConversionsKeepTheZonesDaylightSavingRules)
{
    if (!pointAt(QStringLiteral("Europe/Berlin"))) {
        GTEST_SKIP() << "no zone database";
    }
    setSystemZoneFileForTesting(zoneFile);
    followSystemTimeZone();
    EXPECT_TRUE(qgetenv("TZ").contains("localtime")) << qgetenv("TZ").toStdString();
    // Spring forward and fall back, either side of the change.
    EXPECT_EQ(wallClock("2024-03-31T00:59:59Z"), QStringLiteral("01:59:59"));
    EXPECT_EQ(wallClock("2024-03-31T01:00:00Z"), QStringLiteral("03:00:00"));
    EXPECT_EQ(wallClock("2024-10-27T00:59:59Z"), QStringLiteral("02:59:59"));
    EXPECT_EQ(wallClock("2024-10-27T01:00:00Z"), QStringLiteral("02:00:00"));
    expectSameAs(QStringLiteral("Europe/Berlin"));
}

TEST_F(LocalTimeZoneTest, AChangedSystemZoneIsFollowed)
{
    if (!pointAt(QStringLiteral("Europe/Berlin"))) {
        GTEST_SKIP() << "no zone database";
    }
    setSystemZoneFileForTesting(zoneFile);
    followSystemTimeZone();
    EXPECT_EQ(wallClock("2024-07-01T12:00:00Z"), QStringLiteral("14:00:00"));

    // The system zone changes; within the check interval (here: at once).
    ASSERT_TRUE(pointAt(QStringLiteral("America/New_York")));
    setSystemZoneFileForTesting(zoneFile);
    EXPECT_EQ(wallClock("2024-07-01T12:00:00Z"), QStringLiteral("08:00:00"));
    expectSameAs(QStringLiteral("America/New_York"));

    // And back again (the other spelling of TZ is used up already).
    ASSERT_TRUE(pointAt(QStringLiteral("Asia/Kolkata")));
    setSystemZoneFileForTesting(zoneFile);
    EXPECT_EQ(wallClock("2024-07-01T12:00:00Z"), QStringLiteral("17:30:00"));
    ASSERT_TRUE(pointAt(QStringLiteral("Europe/Berlin")));
    setSystemZoneFileForTesting(zoneFile);
    EXPECT_EQ(wallClock("2024-07-01T12:00:00Z"), QStringLiteral("14:00:00"));
}

TEST_F(LocalTimeZoneTest, SomeoneElsesZoneIsLeftAlone)
{
    if (!pointAt(QStringLiteral("Europe/Berlin")) || !QFile::exists(QStringLiteral("/usr/share/zoneinfo/Asia/Tokyo"))) {
        GTEST_SKIP() << "no zone database";
    }
    qputenv("TZ", "Asia/Tokyo");
    setSystemZoneFileForTesting(zoneFile);
    followSystemTimeZone();
    EXPECT_EQ(qgetenv("TZ"), QByteArray("Asia/Tokyo"));
    EXPECT_EQ(wallClock("2024-07-01T12:00:00Z"), QStringLiteral("21:00:00"));
}

TEST_F(LocalTimeZoneTest, NoZoneFileLeavesTheLibrarysDefault)
{
    if (!pointAt(QStringLiteral("Europe/Berlin"))) {
        GTEST_SKIP() << "no zone database";
    }
    setSystemZoneFileForTesting(zoneFile);
    followSystemTimeZone();
    ASSERT_TRUE(qEnvironmentVariableIsSet("TZ"));
    ASSERT_TRUE(QFile::remove(QFile::decodeName(zoneFile)));
    setSystemZoneFileForTesting(zoneFile);
    followSystemTimeZone();
    EXPECT_FALSE(qEnvironmentVariableIsSet("TZ"));
}

} // namespace
} // namespace orvane
