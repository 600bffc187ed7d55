/*
 * Checks the hybrid logical clock, the ordering of its versions and the ULID factory. Clock and
 * factory take their time from a function, so the tests set `now` by hand and compare the next
 * value with one worked out in advance. Both keep state between calls, which makes the order of
 * the calls part of each test. The common rule is that results keep growing even when the time
 * source stands still or goes back.
 */
#include "_shared/replica/hlc.h"
#include "_shared/replica/ulid.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// The returned function reads `now` through `this`, so later assignments reach a clock already
// built. The object must outlive that clock, hence it is declared first in each test.
struct FakeHlcTime {
    qint64 now = 0;
    TimeSource source()
    {
        return [this] { return now; };
    }
};

} // namespace

TEST(HlcClock, TickFollowsTheWallClockAndNeverRunsBack)
{
    FakeHlcTime t;
    HlcClock clock(t.source());
    struct Step {
        qint64 now;
        HlcValue expected;
    };
    // One clock goes through all steps. At 999 it stays on 1000 and raises the counter to 2; only
    // 1001, past the last value, resets the counter to 0.
    const Step steps[] = {{1000, {1000, 0}}, {1000, {1000, 1}}, {999, {1000, 2}}, {1001, {1001, 0}}};
    for (const Step &s : steps) {
        t.now = s.now;
        EXPECT_EQ(clock.tick(), s.expected) << "at " << s.now;
    }
}

TEST(HlcClock, ObserveMovesPastRemoteValues)
{
    FakeHlcTime t;
    {
        HlcClock clock(t.source());
        t.now = 1000;
        // The remote value is ahead of the wall clock, so its milliseconds are adopted and its
        // counter 7 is raised to 8.
        EXPECT_EQ(clock.observe({5000, 7}), (HlcValue{5000, 8}));
        EXPECT_EQ(clock.tick(), (HlcValue{5000, 9}));
    }
    struct Case {
        HlcValue remote;
        qint64 now;
        HlcValue expected;
    };
    // A clock at last 1000, counter 3.
    const Case cases[] = {
        {{1000, 9}, 1000, {1000, 10}},
        {{900, 50}, 1000, {1000, 4}},
        {{900, 50}, 1200, {1200, 1}},
    };
    // The first tick at 1000 gives counter 0, so four ticks bring it to 3. Equal milliseconds then
    // take the larger counter plus one (9 gives 10), an older remote adds one to the local counter
    // (3 gives 4), and a wall clock ahead of both restarts at 1.
    for (const Case &c : cases) {
        HlcClock clock(t.source());
        t.now = 1000;
        clock.tick();
        clock.tick();
        clock.tick();
        clock.tick();
        ASSERT_EQ(clock.counter(), 3);
        t.now = c.now;
        EXPECT_EQ(clock.observe(c.remote), c.expected) << c.remote.ms << ":" << c.remote.counter << " at " << c.now;
    }
    // Observing only the wall clock leaves the counter at 1; a tick in the
    // same millisecond continues from there.
    HlcClock fresh(t.source());
    t.now = 2000;
    EXPECT_EQ(fresh.observe({10, 0}), (HlcValue{2000, 1}));
    EXPECT_EQ(fresh.tick(), (HlcValue{2000, 2}));
}

TEST(HlcClock, CompareVersions)
{
    struct Case {
        HlcVersion a, b;
        int expected;
    };
    // Milliseconds decide first, then the counter, then the device id: {5, 2, "a"} beats {5, 1,
    // "z"}. A device id that is a prefix of another sorts before it.
    const Case cases[] = {
        {{5, 1, "b"}, {5, 1, "a"}, 1},
        {{5, 2, "a"}, {5, 1, "z"}, 1},
        {{4, 9, "z"}, {5, 0, "a"}, -1},
        {{5, 1, "a"}, {5, 1, "a"}, 0},
        {{5, 1, "Z"}, {5, 1, "a"}, -1}, // code units, not case-folded
        {{5, 1, "a"}, {5, 1, "ab"}, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(compareHlcVersion(c.a, c.b), c.expected) << c.a.deviceId.toStdString() << " vs "
                                                           << c.b.deviceId.toStdString();
        // Swapping the arguments must flip the sign, or replicas comparing in opposite order would
        // pick different winners.
        EXPECT_EQ(compareHlcVersion(c.b, c.a), -c.expected);
    }
    EXPECT_EQ(compareHlc({5, 1}, {5, 1}), 0);
    EXPECT_LT(compareHlc({5, 1}, {5, 2}), 0);
}

TEST(Ulid, AlphabetLengthAndTimePrefix)
{
    FakeHlcTime t;
    t.now = 0;
    UlidFactory factory(t.source());
    const QString zero = factory.next();
    EXPECT_EQ(zero.size(), 26);
    EXPECT_TRUE(zero.startsWith(QStringLiteral("0000000000")));
    EXPECT_EQ(UlidFactory::encodeInt(1469918176385, 10), QStringLiteral("01ARYZ6S41"));
    // 31 is the last digit of the alphabet, padded on the left to the requested width.
    EXPECT_EQ(UlidFactory::encodeInt(31, 2), QStringLiteral("0Z"));

    const QString alphabet = QString::fromLatin1(kUlidAlphabet);
    EXPECT_EQ(alphabet.size(), 32);
    for (const QChar excluded : QStringLiteral("ILOU")) {
        EXPECT_FALSE(alphabet.contains(excluded));
    }
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        // Integer division moves the clock once per ten ids, so uniqueness is tried both within a
        // millisecond and across several.
        t.now = 1000 + i / 10;
        const QString id = factory.next();
        ASSERT_EQ(id.size(), 26);
        for (const QChar c : id) {
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
        }
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_EQ(newUlid().size(), 26);
}

TEST(Ulid, MonotonicWithinOneMillisecondAndWhenTheClockGoesBack)
{
    FakeHlcTime t;
    t.now = 1'700'000'000'000;
    UlidFactory factory(t.source());
    // Fixes the current millisecond. Later ids in it increment the stored entropy instead of
    // drawing it anew, so the value set next is the one `a` builds on.
    factory.next();
    factory.setEntropy({0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}); // the carry must cross bytes
    const auto before = factory.entropy();
    const QString a = factory.next();
    // The last two bytes 0xff 0xff plus one carry into the byte before them, leaving 1, 0, 0.
    EXPECT_EQ(factory.entropy(), (std::array<std::uint8_t, 10>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_NE(before, factory.entropy());
    const QString b = factory.next();
    EXPECT_EQ(a.left(10), b.left(10));
    EXPECT_LT(a, b);
    // The entropy behind `a` ends in zero bits, so its last character is the first of the alphabet
    // and adding one changes that character alone.
    EXPECT_EQ(b, a.left(25) + QLatin1Char(kUlidAlphabet[QString::fromLatin1(kUlidAlphabet).indexOf(a.back()) + 1]));

    t.now -= 10; // the wall clock goes back
    const QString c = factory.next();
    EXPECT_EQ(c.left(10), a.left(10));
    EXPECT_LT(b, c);

    // Ten back and twenty forward leaves the clock ten milliseconds past the first reading, so the
    // time prefix moves again.
    t.now += 20;
    const QString d = factory.next();
    EXPECT_LT(c.left(10), d.left(10));
}

TEST(Ulid, ExhaustedEntropyWaitsForTheNextMillisecond)
{
    FakeHlcTime t;
    t.now = 1000; // far behind the system clock, which the wait reads
    UlidFactory factory(t.source());
    const QString first = factory.next();
    // Entropy of all ones cannot be incremented. Wrapping to zero under the same prefix would sort
    // the next id before the earlier ones, so the prefix has to grow instead.
    factory.setEntropy({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
    const QString next = factory.next();
    EXPECT_LT(first, next);
    EXPECT_GT(next.left(10), first.left(10));
}
