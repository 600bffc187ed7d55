/*
 * Creates render boxes from widgets, lays them out under chosen constraints and checks the
 * resulting sizes, offsets and baselines. The usual order is createBox, then layout, then reading
 * the geometry, and the divider is also painted because its bar is read back after painting. Box
 * types are checked through the make helper. The bullet metrics cache and the image loader are
 * shared between tests, so the tests that depend on them clear the one first and reset the other
 * afterwards.
 */
#include "runemark/view/components.h"

#include "runemark/view/builders.h"
#include "runemark/view/image_source.h"

#include "view_test_support.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QTextLayout>

using namespace runemark;

namespace {

// Creates the widget's box and hands it back as the concrete type, so that a test can reach
// members that RenderBox lacks. A box of another type is reported as a failure. The default
// context is test::context(); tests that need another text scale pass their own.
template <class Box>
std::unique_ptr<Box> make(const Widget &w, const BuildContext &c = test::context())
{
    RenderBoxPtr box = w.createBox(c);
    auto *typed = dynamic_cast<Box *>(box.get());
    EXPECT_NE(typed, nullptr);
    // Ownership moves from box to the typed pointer returned below. Without the release both would
    // delete the same object.
    box.release();
    return std::unique_ptr<Box>(typed);
}

TEST(DividerTest, SizesAndBar)
{
    // The painter needs a device to draw on, but the pixels are not looked at. The test reads the
    // bar rectangle that the divider remembers.
    QImage image(700, 100, QImage::Format_ARGB32);
    QPainter painter(&image);
    struct Case {
        const char *name;
        BoxConstraints constraints;
        double thickness;
        EdgeInsets padding;
        QSizeF size;
        QRectF bar;
    };
    // The height is the thickness plus the vertical padding: 8 + 2 + 4 gives 14, with the bar
    // starting at y 8. Padding of 6 on both sides needs 12 and does not fit into 10, so no bar is
    // drawn although the box keeps its size. With zero thickness the padding alone gives 3 + 3 =
    // 6. Without a width limit the divider takes 800, the window width of the test context.
    const Case cases[] = {
        {"plain", BoxConstraints::loose(600), 1, {}, {600, 1}, {0, 0, 600, 1}},
        {"unbounded parent takes the window width", BoxConstraints{}, 1, {}, {800, 1}, {0, 0, 800, 1}},
        {"padding wider than the space", BoxConstraints::loose(10), 1, EdgeInsets::symmetric(6, 0), {10, 1}, {}},
        {"zero thickness", BoxConstraints::loose(100), 0, EdgeInsets::only(0, 3, 0, 3), {100, 6}, {}},
        {"vertical padding", BoxConstraints::loose(100), 2, EdgeInsets::only(0, 8, 0, 4), {100, 14}, {0, 8, 100, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = make<RenderDivider>(CustomDivider(Qt::black, c.thickness, c.padding));
        d->layout(c.constraints);
        EXPECT_EQ(d->size(), c.size);
        EXPECT_EQ(d->intrinsicHeight(), c.padding.vertical() + c.thickness);
        // lastBar() is read after this call because painting is what records it. The zero offset
        // keeps the bar in the box's own coordinates.
        d->paint(painter, {});
        EXPECT_EQ(d->lastBar(), c.bar);
    }
}

TEST(HangingItemTest, BulletIndentAndScaling)
{
    BuildContext c = test::context();
    auto content = std::make_shared<SizedBox>(50, 20);
    auto item = make<RenderHangingItem>(UnorderedListView(content, 4.2, 10, 7, std::nullopt, true), c);
    item->layout(BoxConstraints::loose(300));
    EXPECT_DOUBLE_EQ(item->dotSize(), 4.2);
    // The indent is the dot plus the two gaps, 4.2 + 10 + 7 = 21.2, and the content starts exactly
    // there.
    EXPECT_DOUBLE_EQ(item->indent(), 21.2);
    EXPECT_DOUBLE_EQ(item->childOffset().x(), 21.2);

    // Text scale applies to the dot but not to the gaps: 4.2 * 1.5 = 6.3, and 6.3 + 17 = 23.3.
    // Scaling everything would give 31.8.
    c.textScale = 1.5;
    auto scaled = make<RenderHangingItem>(UnorderedListView(content, 4.2, 10, 7, std::nullopt, true), c);
    EXPECT_NEAR(scaled->dotSize(), 6.3, 1e-9);
    EXPECT_NEAR(scaled->indent(), 23.3, 1e-9);
    // Without blocksRenderDirectly the item switches scaling off.
    auto unscaled = make<RenderBox>(UnorderedListView(content, 4.2, 10, 7, std::nullopt, false), c);
    // This cast is not checked at run time. It relies on the widget that switches scaling off
    // creating the item's box directly, without a box of its own around it.
    EXPECT_NEAR(static_cast<RenderHangingItem *>(unscaled.get())->dotSize(), 4.2, 1e-9);
}

TEST(HangingItemTest, ContentWithoutBaselineSitsOnTheMarker)
{
    auto item = make<RenderHangingItem>(UnorderedListView(std::make_shared<SizedBox>(50, 40), 4, 6, 6, std::nullopt, true));
    item->layout(BoxConstraints::loose(300));
    // The picture's height is its baseline, so the "x" band ends at its
    // bottom edge.
    EXPECT_DOUBLE_EQ(*item->baseline(), 40);
    // The content stays at the top because its baseline, 40, already lies lower than the marker's.
    // The marker is the one that moves down.
    EXPECT_DOUBLE_EQ(item->childOffset().y(), 0);
    const BulletMetrics m = BulletMetrics::of(test::context().defaultTextStyle, 1);
    EXPECT_NEAR(item->markerTop() + m.baseline, 40, 1e-9);
}

// The indent of a numbered item is 6, then the measured width of its marker text, then 6 again. It
// is worked out per item, so "12." pushes its content further in than "1." does.
TEST(HangingItemTest, OrderedMarkerWidth)
{
    auto content = std::make_shared<SizedBox>(50, 20);
    auto one = make<RenderHangingItem>(OrderedListView(content, QStringLiteral("1."), TextStyle{}, true));
    auto twelve = make<RenderHangingItem>(OrderedListView(content, QStringLiteral("12."), TextStyle{}, true));
    QFont f = fontFor(test::context().defaultTextStyle, 1);
    QTextLayout layout(QStringLiteral("12."), f);
    layout.beginLayout();
    // A line has to be created between beginLayout and endLayout before lineAt(0) can be asked for
    // its width. No line width is set, so the marker is not wrapped.
    layout.createLine();
    layout.endLayout();
    EXPECT_NEAR(twelve->indent(), 6 + layout.lineAt(0).naturalTextWidth() + 6, 1e-6);
    EXPECT_GT(twelve->indent(), one->indent());
}

TEST(HangingItemTest, MetricsCacheBound)
{
    BulletMetrics::clearCache();
    // Gives a different font size for each index, from 5 at 0 to 36.75 at 127. Quarter steps are
    // exact in binary, so an index gives the same key every time, which the repeated style(3)
    // below needs in order to be a hit.
    auto style = [](int i) {
        TextStyle s;
        s.fontSize = 5 + i * 0.25;
        return s;
    };
    for (int i = 0; i < 128; ++i)
        BulletMetrics::of(style(i), 1);
    EXPECT_EQ(BulletMetrics::cacheSize(), 128u);
    BulletMetrics::of(style(3), 1);  // a hit adds nothing
    EXPECT_EQ(BulletMetrics::cacheSize(), 128u);
    // The 129th distinct style finds the cache full. All 128 entries are dropped before it is
    // stored, which leaves one.
    BulletMetrics::of(style(128), 1);
    EXPECT_EQ(BulletMetrics::cacheSize(), 1u);
}

TEST(HangingItemTest, LargerFirstLineSetsTheBaseline)
{
    const BuildContext c = test::context();
    RunemarkConfig cfg = test::config();
    TextStyle big = cfg.style.withSize(30);
    auto content = cfg.getRich(textSpan(QStringLiteral("Big"), big), true, true);
    auto item = make<RenderHangingItem>(UnorderedListView(content, 4, 6, 6, std::nullopt, true), c);
    item->layout(BoxConstraints::loose(300));
    const QFontMetricsF m(fontFor(big, 1));
    // The two sides come from different routes, text layout and QFontMetricsF, so up to one pixel
    // of difference is accepted.
    EXPECT_NEAR(*item->baseline(), m.ascent(), 1.0);
    EXPECT_DOUBLE_EQ(item->childOffset().y(), 0);
    // The bullet's band is the "x" line ending on that baseline.
    const BulletMetrics x = BulletMetrics::of(c.defaultTextStyle, 1);
    EXPECT_NEAR(item->markerTop(), *item->baseline() - x.baseline, 1e-9);
    // The band is at least as tall as the bullet, whose size is 4 here, so a dot larger than the
    // "x" line would still fit into it.
    EXPECT_NEAR(item->markerHeight(), std::max(x.height, 4.0), 1e-9);
}

TEST(ImagePlaceholderTest, Layout)
{
    struct Case {
        const char *name;
        BoxConstraints c;
        QSizeF size;
        double glyph;
    };
    // The glyph is 35 unless the shorter side of the box is smaller, so a 50 by 20 box gets 20.
    // With loose limits the box is a square on the smaller limit, 120 for 300 by 120, and 80 when
    // there is no limit. Tight constraints override the square.
    const Case cases[] = {
        {"unbounded", BoxConstraints{}, {80, 80}, 35},
        {"both bounded", BoxConstraints::loose(300, 120), {120, 120}, 35},
        {"width only", BoxConstraints::loose(30), {30, 30}, 30},
        {"tight", BoxConstraints{50, 50, 20, 20}, {50, 20}, 20},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto box = make<RenderImagePlaceholder>(CustomImageError());
        box->layout(k.c);
        EXPECT_EQ(box->size(), k.size);
        EXPECT_DOUBLE_EQ(box->glyphSize(), k.glyph);
    }
    auto loading = make<RenderImagePlaceholder>(CustomImageLoading(1));
    EXPECT_EQ(loading->progress(), 1);
}

// Encodes a real PNG in memory, so the image tests need neither files nor a network. The fill
// matters because a new QImage starts with undefined pixels.
QString pngDataUrl(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

TEST(ImageWidgetTest, SourcesAndSizes)
{
    struct Case {
        const char *name;
        QString url;
        std::optional<double> width, height;
        QSizeF size;
    };
    // One given side keeps the ratio, so 40 by 20 at width 80 becomes 80 by 40. Two given sides
    // are used as they are, even when that distorts the picture. A picture wider than the line
    // shrinks with its ratio, 400 by 100 to 200 by 50. When no picture can be shown, given sizes
    // still hold, and without them the error box fills a 200 square.
    const Case cases[] = {
        {"data image, natural size", pngDataUrl(40, 20), std::nullopt, std::nullopt, {40, 20}},
        {"data image, width given", pngDataUrl(40, 20), 80, std::nullopt, {80, 40}},
        {"data image, both given", pngDataUrl(40, 20), 10, 30, {10, 30}},
        {"data image wider than the line", pngDataUrl(400, 100), std::nullopt, std::nullopt, {200, 50}},
        {"text data url shows the error box", QStringLiteral("data:text/plain,hi"), std::nullopt, std::nullopt, {200, 200}},
        {"undecodable bytes", QStringLiteral("data:image/png;base64,aGVsbG8="), 60, 40, {60, 40}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto box = ImageWidget(k.url, k.width, k.height).createBox(test::context());
        box->layout(BoxConstraints::loose(200));
        EXPECT_EQ(box->size(), k.size);
    }
}

TEST(ImageWidgetTest, RefusedNetworkImageShowsTheErrorBox)
{
    ImageLoader::instance().setPolicy({{QStringLiteral("files.orvane.app")}});
    for (const char *url : {"http://127.0.0.1:1/x.png", "file:///etc/hosts", "https://elsewhere.example/x.png"}) {
        SCOPED_TRACE(url);
        const auto fetch = ImageLoader::instance().fetch(QUrl(QString::fromUtf8(url)));
        // done() is asked right after fetch, with no event loop run in between, so a refusal has
        // to be complete when fetch returns. This covers a loopback address, a file URL and a host
        // that is not in the policy.
        EXPECT_TRUE(fetch->done());
        EXPECT_TRUE(fetch->image().isNull());
    }
    // The loader is one shared instance, so the default policy is set again for the tests that
    // follow.
    ImageLoader::instance().setPolicy({});
}

TEST(MarkerTest, TapsChangeNothing)
{
    auto marker = CustomCheckMarker(CustomCheckMarker::Kind::Checkbox, std::make_shared<SizedBox>(30, 10), true,
                                    CheckboxStyle{}.resolve(), false);
    EXPECT_EQ(marker.describe(), "(custom-cb on gap=5 (box 30 10) noscale)");
    auto box = marker.createBox(test::context());
    box->layout(BoxConstraints::loose(200));
    EXPECT_GT(box->size().width(), 30 + 18);
    // Press and release at the same point make up a tap. The marker displays a value it was given,
    // so the value must still be true afterwards.
    box->pointerDown({12, 5});
    box->pointerUp({12, 5});
    EXPECT_EQ(marker.value, true);
}

} // namespace
