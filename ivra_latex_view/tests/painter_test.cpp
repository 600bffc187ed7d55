// The math painter drawing into images: glyph batches, flipped glyphs,
// emboldening, dashed lines, image placeholders, slanted text, and the
// reuse of converted outlines and laid-out text.

#include "ivra_latex_view/math_painter.h"
#include "ivra_latex_view/math_widget.h"

#include "ivra_latex/src/font/math_font.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

QImage blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Columns and rows that hold ink (alpha above a threshold).
struct Ink {
    int left = -1, right = -1, top = -1, bottom = -1;
    int pixels = 0;
};

Ink inkOf(const QImage &img, int threshold = 40)
{
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > threshold) {
                ++ink.pixels;
                if (ink.left < 0 || x < ink.left)
                    ink.left = x;
                ink.right = std::max(ink.right, x);
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
            }
    return ink;
}

MathPainter &painter()
{
    static MathPainter p(std::make_shared<ParagraphTextShaper>(MathTextFonts::latinModern()));
    return p;
}

DisplayItem glyph(char32_t c, double x, bool flip = false)
{
    const MathFont &font = MathFont::latinModern();
    GlyphItem g;
    g.font = &font;
    g.glyph = font.glyph(c);
    g.x = x;
    g.flip = flip;
    return DisplayItem(g, ItemInfo{});
}

QImage draw(const QList<DisplayItem> &items, double size, double embolden = 0, QSize canvas = {200, 100},
            QPointF offset = {10, 70})
{
    QImage img = blank(canvas.width(), canvas.height());
    QPainter p(&img);
    painter().paint(p, offset, items, Qt::black, embolden, size);
    p.end();
    return img;
}

TEST(MathPainter, FlippedGlyphIsMirroredWithinItsAdvance)
{
    const DisplayItem plain = glyph(U'\u2202', 0);  // the partial sign leans
    const DisplayItem flipped = glyph(U'\u2202', 0, true);
    const double advance = plain.as<GlyphItem>()->advance() * 50;
    const Ink a = inkOf(draw({plain}, 50));
    const Ink b = inkOf(draw({flipped}, 50));
    ASSERT_GT(a.pixels, 50);
    // Left side bearing becomes the right one.
    EXPECT_NEAR(b.left - 10, advance - (a.right + 1 - 10), 1.5);
    EXPECT_NEAR(b.right + 1 - 10, advance - (a.left - 10), 1.5);
    EXPECT_EQ(a.top, b.top);
}

TEST(MathPainter, EmboldenStrokesGlyphsWider)
{
    const QList<DisplayItem> items{glyph(U'x', 0), glyph(U'y', 0.6)};
    const Ink thin = inkOf(draw(items, 40));
    const Ink bold = inkOf(draw(items, 40, MathPainter::kBoldEmbolden));
    EXPECT_GT(bold.pixels, thin.pixels * 1.1);
}

TEST(MathPainter, DashedLineDrawsFourWidthDashes)
{
    LineItem l;
    l.x1 = 0;
    l.y1 = 0;
    l.x2 = 1.1;
    l.y2 = 0;
    l.thickness = 0.05;
    l.dashed = true;
    // Size 20: thickness 1 px, dashes 4 px with 4 px gaps, from x 10 to 32.
    const QImage img = draw({DisplayItem(l, ItemInfo{})}, 20, 0, {60, 20}, {10, 10.5});
    QString row;
    for (int x = 8; x < 36; ++x)
        row += qAlpha(img.pixel(x, 10)) > 128 ? QLatin1Char('#') : QLatin1Char('.');
    EXPECT_EQ(row.toStdString(), "..####....####....####......");
}

TEST(MathPainter, ZeroLengthDashedLineDrawsNothing)
{
    LineItem l;
    l.thickness = 0.05;
    l.dashed = true;
    EXPECT_EQ(inkOf(draw({DisplayItem(l, ItemInfo{})}, 20)).pixels, 0);
}

TEST(MathPainter, ImageIsAFaintOutlineOnly)
{
    ImageItem im;
    im.src = QStringLiteral("https://example.com/never-fetched.png");
    im.x = 0;
    im.y = -1;
    im.width = 1;
    im.height = 1;
    const QImage img = draw({DisplayItem(im, ItemInfo{}, LatexColor{0xFFFF0000})}, 40, 0, {100, 100}, {10.5, 60.5});
    // The outline runs along the top edge; the inside stays empty.
    EXPECT_NEAR(qAlpha(img.pixel(30, 20)), 77, 20);
    EXPECT_EQ(qAlpha(img.pixel(30, 40)), 0);
}

TEST(MathPainter, PathIsFilledThenStroked)
{
    PathItem p;
    p.commands = {MoveTo{0, -1}, LineTo{1, -1}, LineTo{1, 0}, LineTo{0, 0}, ClosePath{}};
    p.fill = true;
    p.strokeWidth = 0.04;  // 1 px at size 25
    const Ink ink = inkOf(draw({DisplayItem(p, ItemInfo{})}, 25, 0, {100, 100}, {10, 60}));
    EXPECT_NEAR(ink.left, 10, 1);
    EXPECT_NEAR(ink.right, 35, 1);
    EXPECT_NEAR(ink.top, 35, 1);
}

// A drawn dingbat is one path whose strokes overlap (the two bars of a
// cross): filled with the non-zero rule, where they cross is ink; the
// even-odd rule left a hole there.
TEST(MathPainter, DrawnDingbatsAreFilledWhereTheirStrokesCross)
{
    for (const char32_t c : {U'\u2716', U'\u2718'}) {
        SCOPED_TRACE(int(c));
        const Math math(QString::fromUcs4(&c, 1), {}, {});
        const auto layout = math.layout();
        ASSERT_TRUE(layout);
        bool drawn = false;
        for (const DisplayItem &item : layout->items())
            drawn = drawn || (item.as<PathItem>() && item.as<PathItem>()->fill);
        ASSERT_TRUE(drawn) << "the dingbat is drawn, not a font's glyph";
        const QImage img = draw(layout->items(), 60, 0, {120, 120}, {20, 90});
        const Ink ink = inkOf(img);
        ASSERT_GT(ink.pixels, 0);
        const QPoint centre((ink.left + ink.right) / 2, (ink.top + ink.bottom) / 2);
        EXPECT_GT(qAlpha(img.pixel(centre)), 200) << centre.x() << "," << centre.y();
    }
}

TEST(MathPainter, SlantedTextLeansRight)
{
    TextItem t;
    t.text = QStringLiteral("l");
    t.width = 0.3;
    TextItem s = t;
    s.font.slanted = true;
    const QImage upright = draw({DisplayItem(t, ItemInfo{})}, 60);
    const QImage slanted = draw({DisplayItem(s, ItemInfo{})}, 60);
    const Ink a = inkOf(upright), b = inkOf(slanted);
    ASSERT_GT(a.pixels, 20);
    // Compare the ink of the top row: moved right by about height / 6.
    auto firstInk = [](const QImage &img, int y) {
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 100)
                return x;
        return -1;
    };
    const int y = a.top + 2;
    const double expected = (70 - y) / 6.0;
    EXPECT_NEAR(firstInk(slanted, y) - firstInk(upright, y), expected, 2.0);
    EXPECT_EQ(a.bottom, b.bottom);
}

TEST(MathPainter, RepaintReusesOutlinesAndParagraphs)
{
    TextItem t;
    t.text = QStringLiteral("if");
    const QList<DisplayItem> items{glyph(U'a', 0), glyph(U'b', 0.6), DisplayItem(t, ItemInfo{})};
    draw(items, 30);
    const qint64 glyphs = MathPainter::glyphConversions();
    const qint64 paragraphs = painter().paragraphsBuilt();
    draw(items, 30);
    draw(items, 45);
    EXPECT_EQ(MathPainter::glyphConversions(), glyphs);
    EXPECT_EQ(painter().paragraphsBuilt(), paragraphs);
}

TEST(MathPainter, RuleBetweenGlyphsKeepsDrawingOrder)
{
    // A white rule over the first glyph, then a second glyph: the rule must
    // hide the first glyph but not the second (each batch drawn in order).
    RectItem r;
    r.x = -0.1;
    r.y = -1;
    r.width = 0.8;
    r.height = 1.5;
    const QList<DisplayItem> items{glyph(U'x', 0), DisplayItem(r, ItemInfo{}, LatexColor{0xFFFFFFFF}),
                                   glyph(U'x', 1.0)};
    const QImage img = draw(items, 40);
    int darkLeft = 0, darkRight = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) > 200 && qRed(px) < 60)
                (x < 10 + 32 ? darkLeft : darkRight)++;
        }
    EXPECT_EQ(darkLeft, 0);
    EXPECT_GT(darkRight, 20);
}

} // namespace
