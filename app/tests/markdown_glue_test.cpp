// The markdown glue: the fence split, check boxes counted by pattern and
// toggled where the renderer drew them, links, code blocks and formulas.

#include "app/widgets/markdown_glue.h"

#include "_shared/base_url.h"
#include "_shared/model.h"
#include "app_fixture.h"
#include "runemark/view/markdown_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace orvane::app::test {
namespace {

using Kind = MarkdownPart::Kind;

// ------------------------------------------------------------- the split

struct SplitCase {
    // Becomes part of the test's name through the generator below, so it may hold letters, digits
    // and underscores but no spaces.
    const char *name;
    QString text;
    std::vector<MarkdownPart> parts;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct. It has to stay in the namespace of SplitCase.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, CutsAtFenceLines)
{
    const SplitCase &c = GetParam();
    const std::vector<MarkdownPart> parts = splitMarkdownByCodeFences(c.text);
    // An assert, not an expect: the loop indexes c.parts by the size of `parts`, so unequal sizes
    // must stop the test here.
    ASSERT_EQ(parts.size(), c.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].kind, c.parts[i].kind) << i;
        EXPECT_EQ(parts[i].text, c.parts[i].text) << i;
        EXPECT_EQ(parts[i].language, c.parts[i].language) << i;
        EXPECT_EQ(parts[i].start, c.parts[i].start) << i;
        // Every part is the whole text's own characters from its start.
        const QString own = parts[i].text.chopped(1);
        // The last character is left out because a part ends in a newline even where the text does
        // not. For "a\nb" the part is "a\nb\n", and its first three characters are compared with
        // the text from 0.
        EXPECT_EQ(c.text.mid(parts[i].start, own.size()), own) << i;
    }
}

// `start` is the offset of a part's first character in the whole text. In "x\n```js\na\n```\ny"
// the opening fence line fills 2 to 7, so the code starts at 8, and the closing line fills 10 to
// 13, so the last text starts at 14. A fence is closed by the same character repeated at least as
// often as in the opening, and text after the closing ticks is dropped. A text ending in a newline
// has an empty last line, which gives the doubled newline in TildeNeverClosesBackticks.
INSTANTIATE_TEST_SUITE_P(
    Glue, Split,
    ::testing::Values(
        SplitCase{"NoFenceIsOneChunk", "a\nb", {{Kind::text, "a\nb\n", "", 0}}},
        SplitCase{"TextCodeText",
                  "x\n```js\na\n```\ny",
                  {{Kind::text, "x\n", "", 0}, {Kind::code, "a\n", "js", 8}, {Kind::text, "y\n", "", 14}}},
        SplitCase{"FourTicksNotClosedByThree",
                  "````\na\n```\nb",
                  {{Kind::code, "a\n```\nb\n", "", 5}}},
        SplitCase{"FiveTicksCloseFourWithTextAfter",
                  "````py\na\n````` trailing\nz",
                  {{Kind::code, "a\n", "py", 7}, {Kind::text, "z\n", "", 24}}},
        SplitCase{"TildeNeverClosesBackticks", "```\na\n~~~\n", {{Kind::code, "a\n~~~\n\n", "", 4}}},
        SplitCase{"UnclosedFenceRunsToTheEnd", "t\n  ~~~ c\nx\ny", {{Kind::text, "t\n", "", 0}, {Kind::code, "x\ny\n", "c", 10}}}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------ counting by pattern

TEST(GlueCheckboxLines, CountAndToggleByIndex)
{
    const QString two = QStringLiteral("- [x] done\n1) [ ] open");
    // Both "-" and "1)" count as list markers. Indexes start at 0, so with two boxes index 2 is
    // out of range and yields std::nullopt, not an unchanged text.
    EXPECT_EQ(countCheckboxes(two), 2);
    EXPECT_EQ(toggleNthCheckbox(two, 1), QStringLiteral("- [x] done\n1) [x] open"));
    EXPECT_EQ(toggleNthCheckbox(two, 0), QStringLiteral("- [ ] done\n1) [ ] open"));
    EXPECT_EQ(toggleNthCheckbox(two, 2), std::nullopt);
    // A box at the start of a line needs no list marker, and a capital X counts as ticked.
    EXPECT_EQ(toggleNthCheckbox(QStringLiteral("[X] bare"), 0), QStringLiteral("[ ] bare"));
    // Inside a fence: neither counted nor flipped.
    const QString fenced = QStringLiteral("- [ ] a\n```\n- [ ] code\n```\n- [ ] b\n- [ ] c");
    EXPECT_EQ(countCheckboxes(fenced), 3);
    // Index 1 means the second counted box. The one in the fence is skipped, so "b" is flipped.
    EXPECT_EQ(toggleNthCheckbox(fenced, 1), QStringLiteral("- [ ] a\n```\n- [ ] code\n```\n- [x] b\n- [ ] c"));
    // An empty box at the end of a line is no check-box line.
    EXPECT_EQ(countCheckboxes(QStringLiteral("- [ ]")), 0);
}

TEST(GlueCheckboxLines, ToggledTextRefusesAStalePosition)
{
    const QString text = QStringLiteral("- [ ] a\n- [ ] b");
    // The position is the offset of "[" in the whole text. The first line takes 8 characters with
    // its newline, and "- " adds 2, which gives 10. With "x\n" put in front, offset 10 falls on
    // the "-" of the second item and the toggle is refused.
    EXPECT_EQ(toggledText(text, {10, true}), QStringLiteral("- [ ] a\n- [x] b"));
    // The text moved: no box at that offset any more.
    EXPECT_EQ(toggledText(QStringLiteral("x\n") + text, {10, true}), std::nullopt);
    // The box already shows the asked value.
    EXPECT_EQ(toggledText(QStringLiteral("- [ ] a\n- [x] b"), {10, true}), std::nullopt);
    // A negative offset is refused like a stale one, not used as an index.
    EXPECT_EQ(toggledText(text, {-1, true}), std::nullopt);
}

// ------------------------------------------- the boxes the renderer drew

struct Glue : AppFixture {
    // Makes a view owned by `root`, shows it and returns it once it is drawn. A second call in the
    // same test adds another view and leaves the first one alive.
    MarkdownText *show(const QString &text, MarkdownTextOptions options = {}, OpenLink onOpen = {})
    {
        auto *view = markdownText(root.data(), text, std::move(onOpen), std::move(options));
        // The width is fixed before adjustSize(), so the height follows from text wrapped at 600
        // pixels.
        view->setFixedWidth(600);
        view->move(0, 0);
        showWindow();
        view->show();
        view->adjustSize();
        // Chunks are laid out asynchronously, and boxes read too early would be missing or
        // misplaced. A view without text chunks passes at once. The result is not checked, so
        // after 2 seconds the view is returned as it is and the caller's own checks decide.
        waitUntil(
            [&] {
                for (runemark::MarkdownView *chunk : view->chunks())
                    if (!chunk->box() || chunk->height() < 10)
                        return false;
                return true;
            },
            2000);
        return view;
    }
};

struct ClickCase {
    const char *name;
    QString text;
    // Names the renderer is to treat as mentions when they follow "@"; empty in the cases without
    // one.
    QStringList mentionNames;
    int drawn;    // how many boxes the renderer draws
    int click;    // which of them is clicked
    // The whole source text after the click, so a change to another line would show up too.
    QString expected;
};

void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

// Glue already derives from testing::Test through its base, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
struct CheckboxClicks : Glue, ::testing::WithParamInterface<ClickCase> {
    // The empty body makes this struct concrete; the class that TEST_P generates overrides it with
    // the real test.
    void TestBody() override {}
};

TEST_P(CheckboxClicks, RewriteTheLineThatWasClicked)
{
    const ClickCase &c = GetParam();
    std::optional<CheckboxTap> tapped;
    MarkdownTextOptions options;
    options.mentionNames = c.mentionNames;
    // The callback records the tap and leaves the text alone, so the offset can be applied to
    // c.text afterwards.
    options.onToggleCheckbox = [&](CheckboxTap tap) -> QCoro::Task<void> {
        tapped = tap;
        co_return;
    };
    MarkdownText *view = show(c.text, options);
    const QList<DrawnCheckbox> boxes = view->drawnCheckboxes();
    // Checked before c.click is used as an index. A box in a fence that was drawn by mistake would
    // also be noticed here.
    ASSERT_EQ(boxes.size(), c.drawn);
    const DrawnCheckbox box = boxes[c.click];
    EXPECT_FALSE(box.readOnly);
    // The target rectangle is in the coordinates of the whole view, but the mouse event has to go
    // to the child widget under it, so the point is mapped into that child.
    QWidget *target = view->childAt(box.target.center());
    ASSERT_NE(target, nullptr);
    const QPoint at = target->mapFrom(view, box.target.center());
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitUntil([&] { return tapped.has_value(); }, 1000));
    // A tap carries the value asked for, which is the opposite of the one drawn, not the current
    // one.
    EXPECT_EQ(tapped->checked, !box.checked);
    EXPECT_EQ(toggledText(c.text, *tapped), std::optional<QString>(c.expected));
}

// Indexes here follow the drawn boxes, and the tap must find its line by offset, not by counting.
// In AfterAQuotedItem the click is on drawn box 1, while a count by pattern sees "plain" as box 0
// and has no box 1. Offsets also have to include what the renderer hides: with "\r\n" the first
// line takes 9 characters, so the second "[" is at 11, and in LeadingBlankLines the 6 blank
// characters move it to 16.
INSTANTIATE_TEST_SUITE_P(
    Glue, CheckboxClicks,
    ::testing::Values(
        ClickCase{"SecondOfTwo", "- [ ] a\n- [ ] b", {}, 2, 1, "- [ ] a\n- [x] b"},
        // The renderer draws an indented item as an item.
        ClickCase{"AfterAnIndentedItem", "    - [ ] deep\n\n- [ ] real", {}, 2, 1, "    - [ ] deep\n\n- [x] real"},
        // A pattern does not count a quoted item; the renderer draws it.
        ClickCase{"AfterAQuotedItem", "> - [ ] quoted\n\n- [ ] plain", {}, 2, 1, "> - [ ] quoted\n\n- [x] plain"},
        ClickCase{"TheQuotedItemItself", "> - [x] quoted\n\n- [ ] plain", {}, 2, 0, "> - [ ] quoted\n\n- [ ] plain"},
        // "[x] " without a list marker is a box of its own to the renderer.
        ClickCase{"AfterABareMark", "[x] bare\n\n- [ ] task", {}, 2, 1, "[x] bare\n\n- [x] task"},
        ClickCase{"TheBareMarkItself", "text\n\n[x] bare\n- [ ] task", {}, 2, 0, "text\n\n[ ] bare\n- [ ] task"},
        ClickCase{"AfterAFencedBlock", "intro\n```\n- [ ] in code\n```\n- [ ] a\n- [x] b", {}, 2, 1,
                  "intro\n```\n- [ ] in code\n```\n- [ ] a\n- [ ] b"},
        ClickCase{"FenceInsideAQuote", "> ```\n> - [ ] code\n> ```\n\n- [ ] real", {}, 1, 0,
                  "> ```\n> - [ ] code\n> ```\n\n- [x] real"},
        ClickCase{"Nested", "- [ ] a\n  - [x] b\n- [ ] c", {}, 3, 1, "- [ ] a\n  - [ ] b\n- [ ] c"},
        ClickCase{"CarriageReturns", "- [ ] a\r\n- [ ] b\r\n", {}, 2, 1, "- [ ] a\r\n- [x] b\r\n"},
        ClickCase{"LeadingBlankLines", "\n\n   \n- [ ] a\n- [ ] b", {}, 2, 1, "\n\n   \n- [ ] a\n- [x] b"},
        ClickCase{"AfterAMention", "@Alice Smith look\n\n- [ ] a\n- [ ] b", {"Alice Smith"}, 2, 1,
                  "@Alice Smith look\n\n- [ ] a\n- [x] b"},
        ClickCase{"OrderedMarkers", "1. [ ] one\n2) [ ] two", {}, 2, 0, "1. [x] one\n2) [ ] two"}),
    [](const auto &info) { return std::string(info.param.name); });

// A text that changes keeps its views: a grown text renders its last
// segment only, and a check box after a code block that changed length
// still flips its own line.
TEST_F(Glue, AChangedTextIsShownByTheSameViews)
{
    std::optional<CheckboxTap> tapped;
    MarkdownTextOptions options;
    options.mentionNames = {QStringLiteral("ann")};
    options.onToggleCheckbox = [&](CheckboxTap tap) -> QCoro::Task<void> {
        tapped = tap;
        co_return;
    };
    const QString before = QStringLiteral("```\nx\n```\n@ann first\n\n- [ ] a\n\nlast paragraph");
    MarkdownText *view = show(before, options);
    const QList<runemark::MarkdownView *> chunks = view->chunks();
    ASSERT_EQ(chunks.size(), 1);
    // Forgets the first rendering, so the counters below measure the change alone.
    chunks[0]->view().resetCounters();

    view->setText(before + QStringLiteral(" grows"));
    // Comparing the pointers shows that the chunk widget was kept and not built anew.
    EXPECT_EQ(view->chunks(), chunks);
    EXPECT_EQ(chunks[0]->view().counters().renders, 1);
    EXPECT_EQ(chunks[0]->view().counters().parses, 1);

    // The code grows from 1 to 11 characters, so the text after the fence starts at 20 and no
    // longer at 10, while that text itself stays the same. The kept chunk must take over its new
    // start, or the tap would be 10 characters off.
    const QString after = QStringLiteral("```\nlonger code\n```\n@ann first\n\n- [ ] a\n\nlast paragraph grows");
    view->setText(after);
    EXPECT_EQ(view->chunks(), chunks);
    ASSERT_EQ(view->codeBlocks().size(), 1);
    EXPECT_EQ(static_cast<CodeBlock *>(view->codeBlocks()[0])->code(), QStringLiteral("longer code\n"));
    ASSERT_TRUE(waitUntil([&] { return view->drawnCheckboxes().size() == 1; }, 2000));
    const DrawnCheckbox box = view->drawnCheckboxes()[0];
    QWidget *target = view->childAt(box.target.center());
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(view, box.target.center()));
    ASSERT_TRUE(waitUntil([&] { return tapped.has_value(); }, 1000));
    // The offset is applied to `after`, the text now shown; against `before` it would miss the
    // box.
    EXPECT_EQ(toggledText(after, *tapped),
              std::optional<QString>(QStringLiteral("```\nlonger code\n```\n@ann first\n\n- [x] a\n\nlast paragraph grows")));
}

TEST_F(Glue, BoxesAreReadOnlyWithoutAToggle)
{
    // No options are passed, and the missing onToggleCheckbox is what makes the boxes read-only.
    // They still show their state.
    MarkdownText *view = show(QStringLiteral("- [x] a\n- [ ] b"));
    const QList<DrawnCheckbox> boxes = view->drawnCheckboxes();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].checked);
    EXPECT_TRUE(boxes[0].readOnly);
    EXPECT_FALSE(boxes[1].checked);
}

// The check boxes a screen reader finds below `root`, in reading order.
QList<QAccessibleInterface *> accessibleCheckBoxes(QAccessibleInterface *root)
{
    QList<QAccessibleInterface *> out;
    // Qt returns null where an object has no accessible interface, and the recursion passes such
    // children in as they are.
    if (!root)
        return out;
    // A node is added before its children are visited, which keeps the list in tree order. The
    // interfaces belong to Qt and must not be deleted by the caller.
    if (root->role() == QAccessible::CheckBox)
        out << root;
    for (int i = 0; i < root->childCount(); ++i)
        out << accessibleCheckBoxes(root->child(i));
    return out;
}

// A screen reader meets each box as a check box named by its item, ticked
// or not; it toggles the box where a click could, and only there.
TEST_F(Glue, CheckBoxesAreNamedByTheirItemsAndToggleThroughAccessibility)
{
    std::optional<CheckboxTap> tapped;
    MarkdownTextOptions options;
    options.onToggleCheckbox = [&](CheckboxTap tap) -> QCoro::Task<void> {
        tapped = tap;
        co_return;
    };
    const QString text = QStringLiteral("Steps:\n\n- [x] build it\n- [ ] test *it*");
    MarkdownText *view = show(text, options);
    QList<QAccessibleInterface *> boxes = accessibleCheckBoxes(QAccessible::queryAccessibleInterface(view));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->text(QAccessible::Name), QStringLiteral("build it"));
    // The name is the plain text of the item, so the emphasis marks around "it" are gone, though
    // they stay in the source text checked below.
    EXPECT_EQ(boxes[1]->text(QAccessible::Name), QStringLiteral("test it"));
    EXPECT_TRUE(boxes[0]->state().checkable);
    EXPECT_TRUE(boxes[0]->state().checked);
    EXPECT_FALSE(boxes[1]->state().checked);
    EXPECT_FALSE(boxes[1]->state().readOnly);
    // The box stands where it is drawn.
    const QRect drawn = view->drawnCheckboxes()[1].target;
    // An accessible rectangle is in screen coordinates, so the drawn one is mapped to the screen
    // before the two are compared.
    EXPECT_TRUE(QRect(view->mapToGlobal(drawn.topLeft()), drawn.size()).contains(boxes[1]->rect().center()));
    ASSERT_NE(boxes[1]->actionInterface(), nullptr);
    EXPECT_EQ(boxes[1]->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
    // The action ends in the same onToggleCheckbox callback as a mouse click.
    boxes[1]->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(waitUntil([&] { return tapped.has_value(); }, 1000));
    EXPECT_TRUE(tapped->checked);
    EXPECT_EQ(toggledText(text, *tapped),
              std::optional<QString>(QStringLiteral("Steps:\n\n- [x] build it\n- [x] test *it*")));

    // Without a toggle the boxes are read-only and offer no action.
    MarkdownText *readOnly = show(QStringLiteral("- [x] done"));
    // Queried from the new view alone, so the boxes of the first view, which still exists, are not
    // counted.
    boxes = accessibleCheckBoxes(QAccessible::queryAccessibleInterface(readOnly));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(QAccessible::Name), QStringLiteral("done"));
    EXPECT_TRUE(boxes[0]->state().readOnly);
    // Having no action interface and having one with no actions are both accepted.
    EXPECT_TRUE(boxes[0]->actionInterface() == nullptr || boxes[0]->actionInterface()->actionNames().isEmpty());
}

// ---------------------------------------------------------------- links

TEST_F(Glue, LinksGoWhereTheyBelong)
{
    // The base address is shared by the whole process, so it is put back at the end of the test.
    setTrackerWebBaseUrl(QStringLiteral("https://tracker.example"));
    QStringList opened;
    MarkdownText *view = show(QStringLiteral("text"), {}, [&](const QString &path) { opened << path; });
    // A task link on the tracker's own host goes to the callback as a path with its query, without
    // the host. The member link reaches neither the callback nor the system, and the bare host
    // goes to the system.
    view->openUrl(QStringLiteral("https://tracker.example/ABC-12?comment_id=42"));
    view->openUrl(QStringLiteral("https://tracker.example/user/m1"));
    view->openUrl(QStringLiteral("https://tracker.example"));
    // This host merely begins like the tracker's, so comparing a text prefix would not do; it is
    // handled as a foreign site.
    view->openUrl(QStringLiteral("https://tracker.example.evil/x"));
    view->openUrl(QStringLiteral("javascript:alert(1)"));
    view->openUrl(QStringLiteral("file:///etc/passwd"));
    view->openUrl(QStringLiteral("mailto:a@b.c"));
    EXPECT_EQ(opened, QStringList{QStringLiteral("/ABC-12?comment_id=42")});
    QStringList system;
    for (const QUrl &u : opener.opened)
        system << u.toString();
    // The javascript and file links appear in neither list: they are dropped, while https and
    // mailto are passed on.
    EXPECT_EQ(system, (QStringList{QStringLiteral("https://tracker.example"), QStringLiteral("https://tracker.example.evil/x"),
                                   QStringLiteral("mailto:a@b.c")}));
    setTrackerWebBaseUrl(defaultTrackerWebBaseUrl());
}

TEST_F(Glue, MentionLinksShowTheMembersNameOrTheirOwnText)
{
    setTrackerWebBaseUrl(QStringLiteral("https://tracker.example"));
    MarkdownTextOptions options;
    // Only m1 has a name here. The link to m9 has no entry and must keep its own text "@Gone", and
    // "Bob" is a bare mention found by name and not by link.
    options.mentionMembersById.insert(QStringLiteral("m1"), QStringLiteral("Ann Lee"));
    options.mentionNames = {QStringLiteral("Bob")};
    MarkdownText *view = show(QStringLiteral("[@ann](https://tracker.example/user/m1) and "
                                             "[@Gone](https://tracker.example/user/m9) and @Bob"),
                              options);
    ASSERT_EQ(view->chunks().size(), 1);
    const QString dump = runemark::dumpSpans(view->chunks()[0]->view().segmentSpans().front());
    EXPECT_TRUE(dump.contains(QStringLiteral("\"@Ann Lee\""))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("\"@Gone\""))) << dump.toStdString();
    // The comparison is case-sensitive, so "@Ann Lee" does not match, and a hit would mean that
    // the link's own text was kept.
    EXPECT_FALSE(dump.contains(QStringLiteral("@ann"))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("\"@Bob\""))) << dump.toStdString();
    setTrackerWebBaseUrl(defaultTrackerWebBaseUrl());
}

TEST(GlueCommands, KindsFromPaths)
{
    // The hyphen becomes an underscore, so both spellings give one kind, and the query is left out
    // of it. An empty kind, a further path segment or another prefix gives std::nullopt.
    EXPECT_EQ(deviceCmdKindFromPath(QStringLiteral("/cmd/run-stop?task=ABC-12")), QStringLiteral("run_stop"));
    EXPECT_EQ(deviceCmdKindFromPath(QStringLiteral("/cmd/run_stop?task=ABC-12")), QStringLiteral("run_stop"));
    EXPECT_EQ(deviceCmdKindFromPath(QStringLiteral("/cmd/run-stop/more")), std::nullopt);
    EXPECT_EQ(deviceCmdKindFromPath(QStringLiteral("/cmd/")), std::nullopt);
    EXPECT_EQ(deviceCmdKindFromPath(QStringLiteral("/x/run-stop")), std::nullopt);
}

TEST(GlueContextCards, MarkerAndBody)
{
    CommentView card;
    card.message = QStringLiteral("📌 Контекст\n\n  body text  ");
    EXPECT_TRUE(isContextCard(card));
    // The marker line is cut off and the rest is trimmed on both sides, while the message itself
    // stays as it was.
    EXPECT_EQ(contextCardBody(card), QStringLiteral("body text"));
    card.message = QStringLiteral("📌 Контекст");
    // QString compares null and empty as equal, so either result passes for a card without a body.
    EXPECT_EQ(contextCardBody(card), QString());
    // The marker counts at the start of the message and not further inside.
    card.message = QStringLiteral("x 📌 Контекст");
    EXPECT_FALSE(isContextCard(card));
}

// ------------------------------------------------------- network images

TEST(GlueImages, TheTrackersHostOverHttpsAndNothingElse)
{
    struct Case {
        const char *name;
        QString base;
        const char *image;
        bool fetched;
    };
    // An image passes when its host is that of the base address and its scheme is https. Letter
    // case in the host and a trailing slash in the base make no difference, and an empty base lets
    // nothing through.
    const Case cases[] = {
        {"the built-in server's host", QStringLiteral("https://orvane.app"), "https://orvane.app/f/a.png", true},
        {"a server of its own", QStringLiteral("https://tracker.example.com/"), "https://TRACKER.example.com/a.png",
         true},
        {"another host", QStringLiteral("https://tracker.example.com"), "https://elsewhere.example/a.png", false},
        {"plain http from the same host", QStringLiteral("https://tracker.example.com"),
         "http://tracker.example.com/a.png", false},
        {"a server on this computer", QStringLiteral("http://127.0.0.1:8080"), "https://127.0.0.1/a.png", false},
        {"no address", QString(), "https://orvane.app/a.png", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trackerImagePolicy(c.base).allows(QUrl(QString::fromUtf8(c.image))), c.fetched);
    }
}

TEST(GlueImages, TheProgramsStartLetsTheServersImagesLoad)
{
    // Sets the policy on the one ImageLoader of the process, which is why the checks below read it
    // from instance().
    installMarkdownComponents();
    const QUrl base(orvaneBaseUrl());
    QUrl image = base;
    image.setPath(QStringLiteral("/files/picture.png"));
    // The expected value follows the scheme of the base address, so the test holds for an http
    // server too, whose images are refused.
    EXPECT_EQ(runemark::ImageLoader::instance().policy().allows(image), base.scheme() == QLatin1String("https"))
        << image.toString().toStdString();
    EXPECT_FALSE(runemark::ImageLoader::instance().policy().allows(QUrl(QStringLiteral("https://elsewhere.example/x.png"))));
}

// ------------------------------------------------- code blocks, formulas

TEST_F(Glue, CodePartsAreCodeBlocksThatCopyTheCodeAsStored)
{
    MarkdownText *view = show(QStringLiteral("before\n```sh\necho  \"$X\"\n\n```\nafter"));
    ASSERT_EQ(view->codeBlocks().size(), 1);
    auto *block = qobject_cast<CodeBlock *>(view->codeBlocks()[0]);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->language(), QStringLiteral("sh"));
    // The two spaces and the blank line at the end survive, since the block keeps the stored code
    // and not a tidied form of it.
    EXPECT_EQ(block->code(), QStringLiteral("echo  \"$X\"\n\n"));
    // One text chunk before the code and one after it; the code itself is not a chunk.
    EXPECT_EQ(view->chunks().size(), 2);
    // The copy button sits at the top right of the block.
    QWidget *canvas = block->findChild<QWidget *>(QStringLiteral("codeBlockCanvas"));
    ASSERT_NE(canvas, nullptr);
    // Emptied first, so text left by something else cannot pass for the copied code.
    QApplication::clipboard()->clear();
    // Aims 17 pixels in from the right edge and 21 down from the top. If the button moves or
    // shrinks, this point has to follow.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(canvas->width() - 17, 4 + 8 + 9));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("echo  \"$X\"\n\n"));

    // A screen reader finds the code and the button, and presses it.
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_NE(node, nullptr);
    // The tree is canvas, then code, then button: the canvas has the code as its one child, and
    // the button hangs below the code.
    ASSERT_EQ(node->childCount(), 1);
    QAccessibleInterface *code = node->child(0);
    // The spoken name has one newline less at the end than the stored code; the clipboard gets
    // both.
    EXPECT_EQ(code->text(QAccessible::Name), QStringLiteral("echo  \"$X\"\n"));
    ASSERT_EQ(code->childCount(), 1);
    QAccessibleInterface *copy = code->child(0);
    EXPECT_EQ(copy->role(), QAccessible::Button);
    EXPECT_EQ(copy->text(QAccessible::Name), QStringLiteral("Copy"));
    const QPoint over = canvas->mapFromGlobal(copy->rect().center());
    // The button must lie within the last 30 pixels of the canvas, matching the place clicked
    // above.
    EXPECT_GT(over.x(), canvas->width() - 30);
    ASSERT_NE(copy->actionInterface(), nullptr);
    // Without this the text copied by the mouse click would satisfy the last check even if the
    // press did nothing.
    QApplication::clipboard()->clear();
    copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("echo  \"$X\"\n\n"));
}

TEST_F(Glue, AHugeCodeBlockShowsItsBeginningAndCopiesAll)
{
    QString code;
    // Each line ends in a newline, so the closing fence added below stands on a line of its own.
    for (int i = 0; i < 50'000; ++i)
        code += QStringLiteral("line %1\n").arg(i);
    MarkdownText *view = show(QStringLiteral("```\n") + code + QStringLiteral("```"));
    ASSERT_EQ(view->codeBlocks().size(), 1);
    auto *block = qobject_cast<CodeBlock *>(view->codeBlocks()[0]);
    EXPECT_EQ(block->code(), code);
    // The limit is 42,000 pixels. All 50,000 lines would exceed it even at one pixel each, so
    // passing means that just a part is laid out, while code() still returns the whole.
    EXPECT_LT(block->height(), 2'100 * 20);
}

TEST_F(Glue, FormulasOfPackagesRenderThroughTheMathComponent)
{
    // Two inline formulas and one display formula, using commands known from the physics, siunitx
    // and mhchem packages of LaTeX.
    MarkdownText *view =
        show(QStringLiteral("Rate \\(\\pdv{f}{x}\\) at \\(\\SI{3}{\\meter\\per\\second}\\) in\n\n\\[\\ce{H2O}\\]"));
    // Formulas are rendered asynchronously, so the count is polled, and it is printed when fewer
    // than three arrive in time.
    ASSERT_TRUE(waitUntil([&] { return view->renderedFormulas() == 3; }, 2000)) << view->renderedFormulas();
}

} // namespace
} // namespace orvane::app::test
