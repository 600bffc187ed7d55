// The host's delegate on "orvane.app" with doubles of the desktop and a
// scripted application end.

#include "host/app_delegate.h"
#include "host_doubles.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

// One row of the table below. An absent link means that linkOf refuses the URL, which is different
// from an accepted URL without a path, whose link is "/".
struct LinkCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    const char *url;
    std::optional<QString> link;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LinkCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

struct LinkOf : ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkOf, Url)
{
    EXPECT_EQ(AppDelegate::linkOf(QUrl(QString::fromUtf8(GetParam().url))), GetParam().link);
}

// The path and a non-empty query make up the link, and a lone "?" is dropped. With two slashes
// "ABC-12" is parsed as the URL's host, which leaves the path empty and gives "/". QUrl
// lower-cases the scheme, so the upper-case form matches too.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkOf,
    ::testing::Values(LinkCase{"TaskWithQuery", "orvane:///ABC-12?comment=5", QStringLiteral("/ABC-12?comment=5")},
                      LinkCase{"UpperCaseScheme", "ORVANE:///ABC-12", QStringLiteral("/ABC-12")},
                      LinkCase{"EmptyQuery", "orvane:///ABC-12?", QStringLiteral("/ABC-12")},
                      LinkCase{"HostIsNotUsed", "orvane://ABC-12", QStringLiteral("/")},
                      LinkCase{"EncodedPathIsDecoded", "orvane:///ABC-12/archive%20x", QStringLiteral("/ABC-12/archive x")},
                      LinkCase{"OtherScheme", "https://orvane.app/ABC-12", std::nullopt},
                      LinkCase{"NoScheme", "/ABC-12", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// The delegate is given the addresses of the doubles and is declared after them, so it is
// destroyed before them. Keep it last when adding members.
struct Delegate : ::testing::Test {
    MethodChannel channel{QStringLiteral("orvane.app")};
    ScriptedApp app{channel};
    FakeBadge badge;
    FakeLoginItem loginItem;
    FakeNotifications notifications;
    FakeActivities activities;
    FakeWindows windows;
    QStringList logged;
    // The clock stands still unless a test moves it, which makes ages such as "61 seconds old"
    // exact.
    QDateTime now = QDateTime(QDate(2026, 3, 9), QTime(14, 5, 7), Qt::UTC);
    std::unique_ptr<AppDelegate> delegate;

    void SetUp() override
    {
        AppDelegate::Platform platform;
        platform.badge = &badge;
        platform.loginItem = &loginItem;
        platform.notifications = &notifications;
        platform.activities = &activities;
        platform.windows = &windows;
        platform.log = [this](const QString &line) { logged << line; };
        platform.now = [this] { return now; };
        platform.pollInterval = std::chrono::hours(1); // ticks come from the test
        delegate = std::make_unique<AppDelegate>(platform);
    }
    // Plays a call from the application to the host and returns the host's reply. The delegate has
    // to be wired first, or the reply is "not implemented".
    ChannelReply call(const QString &method, QVariant argument = {})
    {
        return runTask(channel.callHost(method, argument));
    }
    // The condition is never met, so the wait runs to its limit. It serves where a test must show
    // that something did not happen, or has no single event to wait for.
    void settle() { waitUntil([] { return false; }, 30); }
};

TEST_F(Delegate, WiringPollsOnceAndAnswersTheApplication)
{
    EXPECT_EQ(call("readyForLinks").kind, ChannelReply::Kind::notImplemented) << "not wired yet";
    delegate->wireApp(&channel);
    EXPECT_TRUE(delegate->polling());
    // No test code has called tick() and the interval is an hour, so these two calls come from the
    // poll that wiring itself starts.
    ASSERT_TRUE(waitUntil([&] { return app.calls.size() == 2; }, 1000));
    EXPECT_EQ(app.calls, (QStringList{"activeRunCount", "syncBusy"}));
    // An unknown method gets the same kind of reply after wiring as any method did before it.
    EXPECT_EQ(call("whatever").kind, ChannelReply::Kind::notImplemented);
}

TEST_F(Delegate, EarlyLinksWaitInOneSlot)
{
    // The mailto URL yields no link, and B-2 replaces A-1 in the slot. The window is raised once
    // for the whole batch, not once per URL.
    delegate->openUrls({QUrl("orvane:///A-1"), QUrl("orvane:///B-2?comment=3"), QUrl("mailto:x@y")});
    EXPECT_EQ(windows.raised, 1);
    delegate->wireApp(&channel);
    // The reply hands over the waiting link and empties the slot, so asking a second time gives
    // null.
    EXPECT_EQ(call("readyForLinks").value, QVariant("/B-2?comment=3"));
    EXPECT_TRUE(call("readyForLinks").value.isNull());
    // The application has now said it is ready, so the link is sent as an openLink call and the
    // slot stays empty.
    delegate->openUrls({QUrl("orvane:///C-3")});
    ASSERT_TRUE(waitUntil([&] { return app.calls.contains("openLink:/C-3"); }, 1000));
    EXPECT_FALSE(delegate->pendingLink());
}

TEST_F(Delegate, BadgeNumbers)
{
    delegate->wireApp(&channel);
    EXPECT_TRUE(call("setBadge", qint64(12)).isTrue());
    EXPECT_TRUE(badge.shown);
    call("setBadge", qint64(0));
    EXPECT_FALSE(badge.shown);
    call("setBadge", qint64(3));
    // The count of 3 before it shows the badge again; otherwise the hidden state could be left
    // over from the earlier 0. The negative number reaches the badge unchanged.
    call("setBadge", qint64(-4));
    EXPECT_FALSE(badge.shown);
    call("setBadge", qint64(3));
    // The text is not parsed: it arrives at the badge as 0, the last entry in the list of counts,
    // and not as 12.
    call("setBadge", QStringLiteral("12"));
    EXPECT_FALSE(badge.shown) << "a text is no number";
    EXPECT_EQ(badge.counts, (QList<qint64>{12, 0, 3, -4, 3, 0}));
    EXPECT_TRUE(call("clearNotifications").isTrue());
    EXPECT_EQ(notifications.removedAll, 1);
}

TEST_F(Delegate, LoginItem)
{
    delegate->wireApp(&channel);
    EXPECT_EQ(call("loginItemStatus").value, QVariant(false));
    EXPECT_TRUE(call("loginItemSet", true).isTrue());
    EXPECT_EQ(call("loginItemStatus").value, QVariant(true));
    // The reply is not an error: a value other than the Boolean true is taken as false, so the
    // item is now off.
    call("loginItemSet", QStringLiteral("yes"));
    EXPECT_EQ(loginItem.sets, (QList<bool>{true, false})) << "anything but true unregisters";
    // The double now throws from set() before changing its state. The delegate turns the exception
    // into an error reply that carries the exception's text as its message.
    loginItem.fails = true;
    const ChannelReply failed = call("loginItemSet", true);
    EXPECT_EQ(failed.kind, ChannelReply::Kind::error);
    EXPECT_EQ(failed.code, "loginItem");
    EXPECT_EQ(failed.message, "Operation not permitted");
}

TEST_F(Delegate, ActivitiesFollowTheAnswers)
{
    // Each poll takes the front answer of both queues, and the last one stays. The wiring poll
    // sees 2 runs and true, the first tick 1 and the text, the second tick 0 and true.
    app.answers["activeRunCount"] = {ChannelReply::of(qint64(2)), ChannelReply::of(qint64(1)),
                                     ChannelReply::of(qint64(0))};
    app.answers["syncBusy"] = {ChannelReply::of(true), ChannelReply::of(QStringLiteral("true")),
                               ChannelReply::of(true)};
    delegate->wireApp(&channel);
    ASSERT_TRUE(waitUntil([&] { return delegate->holdsRunActivity() && delegate->holdsSyncActivity(); }, 1000));
    delegate->tick(); // 1 run, sync answers a text
    settle();
    EXPECT_TRUE(delegate->holdsRunActivity());
    EXPECT_FALSE(delegate->holdsSyncActivity()) << "only the Boolean true holds";
    // Going from 2 runs to 1 keeps the existing hold; a new one would add a second entry with this
    // reason.
    EXPECT_EQ(activities.begun.count(AppDelegate::kRunsReason), 1) << "one hold while runs go on";
    delegate->tick(); // 0 runs, sync again
    settle();
    EXPECT_FALSE(delegate->holdsRunActivity());
    EXPECT_TRUE(delegate->holdsSyncActivity());
    // The double counts down in the hold's destructor, so 0 shows that the hold itself is gone,
    // not just the delegate's flag.
    EXPECT_EQ(activities.held[Activities::Kind::runs], 0);
    app.answers["syncBusy"] = {ChannelReply::error("x", "y")};
    delegate->tick();
    settle();
    EXPECT_FALSE(delegate->holdsSyncActivity()) << "an error ends the hold";
}

TEST_F(Delegate, ASilentApplicationLosesItsBadgeOnceAtTheSecondTick)
{
    delegate->wireApp(&channel);
    // Lets the answers to the wiring poll arrive before the application falls silent; the first
    // tick below relies on them.
    settle();
    app.silent = {"activeRunCount", "syncBusy"};
    badge.shown = true;
    delegate->tick(); // the answers of the wiring poll count for this check
    EXPECT_EQ(delegate->missedTicks(), 0);
    // A tick first judges the poll before it and then sends its own. This one finds the previous
    // tick's calls unanswered, so the count becomes 1, which is not yet enough to act.
    delegate->tick();
    EXPECT_EQ(delegate->missedTicks(), 1);
    EXPECT_TRUE(logged.isEmpty());
    delegate->tick();
    EXPECT_EQ(delegate->missedTicks(), 2);
    EXPECT_EQ(logged, QStringList{"orvane: движок не отвечает (тик 2) — снимаю замерзший бейдж дока"});
    EXPECT_FALSE(badge.shown);
    // Shown again by hand to prove that a third missed tick does not act a second time. It also
    // stays shown for the second silence below, which would log nothing without a badge.
    badge.shown = true;
    delegate->tick();
    EXPECT_EQ(logged.size(), 1) << "once per silence";
    // An answer resets the count; the next silence acts again at its second tick.
    app.silent.clear();
    delegate->tick();
    settle();
    delegate->tick();
    EXPECT_EQ(delegate->missedTicks(), 0);
    app.silent = {"activeRunCount", "syncBusy"};
    settle();
    // Three ticks are enough whether or not the last poll was still answered: the count reaches 2
    // at the third tick or at the second, and one line is added either way.
    delegate->tick();
    delegate->tick();
    delegate->tick();
    EXPECT_EQ(logged.size(), 2);
}

TEST_F(Delegate, NoBadgeShownNoLogLine)
{
    // Silent before wiring, so even the wiring poll goes unanswered and two ticks are enough to
    // reach a count of 2.
    app.silent = {"activeRunCount", "syncBusy"};
    delegate->wireApp(&channel);
    delegate->tick();
    delegate->tick();
    EXPECT_EQ(delegate->missedTicks(), 2);
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(Delegate, SweepRemovesNotificationsOlderThanSixtySeconds)
{
    // The limit is strict: an age of exactly 60 seconds stays and 61 goes.
    notifications.items = {{"exactly-60", now.addSecs(-60)}, {"61", now.addSecs(-61)}, {"new", now},
                           {"old", now.addSecs(-3600)}};
    delegate->wireApp(&channel);
    delegate->tick();
    ASSERT_TRUE(waitUntil([&] { return !notifications.removed.isEmpty(); }, 1000));
    // One inner list means one remove call with both ids, not a call for each notification.
    EXPECT_EQ(notifications.removed, (QList<QStringList>{{"61", "old"}}));
}

TEST_F(Delegate, ReopenAndWake)
{
    delegate->reopen();
    EXPECT_EQ(windows.raised, 0) << "a visible window stays as it is";
    windows.visible = false;
    delegate->reopen();
    EXPECT_EQ(windows.raised, 1);
    delegate->woke();
    // Time for a wrongly sent call to arrive, so that its absence below means something.
    settle();
    EXPECT_FALSE(app.calls.contains("woke")) << "not wired: nothing to tell";
    delegate->wireApp(&channel);
    delegate->woke();
    ASSERT_TRUE(waitUntil([&] { return app.calls.contains("woke"); }, 1000));
}

} // namespace
} // namespace orvane::host::test
