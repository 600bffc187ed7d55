// Drawn dingbats: the drawn set, the cache, the metrics of the placed
// symbols and the centred arrows, holes running against their outlines,
// and their boxes in a formula.

#include "ivra_latex/src/layout/dingbats.h"
#include "layout/layout_util.h"

#include <cmath>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// The signed areas of the closed outlines (display frame, y down).
std::vector<double> areas(const DrawnSymbol &d)
{
    std::vector<double> out;
    std::vector<std::pair<double, double>> poly;
    const auto close = [&] {
        double a = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto [x0, y0] = poly[i];
            const auto [x1, y1] = poly[(i + 1) % poly.size()];
            a += x0 * y1 - x1 * y0;
        }
        out.push_back(a / 2);
        poly.clear();
    };
    for (const PathCommand &c : d.commands) {
        if (const auto *m = std::get_if<MoveTo>(&c))
            poly = {{m->x, m->y}};
        else if (const auto *l = std::get_if<LineTo>(&c))
            poly.emplace_back(l->x, l->y);
        else
            close();
    }
    return out;
}

TEST(Dingbats, EveryCodePointOfTheSetIsDrawnOnceAndOthersNot)
{
    int drawn = 0;
    for (char32_t c = 0x2700; c < 0x2C00; ++c) {
        const auto d = drawnSymbol(c);
        EXPECT_EQ(d != nullptr, isDrawnSymbol(c)) << std::hex << unsigned(c);
        if (!d)
            continue;
        ++drawn;
        EXPECT_EQ(drawnSymbol(c), d) << "drawn again: " << std::hex << unsigned(c);
        EXPECT_GT(d->width, 0) << std::hex << unsigned(c);
        EXPECT_GT(d->height + d->depth, 0) << std::hex << unsigned(c);
        for (const PathCommand &command : d->commands) {
            if (const auto *m = std::get_if<MoveTo>(&command)) {
                EXPECT_TRUE(std::isfinite(m->x) && std::isfinite(m->y)) << std::hex << unsigned(c);
            }
            if (const auto *l = std::get_if<LineTo>(&command)) {
                EXPECT_TRUE(std::isfinite(l->x) && std::isfinite(l->y)) << std::hex << unsigned(c);
            }
        }
    }
    EXPECT_EQ(drawn, 121);
    EXPECT_FALSE(drawnSymbol(0x2B12));
    EXPECT_FALSE(drawnSymbol(0x2B96));
}

TEST(Dingbats, PlacedSymbolMetrics)
{
    struct Case {
        char32_t c;
        double width, height, depth;
    };
    for (const Case &k : {Case{0x2794, 1, 0.49, 0}, Case{0x2705, 0.92, 0.75, 0.05}, Case{0x274E, 0.92, 0.75, 0.05},
                          Case{0x2715, 0.8, 0.5 + 0.032 / std::sqrt(2.0), 0.032 / std::sqrt(2.0)}}) {
        const auto d = drawnSymbol(k.c);
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->width, k.width, 1e-9) << std::hex << unsigned(k.c);
        EXPECT_NEAR(d->height, k.height, 1e-9) << std::hex << unsigned(k.c);
        EXPECT_NEAR(d->depth, k.depth, 1e-9) << std::hex << unsigned(k.c);
    }
    // The dot of the exclamation mark dips just below the baseline.
    EXPECT_NEAR(drawnSymbol(0x2757)->depth, 0.005, 0.001);
}

TEST(Dingbats, HorizontalArrowsAreLongerThanVerticalOnes)
{
    // Leftwards (half-length 0.44) and upwards (0.4): ink plus 0.12.
    EXPECT_NEAR(drawnSymbol(0x2B60)->width, 0.88 + 0.12, 1e-9);
    EXPECT_NEAR(drawnSymbol(0x2B61)->width, 0.24 + 0.12, 1e-9);
    const auto up = drawnSymbol(0x2B61);
    EXPECT_NEAR(up->height + up->depth, 0.8, 1e-9);
    // Centred arrows have their middle 0.25 above the baseline.
    EXPECT_NEAR((up->height - up->depth) / 2, 0.25, 1e-9);
}

TEST(Dingbats, HolesRunAgainstTheirOutlines)
{
    // The circled white arrows: a disc and the arrow as a hole in it.
    const std::vector<double> circled = areas(*drawnSymbol(0x2B88));
    ASSERT_EQ(circled.size(), 2u);
    EXPECT_LT(circled[0] * circled[1], 0);
    // A white arrow: its outline and the inset hole.
    const std::vector<double> whiteArrow = areas(*drawnSymbol(0x2B00));
    ASSERT_EQ(whiteArrow.size(), 2u);
    EXPECT_LT(whiteArrow[0] * whiteArrow[1], 0);
    EXPECT_GT(std::abs(whiteArrow[0]), std::abs(whiteArrow[1]));
    // Overlapping parts of one symbol share one orientation, so they merge.
    for (const double a : areas(*drawnSymbol(0x2B7A)))
        EXPECT_GT(a, 0);
}

TEST(Dingbats, InAFormulaScaledFilledAndColoured)
{
    const Box b = boxOf(QStringLiteral("\\color{red}{\\scriptstyle \u2714}"));
    ASSERT_EQ(b.items.size(), 1);
    const auto *p = b.items[0].as<PathItem>();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->fill);
    EXPECT_FALSE(p->strokeWidth);
    ASSERT_TRUE(b.items[0].color);
    EXPECT_EQ(b.items[0].color->argb, 0xFFFF0000u);
    const double k = MathFont::latinModern().constant(MathConstant::scriptPercentScaleDown);
    EXPECT_NEAR(b.width, drawnSymbol(0x2714)->width * k, 1e-9);
}

} // namespace
