// Paints a sample comment offscreen and compares it with a committed
// reference image.  ORVANE_UPDATE_REFERENCE=1 writes the reference instead.

#include "runemark/view/builders.h"
#include "runemark/view/components.h"
#include "runemark/view/inline_components.h"
#include "runemark/view/code_field.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/markdown_view.h"
#include "runemark/view/runemark_canvas.h"

#include "support/testing/project_paths.h"

#include "view_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

using namespace runemark;

namespace {

// Fixes the font family and text colour over the shared test context, because the images are
// compared pixel by pixel and another default font would change glyphs and line breaks.
BuildContext sampleContext(bool dark)
{
    BuildContext c = test::context(dark);
    c.defaultTextStyle.fontFamily = QStringLiteral("DejaVu Sans");
    c.defaultTextStyle.color = c.colors().onSurface;
    return c;
}

// Builds the sample image in memory and hands it over as a data URI, so the picture needs neither
// a file nor the network.
QString smallPng()
{
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(0xFF3A7BD5));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the save, and the bytes are encoded only after
    // the save has filled them.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Puts one of each kind of block into a single column, so that one picture per theme covers them
// all. Inline text goes through the markdown generator, while the divider, list items and checkbox
// are constructed directly and so do not depend on block parsing.
WidgetPtr sampleComment(const BuildContext &c)
{
    RunemarkConfig cfg;
    cfg.style = c.defaultTextStyle;
    // The tap handler does nothing, since only the look of the links matters here; taps themselves
    // are checked by CanvasTapsLinksAndCopiesSelection.
    cfg.onLinkTap = LinkTapSlot::make([](const QString &, const QString &) {});
    // Generates the inline spans and hangs them under an empty root span that carries the config's
    // style, so pieces without a style of their own have one to inherit.
    auto paragraph = [&](const QString &text) {
        return cfg.getRich(textSpan(QString(), cfg.style, MarkdownComponent::generate(c, text, cfg, false)));
    };
    std::vector<WidgetPtr> blocks;
    blocks.push_back(paragraph(QStringLiteral(
        "An image ![24x16](%1) then release **notes** with *emphasis*, ~~struck~~ and <u>underlined</u> words, "
        "`inline code` that wraps across the line end, a formula \\(e^{i\\pi}+1=0\\), www.orvane.app, "
        "a [link](https://example.com/docs) and a source [3].").arg(smallPng())));
    blocks.push_back(std::make_shared<CustomDivider>(c.colors().outline, 1, EdgeInsets::symmetric(0, 6)));
    // The quote and the alert call this with a config of their choosing. The body must use that
    // `q` and not the outer `cfg`, or a style set for the quoted text would be lost.
    auto quoteBody = [&](const RunemarkConfig &q) {
        return q.getRich(textSpan(QString(), q.style, MarkdownComponent::generate(c, QStringLiteral("A quoted *line*."), q, false)));
    };
    blocks.push_back(cfg.getRich(blockQuoteSpan(c, cfg, quoteBody)));
    blocks.push_back(cfg.getRich(alertSpan(c, cfg, quoteBody, MarkdownAlertType::Warning)));
    blocks.push_back(std::make_shared<UnorderedListView>(paragraph(QStringLiteral("first **item**")), 4.2, 10, 7,
                                                         c.colors().onSurface, false));
    blocks.push_back(std::make_shared<OrderedListView>(paragraph(QStringLiteral("second item")), QStringLiteral("12."),
                                                       TextStyle{}, false));
    blocks.push_back(std::make_shared<CustomCheckMarker>(CustomCheckMarker::Kind::Checkbox,
                                                         paragraph(QStringLiteral("a finished task")), true,
                                                         CheckboxStyle{}.resolve(), false));
    // An image from a host that is not the tracker's: the error box.
    blocks.push_back(cfg.getRich(imageSpan(c, cfg, 40, QStringLiteral("https://elsewhere.example/x.png"), 60)));
    return std::make_shared<Padding>(EdgeInsets::all(8), std::make_shared<Column>(std::move(blocks)));
}

// The share of pixels whose channels differ by more than `channel`.
double differingShare(const QImage &a, const QImage &b, int channel)
{
    // Images of different sizes count as wholly different. Returning here also keeps the loop
    // below from reading pixels outside `b`.
    if (a.size() != b.size())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // One channel beyond the limit is enough, and a difference equal to the limit still
            // passes. With a limit of 40, red 100 against 140 is accepted and 100 against 141 is
            // counted; alpha is not compared.
            if (std::abs(qRed(p) - qRed(q)) > channel || std::abs(qGreen(p) - qGreen(q)) > channel
                || std::abs(qBlue(p) - qBlue(q)) > channel)
                ++differing;
        }
    }
    return double(differing) / double(a.width() * a.height());
}

// Compares an image with the committed reference of that name (or writes
// the reference with ORVANE_UPDATE_REFERENCE=1); a differing image is saved
// to the temporary folder for a look.
void expectMatchesReference(const QImage &image, const QString &name)
{
    const QString path = orvane::test::sourceDir() + QStringLiteral("/runemark/view/tests/data/") + name;
    // Only the presence of the variable is tested, so setting it to 0 or to nothing also switches
    // to writing.
    if (qEnvironmentVariableIsSet("ORVANE_UPDATE_REFERENCE")) {
        // A failed assertion leaves just this helper, so the calling test goes on with its next
        // theme.
        ASSERT_TRUE(image.save(path));
        // Leaves before any comparison: a run that writes references says nothing about whether
        // the rendering is right.
        return;
    }
    // A missing or unreadable file gives a null image, which stays null through the conversion and
    // is caught by the next assertion with the path in its message.
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << path.toStdString();
    // Checked before the share is computed, so that a changed height is reported as two sizes and
    // not as a share of 1.
    ASSERT_EQ(image.size(), reference.size());
    // Two tolerances work together: 40 levels per channel absorbs small differences in
    // antialiasing, and half a percent of the pixels may exceed even that. In an image of 480 by
    // 400, which has 192000 pixels, up to 960 may differ.
    const double share = differingShare(image, reference, 40);
    if (share > 0.005)
        image.save(QDir::tempPath() + u'/' + name);
    EXPECT_LE(share, 0.005) << "see " << QDir::tempPath().toStdString() << "/" << name.toStdString();
}

TEST(RenderTest, SampleCommentMatchesReference)
{
    ensureRendererFonts();
    // Without this family Qt would silently substitute another one, and the test would fail with a
    // puzzling image difference in place of a clear message.
    ASSERT_TRUE(QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans"))) << "fonts-dejavu-core is needed";
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const BuildContext c = sampleContext(dark);
        // Rendered at a fixed width of 480 so that lines break in the same places each time, then
        // converted to the same pixel format as the loaded reference.
        const QImage image = RunemarkCanvas::renderToImage(sampleComment(c), c, 480, c.colors().surface)
                                 .convertToFormat(QImage::Format_RGB32);
        expectMatchesReference(image, QStringLiteral("sample_comment_%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

// Whole documents through the markdown view, as a screen shows them.
struct ReferenceDocument {
    // Used in the file name of the reference and as the name of the test case, so it must be
    // unique in the list and consist of letters, digits and underscores, as GoogleTest demands.
    const char *name;
    const char *markdown;
};

class DocumentReferenceTest : public ::testing::TestWithParam<ReferenceDocument> {};

// Takes each document along the full path: normalize the source, update the view, build the
// widgets, render them, and compare once per theme.
TEST_P(DocumentReferenceTest, MatchesReference)
{
    ensureRendererFonts();
    ASSERT_TRUE(QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans"))) << "fonts-dejavu-core is needed";
    // Installs a code field for the whole process, not just for this view, which is why the test
    // clears the factory again at its end.
    installCodeField();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const BuildContext c = sampleContext(dark);
        RunemarkConfig cfg;
        cfg.style = c.defaultTextStyle;
        // Makes mentions such as "@ann" and "@bob" in the sample documents stand out, so the
        // pictures also show that custom inline patterns reach table cells and headings.
        cfg.inlinePatterns = std::vector<InlinePatternPtr>{prefixedPattern(
            [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &style) {
                // Starts from a copy of the surrounding style and changes only weight and colour,
                // so a mention in a heading keeps the heading's size.
                TextStyle s = style;
                s.fontWeight = 700;
                s.color = QColor::fromRgba(0xFF3A7BD5);
                return textSpan(m.text(), s);
            },
            {QStringLiteral("ann"), QStringLiteral("bob")})};
        // A new view for each theme, so no segment rendered in light colours can be carried over
        // into the dark picture.
        IncrementalMdView view;
        view.update(normalizeMarkdownSource(QString::fromUtf8(GetParam().markdown)), cfg);
        const QImage image = RunemarkCanvas::renderToImage(std::make_shared<Padding>(EdgeInsets::all(8), view.build(c)),
                                                           c, 480, c.colors().surface)
                                 .convertToFormat(QImage::Format_RGB32);
        expectMatchesReference(image, QStringLiteral("doc_%1_%2.png")
                                          .arg(QString::fromUtf8(GetParam().name),
                                               dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
    // Clears the process-wide factory so later tests do not inherit the code field. This line is
    // reached even after a mismatch, since the assertions in the helper return only from the
    // helper.
    setCodeFieldFactory({});
}

// The documents are chosen for their edge cases: a body row with fewer cells than the header, a
// table too wide for the picture, a nested list, a list that starts at 3, and formulas both on
// their own line and within text. The lambda at the end names each case after its document.
INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentReferenceTest,
    ::testing::Values(
        ReferenceDocument{"tables",
                          "A narrow table with aligned columns:\n\n"
                          "| Name | Count | State |\n|:-----|------:|:-----:|\n| parser | 12 | **done** |\n"
                          "| view | 3 | `wip` |\n| empty |  |\n\n"
                          "A wide one scrolls sideways:\n\n"
                          "| Step | What happens |\n|---|---|\n"
                          "| 1 | The text is cut into segments, each parsed once and kept while the text grows |\n"
                          "| 2 | Every segment is rendered once, @ann reviews |"},
        ReferenceDocument{"lists_and_tasks",
                          "## Plan for @bob\n\n- [x] parse the text\n- [ ] render the tables\n  - nested item\n"
                          "  - another one\n\n3. third\n4. fourth with *emphasis*\n\n(x) chosen\n\n---\n\n# Done"},
        ReferenceDocument{"blocks",
                          "> A quote with a [link](https://example.com)\n\n> [!TIP]\n> Alerts have a title.\n\n"
                          "```python\ndef f(x):\n    return x * 2  # doubled\n```\n\n"
                          "Display formula:\n\n\\[\na^2 + b^2 = c^2\n\\]\n\nInline `code` and \\(x_1\\)."}),
    [](const ::testing::TestParamInfo<ReferenceDocument> &info) { return std::string(info.param.name); });

TEST(RenderTest, CanvasTapsLinksAndCopiesSelection)
{
    ensureRendererFonts();
    const BuildContext c = sampleContext(false);
    RunemarkConfig cfg;
    cfg.style = c.defaultTextStyle;
    // Filled by the tap handler through a reference, so it is declared before the canvas and
    // outlives it.
    QStringList taps;
    cfg.onLinkTap = LinkTapSlot::make([&](const QString &url, const QString &) { taps << url; });
    auto content = cfg.getRich(
        textSpan(QString(), cfg.style, MarkdownComponent::generate(c, QStringLiteral("[go](https://a.io) plain words"), cfg, false)));
    RunemarkCanvas canvas;
    canvas.resize(300, 40);
    canvas.setContent(content, c);
    canvas.show();
    // The link starts the line, so a point 5 pixels from the left edge falls on "go".
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_EQ(taps, QStringList{QStringLiteral("https://a.io")});
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(60, 8));
    // Built by hand to look like a drag: no button changed with this event, but the left one is
    // held. The target, x 299, is the last column of the canvas, which is 300 wide.
    QMouseEvent move(QEvent::MouseMove, QPointF(299, 8), QPointF(299, 8), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &move);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(299, 8));
    // Only the end of the selection is compared, because which letter lies at x 60 depends on the
    // font.
    EXPECT_TRUE(canvas.selectedText().endsWith(QStringLiteral("words"))) << canvas.selectedText().toStdString();
    // Still the one tap from the click above: a drag that selects text must not also follow a
    // link.
    EXPECT_EQ(taps.size(), 1);
}

} // namespace

namespace {

// Shows that a canvas is rebuilt when theme data it looked up while building is replaced, and that
// a canvas which never looked it up is left alone.
TEST(RenderTest, ThemeChangeRebuildsDependents)
{
    BuildContext c = sampleContext(false);
    auto data = std::make_shared<RunemarkThemeData>(RunemarkThemeData::fromTheme(*c.theme));
    // The context keeps a plain pointer to this object, so it must outlive the canvases; being
    // declared before them, it is destroyed after them.
    RunemarkTheme carrier(data);
    c.markdownTheme = &carrier;
    RunemarkConfig cfg;
    cfg.style = c.defaultTextStyle;
    // A lazy component that looks the theme up when it is built.
    auto content = std::make_shared<LazyBuilder>(QStringLiteral("(themed)"), [](const BuildContext &ctx) -> WidgetPtr {
        // The lookup has to happen inside the builder, with the context passed to it, because that
        // is what ties this canvas to the theme.
        return std::make_shared<SizedBox>(RunemarkTheme::of(ctx)->hrThickness, 1);
    });
    RunemarkCanvas canvas;
    canvas.setContent(content, c);
    EXPECT_EQ(canvas.builds(), 1);
    carrier.setData(std::make_shared<RunemarkThemeData>(*data));  // equal, but a new object
    EXPECT_EQ(canvas.builds(), 2);
    // Setting the very object already in place causes no rebuild. Together with the step above,
    // this shows that data is compared by identity and not by content.
    carrier.setData(carrier.data());
    EXPECT_EQ(canvas.builds(), 2);

    RunemarkCanvas independent;
    independent.setContent(std::make_shared<SizedBox>(1, 1), c);
    carrier.setData(std::make_shared<RunemarkThemeData>(*data));
    // One build only, the first: its content is a plain box that asks for no theme.
    EXPECT_EQ(independent.builds(), 1);
}

} // namespace
