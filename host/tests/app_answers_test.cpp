// The application's answers and the host's delegate over one channel, as
// the program wires them.

#include "host/app_answers.h"
#include "host/app_delegate.h"
#include "host_doubles.h"

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

// The delegate and the answers are declared last and so destroyed first, before the channel and
// the fakes they were given pointers to.
struct Wired : ::testing::Test {
    MethodChannel channel{QStringLiteral("orvane.app")};
    FakeBadge badge;
    FakeActivities activities;
    FakeWindows windows;
    QStringList opened;
    int woke = 0;
    qint64 runs = 0;
    bool syncing = false;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<AppAnswers> answers;

    void SetUp() override
    {
        AppDelegate::Platform platform;
        platform.badge = &badge;
        platform.activities = &activities;
        platform.windows = &windows;
        platform.log = [](const QString &) {};
        // An hour between polls keeps the timer out of the tests; a state change is seen when a
        // test calls tick itself.
        platform.pollInterval = std::chrono::hours(1);
        delegate = std::make_unique<AppDelegate>(platform);
        AppAnswers::Sources sources;
        sources.runningRuns = [this] { return runs; };
        sources.syncBusy = [this] { return syncing; };
        sources.openLink = [this](const QString &link) { opened << link; };
        sources.woke = [this] { ++woke; };
        answers = std::make_unique<AppAnswers>(sources);
    }
    // Kept out of SetUp so that a test can act on the delegate, or set its state, before the
    // application is there.
    void wire()
    {
        delegate->wireApp(&channel);
        answers->install(&channel);
    }
};

TEST_F(Wired, AnEarlyLinkOpensOnceTheApplicationAsksThenLinksGoStraightThrough)
{
    // Three slashes mean an empty host, so the path and query "/DEMO-1?comment=2" are what is to
    // be opened. Nothing is wired yet, so the delegate has to keep the link.
    delegate->openUrls({QUrl("orvane:///DEMO-1?comment=2")});
    wire();
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 1000));
    EXPECT_EQ(opened, QStringList{"/DEMO-1?comment=2"});
    EXPECT_TRUE(delegate->appReady());
    // Two URLs go in but only one link may come out: with the early link the list reaches 2, and
    // its last entry shows that the file URL was not passed on.
    delegate->openUrls({QUrl("orvane:///DEMO-3"), QUrl("file:///etc/passwd")});
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 1000));
    EXPECT_EQ(opened.last(), "/DEMO-3");
    delegate->woke();
    ASSERT_TRUE(waitUntil([&] { return woke == 1; }, 1000));
}

TEST_F(Wired, RunsAndSyncHoldTheirActivities)
{
    // Set before wiring, and no tick follows: both holds have to come from the wiring itself.
    runs = 2;
    syncing = true;
    wire();
    ASSERT_TRUE(waitUntil([&] { return delegate->holdsRunActivity() && delegate->holdsSyncActivity(); }, 1000));
    runs = 0;
    syncing = false;
    // The new values are only plain members here, so the delegate learns of them by asking again.
    delegate->tick();
    ASSERT_TRUE(waitUntil([&] { return !delegate->holdsRunActivity() && !delegate->holdsSyncActivity(); }, 1000));
}

TEST_F(Wired, UnknownCallsFromTheHostAreAnsweredWithNull)
{
    wire();
    const ChannelReply reply = runTask(channel.callApp("somethingNew"));
    // A null value is still an answer, which the host can tell apart from a failed call.
    EXPECT_TRUE(reply.isValue());
    EXPECT_TRUE(reply.value.isNull());
    EXPECT_TRUE(runTask(channel.callApp("openLink", QString())).isValue()) << "an empty link does nothing";
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace orvane::host::test
