/*
 * Tests the widgets and helpers that screens share: search snippets, navigation bars, badges,
 * spinners, buttons, dialogs, toasts and failure texts. Cases that need translated texts, a scope
 * or the program's window run on AppFixture; the others call plain functions or build a widget on
 * its own. Asynchronous behaviour is tested by starting a coroutine or clicking a button and then
 * spinning the event loop until a flag or a widget's state changes. The last test drives a scroll
 * area through Qt's accessibility interface, as a screen reader would.
 */
#include "_shared/orvane_api.h"
#include "app/router/navigation.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/badges.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/chip.h"
#include "app/widgets/decorated_field.h"

#include <QLineEdit>
#include "app/l10n/failure_texts.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/nav_bars.h"
#include "app/widgets/progress.h"
#include "app/widgets/accessible_children.h"
#include "app/widgets/search_results.h"
#include "app/widgets/toast_host.h"
#include "app/utils/uncaught.h"
#include "app_fixture.h"

#include <QApplication>
#include <QCoroTimer>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

namespace orvane::app::test {
namespace {

// Puts square brackets around each matched span, so that one string shows both the text and where
// the match begins and ends.
QString joined(const QList<SnippetSpan> &spans)
{
    QString text;
    for (const SnippetSpan &span : spans)
        text += span.match ? QStringLiteral("[") + span.text + QStringLiteral("]") : span.text;
    return text;
}

TEST(Snippet, CutsAroundTheMatch)
{
    QString text;
    // The letters run from a to t and repeat every 20 characters. x, y and z never occur by
    // themselves, so the marker put in below is the one possible match, and the first two
    // characters differ, which shows where a snippet starts.
    for (int i = 0; i < 300; ++i)
        text += QChar(u'a' + i % 20);
    text.replace(61, 3, QStringLiteral("XYZ"));
    const QList<SnippetSpan> spans = snippetSpans(text, QStringLiteral("xyz"));
    // With the match at index 61 the snippet begins at index 1: 60 characters of context are kept
    // and one is cut, hence the leading ellipsis. The long tail is cut too.
    EXPECT_EQ(spans.first().text, QStringLiteral("…"));
    EXPECT_EQ(spans.at(1).text.at(0), text.at(1));
    EXPECT_EQ(spans.last().text, QStringLiteral("…"));
    QString at60 = text;
    // Index 61 holds i % 20 = 1, a "b", so "bcd" restores the original letters. The marker then
    // moves to index 60, where exactly 60 characters precede it: nothing is cut, and the first
    // span is text instead of an ellipsis.
    at60.replace(61, 3, QStringLiteral("bcd"));
    at60.replace(60, 3, QStringLiteral("XYZ"));
    EXPECT_EQ(snippetSpans(at60, QStringLiteral("xyz")).first().text.at(0), text.at(0));
}

TEST(Snippet, LiteralQueriesAndNoMatch)
{
    // The query is taken literally, although "[" would open a character class in a regular
    // expression. The outer brackets in the expected string come from joined(), the inner ones
    // from the text, and the line break turns into a space.
    EXPECT_EQ(joined(snippetSpans(QStringLiteral("a+b [x]\nnext"), QStringLiteral("b [x"))),
              QStringLiteral("a+[b [x]] next"));
    // Case is ignored when searching, but the snippet keeps the text's own spelling.
    EXPECT_EQ(joined(snippetSpans(QStringLiteral("c++ rocks"), QStringLiteral("C++"))), QStringLiteral("[c++] rocks"));
    EXPECT_EQ(joined(snippetSpans(QStringLiteral("nothing"), QStringLiteral("zz"))), QStringLiteral("nothing"));
}

// The rail's entries take the keyboard's focus and Enter presses them.
TEST_F(AppFixture, RailEntriesTakeTheFocusAndEnterPressesThem)
{
    NavigationRail rail({NavItem{IconKind::back, QStringLiteral("Tasks")}, NavItem{IconKind::back, QStringLiteral("Bots")}}, 0, nullptr);
    rail.resize(88, 400);
    std::vector<int> taps;
    QObject::connect(&rail, &NavBar::tapped, [&](int i) { taps.push_back(i); });
    const QList<QPushButton *> entries = rail.findChildren<QPushButton *>(QStringLiteral("navEntry"));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1]->accessibleName(), QStringLiteral("Bots"));
    EXPECT_TRUE(entries[1]->focusPolicy() & Qt::TabFocus);
    // Qt has separate key codes for the main Return key and the keypad's Enter, so each is tried
    // on one entry. The second entry goes first, which gives the order 1, 0.
    QTest::keyClick(entries[1], Qt::Key_Return);
    QTest::keyClick(entries[0], Qt::Key_Enter);
    EXPECT_EQ(taps, (std::vector<int>{1, 0}));
}

// Under the program's style sheet (its buttons are at least 88 wide with
// padding) each entry's button, and so its focus ring, stays inside its bar.
TEST_F(AppFixture, BarEntriesStayInsideTheirBarUnderTheProgramsStyleSheet)
{
    ThemeController controller(*scope, nullptr);
    controller.apply();
    const QList<NavItem> items{NavItem{IconKind::back, QStringLiteral("Tasks")},
                               NavItem{IconKind::back, QStringLiteral("Settings")}};
    struct Case {
        const char *name;
        NavBar *bar;
        QSize size;
    };
    const Case cases[] = {
        {"rail", new NavigationRail(items, 0, root.data()), {88, 400}},
        {"bottom bar", new BottomNavBar(items, 0, root.data()), {200, 60}},
    };
    showWindow();
    for (const Case &c : cases) {
        c.bar->setGeometry(QRect(QPoint(0, 0), c.size));
        c.bar->show();
        // Lets pending layout and style events run before the geometry is read.
        QCoreApplication::processEvents();
        const QList<QPushButton *> entries = c.bar->findChildren<QPushButton *>(QStringLiteral("navEntry"));
        ASSERT_EQ(entries.size(), 2) << c.name;
        for (int i = 0; i < entries.size(); ++i) {
            EXPECT_TRUE(c.bar->rect().contains(entries[i]->geometry())) << c.name << " " << i;
            // Being inside the bar would also hold for a button that is too small or shifted, so
            // its place must equal the bar's own rectangle for that item.
            EXPECT_EQ(entries[i]->geometry(), c.bar->itemRect(i)) << c.name << " " << i;
        }
    }
    // The style sheet is set on the application, which outlives this fixture, so it is cleared for
    // the tests that follow in the same process.
    qApp->setStyleSheet(QString());
}

TEST(Badges, Looks)
{
    struct Case {
        const char *name;
        int unread;
        bool neverOpened;
        int total;
        UnreadBadge::Look look;
        const char *text;
    };
    // The rows show which value wins. Unread comments come first: 2 unread of 5 gives "2". The
    // never-opened flag gives a dot only when there are no comments; with 3 of them the total is
    // shown instead.
    const Case cases[] = {
        {"unread", 2, false, 5, UnreadBadge::Look::unreadPill, "2"},
        {"never opened, no comments", 0, true, 0, UnreadBadge::Look::dot, ""},
        {"nothing", 0, false, 0, UnreadBadge::Look::none, ""},
        {"read, never opened flag with comments", 0, true, 3, UnreadBadge::Look::totalPill, "3"},
    };
    for (const Case &c : cases) {
        UnreadBadge badge(c.unread, c.neverOpened, c.total);
        EXPECT_EQ(badge.look(), c.look) << c.name;
        EXPECT_EQ(badge.text(), QString::fromLatin1(c.text)) << c.name;
    }
}

// A spinner centred in a whole pane repaints its circle at each frame, not
// the pane, and turns only while it shows.
TEST(Progress, ASpinnerRepaintsItsCircleAloneAndTurnsOnlyWhileItShows)
{
    struct PaintSpy : QObject {
        QList<QRect> painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted << static_cast<QPaintEvent *>(event)->rect();
            // False passes the event on, so the spinner still paints while its rectangles are
            // recorded.
            return false;
        }
    } spy;
    QWidget pane;
    pane.resize(900, 700);
    auto *spinner = new OrvaneProgress(std::nullopt, 4, &pane);
    spinner->setGeometry(pane.rect());
    spinner->installEventFilter(&spy);
    EXPECT_FALSE(spinner->turns()) << "made hidden";
    pane.show();
    EXPECT_TRUE(spinner->turns());
    // The frames after the first paint of the whole pane.
    ASSERT_TRUE(waitUntil([&] { return !spy.painted.isEmpty(); }, 3000));
    spy.painted.clear();
    // Several frames show that the animation keeps going, which a single late repaint would not.
    ASSERT_TRUE(waitUntil([&] { return spy.painted.size() >= 3; }, 3000));
    for (const QRect &rect : std::as_const(spy.painted)) {
        EXPECT_LE(rect.width(), 48) << "a frame repaints the circle, not the pane";
        EXPECT_LE(rect.height(), 48);
        // A small rectangle in the wrong place would pass the size checks, so it must also cover
        // the centre where the circle is drawn.
        EXPECT_TRUE(rect.contains(spinner->rect().center()));
    }

    pane.hide();
    EXPECT_FALSE(spinner->turns()) << "no frames while it is hidden";
    pane.show();
    EXPECT_TRUE(spinner->turns());
}

TEST_F(AppFixture, FailureMessages)
{
    // A refusal's own words are shown unchanged, while a bad request gets a prefix in front of its
    // text.
    EXPECT_EQ(failureMessage(std::make_exception_ptr(ForbiddenException(QStringLiteral("нельзя")))),
              QStringLiteral("нельзя"));
    EXPECT_EQ(failureMessage(std::make_exception_ptr(BadRequestException(QStringLiteral("ключ")))),
              QStringLiteral("Некорректный запрос: ключ"));
}

TEST_F(AppFixture, LoadingButtonFailureShowsTheAlertAndTheLabelAgain)
{
    showWindow();
    auto *button = new LoadingButton(std::nullopt, []() -> QCoro::Task<void> {
        // The pause makes the action suspend. Without it the failure would come during click()
        // itself, and the busy state checked below could not be seen.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        throw NotFoundException(QStringLiteral("Задача 7"));
    }, root.data());
    button->show();
    EXPECT_EQ(button->button()->text(), QStringLiteral("Save"));
    button->button()->click();
    // click() runs the action up to its first suspension before it returns, so the button is
    // already busy here.
    EXPECT_TRUE(button->isBusy());
    ASSERT_TRUE(waitUntil([&] { return !OrvaneAlertDialog::openDialogs(root.data()).isEmpty(); }));
    EXPECT_FALSE(button->isBusy());
    OrvaneAlertDialog *dialog = OrvaneAlertDialog::openDialogs(root.data()).first();
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Failed"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("Ничего не найдено: Задача 7"));
}

// Forms are often built without a parent and put into a dialog over the
// program's window afterwards: they find the texts, the theme and the
// current client from the start, and a given label shows in any case.
TEST_F(AppFixture, FormsBuiltOutsideTheWindowFindTheApplication)
{
    makeScope(QStringLiteral("ru"));
    // With no parent there is no chain of widgets leading up to the window, so the scope has to be
    // found in another way.
    auto *form = new QWidget;
    auto *next = new LoadingButton(QStringLiteral("Далее"), []() -> QCoro::Task<void> { co_return; }, form);
    // No label is given, so the button takes its default one from the current language.
    auto *save = new LoadingButton(std::nullopt, []() -> QCoro::Task<void> { co_return; }, form);
    EXPECT_EQ(next->button()->text(), QStringLiteral("Далее"));
    EXPECT_EQ(save->button()->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(AppScope::find(form), scope.get());
    auto *dialog = new OrvaneAlertDialog(root, QStringLiteral("Диалог"), form);
    EXPECT_EQ(dialog->parentWidget(), window.get()) << "dialogs are drawn over the program's window";
    EXPECT_EQ(AppScope::find(dialog), scope.get());
    // Comparing addresses shows that the form uses the scope's own texts, not an equal set from
    // elsewhere.
    EXPECT_EQ(&tr(form), &scope->localizations());
    dialog->open();
    dialog->close();
}

TEST_F(AppFixture, LoadingButtonRemovedWhileItsActionRuns)
{
    bool finished = false;
    // A coroutine lambda reaches its captures through the closure object. The button is deleted
    // while the action sleeps, so the closure has to be kept alive apart from the button until the
    // action ends.
    auto *button = new LoadingButton(QStringLiteral("Go"), [&finished]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        finished = true;
    }, root.data());
    button->button()->click();
    delete button;
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Gives whatever follows the action a chance to run, so that a complaint about the missing
    // button would reach the log before it is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(AppFixture, SaveButtonCubitIsSilentOnceClosed)
{
    SaveButtonCubit cubit;
    int emitted = 0;
    QObject::connect(&cubit, &SaveButtonCubit::stateChanged, [&] { ++emitted; });
    cubit.savingStarted();
    cubit.close();
    // An action may end after its button's cubit was closed. The late call emits nothing and
    // changes nothing: one emission remains from savingStarted(), and the state stays busy.
    cubit.savingFinished();
    EXPECT_EQ(emitted, 1);
    EXPECT_TRUE(cubit.state().busy);
}

TEST_F(AppFixture, AreYouSureWithoutDetailsAndItsAnswers)
{
    makeScope(QStringLiteral("ru"));
    showWindow();
    bool ran = false;
    OrvaneAlertDialog *dialog = showAreYouSure(root.data(), QStringLiteral("Удалить?"), [&ran]() -> QCoro::Task<void> {
        ran = true;
        // This is what makes the lambda a coroutine; without it the body would be a plain function
        // that returns no task.
        co_return;
    });
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("dialogText"))->text(), QStringLiteral("Вы уверены?"));
    ASSERT_EQ(dialog->actions().size(), 2);
    EXPECT_EQ(dialog->actions().at(0)->text(), QStringLiteral("Да"));
    EXPECT_EQ(dialog->actions().at(1)->text(), QStringLiteral("Нет"));
    // The first action is the confirming one: it runs the callback and closes the dialog.
    dialog->actions().at(0)->click();
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(root.data()).isEmpty());
}

// A coroutine waiting for a dialog's answer gets the result of its close,
// and 0 (a dismissal) when the dialog goes without closing, with its window:
// its wait ends instead of outliving the window.
TEST_F(AppFixture, ADialogsAnswerComesWithItsCloseOrItsEnd)
{
    struct Case {
        const char *name;
        int closeWith; // -1: the window is freed instead
        int answer;
    };
    for (const Case &c : {Case{"closed_by_an_action", 1, 1}, Case{"dismissed", 0, 0},
                          Case{"window_freed_while_open", -1, 0}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a window of its own, because the last one frees it.
        makeWindow({480, 600});
        showWindow();
        auto *dialog = new OrvaneAlertDialog(root, QStringLiteral("Question"), nullptr);
        dialog->open();
        std::optional<int> answer;
        // The dialog and the result are passed as arguments, not captured. Arguments are kept in
        // the coroutine's frame, while the closure is a temporary that is gone at the end of this
        // statement, before the answer comes.
        launch([](OrvaneAlertDialog *dialog, std::optional<int> &answer) -> QCoro::Task<void> {
            answer = co_await dialog->answer();
        }(dialog, answer));
        ASSERT_FALSE(answer.has_value());
        // Closing with 0 and freeing the window both answer 0, but by different ways: the first
        // passes a result, the second never calls close().
        if (c.closeWith >= 0)
            dialog->close(c.closeWith);
        else
            window.reset();
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, std::optional<int>(c.answer));
    }
}

TEST_F(AppFixture, FailureAfterTheScreenIsGoneIsAToast)
{
    resizeWindow({480, 600});
    showWindow();
    ToastHost toasts(root);
    toasts.makePrimary();
    auto *screen = new QWidget(root);
    // A QPointer turns null once its widget is deleted, which is how the failing action can tell
    // that its screen is gone.
    QPointer<QWidget> context(screen);
    bool done = false;
    launch([](QPointer<QWidget> ctx, bool &done) -> QCoro::Task<void> {
        try {
            co_await alertIfFailSync(ctx, []() -> QCoro::Task<void> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
                throw ForbiddenException(QStringLiteral("нет прав"));
            });
        } catch (const ForbiddenException &) {
            done = true; // rethrown by default
        }
    }(context, done));
    // The action is still in its 20 ms sleep, so the failure comes when no screen is left to show
    // a dialog over. The primary toast host takes the message.
    delete screen;
    ASSERT_TRUE(waitUntil([&] { return done; }));
    auto *toast = qobject_cast<QLabel *>(toasts.currentToast());
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("нет прав"));
}

TEST(ReadableFailure, TheLibrariesTextsInTheUsersLanguage)
{
    struct Case {
        const char *name;
        const char *raw;
        const char *english;
        const char *russian;
    };
    // Known texts are recognised even inside a longer message, as with the nested field, and the
    // host's name may vary. Words that match no pattern come back unchanged in both languages.
    const Case cases[] = {
        {"a full disk", "database or disk is full", "There is no room left on the disk. Free some space and try again.",
         "На диске не осталось места. Освободите место и попробуйте ещё раз."},
        {"a damaged file", "database disk image is malformed", "The local copy of your data is damaged.",
         "Локальная копия данных повреждена."},
        {"a server that is down", "Connection refused", "The server is not answering. Check the connection and try again.",
         "Сервер не отвечает. Проверьте подключение и попробуйте ещё раз."},
        {"an unknown host", "Host orvane.app not found", "The server's address was not found. Check the connection.",
         "Адрес сервера не найден. Проверьте подключение."},
        {"an answer without a field", "missing field \"accepted\"", "The server's answer could not be read.",
         "Ответ сервера не удалось разобрать."},
        {"a nested field", "in \"roles[0]\": missing field \"email\"", "The server's answer could not be read.",
         "Ответ сервера не удалось разобрать."},
        {"the server's own words stay", "нет прав", "нет прав", "нет прав"},
        {"a word that only looks alike stays", "Field is missing", "Field is missing", "Field is missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected texts hold Cyrillic letters and are read as UTF-8; Latin-1 would garble
        // them.
        EXPECT_EQ(readableFailure(QString::fromUtf8(c.raw), false), QString::fromUtf8(c.english));
        EXPECT_EQ(readableFailure(QString::fromUtf8(c.raw), true), QString::fromUtf8(c.russian));
    }
}

TEST_F(AppFixture, AFailedActionSaysWhatHappenedInTheUsersLanguage)
{
    makeScope(QStringLiteral("ru"));
    showWindow();
    bool done = false;
    launch([](QPointer<QWidget> ctx, bool &done) -> QCoro::Task<void> {
        // The action has no co_await or co_return, so it is a plain function that throws when
        // called, before any task exists. That throw must be caught as well. The final false turns
        // off the rethrow, without which the flag below would not be set.
        co_await alertIfFailSync(
            ctx, []() -> QCoro::Task<void> { throw std::runtime_error("database or disk is full"); }, false);
        done = true;
    }(QPointer<QWidget>(root.data()), done));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const QList<OrvaneAlertDialog *> open = OrvaneAlertDialog::openDialogs(root.data());
    ASSERT_EQ(open.size(), 1);
    QStringList texts;
    // The dialog has several labels, so all their texts are gathered, and a failed check prints
    // them joined.
    for (const QLabel *label : open.first()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("На диске не осталось места. Освободите место и попробуйте ещё раз.")))
        << texts.join(u'|').toStdString();
}

TEST_F(AppFixture, PopUpsCloseOnTheWayToTheProjects)
{
    showWindow();
    auto *sheet = new BottomSheet(root.data(), new QLabel(QStringLiteral("sheet")));
    sheet->open();
    alert(root.data(), QStringLiteral("t"), QStringLiteral("m"));
    // The guard turns null when the sheet is really freed, which the raw pointer could not show.
    QPointer<BottomSheet> guard(sheet);
    popUntilProjects(root.data());
    EXPECT_TRUE(OrvaneAlertDialog::openDialogs(root.data()).isEmpty());
    EXPECT_FALSE(sheet->isVisible());
    // Closing hides the sheet at once but leaves its deletion to the event loop, so the deferred
    // deletion is forced here before the guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(AppFixture, ChipLook)
{
    Chip chip(QStringLiteral("sync error"), root.data());
    int clicks = 0;
    QObject::connect(&chip, &Chip::clicked, [&] { ++clicks; });
    EXPECT_GT(chip.sizeHint().width(), 24);
    chip.setSelected(true);
    EXPECT_TRUE(chip.isSelected());
    EXPECT_FALSE(chip.grab().isNull());
}

TEST_F(AppFixture, FieldDecoration)
{
    DecoratedField field(mainColorDecoration(QStringLiteral("Key"), std::nullopt, QStringLiteral("A to Z, 0 to 9"), 2,
                                             QStringLiteral("ABC")),
                         root.data());
    EXPECT_EQ(field.edit()->placeholderText(), QStringLiteral("ABC"));
    EXPECT_EQ(field.noteWidget()->text(), QStringLiteral("A to Z, 0 to 9"));
    // The error and the hint share one note line: an error replaces the hint, and clearing the
    // error brings the hint back.
    field.setErrorText(QStringLiteral("taken"));
    EXPECT_EQ(field.noteWidget()->text(), QStringLiteral("taken"));
    field.setErrorText(std::nullopt);
    EXPECT_EQ(field.noteWidget()->text(), QStringLiteral("A to Z, 0 to 9"));
}

TEST_F(AppFixture, NothingFoundText)
{
    SearchResultsList list({}, QStringLiteral("x"), {}, root.data());
    EXPECT_EQ(list.findChild<QLabel *>(QStringLiteral("nothingFound"))->text(), QStringLiteral("Ничего не найдено"));
}

} // namespace
} // namespace orvane::app::test

// A screen reader that asks a scroll area for a child it no longer has (a
// scroll bar hidden since the reader counted the children, as while a list
// changes) gets none; Qt's own interface read past its list of children and
// the program crashed.  The children are what the area shows: its viewport
// and the containers of its shown scroll bars.
TEST(ScrollAreaAccessibility, AChildPastTheShownOnesIsNone)
{
    // This has to come before the first query, because Qt keeps the interface it has made for an
    // object and would go on using the unguarded one.
    orvane::app::installGuardedWidgetAccessibility();
    QScrollArea area;
    area.resize(200, 120);
    auto *content = new QWidget;
    // 600 by 600 exceeds the 200 by 120 area in both directions, so both scroll bars show and
    // there are three children: the viewport and two containers.
    content->setFixedSize(600, 600);
    area.setWidget(content);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(iface, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return iface->childCount() == 3; }));
    const int counted = iface->childCount();
    // The last child is the vertical bar's container, not the bar itself, hence parentWidget().
    EXPECT_EQ(iface->child(2)->object(), area.verticalScrollBar()->parentWidget());

    // The content now fits, so both bars hide and the viewport is the one child left. The old
    // count is kept, as a reader would remember it: indexes 1 and 2 were valid before, and 3 never
    // was.
    content->setFixedSize(50, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !area.verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(iface->childCount(), 1);
    for (int index = 1; index <= counted; ++index)
        EXPECT_EQ(iface->child(index), nullptr) << "child " << index;
    EXPECT_EQ(iface->child(-1), nullptr);
    QAccessibleInterface *viewport = iface->child(0);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->object(), area.viewport());
    EXPECT_EQ(iface->indexOfChild(viewport), 0);
}
