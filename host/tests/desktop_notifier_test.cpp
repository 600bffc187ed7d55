// Desktop notifications of new comments while the window is not in front.

#include "app/tests/app_fixture.h"
#include "host/desktop_notifier.h"

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

using orvane::app::test::AppFixture;
using orvane::app::test::ReplicaData;

// Builds a notifier on the application fixture and replaces its three outlets, showing, asking for
// the window's state and opening, with members that the tests read or set.
struct Notifier : AppFixture {
    ReplicaData data;
    bool inFront = false;
    struct Shown {
        QString title, body, payload;
        QList<QPair<QString, QString>> actions;
    };
    QList<Shown> shown;
    QList<NotificationMessageData> opened;
    std::unique_ptr<DesktopNotifier> notifier;

    void SetUp() override
    {
        AppFixture::SetUp();
        // Raw pointers: the replica and the client stay owned by the data member.
        localMode.replicaPtr = data.replica.get();
        localMode.clientPtr = data.client.get();
        DesktopNotifier::Options options;
        // The callback passes the actions before the payload, while Shown holds the payload first,
        // so the last two are swapped here.
        options.show = [this](const QString &title, const QString &body, const QList<QPair<QString, QString>> &actions,
                              const QString &payload) { shown << Shown{title, body, payload, actions}; };
        // Asked through the member, so a test can change inFront between two deliveries.
        options.windowInFront = [this] { return inFront; };
        options.open = [this](const NotificationMessageData &d) { opened << d; };
        notifier = std::make_unique<DesktopNotifier>(*scope, options);
    }
    void TearDown() override
    {
        // The notifier was built on the base fixture's scope, so it goes before the base is torn
        // down.
        notifier.reset();
        AppFixture::TearDown();
    }
    // A complete comment event that ought to be shown. Tests vary the author or the body to reach
    // one reason for silence at a time. Its time is one second after the fixture's nowMs.
    app::LiveEvent comment(const QString &author, const QString &body = QStringLiteral("Посмотри, пожалуйста"))
    {
        app::LiveEvent event;
        event.title = QStringLiteral("DEMO-12 · Анна");
        event.body = body;
        event.data.type = QStringLiteral("new_comment");
        event.data.link = QStringLiteral("/DEMO-12?comment_id=5");
        event.data.taskId = QStringLiteral("task-12");
        event.data.performerId = author;
        event.hlcMs = nowMs + 1000;
        return event;
    }
    void deliver(const app::LiveEvent &event) { emit liveEvents.latest()->event(event); }
};

TEST_F(Notifier, OtherMembersCommentsWhileTheWindowIsAway)
{
    // deliver() dereferences this pointer, so a missing one has to stop the test here.
    ASSERT_TRUE(liveEvents.latest());
    deliver(comment("member-anna"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, "DEMO-12 · Анна");
    EXPECT_EQ(shown[0].body, "Посмотри, пожалуйста");
    ASSERT_EQ(shown[0].actions.size(), 4);
    // By the desktop notification convention the key "default" stands for a click on the
    // notification itself; the other three entries are buttons.
    EXPECT_EQ(shown[0].actions[0].first, "default");
    EXPECT_EQ(shown[0].actions[1], (QPair<QString, QString>{"solve_action", "Задача решена"}));
    // The payload is the event's data as JSON. It has to survive the round trip, because a click
    // hands back just this text.
    const NotificationMessageData sent = NotificationMessageData::fromJson(parseJson(shown[0].payload.toUtf8()));
    EXPECT_EQ(sent.link, "/DEMO-12?comment_id=5");

    // From here on the expected size stays 1: each delivery differs from the first in one respect,
    // so a failure points to one rule.
    deliver(comment(data.owner));
    EXPECT_EQ(shown.size(), 1) << "one's own comment";
    deliver(comment("member-anna", "   "));
    EXPECT_EQ(shown.size(), 1) << "nothing to say";
    inFront = true;
    deliver(comment("member-anna"));
    EXPECT_EQ(shown.size(), 1) << "the banner in the window says it";
}

TEST_F(Notifier, AClickOpensTheCommentAndButtonsAreLeftToTheHandler)
{
    deliver(comment("member-anna"));
    ASSERT_EQ(shown.size(), 1);
    // The payload is valid here, so it is the key alone that keeps the comment from opening.
    notifier->actionInvoked("solve_action", shown[0].payload);
    EXPECT_TRUE(opened.isEmpty());
    // The reverse case: the right key with a payload that cannot be parsed is ignored and does not
    // throw.
    notifier->actionInvoked("default", "not json");
    EXPECT_TRUE(opened.isEmpty());
    notifier->actionInvoked("default", shown[0].payload);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].taskId, std::optional<QString>("task-12"));
}

} // namespace
} // namespace orvane::host::test
