// The embedded math fonts against reference data read from the same files by
// fontTools (tools/font_golden/generate.py): every table value the reader
// answers, and every glyph's outline (digest of its path text) and bounds.

#include "support/testing/project_paths.h"
#include "ivra_latex/src/font/data/latin_modern_math_data.h"
#include "ivra_latex/src/font/data/stix_two_math_data.h"
#include "ivra_latex/src/font/math_font.h"
#include "tools/font_dump/font_dump_json.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace ivra::latex;

namespace {

// Compares the embedded math fonts with stored JSON dumps and checks some of their properties
// directly. A dump is read from the source tree, the live font is turned into JSON of the same
// shape, and a recursive walk reports each difference with its path. An unreadable dump records a
// failure and comes back as something other than an object, which the caller's assertion then
// stops on. The other tests check that a font is one shared instance over its embedded bytes and
// that scaled values follow from the raw table numbers.
orvane::Json golden(const char *name)
{
    QFile file(orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/font/golden/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << name;
        return {};
    }
    return orvane::parseJson(file.readAll());
}

// Numbers are equal within 1e-9 (bounds are computed by different formulas
// and may differ in the last bits); everything else exactly.
void expectSame(const orvane::Json &ours, const orvane::Json &theirs, const std::string &where, int &failures)
{
    // The counter is shared by the whole recursion, so a font that differs everywhere stops
    // descending after 21 failures instead of flooding the log.
    if (failures > 20) return;
    // Numbers are settled before the types are compared, so an integer on one side may equal a
    // floating-point value on the other.
    if (ours.is_number() && theirs.is_number()) {
        const double a = ours.get<double>(), b = theirs.get<double>();
        // The tolerance is relative above 1 and absolute below: 1e-6 for a value of 1000, but 1e-9
        // for 0.5.
        if (std::abs(a - b) > 1e-9 * std::max(1.0, std::abs(b))) {
            ++failures;
            ADD_FAILURE() << where << ": " << a << " != " << b;
        }
        return;
    }
    if (ours.type() != theirs.type()) {
        ++failures;
        ADD_FAILURE() << where << ": " << ours.dump().substr(0, 200) << " != " << theirs.dump().substr(0, 200);
        return;
    }
    if (ours.is_object()) {
        // Walking the reference finds missing keys and compares the shared ones; the second loop
        // only looks for keys the reference lacks, so shared values are not compared twice.
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            if (!ours.contains(it.key())) {
                ++failures;
                ADD_FAILURE() << where << "." << it.key() << " missing";
                continue;
            }
            expectSame(ours.at(it.key()), it.value(), where + "." + it.key(), failures);
        }
        for (auto it = ours.begin(); it != ours.end(); ++it) {
            if (!theirs.contains(it.key())) {
                ++failures;
                ADD_FAILURE() << where << "." << it.key() << " unexpected";
            }
        }
    } else if (ours.is_array()) {
        // Unequal lengths end the comparison here, since the loop below indexes both arrays with
        // one counter.
        if (ours.size() != theirs.size()) {
            ++failures;
            ADD_FAILURE() << where << ": " << ours.size() << " entries != " << theirs.size();
            return;
        }
        for (std::size_t i = 0; i < ours.size(); ++i) {
            expectSame(ours[i], theirs[i], where + "[" + std::to_string(i) + "]", failures);
        }
    } else if (ours != theirs) {
        ++failures;
        ADD_FAILURE() << where << ": " << ours.dump().substr(0, 300) << " != " << theirs.dump().substr(0, 300);
    }
}

struct GoldenCase {
    const char *file;
    // A function rather than a reference, so the font is requested when the test runs and not
    // while the cases are being registered.
    MathFont &(*font)();
    // Also selects the test name below, so it must differ between the cases.
    int glyphCount;
};

class EmbeddedFontGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(EmbeddedFontGolden, EveryValueAndEveryOutlineMatchesFontTools)
{
    const GoldenCase &c = GetParam();
    const orvane::Json theirs = golden(c.file);
    ASSERT_TRUE(theirs.is_object());
    const orvane::Json ours = fontdump::fontDataJson(c.font());
    // Counts are asserted first: a wrong number of glyphs ends the test with one clear message
    // before the long comparison.
    ASSERT_EQ(ours["glyphCount"], c.glyphCount);
    ASSERT_EQ(ours["bounds"].size(), std::size_t(c.glyphCount));
    int failures = 0;
    expectSame(ours, theirs, c.file, failures);
}

// The name generator recognises 4802 and calls everything else StixTwo. A third font needs its own
// branch, because test names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Fonts, EmbeddedFontGolden,
                         ::testing::Values(GoldenCase{"latin_modern_math.json", &MathFont::latinModern, 4802},
                                           GoldenCase{"stix_two_math.json", &MathFont::stixTwo, 6760}),
                         [](const auto &info) { return std::string(info.param.glyphCount == 4802 ? "LatinModern" : "StixTwo"); });

} // namespace

TEST(EmbeddedFonts, AreBuiltOnceAndKeepTheirBytes)
{
    // Comparing addresses, not contents, proves that repeated calls return the same object.
    MathFont &first = MathFont::latinModern();
    EXPECT_EQ(&first, &MathFont::latinModern());
    EXPECT_EQ(&MathFont::stixTwo(), &MathFont::stixTwo());
    EXPECT_NE(&first, &MathFont::stixTwo());
    // The font reads the embedded bytes in place: one array, never copied.
    EXPECT_EQ(first.font().bytes().constData(), latinModernMathBytes().constData());
    EXPECT_EQ(MathFont::stixTwo().font().bytes().constData(), stixTwoMathBytes().constData());
    EXPECT_EQ(latinModernMathBytes().size(), 733736);
    EXPECT_EQ(stixTwoMathBytes().size(), 838508);
}

TEST(EmbeddedFonts, AnswerXHeightGlyphOfXAndEveryConstant)
{
    for (MathFont *font : {&MathFont::latinModern(), &MathFont::stixTwo()}) {
        SCOPED_TRACE(font->font().familyName().value_or(QString()).toStdString());
        // Glyph 0 is what a font uses for a missing character, so 'x' must map to something else.
        EXPECT_NE(font->glyph(0x78), 0);
        // Must be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(font->font().os2XHeight().has_value());
        EXPECT_DOUBLE_EQ(font->xHeight(), *font->font().os2XHeight() / 1000.0);
        ASSERT_EQ(MathConstants::names().size(), 56);
        for (const QString &name : MathConstants::names()) {
            const int raw = font->table().constants[name];
            // The name's ending decides the unit. Percentages are divided by 100, so a raw 70
            // gives 0.7; lengths are divided by 1000, so a raw 250 gives 0.25 em.
            const bool percent = name.endsWith(QLatin1String("Percent")) || name.endsWith(QLatin1String("PercentScaleDown"));
            EXPECT_DOUBLE_EQ(font->constant(name), raw / (percent ? 100.0 : 1000.0)) << name.toStdString();
        }
    }
    const MathFont &lm = MathFont::latinModern();
    // Fixed numbers, because the loop above takes its expectations from the same table and would
    // not notice a wrongly read raw value.
    EXPECT_DOUBLE_EQ(lm.constant(QStringLiteral("scriptPercentScaleDown")), 0.7);
    EXPECT_DOUBLE_EQ(lm.constant(QStringLiteral("axisHeight")), 0.25);
    EXPECT_DOUBLE_EQ(lm.xHeight(), 0.431);
    EXPECT_DOUBLE_EQ(MathFont::stixTwo().xHeight(), 0.473);
}
