// The projects list against a real replica: rows, marks, search, the board
// buttons, reloads after changes and after a new replica.

#include "boards_fixture.h"

#include "app/widgets/chip.h"

#include "app/widgets/decorated_field.h"
#include "app/widgets/project_settings.h"

#include "app/router/navigation.h"
#include "app/page/projects/project_list_row.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/search_results.h"
#include "app/widgets/toast_host.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace orvane::app::test {
namespace {

struct Projects : BoardsFixture {
    // Waits for a projects page that is visible and whose list has been read. The result is null
    // when none comes in time, so callers assert on it before use. A page still without a state is
    // passed over, which is why the first-fill tests look for theirs by hand.
    ProjectsPage *page()
    {
        ProjectsPage *found = nullptr;
        waitUntil([&] {
            for (ProjectsPage *p : app->findChildren<ProjectsPage *>())
                if (p->isVisible() && p->cubit()->state())
                    found = p;
            return found != nullptr;
        });
        return found;
    }
    // Reads the keys from the row widgets, not from the cubit, so a test sees what the page has
    // really drawn.
    QStringList rowKeys(ProjectsPage *p)
    {
        QStringList keys;
        for (QPushButton *row : p->projectRows())
            keys << row->property("projectKey").toString();
        return keys;
    }
    // An open task that the author wrote on another device, which this user
    // has not read; its id.
    QString unreadTaskFromAnotherDevice(const QString &projectId, const QString &author, qint64 createdAt)
    {
        // The row is filled by hand and handed in as another device's operation; going through the
        // local client would make it a write of this user's own.
        TaskRow unread;
        unread.id = newUlid();
        unread.projectId = projectId;
        unread.projectOrder = 1;
        unread.status = QStringLiteral("open");
        unread.authorId = author;
        unread.title = QStringLiteral("Written by the bot");
        unread.createdAt = createdAt;
        fromAnotherDevice(unread, op_type::kUpsertTask);
        return unread.id;
    }
};

TEST_F(Projects, ListsTheProjectsAndReloadsAfterChanges)
{
    data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = page();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rowKeys(p), QStringList{QStringLiteral("ABC")});
    EXPECT_EQ(p->titleText(), QStringLiteral("Projects"));
    data->project(QStringLiteral("XYZ"));
    ASSERT_TRUE(waitUntil([&] { return rowKeys(p).size() == 2; }, 2000));
}

// A row shows "KEY: name" in two colours, in at most two lines however long
// the name; its label's text is the plain "KEY: name".
TEST_F(Projects, ARowsNameTakesAtMostTwoLinesAndShowsTheKeyInTheAccentColour)
{
    ProjectData longOne;
    longOne.data.key = QStringLiteral("LNG");
    // 32 characters repeated 8 times make a name of 256, too long for two lines at a width of 200.
    longOne.data.name = QStringLiteral("Очень длинное название проекта, ") .repeated(8);
    runTask(data->client->createProject(longOne));
    data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return rowKeys(p).size() == 2; }, 2000));
    const auto rowOf = [&](const QString &key) -> ProjectListRow * {
        for (QPushButton *row : p->projectRows())
            if (row->property("projectKey").toString() == key)
                return qobject_cast<ProjectListRow *>(row);
        return nullptr;
    };
    ProjectListRow *shortName = rowOf(QStringLiteral("ABC"));
    ProjectListRow *longName = rowOf(QStringLiteral("LNG"));
    ASSERT_TRUE(shortName && longName);
    EXPECT_EQ(longName->nameText(), QStringLiteral("LNG: ") + longOne.data.name);
    EXPECT_EQ(longName->accessibleName(), QStringLiteral("LNG: ") + longOne.data.name);
    // Measured from the same font at the size 14 instead of a fixed number, as the line height
    // differs between platforms.
    const int line = QFontMetrics(sizedFont(longName->font(), 14)).lineSpacing();
    EXPECT_EQ(shortName->nameHeightForWidth(200), line);
    EXPECT_EQ(longName->nameHeightForWidth(200), 2 * line) << "cut after two lines";
    EXPECT_EQ(longName->nameHeightForWidth(100000), line);
    EXPECT_EQ(shortName->height(), ProjectListRow::kHeight);
    EXPECT_LE(longName->nameRect().height(), 2 * line);
    // The row grows only when two lines do not fit its usual height. With a line of 20 the bound
    // is 2 * 20 + 16 = 56, or kHeight if that is more.
    EXPECT_LE(longName->height(), std::max(ProjectListRow::kHeight, 2 * line + 16));
    EXPECT_GE(longName->height(), longName->nameRect().height() + 16) << "the row holds both lines";
    EXPECT_TRUE(longName->rect().contains(longName->nameRect()));

    // The name gives way to the marks as they come and go.
    const int unmarked = shortName->nameRect().width();
    // The three widths must come out in order: with both marks the name is narrowest, with the
    // mention mark alone it is wider, and without marks widest. The four digits make the pill's
    // share plain.
    shortName->setMarks(1234, true);
    const int marked = shortName->nameRect().width();
    EXPECT_LT(marked, unmarked);
    shortName->setMarks(0, true);
    EXPECT_GT(shortName->nameRect().width(), marked) << "no pill for none unread";
    EXPECT_LT(shortName->nameRect().width(), unmarked) << "the mention mark stays";

    // Painted: the key in the accent colour, the name in the strong text colour.
    const QImage painted = longName->grab(longName->nameRect()).toImage();
    // Looks for one pixel near the colour, as smoothed glyph edges blend with the background. The
    // differences of the three channels are added up: a pixel off by 10, 10 and 15 gives 35 and
    // counts, one off by 20, 10 and 10 gives 40 and does not.
    const auto holds = [&](const QColor &wanted) {
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) {
                const QColor c = painted.pixelColor(x, y);
                if (std::abs(c.red() - wanted.red()) + std::abs(c.green() - wanted.green())
                        + std::abs(c.blue() - wanted.blue()) < 40)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(holds(accentColor()));
    EXPECT_TRUE(holds(OrvaneThemeColors::of(longName).textStrong));
}

// The rows of the list from top to bottom as they are laid out, and as a
// screen reader meets them (the order of the list's children).
QStringList keysOnScreen(ProjectsPage *p)
{
    QList<QPushButton *> rows = p->projectRows();
    if (rows.isEmpty())
        return {};
    QStringList inChildOrder;
    for (QObject *child : rows.front()->parentWidget()->children())
        if (auto *row = qobject_cast<QPushButton *>(child); row && rows.contains(row))
            inChildOrder << row->property("projectKey").toString();
    std::stable_sort(rows.begin(), rows.end(), [](QPushButton *a, QPushButton *b) { return a->y() < b->y(); });
    QStringList laidOut;
    for (QPushButton *row : rows)
        laidOut << row->property("projectKey").toString();
    EXPECT_EQ(inChildOrder, laidOut) << "a screen reader reads the rows in the order they show";
    return laidOut;
}

TEST_F(Projects, AnotherDevicesChangesRedrawOnlyTheRowsTheyChange)
{
    const QString abc = data->project(QStringLiteral("ABC"));
    const QString def = data->project(QStringLiteral("DEF"));
    const QString ghi = data->project(QStringLiteral("GHI"));
    const QString mrk = data->project(QStringLiteral("MRK"));
    const QString bot = member(QStringLiteral("Robo"));
    join(mrk, bot);
    startApp();
    ProjectsPage *p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return rowKeys(p).size() == 4; }));
    settle(50);
    const auto rowOf = [&](const QString &key) -> QPushButton * {
        for (QPushButton *row : p->projectRows())
            if (row->property("projectKey").toString() == key)
                return row;
        return nullptr;
    };
    // QPointer turns null when its widget is destroyed. That lets the test tell a row that was
    // deleted (GHI) from rows that were kept, and keeps it from comparing a new widget with a
    // stale address.
    const QPointer<QPushButton> abcRow = rowOf(QStringLiteral("ABC")), defRow = rowOf(QStringLiteral("DEF")),
                                ghiRow = rowOf(QStringLiteral("GHI")), mrkRow = rowOf(QStringLiteral("MRK"));
    ASSERT_TRUE(abcRow && defRow && ghiRow && mrkRow);
    abcRow->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), abcRow.data());
    // Tells three states apart: "(no badge)" for a row whose marks have not come yet, an empty
    // text for one with nothing unread, and otherwise the count.
    const auto unreadOf = [&](QPushButton *row) {
        auto *shown = qobject_cast<ProjectListRow *>(row);
        return shown && shown->wasMarked() ? shown->unreadText() : QStringLiteral("(no badge)");
    };
    EXPECT_EQ(unreadOf(mrkRow), QString());

    // On the other device: DEF renamed, GHI deleted, JKL made, and in MRK a
    // task of the bot that this user has not read.
    ProjectRow renamed = data->client->projectRow(def);
    // The operation carries the whole row, so it starts from the present one and changes a single
    // field.
    renamed.name = QStringLiteral("Renamed elsewhere");
    fromAnotherDevice(renamed, op_type::kUpsertProject);
    ProjectRow deleted = data->client->projectRow(ghi);
    // A deletion is no operation of its own here: it is an upsert of the row with deleted set.
    deleted.deleted = true;
    fromAnotherDevice(deleted, op_type::kUpsertProject);
    ProjectRow made;
    made.id = newUlid();
    made.key = QStringLiteral("JKL");
    made.name = QStringLiteral("Made elsewhere");
    made.createdAt = QDateTime::currentMSecsSinceEpoch();
    fromAnotherDevice(made, op_type::kUpsertProject);
    // The project and the user's place in it are two rows and travel as two operations, the
    // project first.
    ProjectMemberRow membership;
    membership.projectId = made.id;
    membership.memberId = data->owner;
    membership.role = QStringLiteral("lead");
    fromAnotherDevice(membership, op_type::kSetProjectMember);
    const QString unreadId = unreadTaskFromAnotherDevice(mrk, bot, QDateTime::currentMSecsSinceEpoch());

    // Waits for an addition and for the end of a widget: the list of keys alone could change while
    // the old GHI row still exists.
    ASSERT_TRUE(waitUntil([&] { return rowKeys(p).contains(QStringLiteral("JKL")) && !ghiRow; }, 3000))
        << rowKeys(p).join(',').toStdString();
    EXPECT_FALSE(rowKeys(p).contains(QStringLiteral("GHI")));
    EXPECT_EQ(keysOnScreen(p), rowKeys(p)) << "the rows show in the list's order";
    // The rows of the projects that stayed are the same widgets.
    EXPECT_EQ(rowOf(QStringLiteral("ABC")), abcRow.data());
    EXPECT_EQ(rowOf(QStringLiteral("DEF")), defRow.data());
    EXPECT_EQ(rowOf(QStringLiteral("MRK")), mrkRow.data());
    ASSERT_TRUE(defRow && mrkRow);
    EXPECT_EQ(defRow->accessibleName(), QStringLiteral("DEF: Renamed elsewhere"));
    EXPECT_TRUE(qobject_cast<ProjectListRow *>(defRow.data())->nameText().contains(QStringLiteral("Renamed elsewhere")));
    EXPECT_EQ(rowOf(QStringLiteral("JKL"))->accessibleName(), QStringLiteral("JKL: Made elsewhere"));
    EXPECT_EQ(unreadOf(mrkRow), QStringLiteral("1")) << "the changed project's marks are asked again";
    EXPECT_EQ(QApplication::focusWidget(), abcRow.data()) << "the focus stays on its row";

    // The other device reads the task: only the marks change.
    TaskReadRow read;
    read.taskId = unreadId;
    fromAnotherDevice(read, op_type::kMarkTaskRead);
    ASSERT_TRUE(waitUntil([&] { return unreadOf(mrkRow) == QString(); }, 3000)) << unreadOf(mrkRow).toStdString();
    EXPECT_EQ(rowOf(QStringLiteral("MRK")), mrkRow.data());

    // A press on a row kept through the changes opens its board.
    ASSERT_TRUE(abcRow);
    // abcRow still points at the widget from before the changes, so the click shows that a kept
    // row is still wired to its project.
    abcRow->click();
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/ABC"));
    auto *board = top<BoardPage>();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->property("projectId").toString(), abc);
}

TEST_F(Projects, BotTasksOnlyForAnOwnerOfABot)
{
    data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = page();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->myTasksButton(), nullptr);
    EXPECT_EQ(p->botTasksButton(), nullptr);
    member(QStringLiteral("Robo"));
    ASSERT_TRUE(waitUntil([&] { return p->botTasksButton() != nullptr; }, 2000));
    p->botTasksButton()->click();
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/bots"));
}

TEST_F(Projects, TypingSearchesAtEveryKeystrokeAndClearingBringsTheListBack)
{
    const QString abc = data->project(QStringLiteral("ABC"));
    task(abc, 1, QStringLiteral("Needle in a stack"));
    startApp();
    ProjectsPage *p = page();
    ASSERT_NE(p, nullptr);
    // setText runs the search inside the call, so the results are read with no wait. Three letters
    // of a word are enough, whatever their case: "nee" finds "Needle".
    p->searchField()->setText(QStringLiteral("nee"));
    ASSERT_NE(p->searchResults(), nullptr);
    EXPECT_EQ(p->searchResults()->findChildren<SearchHitCard *>().size(), 1);
    // No hit is not the same as no search: the results widget stays, with no cards in it, and goes
    // only when the field is cleared.
    p->searchField()->setText(QStringLiteral("needlex"));
    EXPECT_TRUE(p->searchResults()->findChildren<SearchHitCard *>().isEmpty());
    p->searchField()->clear();
    EXPECT_EQ(p->searchResults(), nullptr);
    EXPECT_TRUE(p->findChild<QWidget *>(QStringLiteral("projectsList"))->isVisibleTo(p));
    // Opening a hit empties the field and goes to the task.
    p->searchField()->setText(QStringLiteral("needle"));
    p->searchResults()->findChild<SearchHitCard *>()->click();
    EXPECT_TRUE(p->searchField()->text().isEmpty());
    // The address is made of the project's key and the task's number, 1 in the call above.
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/ABC-1"));
}

TEST_F(Projects, APressOnARowOpensItsBoard)
{
    const QString abc = data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = page();
    ASSERT_NE(p, nullptr);
    p->projectRows().front()->click();
    EXPECT_EQ(app->navigator()->topLocation(), QStringLiteral("/ABC"));
    auto *board = top<BoardPage>();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->property("projectId").toString(), abc);
}

TEST_F(Projects, ANewReplicaIsFollowedAfterAReset)
{
    data->project(QStringLiteral("OLD"));
    startApp();
    ProjectsPage *p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(rowKeys(p), QStringList{QStringLiteral("OLD")});
    // "Reset local data": a new replica and a new local client.
    auto fresh = std::make_unique<ReplicaData>();
    useLocal(*fresh);
    emit localMode.ownerReady();
    ASSERT_TRUE(waitUntil([&] { return rowKeys(p).isEmpty(); }, 2000));
    EXPECT_EQ(p->cubit()->wiredReplica(), fresh->replica.get());
    // An empty list could also be a page that follows nothing, so a project is added to show that
    // the page listens to the new replica.
    fresh->project(QStringLiteral("NEW"));
    ASSERT_TRUE(waitUntil([&] { return rowKeys(p) == QStringList{QStringLiteral("NEW")}; }, 2000))
        << rowKeys(p).join(',').toStdString();
    // The order matters: the window goes while the replica it was first built on still exists, and
    // only then does data let go of that one. Moving fresh into data also keeps the new replica
    // alive until the fixture is torn down.
    window.reset();
    app = nullptr;
    data = std::move(fresh);
}

TEST_F(Projects, SignedOutGoesToTheIntroFirstAndToTheSignInAfterIt)
{
    localMode.replicaPtr = nullptr;
    localMode.clientPtr = nullptr;
    screens.redirectSignedOut = true;
    startApp();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topLocation() == QLatin1String("/intro"); }))
        << app->navigator()->topLocation().toStdString() << " " << diagnostics.join(" ").toStdString();
    // The start is repeated with a new window, to see where the app opens once the intro counts as
    // shown. app pointed into the old window and is cleared with it.
    window.reset();
    app = nullptr;
    preferences.values[QString::fromLatin1(kIntroShownKey)] = true;
    startApp();
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->topLocation() == QLatin1String("/login"); }))
        << app->navigator()->topLocation().toStdString();
}

TEST_F(Projects, AFirstSyncWithoutAClientShowsTheSyncingText)
{
    localMode.clientPtr = nullptr;
    localMode.bootstrapping = true;
    startApp();
    // page() will not do here, as it waits for a list, and there is none before the client comes.
    ProjectsPage *p = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (ProjectsPage *candidate : app->findChildren<ProjectsPage *>())
            if (candidate->isVisible())
                p = candidate;
        return p && p->showsFirstFill();
    }));
    // Both fields change before ownerReady is sent, so the page finds a client and no
    // bootstrapping when it looks again.
    localMode.clientPtr = data->client.get();
    localMode.bootstrapping = false;
    data->project(QStringLiteral("ABC"));
    emit localMode.ownerReady();
    ASSERT_TRUE(waitUntil([&] { return rowKeys(p) == QStringList{QStringLiteral("ABC")}; }, 2000));
}

} // namespace
} // namespace orvane::app::test

namespace orvane::app::test {
namespace {

// Answers with whatever a test has put in its fields. Writing a field tells nobody; a test that
// changes one after the app has started must emit changed itself.
class FakeSyncStatus final : public SyncStatus {
public:
    std::optional<SyncState> syncState() const override { return state; }
    bool networkOk() const override { return network; }
    std::optional<SyncState> state;
    bool network = true;
};

// Leaves lastSyncAt unset, which the page takes as never synced; tests that need a good sync set
// it themselves.
SyncState syncIn(SyncPhase phase, qint64 pending = 0, std::optional<QString> error = std::nullopt)
{
    SyncState s;
    s.phase = phase;
    s.pending = pending;
    s.error = error;
    return s;
}

// Title and chip are decided apart: the title from the sync and the network, the chip from the
// sync alone. Offline therefore changes the title and brings no chip, while backing off brings the
// chip and leaves the title at "Projects". An idle engine with 3 operations pending still counts
// as updating.
TEST(ProjectsTitle, FollowsTheSyncAndTheNetwork)
{
    using T = ProjectsPage::TitleState;
    struct Case {
        const char *name;
        std::optional<SyncState> sync;
        bool network;
        T title;
        bool chip;
    };
    const Case cases[] = {
        {"no engine", std::nullopt, true, T::projects, true},
        {"idle, nothing pending", syncIn(SyncPhase::idle), true, T::projects, false},
        {"syncing", syncIn(SyncPhase::syncing), true, T::updating, false},
        {"own operations pending", syncIn(SyncPhase::idle, 3), true, T::updating, false},
        {"offline", syncIn(SyncPhase::idle), false, T::connecting, false},
        {"backing off", syncIn(SyncPhase::backingOff, 0, QStringLiteral("x")), true, T::projects, true},
        {"access refused", syncIn(SyncPhase::authError), true, T::projects, true},
        {"idle after a failure", syncIn(SyncPhase::idle, 0, QStringLiteral("x")), true, T::projects, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectsPage::titleState(c.sync, c.network), c.title);
        EXPECT_EQ(ProjectsPage::showsProblemChip(c.sync), c.chip);
    }
}

struct ProjectsSync : BoardsFixture {
    FakeSyncStatus status;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        // The page must find the fake when it is built, so the services are rebound before a test
        // calls startApp.
        rebindServices([this](AppServices &s) { s.syncStatus = &status; });
    }
};

// The problem chip is the sync status chip: what waits for the network, or
// when the last good sync was, rather than a bare "sync error".
TEST_F(ProjectsSync, TheProblemChipSaysWhatTheSyncStatusChipSays)
{
    status.state = syncIn(SyncPhase::idle);
    startApp();
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_TRUE(p);
    // Looks the chip up at each call, since it may come and go with the state; no chip reads as an
    // empty text.
    const auto chipText = [&]() -> QString {
        auto *chip = p->findChild<Chip *>(QStringLiteral("syncProblemChip"));
        return chip ? chip->text() : QString();
    };
    SyncState synced = syncIn(SyncPhase::idle, 0, QStringLiteral("a batch was set aside"));
    // The time has no zone, so Qt takes it as local time and the chip shows 14:05 wherever the
    // test runs.
    synced.lastSyncAt = QDateTime::fromString(QStringLiteral("2026-03-01T14:05:00"), Qt::ISODate);
    // The number of waiting operations decides the text while backing off: 1 gives "1 waiting for
    // network", 0 falls back to "sync error". An idle engine with an error shows the time of the
    // last good sync instead.
    const struct {
        const char *name;
        SyncState state;
        QString chip;
    } cases[] = {
        {"backing off with own changes waiting", syncIn(SyncPhase::backingOff, 1, QStringLiteral("x")),
         QStringLiteral("1 waiting for network")},
        {"backing off with nothing waiting", syncIn(SyncPhase::backingOff, 0, QStringLiteral("x")),
         QStringLiteral("sync error")},
        {"idle after a set-aside batch", synced, QStringLiteral("synced 14:05")},
        {"access refused", syncIn(SyncPhase::authError), QStringLiteral("sync error")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        status.state = c.state;
        emit status.changed();
        EXPECT_EQ(chipText(), c.chip);
    }
}

TEST_F(ProjectsSync, TheTitleAndTheSyncingTextFollowTheSyncState)
{
    // The app starts in the middle of a sync that has no earlier one behind it, so the page shows
    // the first-fill text even though the replica already has a project.
    status.state = syncIn(SyncPhase::syncing);
    data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (ProjectsPage *candidate : app->findChildren<ProjectsPage *>())
            if (candidate->isVisible())
                p = candidate;
        return p && p->showsFirstFill();
    })) << "before the first good sync";
    EXPECT_EQ(p->titleText(), QStringLiteral("Updating"));
    SyncState done = syncIn(SyncPhase::idle);
    done.lastSyncAt = QDateTime::currentDateTimeUtc();
    status.state = done;
    emit status.changed();
    EXPECT_EQ(p->titleText(), QStringLiteral("Projects"));
    // The title follows within the emit, the rows may come a little later, so only the rows are
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return !p->projectRows().isEmpty(); }));
    status.network = false;
    emit status.changed();
    EXPECT_EQ(p->titleText(), QStringLiteral("Connecting"));
}

} // namespace
} // namespace orvane::app::test

namespace orvane::app::test {
namespace {

class FakeKeepAwake final : public KeepAwake {
public:
    bool isOn() const override { return on; }
    bool overheated() const override { return hot; }
    // Counts the attempt first, so a refused switch is counted too. Only a switch that works flips
    // the state and emits changed; a refusal leaves the state alone and is told by the result.
    QCoro::Task<bool> toggle() override
    {
        ++toggles;
        if (works) {
            on = !on;
            emit changed();
        }
        co_return works;
    }
    bool on = false, hot = false, works = true;
    int toggles = 0;
};

struct ProjectsKeepAwake : BoardsFixture {
    FakeKeepAwake keepAwake;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        rebindServices([this](AppServices &s) { s.keepAwake = &keepAwake; });
    }
};

TEST_F(ProjectsKeepAwake, TheCupSwitchesAndSaysWhatHappened)
{
    data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->caffeineButton(), nullptr);
    EXPECT_EQ(p->caffeineButton()->toolTip(),
              QStringLiteral("Кофе-режим: компьютер не заснёт даже с закрытой крышкой — агенты продолжат работу"));
    struct Step {
        const char *name;
        bool works;
        bool hot;
        const char *toast;
        const char *tooltip;
    };
    // The steps build on each other, as keepAwake.on carries over: off to on, a refusal that
    // leaves it on, then on to off. In the second step the text on heat wins over the one for
    // "on".
    const Step steps[] = {
        {"switched on", true, false, "☕ Компьютер не уснёт даже с закрытой крышкой",
         "Кофе включён: компьютер не спит. С закрытой крышкой раннеры уйдут на холодные ядра"},
        {"refused", false, true, "Кофе не переключился — система не дала запретить сон",
         "Компьютер перегрет и троттлится: новые прогоны демона ждут остывания"},
        {"switched off", true, false, "☕ Кофе выключен — компьютер снова засыпает",
         "Кофе-режим: компьютер не заснёт даже с закрытой крышкой — агенты продолжат работу"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Both are set before the click, since writing them emits nothing: the page has to pick up
        // the heat while it handles the press.
        keepAwake.works = step.works;
        keepAwake.hot = step.hot;
        p->caffeineButton()->click();
        ASSERT_TRUE(waitUntil([&] { return app->toasts()->currentToast() != nullptr; }));
        auto *toast = qobject_cast<QLabel *>(app->toasts()->currentToast());
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->text(), QString::fromUtf8(step.toast));
        EXPECT_EQ(p->caffeineButton()->toolTip(), QString::fromUtf8(step.tooltip));
        // Otherwise the next step's wait would find this toast and compare its old text.
        delete app->toasts()->currentToast();
    }
    EXPECT_EQ(keepAwake.toggles, 3);
}

// The shown buttons of `screen` that were given a size of their own (a
// bounded maximum both ways) and laid out at another one.
QStringList resizedButtons(QWidget *screen)
{
    QStringList found;
    for (QPushButton *button : screen->findChildren<QPushButton *>()) {
        // setFixedSize sets the maximum as well, and a widget without one has QWIDGETSIZE_MAX both
        // ways. A button bounded in one direction only is left out, for the layout may stretch it.
        const QSize fixed = button->maximumSize();
        if (button->isVisible() && fixed.width() < QWIDGETSIZE_MAX && fixed.height() < QWIDGETSIZE_MAX &&
            button->size() != fixed)
            found << QStringLiteral("%1 %2x%3").arg(button->objectName()).arg(button->width()).arg(button->height());
    }
    // The names and sizes are returned, as in "name 38x40", so that a failed comparison with an
    // empty list says which button changed.
    return found;
}

// The app bars' icon buttons keep their own size: the cup, the new-project
// square and the board's search and archive buttons.
TEST_F(ProjectsKeepAwake, AppBarButtonsKeepTheirSize)
{
    data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_NE(p, nullptr);
    settle();
    ASSERT_NE(p->caffeineButton(), nullptr);
    EXPECT_EQ(resizedButtons(p), QStringList());
    BoardPage *board = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(resizedButtons(board), QStringList());
}

} // namespace
} // namespace orvane::app::test

namespace orvane::app::test {
namespace {

struct ProjectDialogs : BoardsFixture {};

TEST_F(ProjectDialogs, ANewProjectAsksBeforeLosingEditsAndReloadsTheListWhenSaved)
{
    data->project(QStringLiteral("ABC"));
    startApp();
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().size() == 1; }));
    p->findChild<QPushButton *>(QStringLiteral("newProjectButton"))->click();
    OrvaneAlertDialog *form = lastDialog();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->titleText(), QStringLiteral("New project"));
    // Nothing edited: escape closes at once.
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_EQ(lastDialog(), nullptr);

    p->findChild<QPushButton *>(QStringLiteral("newProjectButton"))->click();
    form = lastDialog();
    auto *settings = form->findChild<EditProjectWidget *>();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitUntil([&] { return settings->keyField() != nullptr; }));
    QLineEdit *key = settings->keyField()->edit();
    QLineEdit *name = settings->nameField()->edit();
    QTest::keyClicks(key, QStringLiteral("NEW"));
    QTest::keyClick(form, Qt::Key_Escape);
    OrvaneAlertDialog *ask = lastDialog();
    // The question lies over the form as a second dialog, so lastDialog() now gives the question
    // and, after "No", the form again.
    ASSERT_NE(ask, form);
    EXPECT_EQ(ask->titleText(), QStringLiteral("There are unsaved changes"));
    action(ask, QStringLiteral("No"))->click();
    EXPECT_EQ(lastDialog(), form) << "the form stays";
    QTest::keyClicks(name, QStringLiteral("New one"));
    form->findChild<QPushButton *>(QStringLiteral("saveProjectButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().size() == 2; }, 2000));
    EXPECT_EQ(lastDialog(), nullptr);
}

} // namespace
} // namespace orvane::app::test

namespace orvane::app::test {
namespace {

struct ManyProjects : Projects {};

// Where the list is read on the replica's own thread, the first rows' marks
// come with it, rows out of view included; the others are still asked for
// as they come into view.
TEST_F(ManyProjects, TheFirstRowsMarksComeWithTheListReadOnTheReplicasOwnThread)
{
    // In every other project a task of a bot, unread (written once every
    // project and membership is in: the clock follows the other device's).
    data->client->unreadEpoch();
    const QString bot = member(QStringLiteral("Robo"));
    QStringList withTask;
    // The numbers are padded to two digits, P00 to P39, so that sorting by key and by number
    // agree. The 20 even ones get the bot and a task.
    for (int i = 0; i < 40; ++i) {
        const QString id = data->project(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')));
        if (i % 2 == 0) {
            join(id, bot);
            withTask << id;
        }
    }
    // Dated a second ahead, so that each task is later than the epoch asked for above.
    for (const QString &id : std::as_const(withTask))
        unreadTaskFromAnotherDevice(id, bot, QDateTime::currentMSecsSinceEpoch() + 1000);
    // Started after the test's own writes; from here the list is read on the other thread.
    data->replica->startWriter();
    // Opened at a given, low size instead of through startApp, so that few rows fit and some of
    // the first ones are out of view.
    app = showRoot(screens, {700, 500});
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().size() == 40 && p->rowsToMake() == 0; }));
    const QList<QPushButton *> rows = p->projectRows();
    const auto rowAt = [&](int i) { return qobject_cast<ProjectListRow *>(rows[i]); };
    // An upper estimate: it divides the height of the whole page, not just the list's. A page 500
    // high with rows of 50 would give 10, and 10 + 3 must stay below kRowsMarkedAtOnce, or the
    // loop would prove nothing about hidden rows.
    const int inView = p->height() / ProjectListRow::kHeight;
    ASSERT_LT(inView + 3, ProjectsPage::kRowsMarkedAtOnce) << "some of the first rows are out of view";
    for (int i = 0; i < ProjectsPage::kRowsMarkedAtOnce; ++i) {
        ASSERT_TRUE(rowAt(i)->hasMarks()) << "row " << i;
        // "P07" gives 7, an odd number and so no task; "P12" gives 12 and one unread.
        const bool withUnread = rows[i]->property("projectKey").toString().mid(1).toInt() % 2 == 0;
        EXPECT_EQ(rowAt(i)->unreadText(), withUnread ? QStringLiteral("1") : QString())
            << rows[i]->property("projectKey").toString().toStdString();
    }
    EXPECT_FALSE(rowAt(39)->hasMarks()) << "a row out of view past the first is asked for once in view";
}

TEST_F(ManyProjects, OnlyTheRowsInViewAskForTheirCounts)
{
    for (int i = 0; i < 60; ++i)
        data->project(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')));
    startApp();
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().size() == 60; }));
    settle(50);
    const int atTop = p->markedRows();
    EXPECT_GE(atTop, 10);
    EXPECT_LT(atTop, 60);
    // From a row up: the list's widget, the scroll area's viewport, the scroll area. The cast
    // below gives null if a layer is added between them.
    auto *scroll = p->projectRows().front()->parentWidget()->parentWidget()->parentWidget();
    auto *area = qobject_cast<QScrollArea *>(scroll);
    ASSERT_NE(area, nullptr);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    EXPECT_GT(p->markedRows(), atTop);
    EXPECT_TRUE(qobject_cast<ProjectListRow *>(p->projectRows().back())->hasMarks())
        << "the last row, now in view, has its count";

    // A change from another device leaves the list where it was scrolled to.
    const int scrolled = area->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    // The first project is far out of view now, so its change could shift the scroll position if
    // the list were rebuilt from the top.
    const QString renamedId = p->cubit()->state()->front().id;
    ProjectRow renamed = data->client->projectRow(renamedId);
    renamed.name = QStringLiteral("Renamed elsewhere");
    fromAnotherDevice(renamed, op_type::kUpsertProject);
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().front()->accessibleName().endsWith(QStringLiteral("elsewhere")); },
                          3000));
    settle(50);
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(qobject_cast<ProjectListRow *>(p->projectRows().back())->hasMarks());
}

// The widget a Tab press after `from` goes to.
QWidget *nextTabStop(QWidget *from)
{
    // The focus chain is a ring, so the walk ends when it is back at the start. Widgets that Tab
    // would skip (hidden, disabled, or without the TabFocus bit in their policy) are passed over.
    for (QWidget *w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            return w;
    return nullptr;
}

// Many projects at once come in turns: as many rows as fill a screen in
// the turn of the new list, the others in the turns after it. The rows to
// come keep their room from the first turn, and every row stands in its
// project's place for the eye, the keyboard and a screen reader.
// The rows of a later turn come below the rows in view: they repaint
// nothing a user sees (each repaint of the window is a paint and a flush
// to the screen).
TEST_F(ManyProjects, TheRowsOfALaterTurnRepaintNothingInView)
{
    for (int i = 0; i < 40; ++i)
        data->project(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')));
    // The paints of a row but those of a new size of its own (the list's
    // scroll bar comes once the room of the rows to come is kept).
    struct PaintSpy : QObject {
        int paints = 0;
        // Starts true so that the very first paint is not counted. A resize excuses only the next
        // paint: resize, paint, paint counts 1.
        bool resized = true;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Resize)
                resized = true;
            if (event->type() == QEvent::Paint) {
                paints += !resized;
                resized = false;
            }
            return false;
        }
    } spy;
    startApp();
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_NE(p, nullptr);
    // The first row, watched from the turn it is made in.
    QPointer<QPushButton> first;
    std::optional<int> leftAfterFirstTurn;
    // Runs at each new state, after the slots connected before it, and does its work once: at the
    // first state that has rows it starts to watch the first row and notes how many rows are still
    // to come.
    QObject::connect(p->cubit(), &ProjectsCubit::stateChanged, p, [&] {
        if (first || p->projectRows().isEmpty())
            return;
        first = p->projectRows().front();
        first->installEventFilter(&spy);
        leftAfterFirstTurn = p->rowsToMake();
    });
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().size() == 40; }));
    settle(50);
    ASSERT_TRUE(first);
    EXPECT_GT(leftAfterFirstTurn.value_or(0), 0) << "the list comes in turns";
    EXPECT_EQ(p->projectRows().front(), first.data());
    EXPECT_EQ(spy.paints, 0) << "the first row is painted again for each turn of rows below it";
}

TEST_F(ManyProjects, ALongListComesInTurnsWithItsRoomKeptAndEveryRowInPlace)
{
    for (int i = 0; i < 5; ++i)
        data->project(QStringLiteral("A%1").arg(i));
    startApp();
    ProjectsPage *p = visibleProjectsPage();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().size() == 5; }));
    QWidget *host = p->projectRows().front()->parentWidget();
    // Three turns' worth. With 20 rows per turn it would be 60: the first turn leaves 5 + 20 = 25
    // rows made and 60 - 20 = 40 to make.
    const int kMore = 3 * ProjectsPage::kRowsMadePerTurn;
    std::optional<qsizetype> firstTurnRows;
    std::optional<int> firstTurnLeft, firstTurnHeight;
    QObject::connect(p->cubit(), &ProjectsCubit::stateChanged, p, [&] {
        // Only the first state that holds all the projects counts; states before it, or the turns
        // after it, would give other numbers.
        if (firstTurnRows || !p->cubit()->state() || p->cubit()->state()->size() != 5 + kMore)
            return;
        firstTurnRows = p->projectRows().size();
        firstTurnLeft = p->rowsToMake();
        // Measured before the missing rows exist, so it includes the room kept for them; the same
        // measure at the end must not differ.
        firstTurnHeight = host->layout()->totalHeightForWidth(host->width());
    });
    for (int i = 0; i < kMore; ++i)
        data->project(QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(waitUntil([&] { return p->projectRows().size() == 5 + kMore; }, 5000));
    ASSERT_TRUE(firstTurnRows.has_value());
    EXPECT_EQ(*firstTurnRows, 5 + ProjectsPage::kRowsMadePerTurn);
    EXPECT_EQ(*firstTurnLeft, kMore - ProjectsPage::kRowsMadePerTurn);
    EXPECT_EQ(p->rowsToMake(), 0);
    EXPECT_EQ(host->layout()->totalHeightForWidth(host->width()), *firstTurnHeight)
        << "the rows of one line each took the room kept for them";

    const QList<QPushButton *> rows = p->projectRows();
    QStringList listed;
    for (const ProjectView &project : *p->cubit()->state())
        listed << project.data.key;
    EXPECT_EQ(rowKeys(p), listed);
    QList<QPushButton *> childOrder;
    for (QObject *child : host->children())
        if (rows.contains(child))
            childOrder << static_cast<QPushButton *>(child);
    EXPECT_EQ(childOrder, rows) << "a screen reader reads the rows in the list's order";
    // Each row is checked against the next, so the last has no partner; a widget slipped in
    // between two rows would show here too.
    for (qsizetype i = 0; i + 1 < rows.size(); ++i)
        ASSERT_EQ(nextTabStop(rows[i]), rows[i + 1]) << "Tab from row " << i;
    // QRect's bottom is the last line inside: a row from 0 with height 50 ends at 49 and the next
    // may start at 50, so rows that touch pass.
    for (qsizetype i = 1; i < rows.size(); ++i)
        ASSERT_LE(rows[i - 1]->geometry().bottom(), rows[i]->geometry().top()) << "row " << i;
}

} // namespace
} // namespace orvane::app::test
