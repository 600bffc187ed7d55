// The task view, the task editor and the user picker against a real replica:
// likes, check boxes, the corner menu, following the replica and the live
// comment events; editing and creating tasks through the board; the deadline
// and the performer; and how the picker reports what is typed.

#include "boards_fixture.h"

#include "app/page/task/task_editor.h"
#include "app/page/task/task_view.h"
#include "app/widgets/icons.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/user_picker.h"

#include <QCalendarWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

namespace orvane::app::test {
namespace task_screens {

// ---------------------------------------------------------------------------
// The user picker

struct PickerCase {
    const char *name;
    const char *typed;   // keys typed into an empty input ("\b" erases one)
    const char *selects; // the e-mail of the user reported last, "-" for "no user", "" for none reported
    const char *handed;  // the text handed over last, "" for none
};

// GoogleTest finds this function through the type's namespace and prints a failing case by its
// name instead of its raw bytes.
[[maybe_unused]] void PrintTo(const PickerCase &c, std::ostream *out) { *out << c.name; }

class Picker : public AppFixture, public ::testing::WithParamInterface<PickerCase> {};

TEST_P(Picker, ReportsWhatTheTypedTextSinglesOut)
{
    const PickerCase &c = GetParam();
    QList<OrvaneUser> users;
    // The e-mail serves as the id too. Two of the three addresses share the word "people", which
    // gives the cases both a text that fits several users and texts that fit just one.
    for (const auto &[email, name] : {std::pair{"ann@people.test", "Ann"}, std::pair{"boris@people.test", "Boris"},
                                      std::pair{"builder@bots.test", "Builder"}}) {
        OrvaneUser u;
        u.id = QString::fromUtf8(email);
        u.email = QString::fromUtf8(email);
        u.name = QString::fromUtf8(name);
        users << u;
    }
    QString selected, handed;
    auto *picker = new UserSelectionWidget(
        QStringLiteral("Executor"), std::nullopt, std::nullopt, users,
        [&](const std::optional<OrvaneUser> &u) {
            // Each callback clears the other's result, so after the last key only the latest kind
            // of report is left. A report of no user is written as "-" to tell it from no report
            // at all.
            selected = u ? u->email : QStringLiteral("-");
            handed.clear();
        },
        [&](const QString &text) {
            handed = text;
            selected.clear();
        },
        root.data());
    showWindow();
    picker->show();
    picker->edit()->setFocus();
    // Keys go in one by one, as the picker reports while typing and an earlier report may be
    // overturned by a later key. A backspace character is sent as the Backspace key; the rest must
    // be Latin-1.
    for (const char *k = c.typed; *k; ++k) {
        if (*k == '\b')
            QTest::keyClick(picker->edit(), Qt::Key_Backspace);
        else
            QTest::keyClicks(picker->edit(), QString(QChar::fromLatin1(*k)));
    }
    EXPECT_EQ(selected, QString::fromUtf8(c.selects));
    EXPECT_EQ(handed, QString::fromUtf8(c.handed));
}

// "ann@" fits one user and selects her, but with "x" added it fits nobody and the text is handed
// over. "people" fits two users, so it is handed over as well. Typing "an" and erasing both
// letters ends on an empty input, reported as no user. The lambda's result becomes part of the
// test's name, so case names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Tasks, Picker,
    ::testing::Values(PickerCase{"uniqueEmailPrefixSelectsAtOnce", "ann@", "ann@people.test", ""},
                      PickerCase{"oneMoreCharacterHandsTheTextOver", "ann@x", "", "ann@x"},
                      PickerCase{"severalMatchesHandTheTextOver", "people", "", "people"},
                      PickerCase{"matchesInsideTheName", "uild", "builder@bots.test", ""},
                      PickerCase{"nameIgnoringCase", "BORIS", "boris@people.test", ""},
                      PickerCase{"clearedReportsNoUser", "an\b\b", "-", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppFixture, ThePickerOffersEveryUserToAnEmptyInputAndWritesAChoiceInFull)
{
    OrvaneUser person;
    person.id = QStringLiteral("p");
    person.email = QStringLiteral("ann@people.test");
    person.name = QStringLiteral("Ann");
    OrvaneUser bare;
    bare.id = QStringLiteral("q");
    bare.email = QStringLiteral("q@people.test");
    std::optional<OrvaneUser> chosen;
    // The text callback is left empty, since this test types nothing and only chooses from the
    // list.
    auto *picker = new UserSelectionWidget(QStringLiteral("Executor"), std::nullopt, std::nullopt, {person, bare},
                                           [&](const std::optional<OrvaneUser> &u) { chosen = u; }, {}, root.data());
    showWindow();
    picker->show();
    picker->edit()->setFocus();
    // Focus alone opens the list; with an empty input it holds both users in the order they were
    // given.
    ASSERT_TRUE(waitUntil([&] { return picker->suggestionList()->isVisible(); }));
    ASSERT_EQ(picker->suggestionList()->count(), 2);
    EXPECT_EQ(picker->suggestionList()->item(0)->text(), QStringLiteral("Ann (ann@people.test)"));
    // A user without a name is listed by the e-mail alone, with no empty name or brackets around
    // it.
    EXPECT_EQ(picker->suggestionList()->item(1)->text(), QStringLiteral("q@people.test"));
    // The argument is the row in the list, so 1 is the user without a name. The input then takes
    // over the row's full text.
    picker->choose(1);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, QStringLiteral("q"));
    EXPECT_EQ(picker->edit()->text(), QStringLiteral("q@people.test"));
}

// ---------------------------------------------------------------------------
// The editor's deadline

QDateTime local(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime); }

// pickTime decides which of the two values is applied; the other is ignored. An empty date clears
// the whole deadline, while an empty time only sets it back to midnight.
struct DeadlineCase {
    const char *name;
    std::optional<QDateTime> start;
    std::optional<QDate> date; // a date to pick ...
    bool pickTime;             // ... or a time
    std::optional<QTime> time;
    std::optional<QDateTime> expected;
    bool changed;
};

[[maybe_unused]] void PrintTo(const DeadlineCase &c, std::ostream *out) { *out << c.name; }

class Deadline : public AppFixture, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(Deadline, FollowsTheLocalDateAndTime)
{
    const DeadlineCase &c = GetParam();
    int changes = 0;
    // A case without a starting deadline gives the cubit no task at all, as when a new one is
    // made; the others start from a titled task.
    std::optional<TaskData> start;
    if (c.start) {
        start = TaskData{};
        start->title = QStringLiteral("t");
        start->deadline = c.start;
    }
    // The cubit is driven without its widget, so the result depends on the deadline rules alone.
    NewTaskCubit cubit(scope.get(), start, {}, [&] { ++changes; });
    if (c.pickTime)
        cubit.updateDeadlineTime(c.time);
    else
        cubit.updateDeadlineDate(c.date);
    EXPECT_EQ(cubit.state().deadline, c.expected);
    // Only whether a change was reported counts here, not how often.
    EXPECT_EQ(changes > 0, c.changed);
}

// Picking 5 March for a deadline of 1 March 14:30 gives 5 March 14:30, and a first date starts at
// 00:00. Picking the value already set reports nothing. A time picked with no date is dropped, so
// the deadline stays empty, yet it is still reported as a change. The two distant years show that
// the cubit does not limit the range.
INSTANTIATE_TEST_SUITE_P(
    Tasks, Deadline,
    ::testing::Values(
        DeadlineCase{"aDateKeepsTheTime", local(2026, 3, 1, 14, 30), QDate(2026, 3, 5), false, {}, local(2026, 3, 5, 14, 30), true},
        DeadlineCase{"aFirstDateIsAtMidnight", std::nullopt, QDate(2026, 3, 5), false, {}, local(2026, 3, 5), true},
        DeadlineCase{"theSameDateIsNoChange", local(2026, 3, 1, 14, 30), QDate(2026, 3, 1), false, {}, local(2026, 3, 1, 14, 30), false},
        DeadlineCase{"clearingTheDate", local(2026, 3, 1, 14, 30), std::nullopt, false, {}, std::nullopt, true},
        DeadlineCase{"clearingTheTimeGivesMidnight", local(2026, 3, 5, 14, 30), {}, true, std::nullopt, local(2026, 3, 5), true},
        DeadlineCase{"aTime", local(2026, 3, 5), {}, true, QTime(9, 15), local(2026, 3, 5, 9, 15), true},
        DeadlineCase{"theSameTimeIsNoChange", local(2026, 3, 1, 14, 30), {}, true, QTime(14, 30), local(2026, 3, 1, 14, 30), false},
        DeadlineCase{"aTimeWithoutADeadline", std::nullopt, {}, true, QTime(10, 0), std::nullopt, true},
        DeadlineCase{"farAheadIsAllowed", std::nullopt, QDate(2041, 6, 1), false, {}, local(2041, 6, 1), true},
        DeadlineCase{"longAgoIsAllowed", std::nullopt, QDate(2019, 1, 1), false, {}, local(2019, 1, 1), true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Editor and view over a real replica

struct Tasks : BoardsFixture {
    QString abc;
    void SetUp() override
    {
        // The base has to be set up first, because the next line already asks its data for the
        // project.
        BoardsFixture::SetUp();
        abc = data->project(QStringLiteral("ABC"));
        showWindow();
    }
    // Without a start the editor makes a new task. Its callbacks write into the fixture's members,
    // so a test reads there what was saved and whether a change was reported. The widget belongs
    // to the root and is not deleted by the caller.
    EditTaskWidget *editor(std::optional<TaskData> start, QList<UserRole> participants = {},
                           QList<AttachmentView> files = {})
    {
        TaskEditorArgs args;
        args.participants = participants;
        args.attachments = files;
        args.dataToEdit = start;
        args.onChanged = [this] { ++changes; };
        args.onSave = [this](const TaskData &d, const QList<AttachmentView> &a) {
            saved = d;
            savedFiles = a;
        };
        auto *w = new EditTaskWidget(args, root.data());
        w->resize(420, 600);
        w->show();
        return w;
    }
    // The task is read from the replica once, here, so it must exist before the call: the result
    // is dereferenced unchecked. The viewer is the owner, and changes made in the view are counted
    // apart from the editor's.
    ViewTaskWidget *view(const QString &taskId, std::optional<QString> commentId = std::nullopt)
    {
        TaskViewArgs args;
        args.projectKey = QStringLiteral("ABC");
        args.task = *data->client->taskById(taskId);
        args.viewer = *data->client->memberById(data->owner);
        args.commentId = commentId;
        args.callbacks.onChanged = [this] { ++viewChanges; };
        args.callbacks.onEdit = [this](const TaskData &d, const QList<AttachmentView> &) { edited = d; };
        auto *w = new ViewTaskWidget(args, root.data());
        w->resize(420, 600);
        w->show();
        return w;
    }
    int changes = 0;
    int viewChanges = 0;
    std::optional<TaskData> saved;
    QList<AttachmentView> savedFiles;
    std::optional<TaskData> edited;
};

TEST_F(Tasks, SaveNeedsATitleAndHandsItOnAsTyped)
{
    EditTaskWidget *w = editor(std::nullopt);
    EXPECT_FALSE(w->saveButton()->button()->isEnabled());
    QTest::keyClicks(w->titleField(), QStringLiteral("   "));
    EXPECT_FALSE(w->saveButton()->button()->isEnabled()) << "spaces alone";
    // The field now holds three spaces, an x and a space. The check for a blank title ignores
    // spaces, but the save below must hand all five characters on untrimmed.
    QTest::keyClicks(w->titleField(), QStringLiteral("x "));
    EXPECT_TRUE(w->saveButton()->button()->isEnabled());
    EXPECT_GT(changes, 0);
    QTest::keyClicks(w->descriptionField(), QStringLiteral("- [ ] step"));
    w->saveButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(saved->title, QStringLiteral("   x "));
    EXPECT_EQ(saved->description, QStringLiteral("- [ ] step"));
    EXPECT_FALSE(saved->deadline);
}

// The description's attach button is a 28-point circle with a paperclip,
// the composer's attach icon, not a plus that reads as "new".
TEST_F(Tasks, TheAttachButtonShowsAPaperclipAtItsOwnSize)
{
    EditTaskWidget *w = editor(std::nullopt);
    QPushButton *attach = w->attachButton();
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->size(), QSize(28, 28));
    // QIcon has no comparison of its own, so both icons are drawn at the same size and their
    // pixels compared. The check against the plus shows that the drawings do tell two icons apart.
    const auto drawn = [](const QIcon &icon) { return icon.pixmap(QSize(18, 18)).toImage(); };
    EXPECT_EQ(drawn(attach->icon()), drawn(makeIcon(IconKind::attach, accentColor(), 18)));
    EXPECT_NE(drawn(attach->icon()), drawn(makeIcon(IconKind::plus, accentColor(), 18)));
}

TEST_F(Tasks, TheDeadlineRowAndItsPickersAreNotHeldToFixedYears)
{
    TaskData start;
    start.title = QStringLiteral("Dated");
    start.deadline = local(2026, 3, 1, 0, 0);
    EditTaskWidget *w = editor(start);
    EXPECT_EQ(w->dateButton()->text(), QStringLiteral("01.03.2026"));
    // The time button is there only while a deadline is set, so it is checked for null before use.
    ASSERT_NE(w->timeButton(), nullptr);
    EXPECT_EQ(w->timeButton()->text(), QStringLiteral("time")) << "midnight offers a time";
    EXPECT_EQ(w->clearTimeButton(), nullptr);

    w->pickDate();
    // The dialog may be known to the fixture or only be found among the open ones under the root.
    // value(0) gives null for an empty list, which the assertion then catches.
    OrvaneAlertDialog *dialog = lastDialog() ? lastDialog() : OrvaneAlertDialog::openDialogs(root.data()).value(0);
    ASSERT_NE(dialog, nullptr);
    auto *calendar = dialog->findChild<QCalendarWidget *>(QStringLiteral("deadlineCalendar"));
    ASSERT_NE(calendar, nullptr);
    EXPECT_LT(calendar->minimumDate(), QDate(2000, 1, 1));
    EXPECT_GT(calendar->maximumDate(), QDate(2100, 1, 1));
    // The start was at midnight and a new date keeps the time, so the expected deadline is 4 July
    // 2034 at 00:00.
    calendar->setSelectedDate(QDate(2034, 7, 4));
    action(dialog, QStringLiteral("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return w->cubit()->state().deadline == local(2034, 7, 4); }));
    EXPECT_EQ(w->dateButton()->text(), QStringLiteral("04.07.2034"));

    w->cubit()->updateDeadlineTime(QTime(18, 5));
    // The button for clearing the time appears only once the time differs from midnight, and the
    // row follows the state a little later.
    ASSERT_TRUE(waitUntil([&] { return w->clearTimeButton() != nullptr; }));
    EXPECT_EQ(w->timeButton()->text(), QStringLiteral("18:05"));
    w->clearTimeButton()->click();
    // Clearing the time keeps the date, so the deadline is back at the value it had right after
    // the calendar closed.
    ASSERT_TRUE(waitUntil([&] { return w->cubit()->state().deadline == local(2034, 7, 4); }));
    // Clearing the date takes the time with it: the whole deadline goes and the time button
    // disappears.
    w->clearDateButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !w->cubit()->state().deadline; }));
    EXPECT_EQ(w->dateButton()->text(), QStringLiteral("set"));
    EXPECT_EQ(w->timeButton(), nullptr);
}

TEST_F(Tasks, RemovingASyncedAttachmentOnlyDropsItFromTheSavedList)
{
    TaskData start;
    start.title = QStringLiteral("With files");
    AttachmentView a{QStringLiteral("a1"), std::nullopt, QStringLiteral("one.txt"), std::nullopt, std::nullopt};
    AttachmentView b{QStringLiteral("a2"), std::nullopt, QStringLiteral("two.txt"), std::nullopt, std::nullopt};
    EditTaskWidget *w = editor(start, {}, {a, b});
    ASSERT_TRUE(waitUntil([&] { return w->tiles().size() == 2; }));
    // Index 0 is a1. Save hands over the ids and the attachments as two separate lists, so both
    // are checked to hold the second file alone.
    w->cubit()->removeFile(0);
    ASSERT_TRUE(waitUntil([&] { return w->tiles().size() == 1; }));
    w->saveButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(saved->attachmentFileIds, QStringList{QStringLiteral("a2")});
    ASSERT_EQ(savedFiles.size(), 1);
    EXPECT_EQ(savedFiles[0].originalFileName, QStringLiteral("two.txt"));
}

TEST_F(Tasks, ATaskIsEditedThroughTheBoardWithANewPerformer)
{
    const QString bot = member(QStringLiteral("Builder"));
    join(abc, bot);
    const QString id = task(abc, 1, QStringLiteral("Old title"));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    TaskThumbnail *c = card(page->upperTable(), QStringLiteral("Old title"));
    ASSERT_NE(c, nullptr);
    // A press and a release at the same point make a click on the card. The point is given in
    // global coordinates.
    c->pressAt(c->mapToGlobal(QPoint(10, 10)));
    c->releaseAt(c->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->findChild<ViewTaskWidget *>(); }));
    ViewTaskWidget *shown = lastDialog()->findChild<ViewTaskWidget *>();
    EXPECT_EQ(shown->performerText(), QStringLiteral("Not assigned"));
    shown->editButton()->click();
    // lastDialog is asked again after the click, because the editor is looked for in whichever
    // dialog is the latest now, not in the one that held the view.
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->findChild<EditTaskWidget *>(); }));
    EditTaskWidget *w = lastDialog()->findChild<EditTaskWidget *>();
    EXPECT_EQ(w->titleField()->toPlainText(), QStringLiteral("Old title"));
    // With the old title selected, the first key typed replaces it; otherwise the new text would
    // be added to the old.
    w->titleField()->selectAll();
    QTest::keyClicks(w->titleField(), QStringLiteral("New title"));
    w->performerPicker()->edit()->setFocus();
    // "Build" fits one user only, so the typing alone sets the performer and nothing has to be
    // chosen from the list.
    QTest::keyClicks(w->performerPicker()->edit(), QStringLiteral("Build"));
    EXPECT_EQ(w->cubit()->state().performerId, bot);
    w->saveButton()->button()->click();
    // The stored row and the card on the board are waited for in turn, since the card may be
    // redrawn later than the write.
    ASSERT_TRUE(waitUntil([&] { return row(id).title == QStringLiteral("New title"); }, 2000));
    EXPECT_EQ(row(id).performerId, bot);
    ASSERT_TRUE(waitUntil([&] { return card(page->upperTable(), QStringLiteral("New title")) != nullptr; }, 2000));
}

TEST_F(Tasks, ANewTaskFromTheBoardKeepsItsDescriptionAndDeadline)
{
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    page->newTaskButton()->click();
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->findChild<EditTaskWidget *>(); }));
    EditTaskWidget *w = lastDialog()->findChild<EditTaskWidget *>();
    QTest::keyClicks(w->titleField(), QStringLiteral("Planned"));
    QTest::keyClicks(w->descriptionField(), QStringLiteral("**bold** plan"));
    // The date has to come before the time: a time set while there is no deadline is dropped.
    w->cubit()->updateDeadlineDate(QDate(2031, 2, 3));
    w->cubit()->updateDeadlineTime(QTime(9, 30));
    w->saveButton()->button()->click();
    std::optional<TaskView> created;
    // The test does not know the new task's id, so it reads the board again and again and looks
    // for the title. isView is asked before view, as an entry on the board need not hold one.
    ASSERT_TRUE(waitUntil([&] {
        const BoardState board = runTask(data->client->getBoardByKey(QStringLiteral("ABC"), std::nullopt, false));
        for (const BoardTask &t : board.tasks)
            if (t->title == QStringLiteral("Planned") && t.isView())
                created = *t.view();
        return created.has_value();
    }, 2000));
    EXPECT_EQ(created->description, QStringLiteral("**bold** plan"));
    ASSERT_TRUE(created->deadline);
    EXPECT_EQ(created->deadline->toLocalTime(), local(2031, 2, 3, 9, 30));
}

TEST_F(Tasks, LikesShowAtOnceAndZeroShowsNothing)
{
    const QString id = task(abc, 1, QStringLiteral("Liked"));
    ViewTaskWidget *w = view(id);
    EXPECT_TRUE(w->likeCount()->text().isEmpty()) << "no likes: no 0";
    EXPECT_TRUE(w->commentCount()->text().isEmpty());
    w->likeButton()->click();
    // Read right after the click without waiting, so the count must change within the click
    // itself. The replica is checked only once the view has reported its change.
    EXPECT_EQ(w->likeCount()->text(), QStringLiteral("1")) << "at once";
    EXPECT_TRUE(w->cubit()->state().liked);
    ASSERT_TRUE(waitUntil([&] { return viewChanges == 1; }));
    EXPECT_TRUE(data->client->taskById(id)->viewerLiked);
    w->likeButton()->click();
    // The second click takes the only like back, and a count of 0 is shown as an empty text.
    EXPECT_TRUE(w->likeCount()->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !data->client->taskById(id)->viewerLiked; }));
}

TEST_F(Tasks, ACheckboxChangesOnlyTheDescriptionNeverFieldsOfAnOlderSnapshot)
{
    TaskData d;
    d.title = QStringLiteral("Checklist");
    d.description = QStringLiteral("- [ ] one\n- [ ] two\n");
    const QString id = runTask(data->client->newTask(abc, newUlid(), d));
    ViewTaskWidget *w = view(id);
    // Another device renames the task and gives it a deadline; this view has
    // not refreshed yet.
    w->cubit()->refreshTimer().stop();
    // Starts as a copy of the same task, so the title and the deadline are the only fields that
    // differ from what the view holds.
    TaskData elsewhere = d;
    elsewhere.title = QStringLiteral("Renamed elsewhere");
    elsewhere.deadline = local(2030, 5, 5, 10, 0);
    runTask(data->client->editTask(id, elsewhere));
    // The edit may have started the timer again. If it ran out, the view would pick up the new
    // title and the test would no longer cover an outdated snapshot; the next line makes sure it
    // has not.
    w->cubit()->refreshTimer().stop();
    ASSERT_EQ(w->cubit()->state().task.title, QStringLiteral("Checklist"));

    // The first line takes 10 characters with its line break and "- " two more, so the tap is at
    // 12, the bracket of the second box.
    const CheckboxTap tap{d.description.indexOf(QStringLiteral("[ ] two")), true};
    EXPECT_TRUE(runTask(w->cubit()->toggleCheckbox(tap)));
    EXPECT_EQ(w->cubit()->state().description, QStringLiteral("- [ ] one\n- [x] two\n")) << "shown at once";
    // Had the tap written back the whole task as the view knew it, the title would be "Checklist"
    // again and the deadline gone.
    const TaskRow stored = row(id);
    EXPECT_EQ(stored.description, QStringLiteral("- [ ] one\n- [x] two\n"));
    EXPECT_EQ(stored.title, QStringLiteral("Renamed elsewhere"));
    EXPECT_EQ(data->client->taskById(id)->deadline, elsewhere.deadline);
    EXPECT_EQ(viewChanges, 1);

    // A tap where no box stands any more changes nothing.
    EXPECT_FALSE(runTask(w->cubit()->toggleCheckbox(CheckboxTap{3, true})));
    // Position 3 is inside the first box, one past its bracket at 2, so the tap was refused and
    // that box stays unchecked.
    EXPECT_EQ(w->cubit()->state().description, QStringLiteral("- [ ] one\n- [x] two\n"));
}

TEST_F(Tasks, TheViewFollowsTheReplicaOnceABurstIsOver)
{
    const QString bot = member(QStringLiteral("Builder"));
    join(abc, bot);
    const QString id = task(abc, 1, QStringLiteral("Followed"));
    const QString other = task(abc, 2, QStringLiteral("Other"));
    ViewTaskWidget *w = view(id);
    EXPECT_FALSE(w->deadlineText()) << "no deadline, no row";
    // Changes left over from the setup are delivered and given time to be read first, so that they
    // are not counted among the reads below.
    data->replica->deliverPendingChanges();
    settle(600);
    const int readsBefore = w->cubit()->replicaReads();
    // Nine edits of another task and one of this task are each delivered on their own, which gives
    // ten separate notices. The view must wait until they stop and then read once.
    for (int i = 0; i < 9; ++i) {
        TaskData d;
        d.title = QStringLiteral("Other %1").arg(i);
        runTask(data->client->editTask(other, d));
        data->replica->deliverPendingChanges();
    }
    TaskData moved;
    moved.title = QStringLiteral("Followed");
    moved.performerId = bot;
    moved.deadline = local(2027, 1, 2, 0, 0);
    runTask(data->client->editTask(id, moved));
    data->replica->deliverPendingChanges();
    ASSERT_TRUE(waitUntil([&] { return w->cubit()->replicaReads() > readsBefore; }, 2000));
    // The wait above ends at the first read; this pause leaves time for a second one, which would
    // break the count.
    settle(700);
    EXPECT_EQ(w->cubit()->replicaReads(), readsBefore + 1) << "ten changes, one read";
    EXPECT_TRUE(w->performerText().contains(QStringLiteral("Builder"))) << w->performerText().toStdString();
    EXPECT_EQ(w->deadlineText(), QStringLiteral("02.01.2027")) << "midnight: the date alone";
}

// values lists the menu's entries in the order they must appear. The archive entry keeps one value
// in every state, so its label is compared separately.
struct MenuCase {
    const char *name;
    const char *status;
    bool numbered;
    QStringList values;
    const char *archiveLabel;
};

[[maybe_unused]] void PrintTo(const MenuCase &c, std::ostream *out) { *out << c.name; }

class Menu : public Tasks, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(Menu, OffersWhatTheStatusAllows)
{
    const MenuCase &c = GetParam();
    TaskData d;
    d.title = QStringLiteral("Menu task");
    const QString id = runTask(data->client->newTask(abc, newUlid(), d));
    if (c.numbered)
        data->replica->applyAssignedOrders({{id, 12}});
    // A case with status "open" writes no status and checks the task just as it was created.
    if (QLatin1String(c.status) != QLatin1String("open"))
        runTask(data->client->updateStatus(id, QString::fromUtf8(c.status), std::nullopt));
    ViewTaskWidget *w = view(id);
    QStringList values;
    QString archiveLabel;
    for (const TaskMenuEntry &e : w->menuEntries()) {
        values << e.value;
        if (e.value == QLatin1String("archive"))
            archiveLabel = e.label;
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(archiveLabel, QString::fromUtf8(c.archiveLabel));
    // The copied title carries the key only when the task has a number: project ABC with number 12
    // gives "ABC-12: Menu task", otherwise the bare title is copied.
    w->onMenuSelected(QStringLiteral("title"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              c.numbered ? QStringLiteral("ABC-12: Menu task") : QStringLiteral("Menu task"));
    if (c.numbered) {
        // The link entry is chosen only for a numbered task, as the address is built from the key
        // and the number.
        w->onMenuSelected(QStringLiteral("link"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), trackerWebBaseUrl() + QStringLiteral("/ABC-12"));
        EXPECT_TRUE(w->titleLabel()->text().contains(QStringLiteral("ABC-12: ")));
    } else {
        EXPECT_FALSE(w->titleLabel()->text().contains(QStringLiteral(": ")));
    }
}

// A task without a number loses the link entry, and only an open one can be declined. For a closed
// or declined task the archive entry stays but reads as bringing the task back.
INSTANTIATE_TEST_SUITE_P(
    Tasks, Menu,
    ::testing::Values(MenuCase{"open", "open", true, {"link", "title", "archive", "decline"}, "Archive"},
                      MenuCase{"withoutNumber", "open", false, {"title", "archive", "decline"}, "Archive"},
                      MenuCase{"solved", "solved", true, {"link", "title", "archive"}, "Archive"},
                      MenuCase{"closed", "closed", true, {"link", "title", "archive"}, "Bring back to board"},
                      MenuCase{"declined", "declined", true, {"link", "title", "archive"}, "Bring back to board"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tasks, LiveCommentsRecountAndTheThreadMarksThemRead)
{
    const QString id = task(abc, 1, QStringLiteral("Discussed"));
    ViewTaskWidget *w = view(id);
    runTask(data->client->comment(id, QStringLiteral("first")));
    // The event carries only the kind and the task's id, no count. The comment is therefore stored
    // first, and the view finds the new number in the replica.
    NotificationMessageData message;
    message.type = QStringLiteral("new_comment");
    message.taskId = id;
    LiveEvent event;
    event.title = QStringLiteral("c");
    event.data = message;
    ASSERT_NE(liveEvents.latest(), nullptr);
    emit liveEvents.latest()->event(event);
    ASSERT_TRUE(waitUntil([&] { return w->commentCount()->text() == QStringLiteral("1"); }));
    NotificationMessageData otherTask = message;
    otherTask.taskId = QStringLiteral("someone-else");
    event.data = otherTask;
    // The second comment belongs to this task but its event names another. A recount would show 2,
    // so a count that stays at 1 proves that the event was skipped.
    runTask(data->client->comment(id, QStringLiteral("second")));
    emit liveEvents.latest()->event(event);
    settle(100);
    EXPECT_EQ(w->commentCount()->text(), QStringLiteral("1")) << "events of other tasks are ignored";

    // A pull's many events in one turn make one count, by the replica.
    event.data = message;
    // Counted from here on, so that the recount for the first event is left out.
    const int countsBefore = w->cubit()->commentCounts();
    for (int i = 0; i < 30; ++i) {
        runTask(data->client->comment(id, QStringLiteral("pulled %1").arg(i)));
        emit liveEvents.latest()->event(event);
    }
    // The first comment, the second one whose event was ignored, and the 30 pulled ones make 32: a
    // recount takes in everything stored, not just what was announced.
    ASSERT_TRUE(waitUntil([&] { return w->commentCount()->text() == QStringLiteral("32"); }));
    // Leaves time for a further recount to show up before the number of counts is compared.
    settle(50);
    EXPECT_EQ(w->cubit()->commentCounts(), countsBefore + 1);

    // Opening the thread marks everything as read within the call, so the unread count is checked
    // without waiting.
    w->showComments();
    ASSERT_NE(w->commentSheet(), nullptr);
    EXPECT_EQ(w->cubit()->state().unreadComments, 0);
    w->commentSheet()->close();
    settle(50);
    // With nothing left unread, the badges must stay hidden after the thread is closed.
    EXPECT_FALSE(w->badges()->isVisible());
}

} // namespace task_screens
} // namespace orvane::app::test
