// The settings page over a real replica with doubles of the server and the
// session (reads, theme cards, log out, account deletion, the links), and
// then against the stand-in server with the real local mode and sync
// service: a reset of the local data and the deletion of the account.

#include "app/page/settings/settings_page.h"

#include "_shared/live_socket.h"
#include "_shared/orvane.h"
#include "_shared/tests/tracker_server_process.h"
#include "app/app_root.h"
#include "app/auth/auth_provider.h"
#include "app/binding/service_adapters.h"
#include "app/local/local_mode.h"
#include "app/local/mode_platform_io.h"
#include "app/local/preferences.h"
#include "app/local/shell_services.h"
#include "app/local/small_stores.h"
#include "app/local/sync_service.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/section_card.h"
#include "app/widgets/toast_host.h"
#include "app_fixture.h"
#include "live_server_fixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace orvane::app::test {
namespace settings_page {

using namespace std::chrono_literals;

// The open dialog of the window that bears the object name `name`, once
// there is one (none after waitUntil's wait).
OrvaneAlertDialog *openDialogNamed(const QWidget *window, const char *name)
{
    // Null until a match turns up, and still null when the wait runs out, so a caller has to check
    // the result before using it. The wait is needed because a page may open its dialog only after
    // it has gone back to the event loop.
    OrvaneAlertDialog *found = nullptr;
    waitUntil([&] {
        // The loop has no break: of two dialogs with the same name the one later in the list wins.
        for (OrvaneAlertDialog *d : OrvaneAlertDialog::openDialogs(window))
            if (d->objectName() == QLatin1String(name))
                found = d;
        return found != nullptr;
    });
    return found;
}

// Stands in for the account and local mode operations of the page. It notes the operations in
// `calls` in the order they arrive, with the argument after a colon, so a test can compare a whole
// sequence; `pending`, `serverDown` and `rebuildSucceeds` choose the answers.
class FakeActions final : public AccountActions {
public:
    QStringList calls;
    qint64 pending = 0;
    bool serverDown = false;
    bool rebuildSucceeds = true;
    OrvaneUser account;
    // Not noted in `calls`, so the exact lists the tests compare do not depend on how often the
    // page asks for the number.
    qint64 pendingOps() override { return pending; }
    void stopSync() override { calls << "stopSync"; }
    QCoro::Task<void> deactivateLocalMode() override
    {
        calls << "deactivate";
        co_return;
    }
    QCoro::Task<bool> bootstrapNewDevice(QString email) override
    {
        calls << "bootstrap:" + email;
        // A false answer is a rebuild that ran but whose first sync failed. That is different from
        // an exception, which this method does not throw.
        co_return rebuildSucceeds;
    }
    QCoro::Task<OrvaneUser> serverWhoami() override
    {
        calls << "whoami";
        // Thrown after the call is noted, so an attempt that fails still leaves its "whoami"
        // entry, and a test can see that the page got this far and no further.
        if (serverDown)
            throw orvane::Error("сервер недоступен: Connection refused");
        co_return account;
    }
    QCoro::Task<void> renameOnServer(QString name) override
    {
        calls << "rename:" + name;
        co_return;
    }
    QCoro::Task<void> deleteAccountOnServer() override
    {
        calls << "deleteAccount";
        // As in serverWhoami(), the attempt is in the list before the failure. The local part of a
        // deletion is noted elsewhere, by RecordingSignIn, so a test can tell the two halves
        // apart.
        if (serverDown)
            throw orvane::Error("сервер недоступен: Connection refused");
        co_return;
    }
};

// Writes into the fixture's shared log rather than a list of its own, so sign-out and deletion
// stand in one sequence with the calls of the other doubles that log there. Requesting and
// verifying a code are inert; an empty result of verifyOtp() means that there was no error.
class RecordingSignIn final : public SignInService {
public:
    explicit RecordingSignIn(CallLog &calls) : m_calls(calls) {}
    QCoro::Task<OtpRequest> requestOtp(QString) override { co_return OtpRequest{}; }
    QCoro::Task<std::optional<OtpLoginError>> verifyOtp(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<bool> isLoggedIn() override { co_return false; }
    QCoro::Task<void> signOut() override
    {
        m_calls.calls << "signIn.signOut";
        co_return;
    }
    QCoro::Task<void> deleteAccount() override
    {
        m_calls.calls << "signIn.deleteAccount";
        co_return;
    }

private:
    // Borrowed from the fixture, which has to outlive this object.
    CallLog &m_calls;
};

// A sync state that the test sets by hand. An empty optional stands for no known state, which is
// how the double begins.
class FakeSyncStatus final : public SyncStatus {
public:
    std::optional<SyncState> state;
    std::optional<SyncState> syncState() const override { return state; }
    bool networkOk() const override { return true; }
    void set(std::optional<SyncState> next)
    {
        // The new state is stored before the signal goes out, because a slot that calls
        // syncState() from within `changed` would otherwise read the previous one.
        state = std::move(next);
        emit changed();
    }
};

// Refuses every address, as a desktop without a program for the link would, to drive the page into
// its fallback.
class FailingOpener final : public UrlOpener {
public:
    void open(const QUrl &) override { throw orvane::Error("no handler"); }
};

// The screens with the settings page over the test's actions.
class TestScreens final : public ScreenFactory {
public:
    // Borrowed and null until the fixture's SetUp() fills it in, which has to happen before a page
    // is made: the pointer goes into the page's options as it is.
    AccountActions *actions = nullptr;
    QWidget *personalPage(QWidget *parent) override
    {
        // The scope is looked up from the parent and dereferenced at once, so the parent must
        // already be a widget from which a scope can be found.
        return new PersonalPage(*AppScope::find(parent), PersonalPageOptions{actions}, parent);
    }
};

// Wires a real replica and the doubles above into the application's services. The tests call
// open() to get a loaded page, act on it through tap() and dialog(), and then read two separate
// logs: `actions.calls` for the account operations and `calls.calls` for the session and the bots.
struct Settings : AppFixture {
    ReplicaData rd;
    FakeActions actions;
    RecordingSignIn signIn{calls};
    TestScreens screens;
    AppRoot *app = nullptr; // in the fixture's window

    void SetUp() override
    {
        // The base goes first, since the lines below change the services of the scope, which has
        // to exist by then.
        AppFixture::SetUp();
        localMode.replicaPtr = rd.replica.get();
        localMode.clientPtr = rd.client.get();
        scope->services().signIn = &signIn;
        // The address the tests expect in the profile, in the confirmation field of a deletion and
        // in the "bootstrap:" entry of a reset.
        actions.account.email = "owner@example.com";
        screens.actions = &actions;
    }
    void TearDown() override
    {
        // The window goes while the replica, the actions and the scope used by its page are still
        // alive. `app` points into that window, so it is cleared right after.
        window.reset();
        app = nullptr;
        AppFixture::TearDown();
    }
    // Shows the root at the settings route and waits for a visible page that has finished loading;
    // null when none appears in time. Each call replaces `app`, so a test that opens the page
    // again has to take its widgets from the new result.
    PersonalPage *open(QSize size = {1200, 800})
    {
        app = showRoot(screens, size, "/personal");
        PersonalPage *found = nullptr;
        waitUntil([&] {
            for (PersonalPage *p : app->findChildren<PersonalPage *>())
                if (p->isVisible() && !p->showsProgress())
                    found = p;
            return found != nullptr;
        });
        return found;
    }
    OrvaneAlertDialog *dialog(const char *name) { return openDialogNamed(app, name); }
    // A left click in the middle of the named row, as a user would make it.
    void tap(PersonalPage *page, const char *row)
    {
        QWidget *w = page->row(row);
        // A fatal assertion leaves only this helper, not the test that called it; the test goes on
        // and fails again at whatever the click should have caused.
        ASSERT_NE(w, nullptr) << row;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // An empty string stands both for no toast and for a toast that is not a label, so the result
    // can be polled inside waitUntil() without a null check.
    QString toast() const
    {
        QWidget *t = app->toasts()->currentToast();
        if (!t)
            return {};
        auto *label = qobject_cast<QLabel *>(t);
        return label ? label->text() : QString();
    }
};

TEST_F(Settings, ShowsTheProfileAndTheSections)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QLabel *>("profileName")->text(), "Я");
    EXPECT_EQ(page->findChild<QLabel *>("profileEmail")->text(), "owner@example.com");
    QStringList titles;
    // Sections that are hidden within the page are left out. The children come in tree order, so
    // the list below fixes the order of the sections as well as their titles.
    for (SectionCard *card : page->findChildren<SectionCard *>())
        if (card->isVisibleTo(page))
            titles << card->titleLabel()->text();
    EXPECT_EQ(titles, (QStringList{"Profile", "Theme", "Sync", "App", "Account"}));
    EXPECT_EQ(page->versionText(), "Orvane 1.4.2+15");
    for (const char *row : {"resetLocalData", "checkForUpdates", "showIntro", "openLogs", "privacyPolicy", "contactUs",
                            "logOut", "deleteAccount"})
        EXPECT_NE(page->row(row), nullptr) << row;
}

// Sync states come often: the chip follows them, the list is not built again
// (it would jump back to the top).
TEST_F(Settings, TheSyncChipFollowsTheSyncStateInPlace)
{
    FakeSyncStatus status;
    // Put in place before open(), so that the page is built against this double.
    scope->services().syncStatus = &status;
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    // No state has been set yet, and the empty optional reads as "offline". With a pending count
    // of 3 the text becomes "3 waiting for network". It is checked right after set(), without a
    // wait, so the chip has to follow within the signal itself.
    EXPECT_EQ(page->syncChipText(), "offline");
    QWidget *row = page->row("resetLocalData");
    SyncState pending;
    pending.pending = 3;
    status.set(pending);
    EXPECT_EQ(page->syncChipText(), "3 waiting for network");
    EXPECT_EQ(page->row("resetLocalData"), row);
}

TEST_F(Settings, WithLocalModeOffOnlyTheProgressShows)
{
    // Undoes what SetUp() connected, before the page exists.
    localMode.replicaPtr = nullptr;
    localMode.clientPtr = nullptr;
    // Not open(): that helper waits for a page without progress, which is the very thing that must
    // not appear here.
    app = showRoot(screens, {1200, 800}, "/personal");
    PersonalPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = app->findChild<PersonalPage *>();
        return page != nullptr;
    }));
    // A condition that is never true turns waitUntil() into a plain pause that keeps the event
    // loop running. The 200 ms give a wrongly started read the time to show up in the count.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(page->showsProgress());
    EXPECT_EQ(page->cubit()->reads(), 0);
}

TEST_F(Settings, ABurstOfMemberChangesReadsTheUserOnce)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    // Loading the page has already read the user, so the counts below are relative to this one.
    const int before = page->cubit()->reads();
    for (int i = 0; i < 5; ++i) {
        runTask(rd.client->createAgent(QStringLiteral("Бот %1").arg(i)));
        // Delivered inside the loop so that each new member reaches the page on its own, about 100
        // ms after the one before, and each has to start the quiet period again.
        rd.replica->deliverPendingChanges();
        waitUntil([] { return false; }, 100);
    }
    // The last round already waited 100 ms, so with these 300 about 400 ms have passed since the
    // last change, still short of 500.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(page->cubit()->reads(), before) << "not before 500 ms after the last change";
    ASSERT_TRUE(waitUntil([&] { return page->cubit()->reads() == before + 1; }, 2000));
    // Longer than the quiet period of 500 ms, so a second read left over from the burst would be
    // counted by now.
    waitUntil([] { return false; }, 700);
    EXPECT_EQ(page->cubit()->reads(), before + 1);
}

// A read of the same user keeps the list (a press on a row would be lost
// to a list built again); a new name builds it with the name.
TEST_F(Settings, AReadOfTheSameUserKeepsTheListAndARenameShows)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    // A QPointer turns null when its widget is deleted. A plain pointer could compare equal to a
    // new row that happens to be allocated at the old address.
    const QPointer<QWidget> row = page->row("resetLocalData");
    ASSERT_TRUE(row);
    const int before = page->cubit()->reads();
    // A new agent makes the page read again although the user is unchanged, which is the case
    // wanted here.
    runTask(rd.client->createAgent(QStringLiteral("Бот")));
    rd.replica->deliverPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return page->cubit()->reads() == before + 1; }, 2000));
    EXPECT_EQ(page->row("resetLocalData"), row.data()) << "the same row";
    // Goes straight to the cubit, without the rename dialog, because only the effect on the list
    // matters.
    runTask(page->cubit()->save(QStringLiteral("Новое имя")));
    ASSERT_TRUE(waitUntil([&] {
        // All labels of that name are searched, since one from the previous list may still exist
        // while the new list is shown; only a visible one with the new text counts.
        for (QLabel *name : page->findChildren<QLabel *>("profileName"))
            if (name->isVisibleTo(page) && name->text() == QStringLiteral("Новое имя"))
                return true;
        return false;
    }));
}

TEST_F(Settings, ThemeCardsSetTheModeAndFollowTheWindowWidth)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    ThemeSection *theme = page->themeSection();
    // The cards are light, dark and system in this order; the tests address them by index.
    ASSERT_EQ(theme->cards().size(), 3);
    EXPECT_EQ(theme->previewKind(), "theme-preview-desktop");
    EXPECT_TRUE(theme->cards()[2]->property("selected").toBool()) << "system at first";
    QTest::mouseClick(theme->cards()[1], Qt::LeftButton);
    EXPECT_EQ(themeStore.mode(), ThemeMode::dark);
    // The page is built again with the new theme; its cards follow.
    ASSERT_TRUE(waitUntil([&] {
        // Each poll shows a fresh root and may find no page, hence the null check. From here on
        // `page` and `theme` belong to a former root and are not used again.
        PersonalPage *p = open();
        return p && p->themeSection()->cards().size() == 3 && p->themeSection()->cards()[1]->property("selected").toBool();
    }));
    // The preview kind depends on the width alone in this test: 1200 gives the desktop pictures,
    // 600 the mobile ones.
    PersonalPage *narrow = open({600, 800});
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->themeSection()->previewKind(), "theme-preview-mobile");
}

// Rows and theme cards are buttons for the keyboard and for assistive
// technology: Tab reaches them, Enter activates them, and they show as
// push buttons with a "Press" action.
TEST_F(Settings, RowsAndThemeCardsAreButtonsForKeysAndAssistiveTechnology)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    QWidget *card = page->themeSection()->cards()[1];
    QWidget *row = page->row("logOut");
    ASSERT_NE(row, nullptr);
    // One card and one row pass through the same checks, as the two are separate kinds of widget
    // that have to behave alike.
    for (QWidget *w : {card, row}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
        // Fatal, because the next line dereferences the interface.
        ASSERT_TRUE(accessible->actionInterface());
        EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    // The key is sent to the card itself, wherever the focus is. That Tab can reach the card is
    // covered by the focus policy checked above.
    QTest::keyClick(card, Qt::Key_Return);
    EXPECT_EQ(themeStore.mode(), ThemeMode::dark);
    // Choosing the dark theme makes the page build anew, so the row for the next step comes from a
    // freshly opened page.
    page = open();
    ASSERT_NE(page, nullptr);
    // Activates the row the way a screen reader does, with no mouse or key event. Nothing is
    // pending, so the log out goes through without a question and ends at the sign-in screen.
    QAccessible::queryAccessibleInterface(page->row("logOut"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::login; }));
}

TEST_F(Settings, LogOutWithoutPendingChangesSignsOutAtOnce)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    tap(page, "logOut");
    // `actions.pending` is 0 here, so no dialog has to be answered on the way.
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::login; }));
    EXPECT_TRUE(calls.calls.contains("signIn.signOut"));
    // The sign-in screen is the only entry: it replaced the settings route instead of being pushed
    // on top, so going back cannot lead into the closed session.
    EXPECT_EQ(app->navigator()->locations(), QStringList{"/login"});
}

TEST_F(Settings, LogOutWithPendingChangesAsksFirst)
{
    // This number decides that the question is asked and also appears in its text.
    actions.pending = 3;
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    tap(page, "logOut");
    OrvaneAlertDialog *question = dialog("logOutDialog");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel *>("dialogText")->text(),
              "You have 3 unsynced local changes — logging out will discard them. Log out anyway?");
    question->findChild<QPushButton *>("logOutCancel")->click();
    // A short run of the event loop, so that a sign-out started in spite of the cancel would be in
    // the log before the check.
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(calls.calls.contains("signIn.signOut"));
    tap(page, "logOut");
    // The second tap opens a question of its own, so its button is looked up anew instead of
    // through `question`.
    dialog("logOutDialog")->findChild<QPushButton *>("logOutConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::login; }));
    EXPECT_TRUE(calls.calls.contains("signIn.signOut"));
}

TEST_F(Settings, DeletionNeedsTheExactAddressAndClearsTheStack)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    tap(page, "deleteAccount");
    OrvaneAlertDialog *d = dialog("deleteAccountDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->titleText(), "Are you sure?");
    auto *field = d->findChild<QLineEdit *>("deleteAccountField");
    auto *button = d->findChild<QPushButton *>("deleteAccountConfirm");
    // Nothing typed, a capital letter, a trailing space and a missing last letter: the comparison
    // neither ignores case nor trims.
    for (const char *typed : {"", "Owner@example.com", "owner@example.com ", "owner@example.co"}) {
        field->setText(typed);
        EXPECT_FALSE(button->isEnabled()) << typed;
    }
    field->setText("owner@example.com");
    EXPECT_TRUE(button->isEnabled());
    // A server that cannot be reached: the alert, nothing local touched.
    actions.serverDown = true;
    button->click();
    // The two dialogs are the deletion question, which stays open, and the alert about the failure
    // on top of it.
    ASSERT_TRUE(waitUntil([&] { return OrvaneAlertDialog::openDialogs(app).size() == 2; }));
    // The server is asked first and the local session ends only after it has agreed; otherwise a
    // failed request would sign the user out of an account that still exists.
    EXPECT_FALSE(calls.calls.contains("signIn.deleteAccount"));
    // The last dialog in the list is the alert. Closing it leaves the question with the typed
    // address, so the same button can be pressed again.
    OrvaneAlertDialog::openDialogs(app).last()->close();
    actions.serverDown = false;
    button->click();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::login; }));
    EXPECT_TRUE(calls.calls.contains("signIn.deleteAccount"));
    EXPECT_EQ(app->navigator()->locations(), QStringList{"/login"}) << "nothing to go back to";
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(app).isEmpty());
}

TEST_F(Settings, ResetWithTheServerUnreachableTouchesNothing)
{
    actions.serverDown = true;
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    tap(page, "resetLocalData");
    OrvaneAlertDialog *question = dialog("resetDialog");
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton *>("resetConfirm")->click();
    ASSERT_TRUE(waitUntil([&] {
        // The count of one shows that the question itself has closed and only the alert is left.
        const auto open = OrvaneAlertDialog::openDialogs(app);
        return open.size() == 1 && open[0]->titleText() == "Failed";
    }));
    // Asking the server who the user is comes before every step that changes something. Its
    // failure ends the reset with sync still running and the replica in place.
    EXPECT_EQ(actions.calls, QStringList{"whoami"});
    // The entry carries a reason after a colon, and contains() on the list would match whole
    // entries only, so the joined text is searched for the prefix.
    EXPECT_FALSE(calls.calls.join(",").contains("agents.stopAll"));
}

// The question's text keeps clear of its buttons, not 6 pixels above them.
TEST_F(Settings, TheResetQuestionsTextStandsClearOfItsButtons)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    tap(page, "resetLocalData");
    OrvaneAlertDialog *question = dialog("resetDialog");
    ASSERT_NE(question, nullptr);
    auto *text = question->findChild<QLabel *>("dialogText");
    auto *yes = question->findChild<QPushButton *>("resetConfirm");
    ASSERT_TRUE(text && yes);
    // Positions mean something only once the dialog has been laid out and shown.
    ASSERT_TRUE(waitUntil([&] { return yes->isVisible() && text->isVisible(); }));
    // Both edges are mapped into the dialog's coordinates, because the label and the button need
    // not share a parent. With a text that ends at 100, the buttons may begin at 116 at the
    // earliest.
    const int textBottom = text->mapTo(question, QPoint(0, text->height())).y();
    const int buttonsTop = yes->mapTo(question, QPoint(0, 0)).y();
    EXPECT_GE(buttonsTop - textBottom, 16);
    question->close();
}

TEST_F(Settings, ResetStopsRebuildsAndStartsInOrder)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    // Opening the page may have left entries in the shared log. `actions.calls` is not cleared, so
    // the exact list below also shows that opening the page performs none of those operations.
    calls.calls.clear();
    tap(page, "resetLocalData");
    dialog("resetDialog")->findChild<QPushButton *>("resetConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "Local data rebuilt"; }));
    // The server is checked while everything still runs, sync stops before local mode is shut
    // down, and only then is the new replica filled for the address.
    EXPECT_EQ(actions.calls, (QStringList{"whoami", "stopSync", "deactivate", "bootstrap:owner@example.com"}));
    // The bots have a log of their own, so this fixes their stop before their start but not their
    // place among the steps above.
    EXPECT_EQ(calls.calls, (QStringList{"agents.stopAll:пересборка локального режима", "agents.startAll"}));
    // A rebuild whose first sync fails ends on the sign-in screen, with the
    // bots left stopped.
    actions.rebuildSucceeds = false;
    calls.calls.clear();
    // The second reset is made from the same page, as the first one ended with the user still
    // signed in.
    tap(page, "resetLocalData");
    dialog("resetDialog")->findChild<QPushButton *>("resetConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::login; }));
    EXPECT_EQ(app->navigator()->locations(), QStringList{"/login"});
    EXPECT_EQ(calls.calls, QStringList{"agents.stopAll:пересборка локального режима"});
}

TEST_F(Settings, RenameSendsTheTrimmedNameAndNothingWhenBlank)
{
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    page->findChild<QToolButton *>("renameButton")->click();
    OrvaneAlertDialog *d = dialog("renameDialog");
    // Spaces only: trimming leaves nothing, so Save must not reach the server.
    d->findChild<QLineEdit *>("renameField")->setText("   ");
    d->findChild<QPushButton *>("renameSave")->click();
    // Time for a rename sent by mistake to be noted before the list is checked.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(actions.calls.isEmpty());
    page->findChild<QToolButton *>("renameButton")->click();
    d = dialog("renameDialog");
    // The spaces on both sides must go while the name stays whole, so the entry reads
    // "rename:Мария".
    d->findChild<QLineEdit *>("renameField")->setText("  Мария ");
    d->findChild<QPushButton *>("renameSave")->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "Saved"; }));
    EXPECT_EQ(actions.calls, QStringList{"rename:Мария"});
    // The toast alone does not prove that the profile has been drawn again, so the visible label
    // is awaited too.
    ASSERT_TRUE(waitUntil([&] {
        for (QLabel *name : page->findChildren<QLabel *>("profileName"))
            if (name->isVisibleTo(page) && name->text() == "Мария")
                return true;
        return false;
    }));
}

// A language code of the application and the file name that the privacy link has to end with.
struct LinkCase {
    const char *language;
    const char *page;
};
// GoogleTest finds this by the type of its argument and prints the language in its messages
// instead of the bytes of the struct.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.language; }

// Adds the parameter to the Settings fixture, so each case gets the same set-up and a page of its
// own.
class SettingsPolicy : public Settings, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SettingsPolicy, OpensThePageOfTheLanguage)
{
    // Set before the page is opened, so that it is built in this language.
    scope->setLanguage(GetParam().language);
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    tap(page, "privacyPolicy");
    // Checked straight after the click, so the page has to open the link without going back to the
    // event loop. The assertion is fatal because the next line reads the first element.
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_TRUE(opener.opened[0].toString().endsWith(QString("/licence_agreements/") + GetParam().page))
        << opener.opened[0].toString().toStdString();
}

// The last argument names the cases after their language, "en" and "ru", instead of by index.
INSTANTIATE_TEST_SUITE_P(Languages, SettingsPolicy,
                         ::testing::Values(LinkCase{"en", "policy_ENG.html"}, LinkCase{"ru", "policy_RU.html"}),
                         [](const auto &info) { return std::string(info.param.language); });

TEST_F(Settings, ContactWithoutAMailAppCopiesTheAddress)
{
    FailingOpener failing;
    // Takes the place of the fixture's recording opener before the page is opened.
    scope->services().urlOpener = &failing;
    PersonalPage *page = open();
    ASSERT_NE(page, nullptr);
    tap(page, "contactUs");
    // The failure is caught by the page and turned into a copy of the address; the toast then
    // tells the user where it went.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), supportEmailAddress());
    EXPECT_EQ(toast(), "No mail app found — the address has been copied");
}

// Against the stand-in server with the real local mode, sync service and
// REST client, after a real sign-in.
struct SettingsLive : LiveServerFixture {
    // The real store: the live test finds its value in the service preferences under
    // "app.themeMode".
    ServiceThemeStore realTheme;
    std::unique_ptr<ThemeController> themeController;

    void SetUp() override
    {
        // Comes first, as the lines below need the scope and the sign-in service it prepares.
        setUpLive(QStringLiteral("dev-settings"));
        scope->services().themeStore = &realTheme;
        // Returns the address of a client that lives elsewhere; the caller does not own it.
        scope->services().cloudClient = []() -> OrvaneApi * { return &orvane::cloudOrvane(); };
        // Made after the real store is in the services, since it is given only the scope to work
        // with.
        themeController = std::make_unique<ThemeController>(*scope, nullptr);
        // The sign-in comes before the application starts, so that the settings route opens with
        // local mode already on. A fatal failure in these steps skips the test body, but
        // TearDown() still runs.
        const OtpRequest request = runTask(auth->requestOtp("demo@orvane.test"));
        ASSERT_TRUE(request.trackId);
        ASSERT_EQ(runTask(auth->verifyOtp(*request.trackId, "123456")), std::nullopt);
        ASSERT_TRUE(orvane::LocalMode::client());
        startApp();
        app->start("/personal");
    }
    void TearDown() override
    {
        // The widgets go first, then the controller, and last the base with the scope that both
        // refer to.
        window.reset();
        app = nullptr;
        themeController.reset();
        LiveServerFixture::TearDown();
    }
    // Finds the page that is currently loaded but, unlike Settings::open(), does not navigate to
    // it. It has to be called again after a theme change or a reset, as the page may have been
    // built anew. The longer limit of 10 s allows for data that comes from a server process.
    PersonalPage *page()
    {
        PersonalPage *found = nullptr;
        waitUntil([&] {
            for (PersonalPage *p : app->findChildren<PersonalPage *>())
                if (p->isVisible() && !p->showsProgress())
                    found = p;
            return found != nullptr;
        }, 10000);
        return found;
    }
    OrvaneAlertDialog *dialog(const char *name) { return openDialogNamed(app, name); }
};

TEST_F(SettingsLive, ThemeResetAndDeletionAgainstTheServer)
{
    PersonalPage *p = page();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->findChild<QLabel *>("profileEmail")->text(), "demo@orvane.test");

    // Theme: the preference and the window's brightness.
    QTest::mouseClick(p->themeSection()->cards()[1], Qt::LeftButton);
    // Read without a wait: the click has to save the choice and switch the brightness before it
    // returns.
    EXPECT_EQ(servicePrefs->getString("app.themeMode"), std::optional<QString>("dark"));
    EXPECT_EQ(scope->brightness(), Brightness::dark);
    p = page();
    ASSERT_NE(p, nullptr);
    QTest::mouseClick(p->themeSection()->cards()[0], Qt::LeftButton);
    EXPECT_EQ(servicePrefs->getString("app.themeMode"), std::optional<QString>("light"));
    EXPECT_EQ(scope->brightness(), Brightness::light);

    // Reset: a new replica, filled from the server; the bots stopped and
    // started around it.
    p = page();
    ASSERT_NE(p, nullptr);
    // (The new replica may well sit where the old one was: its close and
    // the new owner say that it is another.)
    int closed = 0, ownerReady = 0;
    // The lambdas count in local variables and have no receiver object that would end the
    // connections, so the handles are kept to cut them by hand.
    const QMetaObject::Connection closes =
        QObject::connect(&orvane::LocalMode::notifier(), &orvane::LocalModeNotifier::closed, [&] { ++closed; });
    // The comparison adds 1 only after a close has been seen and 0 before it, so a signal from the
    // old replica does not count.
    const QMetaObject::Connection owners = QObject::connect(
        &orvane::LocalMode::notifier(), &orvane::LocalModeNotifier::ownerReady, [&] { ownerReady += closed > 0; });
    // A guard, because a fatal assertion returns early and the notifier would otherwise go on
    // writing to variables that no longer exist.
    const auto disconnect = qScopeGuard([&] {
        QObject::disconnect(closes);
        QObject::disconnect(owners);
    });
    const QString replicaPath = orvane::LocalMode::replicaPath();
    calls.calls.clear();
    QTest::mouseClick(p->row("resetLocalData"), Qt::LeftButton);
    dialog("resetDialog")->findChild<QPushButton *>("resetConfirm")->click();
    // A client exists even before the reset begins, so its presence alone would pass at once; the
    // counter shows that this is the new one.
    ASSERT_TRUE(waitUntil([&] { return orvane::LocalMode::client() && ownerReady > 0; }, 30000));
    // The reset still has work to do after the owner is ready, such as starting the bots. The log
    // is compared only once its dialog is gone.
    ASSERT_TRUE(waitUntil([&] { return OrvaneAlertDialog::openDialogs(app).isEmpty(); }, 30000));
    EXPECT_EQ(calls.calls, (QStringList{"agents.stopAll:пересборка локального режима", "agents.startAll"}));
    EXPECT_TRUE(QFile::exists(orvane::LocalMode::replicaPath()));
    // The new replica takes the place of the old file, at the same path as before the reset.
    EXPECT_EQ(orvane::LocalMode::replicaPath(), replicaPath);
    // Read through the new client: the replica was dropped, so the project can only have come back
    // from the server.
    const QList<ProjectView> projects = runTask(orvane::LocalMode::client()->getProjects());
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].data.key, "DEMO");

    // Deletion: the server deletes the account, the session ends, and the
    // sign-in screen is all that is left.
    p = page();
    ASSERT_NE(p, nullptr);
    QTest::mouseClick(p->row("deleteAccount"), Qt::LeftButton);
    OrvaneAlertDialog *d = dialog("deleteAccountDialog");
    ASSERT_NE(d, nullptr);
    d->findChild<QLineEdit *>("deleteAccountField")->setText("demo@orvane.test");
    d->findChild<QPushButton *>("deleteAccountConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topRoute() == RouteId::login; }, 20000));
    EXPECT_EQ(app->navigator()->locations(), QStringList{"/login"});
    // The sign-in screen alone would not show that the session is gone, so local mode and the
    // login state are checked separately.
    EXPECT_FALSE(orvane::LocalMode::enabled());
    EXPECT_FALSE(runTask(auth->isLoggedIn()));
    // The log still holds the entries of the reset; the reason in the text is what tells this stop
    // from the earlier one.
    EXPECT_TRUE(calls.calls.contains("agents.stopAll:удаление аккаунта"));
}

} // namespace settings_page
} // namespace orvane::app::test
