// One running program: the second start hands its links to the first.

#include "host/single_instance.h"
#include "host_doubles.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

// Several instances with the same name live in one process and meet at a socket in a temporary
// runtime directory. The first claim() returns true and that object listens; later claims return
// false after passing their links on, which the first reports through activated. Delivery needs
// the event loop, so the tests wait for the signal before reading what arrived.
TEST(SingleInstance, TheSecondStartHandsItsLinksOver)
{
    QTemporaryDir runtime;
    // Set before an instance exists, so the socket lands in the temporary directory and not beside
    // that of a program running on this machine.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    SingleInstance first(QStringLiteral("orvane.test"));
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::activated, [&](const QStringList &links) { received << links; });
    ASSERT_TRUE(first.claim({}));
    EXPECT_TRUE(first.socketPath().startsWith(runtime.path()));
    EXPECT_EQ(QFile::permissions(first.socketPath()) & (QFile::ReadOther | QFile::WriteOther), 0)
        << "only this user may connect";

    SingleInstance second(QStringLiteral("orvane.test"));
    EXPECT_FALSE(second.claim({"orvane:///A-1", "orvane:///B-2?comment=3"}));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }, 3000));
    EXPECT_EQ(received[0], (QStringList{"orvane:///A-1", "orvane:///B-2?comment=3"}));

    SingleInstance third(QStringLiteral("orvane.test"));
    // An empty list is still delivered. The count of signals, not their content, shows that the
    // third start reached the first.
    EXPECT_FALSE(third.claim({}));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }, 3000));
    EXPECT_TRUE(received[1].isEmpty()) << "a plain start brings the window back";
}

TEST(SingleInstance, ALeftoverSocketFileDoesNotBlockTheFirstStart)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // An ordinary file takes the socket's path, and nobody listens behind it. The claim has to
    // replace it instead of taking it for a running program.
    QFile stale(runtime.filePath("orvane.test"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance first(QStringLiteral("orvane.test"));
    EXPECT_TRUE(first.claim({}));
    SingleInstance second(QStringLiteral("orvane.test"));
    // The refusal shows that the first instance really listens after the leftover file, and did
    // not merely report success.
    EXPECT_FALSE(second.claim({}));
}

TEST(SingleInstance, TooManyLinksAreCut)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    SingleInstance first(QStringLiteral("orvane.test"));
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::activated, [&](const QStringList &links) { received << links; });
    ASSERT_TRUE(first.claim({}));
    // The 100 links must exceed kMaxLinks for a cut to be seen; raising the limit to 100 or more
    // means raising this number too.
    QStringList many;
    for (int i = 0; i < 100; ++i)
        many << QStringLiteral("orvane:///A-%1").arg(i);
    SingleInstance second(QStringLiteral("orvane.test"));
    EXPECT_FALSE(second.claim(many));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }, 3000));
    EXPECT_EQ(received[0].size(), SingleInstance::kMaxLinks);
}

} // namespace
} // namespace orvane::host::test
