/*
 * Exercises the code field widget and its render box without a window, apart from one test that
 * goes through a whole MarkdownView. field() makes the widget and laidOut() wraps it in a box and
 * lays it out, after which the tests read spans, rectangles, scroll offset and clipboard. Scroll
 * position, copy confirmation and highlighting cache live in a state object that a newer box can
 * take over. The confirmation ends on a timer, so tests that wait for it have to run the event
 * loop. Tests that install the field as the global factory clear it again at the end.
 */
#include "runemark/view/code_field.h"

#include "view_test_support.h"

#include "runemark/view/markdown_view.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace runemark {
namespace {

// The default style is resolved against the light scheme whatever context the box later gets, so a
// test in the dark scheme has to pass its own style.
std::shared_ptr<const CodeField> field(const QString &language, const QString &code, bool highlight = true,
                                       CodeBlockStyle style = CodeBlockStyle{}.resolve(ColorScheme::light()))
{
    return std::make_shared<CodeField>(language, code, style, highlight, false);
}

// Returns a box that already has its geometry, since the button, chip and scroll values are read
// straight after. The width is an upper limit, and dark affects the context alone, not the style
// inside the field.
std::unique_ptr<RenderCodeField> laidOut(std::shared_ptr<const CodeField> f, double width = 400, bool dark = false)
{
    auto box = std::make_unique<RenderCodeField>(std::move(f), test::context(dark));
    box->layout(BoxConstraints::loose(width));
    return box;
}

// Counts a span as coloured when its style sets a foreground; a style without one, or no style,
// doesn't count.
bool anyStyled(const QList<ivra::highlight::CodeSpan> &spans)
{
    return std::any_of(spans.begin(), spans.end(), [](const auto &s) { return s.style && s.style->hasProperty(QTextFormat::ForegroundBrush); });
}

// Puts the spans back together, so that comparing with the source shows whether highlighting lost,
// added or moved text.
QString joined(const QList<ivra::highlight::CodeSpan> &spans)
{
    QString text;
    for (const auto &s : spans)
        text += s.text;
    return text;
}

// The language goes in as written after the fence. label is the text expected on the header chip,
// and coloured tells whether a highlighter should be found for it.
struct LanguageCase {
    const char *name;
    QString language;
    QString label;
    bool coloured;
};

class CodeFieldLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(CodeFieldLanguageTest, LabelAndColouring)
{
    const LanguageCase &c = GetParam();
    // The same Python source is used for each language, so a row differs in nothing but the name
    // being looked up.
    const QString code = QStringLiteral("def f(x):\n    return 'a' + 1  # note\n");
    auto box = laidOut(field(c.language, code));
    EXPECT_EQ(box->chipText(), c.label);
    EXPECT_EQ(anyStyled(box->spans()), c.coloured);
    EXPECT_EQ(joined(box->spans()), code);  // the text is kept whole either way
    // Two newlines make three lines: the empty one after the final newline counts.
    EXPECT_EQ(box->lineCount(), 3);
}

// The lookup ignores case and surrounding spaces, but the chip shows the name unchanged, spaces
// included. An unknown name keeps its label and gets no colours, while an empty or blank one is
// labelled Code.
INSTANTIATE_TEST_SUITE_P(
    Languages, CodeFieldLanguageTest,
    ::testing::Values(LanguageCase{"Python", QStringLiteral("python"), QStringLiteral("python"), true},
                      LanguageCase{"MixedCaseWithSpaces", QStringLiteral("  PyThOn "), QStringLiteral("  PyThOn "), true},
                      LanguageCase{"Python3Alias", QStringLiteral("python3"), QStringLiteral("python3"), true},
                      LanguageCase{"ShellscriptAlias", QStringLiteral("shellscript"), QStringLiteral("shellscript"), true},
                      LanguageCase{"Unknown", QStringLiteral("no-such-lang"), QStringLiteral("no-such-lang"), false},
                      LanguageCase{"Empty", QString(), QStringLiteral("Code"), false},
                      LanguageCase{"Blank", QStringLiteral("   "), QStringLiteral("Code"), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CodeFieldTest, HighlightOffIsPlain)
{
    auto box = laidOut(field(QStringLiteral("python"), QStringLiteral("x = 1"), false));
    // The language is known, so the single unstyled span comes from the switch and not from a
    // failed lookup.
    ASSERT_EQ(box->spans().size(), 1);
    EXPECT_FALSE(box->spans()[0].style);
}

TEST(CodeFieldTest, CacheKeyHoldsTheBrightness)
{
    auto f = field(QStringLiteral("python"), QStringLiteral("return 1"));
    // The caller supplies the state that holds the cache, so the field can be tested here without
    // a box.
    CodeFieldState state;
    const auto light = f->highlightedCode(state, false);
    EXPECT_EQ(f->highlightedCode(state, false).size(), light.size());
    // Same state and same code, other brightness: without the brightness in the key this call
    // would return the light colours again.
    const auto dark = f->highlightedCode(state, true);
    EXPECT_TRUE(state.cachedDark);
    // Gives 0 when no styled return span is found. That can't equal the opaque colours expected
    // below, so a missing keyword fails the test.
    auto colourOf = [](const QList<ivra::highlight::CodeSpan> &spans) {
        for (const auto &s : spans)
            if (s.text == u"return" && s.style)
                return s.style->foreground().color().rgba();
        return QRgb(0);
    };
    EXPECT_EQ(colourOf(light), 0xFFB0226Eu);  // keyword, light theme
    EXPECT_EQ(colourOf(dark), 0xFFFF7AB6u);   // keyword, dark theme
}

TEST(CodeFieldTest, HeaderLayoutFollowsTheSwitches)
{
    const ColorScheme scheme = ColorScheme::light();
    // The style is resolved first and the switch changed afterwards, so the colours stay those of
    // the normal style.
    CodeBlockStyle noCopy = CodeBlockStyle{}.resolve(scheme);
    noCopy.showCopyButton = false;
    auto chipOnly = laidOut(field(QStringLiteral("rust"), QStringLiteral("fn main() {}"), true, noCopy));
    EXPECT_TRUE(chipOnly->copyButtonRect().isEmpty());
    EXPECT_EQ(chipOnly->chipText(), QStringLiteral("rust"));
    EXPECT_DOUBLE_EQ(chipOnly->chipRect().left(), 10);

    CodeBlockStyle noLanguage = CodeBlockStyle{}.resolve(scheme);
    noLanguage.showLanguage = false;
    auto buttonOnly = laidOut(field(QStringLiteral("rust"), QStringLiteral("fn main() {}"), true, noLanguage), 300);
    EXPECT_TRUE(buttonOnly->chipText().isEmpty());
    // The button ends 8 before the right edge, at 292 of 300, even with no chip to its left.
    EXPECT_DOUBLE_EQ(buttonOnly->copyButtonRect().right(), 300 - 8);  // at the end of the header
    EXPECT_DOUBLE_EQ(buttonOnly->copyButtonRect().width(), 32);

    // Copied from noLanguage, so both switches are off here.
    CodeBlockStyle none = noLanguage;
    none.showCopyButton = false;
    auto bare = laidOut(field(QStringLiteral("rust"), QStringLiteral("x"), true, none));
    auto full = laidOut(field(QStringLiteral("rust"), QStringLiteral("x")));
    EXPECT_LT(bare->size().height(), full->size().height());  // no header row at all
}

TEST(CodeFieldTest, LongLabelIsCutToTheSlot)
{
    auto box = laidOut(field(QString(200, u'x'), QStringLiteral("x")), 200);
    // The 200-character label would be far wider than the field. The chip has to end at least 8
    // before the button, and the tiny tolerance absorbs rounding in the sum.
    EXPECT_LE(box->chipRect().right(), box->copyButtonRect().left() - 8 + 1e-9);
}

TEST(CodeFieldTest, CopyPutsTheCodeOnTheClipboard)
{
    const QString code = QStringLiteral("print('copied')\n");
    auto box = laidOut(field(QStringLiteral("python"), code));
    // A known text on the clipboard makes sure the code found later was put there by this tap.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_EQ(box->copyLabel(), QStringLiteral("Copy code"));
    const QPointF button = box->copyButtonRect().center();
    EXPECT_TRUE(box->pointerDown(button));
    box->pointerUp(button);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    EXPECT_TRUE(box->state().copied);
    // Checked right after the release, without running the event loop, so the copy has to be
    // complete when pointerUp() returns.
    EXPECT_FALSE(box->state().copying);
    EXPECT_EQ(box->copyLabel(), QStringLiteral("Copied!"));

    // A second tap while the confirmation shows is ignored.
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    box->copyCode();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("other"));

    // Runs the event loop until the confirmation ends, for at most 4 seconds, and returns as soon
    // as it does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box->state().copied; }, 4000));
    EXPECT_EQ(box->copyLabel(), QStringLiteral("Copy code"));
}

// The copy button as a pointer user and a screen reader meet it: a tooltip
// with its label, an icon that turns into a check mark after a copy, and a
// button node named "Copy code" whose press copies the code.
TEST(CodeFieldTest, TheCopyButtonHasATooltipAnIconAndANode)
{
    const QString code = QStringLiteral("print('copied')");
    auto box = laidOut(field(QStringLiteral("python"), code));
    const QRectF button = box->copyButtonRect();
    EXPECT_EQ(box->toolTip(button.center()), std::optional<QString>(QStringLiteral("Copy code")));
    // A point near the lower left corner is outside the button and has no tooltip.
    EXPECT_EQ(box->toolTip(QPointF(2, box->size().height() - 2)), std::nullopt);

    // Paints the whole box on white and cuts out the button, so a change elsewhere in the field
    // can't make the two pictures differ.
    auto drawn = [&] {
        QImage image(box->size().toSize(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        box->paint(p, {});
        p.end();
        return image.copy(button.toRect());
    };
    const QImage before = drawn();
    box->copyCode();
    EXPECT_NE(drawn(), before) << "the icon did not change after the copy";
    EXPECT_EQ(box->toolTip(button.center()), std::optional<QString>(QStringLiteral("Copied!")));

    // The view makes its code blocks through the factory, so the field has to be installed before
    // the markdown is set.
    installCodeField();
    MarkdownView view;
    view.resize(500, 300);
    view.setBuildContext(test::context());
    view.setMarkdown(QStringLiteral("```python\n") + code + QStringLiteral("\n```\n"), RunemarkConfig{});
    view.show();
    // The layout must be finished before the tree is searched, because the node's rectangle is
    // checked against the view.
    view.completeLayout();
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(root, nullptr);
    QAccessibleInterface *copy = nullptr;
    // Searches depth first by role and name. The !copy condition ends the loops on all levels once
    // the button is found, and a null node is passed over.
    std::function<void(QAccessibleInterface *)> find = [&](QAccessibleInterface *node) {
        for (int i = 0; node && i < node->childCount() && !copy; ++i) {
            QAccessibleInterface *child = node->child(i);
            if (child && child->role() == QAccessible::Button && child->text(QAccessible::Name) == "Copy code")
                copy = child;
            else
                find(child);
        }
    };
    find(root);
    ASSERT_NE(copy, nullptr) << "no \"Copy code\" button in the accessibility tree";
    // Accessibility rectangles are in screen coordinates, so the centre is mapped back into the
    // view first.
    EXPECT_TRUE(view.rect().contains(view.mapFromGlobal(copy->rect().center())));
    ASSERT_NE(copy->actionInterface(), nullptr);
    // The earlier copyCode() already left this same code on the clipboard, so it is overwritten
    // before the press.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    setCodeFieldFactory({});
}

TEST(CodeFieldTest, TimerAfterTheBoxIsGoneDoesNothing)
{
    auto box = laidOut(field(QStringLiteral("python"), QStringLiteral("x")));
    box->copyCode();
    box.reset();
    QTest::qWait(2200);  // the pending timer finds no state and stops
    // There is no value to compare: reaching this line after the wait is the result.
    SUCCEED();
}

TEST(CodeFieldTest, LongLineScrollsSideways)
{
    // The 500 letters can't fit into a width of 300, while the second line is short, so the scroll
    // range comes from the longest line.
    const QString code = QStringLiteral("let x = \"") + QString(500, u'a') + QStringLiteral("\";\nshort");
    auto box = laidOut(field(QStringLiteral("javascript"), code), 300);
    EXPECT_EQ(box->size().width(), 300);   // the box keeps its width
    EXPECT_EQ(box->lineCount(), 2);        // and never wraps
    EXPECT_GT(box->maxScroll(), 1000);
    box->scrollBy(250);
    EXPECT_EQ(box->scrollOffset(), 250);
    // A step far past the end is clamped to the largest offset.
    box->scrollBy(1e9);
    EXPECT_EQ(box->scrollOffset(), box->maxScroll());
    // Measured from the bottom so that the point falls on the code and not on the header.
    const QPointF inCode(150, box->size().height() - 20);
    EXPECT_TRUE(box->pointerDown(inCode));
    // Dragging right pulls the text along with the pointer, so the offset falls by the 100 moved.
    box->pointerMove(inCode + QPointF(100, 0));
    box->pointerUp(inCode + QPointF(100, 0));
    EXPECT_EQ(box->scrollOffset(), box->maxScroll() - 100);
    // A sideways wheel moves it too; past the end it is not taken.
    EXPECT_TRUE(box->wheel(inCode, {-40, 0}));
    EXPECT_EQ(box->scrollOffset(), box->maxScroll() - 140);
    box->scrollBy(1e9);
    EXPECT_FALSE(box->wheel(inCode, {40, 0}));
}

TEST(CodeFieldTest, HostileBlocksFinish)
{
    // Backtracking-prone and very long input: the highlighter's budget ends
    // runaway matches; the field still shows every line.
    QString huge;
    // String i holds i % 50 backslashes, from none to 49. An odd number escapes the closing quote
    // and an even one doesn't, so the tokenizer meets both across the 5000 lines.
    for (int i = 0; i < 5000; ++i)
        huge += QStringLiteral("let s%1 = \"%2\"; /* c */ // x\n").arg(i).arg(QString(i % 50, u'\\'));
    // One line of 400004 characters: an unclosed run of brackets, then a single very long word.
    const QString longLine = QStringLiteral("x = ") + QString(200000, u'(') + QString(200000, u'a');
    for (const auto &[language, code] : {std::pair{QStringLiteral("javascript"), huge}, std::pair{QStringLiteral("python"), longLine}}) {
        auto box = laidOut(field(language, code), 500);
        EXPECT_EQ(joined(box->spans()), code);
        // The expected count comes from the source itself, 5001 for the first text and 1 for the
        // second.
        EXPECT_EQ(box->lineCount(), code.count(u'\n') + 1);
        QImage image(500, 300, QImage::Format_ARGB32_Premultiplied);
        // Declared after the image, the painter is destroyed before it, as Qt requires. The pixels
        // aren't looked at; painting just has to come to an end.
        QPainter painter(&image);
        box->paint(painter, {});
    }
}

TEST(CodeFieldTest, PaintsInBothSchemes)
{
    for (bool dark : {false, true}) {
        // The scheme colours the style and dark sets the context, so both have to follow the same
        // flag.
        const ColorScheme scheme = dark ? ColorScheme::darkScheme() : ColorScheme::light();
        auto box = laidOut(field(QStringLiteral("python"), QStringLiteral("def f():\n    return 1"), true,
                                 CodeBlockStyle{}.resolve(scheme)),
                           300, dark);
        QImage image(box->size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Hovering first brings the button's highlighted look into the painting as well.
        box->hover(box->copyButtonRect().center());
        box->paint(painter, {});
        painter.end();
        const QColor bg = CodeBlockStyle{}.resolve(scheme).backgroundColor.value();
        // The pixel in the middle, 3 above the lower edge, lies below the text and shows the
        // background. Had nothing been painted there, the transparent fill would read as black.
        // rgb() leaves the alpha out of the comparison.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 3).rgb(), bg.rgb());
    }
}

TEST(CodeFieldTest, InstalledAsTheCodeBlockComponent)
{
    installCodeField();
    const BuildContext c = test::context();
    RunemarkConfig cfg = test::config();
    // The dump names the widget, so it shows that the factory made a code field and passed on
    // language, highlighting and code.
    EXPECT_EQ(codeBlockComponent(c, cfg, QStringLiteral("a = 1"), QStringLiteral("python"), true)->describe(),
              QStringLiteral("(code-field \"python\" highlight \"a = 1\")"));
    // An open fence follows the style's switch (on by default).
    EXPECT_EQ(codeBlockComponent(c, cfg, QStringLiteral("a"), QStringLiteral("python"), false)->describe(),
              QStringLiteral("(code-field \"python\" highlight \"a\")"));
    // The caller's own builder still comes first.
    cfg.codeBuilder = [](const BuildContext &, const QString &, const QString &, bool) -> WidgetPtr {
        return std::make_shared<SizedBox>(1, 1);
    };
    EXPECT_EQ(codeBlockComponent(c, cfg, QStringLiteral("x"), QStringLiteral("py"), true)->describe(), "(box 1 1)");
    setCodeFieldFactory({});
}

// A field built anew in place of one of the same language takes its state
// (scroll, copy confirmation, highlighting cache); another language's field
// starts afresh.
TEST(CodeFieldTest, StateGoesOnlyToAFieldOfTheSameLanguage)
{
    // Over 300 digits on one line overflow a width of 200, which leaves room to scroll by 120. The
    // final newline makes this text two lines long.
    const QString wide = QStringLiteral("x = ") + QString(300, u'1') + u'\n';
    auto old = laidOut(field(QStringLiteral("python"), wide), 200);
    old->scrollBy(120);
    old->copyCode();
    ASSERT_TRUE(old->state().copied);

    // The new boxes differ from the old one in one respect each: grown has more code in the same
    // language, other has the same code in another language.
    auto grown = std::make_unique<RenderCodeField>(field(QStringLiteral("python"), wide + QStringLiteral("y = 2\n")), test::context());
    auto other = std::make_unique<RenderCodeField>(field(QStringLiteral("cpp"), wide), test::context());
    // The state is carried over before the new boxes are laid out, and the offset has to survive
    // that layout.
    carryStateByPlace(*old, *other);
    carryStateByPlace(*old, *grown);
    grown->layout(BoxConstraints::loose(200));
    other->layout(BoxConstraints::loose(200));
    EXPECT_EQ(grown->scrollOffset(), 120);
    EXPECT_TRUE(grown->state().copied);
    // It is the same state object and not a copy, so the running confirmation timer reaches the
    // new box too.
    EXPECT_TRUE(grown->sharesState(*old));
    EXPECT_EQ(grown->lineCount(), 3) << "its own code, not the old field's two lines";
    EXPECT_EQ(other->scrollOffset(), 0);
    EXPECT_FALSE(other->state().copied);
    // The old box going away leaves the taken state working.
    old.reset();
    // The copy was started by the box that is now gone, yet its confirmation still has to end in
    // the box that took the state.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !grown->state().copied; }, 4000));
}

} // namespace
} // namespace runemark
