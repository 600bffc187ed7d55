// The paragraph text shaper: directions, the contract the layout relies on
// (one em tall line boxes, spaces measured, cached results), and widths
// against HarfBuzz's hb-shape when it is installed.

#include "ivra_latex_view/text_shaper.h"

#include <QFile>
#include <QFontInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QRawFont>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

// The name becomes the suffix of the generated test's name, so within one table it must be unique
// and use only letters, digits and underscores.
struct DirectionCase {
    const char *name;
    QString text;
    Qt::LayoutDirection expected;
};

class FirstStrongDirection : public testing::TestWithParam<DirectionCase> {};

// The function under test is static and only reads code points, so these cases need neither a
// shaper nor any registered font.
TEST_P(FirstStrongDirection, FollowsTheFirstStrongCharacter)
{
    EXPECT_EQ(ParagraphTextShaper::firstStrongDirection(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstStrongDirection,
    testing::Values(DirectionCase{"latin", QStringLiteral("abc"), Qt::LeftToRight},
                    DirectionCase{"hebrew", QStringLiteral("\u05E9\u05DC\u05D5\u05DD"), Qt::RightToLeft},
                    DirectionCase{"digitsThenHebrew", QStringLiteral("12 \u05E9\u05DC"), Qt::RightToLeft},
                    DirectionCase{"arabic", QStringLiteral("\u0645\u0631"), Qt::RightToLeft},
                    DirectionCase{"digitsOnly", QStringLiteral("123"), Qt::LeftToRight},
                    DirectionCase{"emojiOnly", QString::fromUcs4(U"\U0001F600"), Qt::LeftToRight},
                    DirectionCase{"timesSignIsStrong", QStringLiteral("\u00D7\u05E9"), Qt::LeftToRight},
                    DirectionCase{"greek", QStringLiteral("\u03B1\u05E9"), Qt::LeftToRight},
                    DirectionCase{"cyrillic", QStringLiteral("\u0436"), Qt::LeftToRight},
                    DirectionCase{"cjk", QStringLiteral("\u4E2D"), Qt::LeftToRight},
                    DirectionCase{"hangul", QStringLiteral("\uAC00"), Qt::LeftToRight},
                    DirectionCase{"adlamPair", QString::fromUcs4(U"\U0001E900"), Qt::RightToLeft},
                    DirectionCase{"loneHighSurrogateSkipped", QString(QChar(0xD800)) + QStringLiteral("\u05E9"),
                                  Qt::RightToLeft},
                    DirectionCase{"empty", QString(), Qt::LeftToRight}),
    [](const testing::TestParamInfo<DirectionCase> &info) { return std::string(info.param.name); });

// All the numbers here are in em, so they hold whatever pixel size the shaper works at internally.
TEST(ParagraphTextShaper, LineBoxIsOneEmAndSpacesMeasure)
{
    ParagraphTextShaper shaper(MathTextFonts::latinModern());
    const ShapedText word = shaper.shape(QStringLiteral("Hello"), TextFont{});
    // The two values are shares of the same total, so their sum may miss 1 only by floating-point
    // rounding.
    EXPECT_NEAR(word.ascent + word.descent, 1.0, 1e-9);
    EXPECT_GT(word.ascent, word.descent);
    // The two bounds on the width are loose on purpose of scale: a result left in pixels would be
    // about a hundred times too large and fail the upper one.
    EXPECT_GT(word.width, 1.5);
    EXPECT_LT(word.width, 3.0);
    // The space of Latin Modern Roman is 333 of 1000 units.
    EXPECT_NEAR(shaper.shape(QStringLiteral(" "), TextFont{}).width, 0.333, 0.01);
    // A space between letters has to add width too, not just a space that stands alone.
    EXPECT_GT(shaper.shape(QStringLiteral("a b"), TextFont{}).width, shaper.shape(QStringLiteral("ab"), TextFont{}).width);
    EXPECT_GT(shaper.shape(QStringLiteral("-"), TextFont{}).width, 0.0);
    // U+0640 is in the Arabic range, so this run is set right to left; its width must still come
    // out positive.
    EXPECT_GT(shaper.shape(QStringLiteral("\u0640"), TextFont{}).width, 0.0);
}

// measured() rises only on a cache miss, which makes it the way to tell a cached answer from a
// fresh one with the same value.
TEST(ParagraphTextShaper, CachesByTextAndFont)
{
    ParagraphTextShaper shaper(MathTextFonts::latinModern());
    TextFont bold;
    bold.bold = true;
    const ShapedText a = shaper.shape(QStringLiteral("word"), TextFont{});
    const ShapedText b = shaper.shape(QStringLiteral("word"), TextFont{});
    EXPECT_EQ(shaper.measured(), 1);
    EXPECT_EQ(a.width, b.width);
    // The font is half of the cache key. If it were left out, the regular width would come back
    // for the bold word and the count would stay at 1.
    const ShapedText c = shaper.shape(QStringLiteral("word"), bold);
    EXPECT_EQ(shaper.measured(), 2);
    EXPECT_GT(c.width, a.width);
}

// The loop shapes 8192 + 10 = 8202 distinct strings, ten more than the cache may hold, and "0" is
// the first of them.
TEST(ParagraphTextShaper, CacheIsBounded)
{
    ParagraphTextShaper shaper(MathTextFonts::latinModern());
    // Each number is shaped once, so no hit refreshes an early entry before the limit is reached.
    for (int i = 0; i < ParagraphTextShaper::kMaxMeasurements + 10; ++i)
        shaper.shape(QString::number(i), TextFont{});
    // The oldest entry went: measuring it again is a miss.
    const qint64 before = shaper.measured();
    // The count must rise by exactly one: no rise would mean that "0" was still held.
    shaper.shape(QStringLiteral("0"), TextFont{});
    EXPECT_EQ(shaper.measured(), before + 1);
}

// familyFor tests smallCaps before it looks at the family, so the sans and mono requests below
// must not change the answer.
TEST(MathTextFonts, SmallCapsAlwaysTakeTheCapsFamily)
{
    const MathTextFonts fonts = MathTextFonts::latinModern();
    TextFont sc;
    sc.smallCaps = true;
    sc.family = TextFamily::sans;
    EXPECT_EQ(fonts.familyFor(sc), fonts.romanCaps);
    sc.family = TextFamily::mono;
    EXPECT_EQ(fonts.familyFor(sc), fonts.romanCaps);
    // Without small capitals the family decides again.
    EXPECT_EQ(fonts.familyFor(TextFont{}.withFamily(TextFamily::mono)), fonts.mono);
    // The bundled families are registered and real.
    const QFont roman = fonts.fontFor(TextFont{}, 100);
    // QFontInfo reports the font Qt really matched, not the one asked for, so a bundled file that
    // failed to register shows up here as another family. fontFor registers the fonts itself, so
    // the test needs no setup call.
    EXPECT_EQ(QFontInfo(roman).family(), QStringLiteral("LM Roman 10"));
    EXPECT_EQ(QFontInfo(fonts.fontFor(sc, 100)).family(), QStringLiteral("LM Roman Caps 10"));
}

// Widths against HarfBuzz: hb-shape over the same font file (the file is
// read from the Debian package, or skipped when either is missing).
struct HbCase {
    const char *name;
    QString word;
    // Must be the face that the font field selects, or the two widths would come from different
    // designs.
    const char *file;
    TextFont font;
    // Qt's own shaping departs from HarfBuzz here and there (it shapes the
    // words of a run apart around spaces, and applies kerning of some pairs
    // differently); those cases carry a wider tolerance, in em.
    double tolerance = 0.005;
};

class ShaperAgainstHarfBuzz : public testing::TestWithParam<HbCase> {};

// The expected width is the sum of the glyph advances that hb-shape reports, so ligatures and
// kerning count on both sides.
TEST_P(ShaperAgainstHarfBuzz, WidthAgrees)
{
    // findExecutable gives an empty string when the program is not on the path, which leads to the
    // skip below.
    const QString hb = QStandardPaths::findExecutable(QStringLiteral("hb-shape"));
    const QString file = QStringLiteral("/usr/share/texmf/fonts/opentype/public/lm/") + QLatin1String(GetParam().file);
    if (hb.isEmpty() || !QFile::exists(file))
        GTEST_SKIP() << "hb-shape or fonts-lmodern is not installed";
    QProcess p;
    // A font size of 1000 gives advances in thousandths of an em, hence the division by 1000 at
    // the end. The arguments go as a list without a shell, so the spaces of "if and only if" stay
    // inside one argument.
    p.start(hb, {QStringLiteral("--output-format=json"), QStringLiteral("--font-size=1000"), file, GetParam().word});
    // Fails when the program could not be started as well as when it runs longer than ten seconds.
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    double advance = 0;
    // "ax" is a glyph's horizontal advance in the JSON output. The pattern takes a sign and whole
    // numbers only, and being static it is compiled once for all cases.
    static const QRegularExpression ax(QStringLiteral("\"ax\":(-?\\d+)"));
    for (auto it = ax.globalMatch(out); it.hasNext();)
        advance += it.next().captured(1).toDouble();
    // A total of zero means no advance was found in the output; the output is printed, as the
    // width comparison would say little about the cause.
    ASSERT_GT(advance, 0) << out.toStdString();
    ParagraphTextShaper shaper(MathTextFonts::latinModern());
    EXPECT_NEAR(shaper.shape(GetParam().word, GetParam().font).width, advance / 1000.0, GetParam().tolerance);
}

// A function, so that the table below can name the font within an initializer.
TextFont boldFont()
{
    TextFont f;
    f.bold = true;
    return f;
}

TextFont italicFont()
{
    TextFont f;
    f.italic = true;
    return f;
}

// Rows without a last number keep the default of 0.005 em, which is 5 units of 1000. The word with
// spaces is allowed 0.06 and the italic one 0.015.
INSTANTIATE_TEST_SUITE_P(
    Table, ShaperAgainstHarfBuzz,
    testing::Values(HbCase{"romanWord", QStringLiteral("formula"), "lmroman10-regular.otf", TextFont{}},
                    HbCase{"romanKerned", QStringLiteral("AVAWAY"), "lmroman10-regular.otf", TextFont{}},
                    HbCase{"romanLigature", QStringLiteral("office"), "lmroman10-regular.otf", TextFont{}},
                    HbCase{"romanSpaces", QStringLiteral("if and only if"), "lmroman10-regular.otf", TextFont{}, 0.06},
                    HbCase{"bold", QStringLiteral("Theorem"), "lmroman10-bold.otf", boldFont()},
                    HbCase{"italic", QStringLiteral("where"), "lmroman10-italic.otf", italicFont(), 0.015},
                    HbCase{"sans", QStringLiteral("Sans"), "lmsans10-regular.otf",
                           TextFont{}.withFamily(TextFamily::sans)},
                    HbCase{"mono", QStringLiteral("mono"), "lmmono10-regular.otf",
                           TextFont{}.withFamily(TextFamily::mono)},
                    HbCase{"accented", QStringLiteral("\u00E9t\u00E9"), "lmroman10-regular.otf", TextFont{}}),
    [](const testing::TestParamInfo<HbCase> &info) { return std::string(info.param.name); });

} // namespace
