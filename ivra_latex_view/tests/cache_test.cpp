// The process-wide caches of the math component: 256 parses and 256
// prepared formulas, least recently used first out, shared between
// components, and the shaper and painter tables.

#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex_view/math_cache.h"
#include "ivra_latex_view/math_widget.h"

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

// Fills the math caches with generated formulas, then reads back which entries remain and how
// often work was done. Some tests call MathCache directly; others build Math components, whose
// parses and layouts go through the same caches. That state belongs to the process, so the fixture
// clears it before and after each test, and the sizes asserted do not depend on what ran earlier.
// The run counters are compared with a value read earlier in the same test, not with a fixed
// number. The LruCache test works on a local cache and needs no fixture.
class MathCacheTest : public testing::Test {
protected:
    void SetUp() override { MathCache::clear(); }
    void TearDown() override { MathCache::clear(); }
    // Each number gives a different source, such as x_{0}+y for 0, and so a cache key of its own.
    static QString formula(int i) { return QStringLiteral("x_{%1}+y").arg(i); }
    // The options the math component parses with.
    const ParseOptions options = extensions::withPackageEmulations(ParseOptions::display());
};

TEST_F(MathCacheTest, TheOldestParseGoesAfter257Sources)
{
    // Sources 0 to 256 are one more than the cache holds, so the last insertion pushes out
    // formula(0) and leaves formula(1) as the oldest.
    for (int i = 0; i < 257; ++i)
        MathCache::parse(formula(i), options);
    EXPECT_EQ(MathCache::parseCount(), 256);
    EXPECT_FALSE(MathCache::hasParse(formula(0), options));
    EXPECT_TRUE(MathCache::hasParse(formula(1), options));
    // Read only now, so that the difference below counts nothing but the parse of formula(0),
    // which is a miss.
    const qint64 parses = MathCache::parsesRun();
    MathCache::parse(formula(0), options);
    EXPECT_EQ(MathCache::parsesRun(), parses + 1);
}

TEST_F(MathCacheTest, ALookupMakesAnEntryTheNewest)
{
    // Sources 0 to 255 fill the cache exactly, and nothing has been dropped yet.
    for (int i = 0; i < 256; ++i)
        MathCache::parse(formula(i), options);
    MathCache::parse(formula(0), options);  // a hit: now the newest
    // One source too many: formula(0) has just moved to the newest place, so formula(1) is the
    // oldest and goes instead.
    MathCache::parse(formula(256), options);
    EXPECT_TRUE(MathCache::hasParse(formula(0), options));
    EXPECT_FALSE(MathCache::hasParse(formula(1), options));
}

TEST_F(MathCacheTest, OptionsArePartOfTheKey)
{
    ParseOptions strict = options;
    strict.strict = Strict::error;
    const auto a = MathCache::parse(QStringLiteral("a"), options);
    const auto b = MathCache::parse(QStringLiteral("a"), strict);
    // The handles are compared, not the trees: the same source under other options must be an
    // entry of its own. The lookup after this shows that the strict entry did not replace the
    // first.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, MathCache::parse(QStringLiteral("a"), options));
}

TEST_F(MathCacheTest, ComponentsWithOneSourceShareParseAndLayout)
{
    const Math a(QStringLiteral("\\alpha+\\beta"), {}, {});
    const Math b(QStringLiteral("\\alpha+\\beta"), {}, {});
    EXPECT_EQ(a.parse(), b.parse());
    // Without this check two failed layouts would compare equal as null and the test would pass.
    ASSERT_NE(a.layout(), nullptr);
    EXPECT_EQ(a.layout(), b.layout());
    const Math c(QStringLiteral("\\alpha+\\gamma"), {}, {});
    EXPECT_NE(a.layout(), c.layout());
}

TEST_F(MathCacheTest, AnEvictedParseIsPreparedAgain)
{
    const Math first(formula(0), {}, {});
    ASSERT_NE(first.layout(), nullptr);
    // Taken after the first layout, so that its preparation is not counted.
    const qint64 prepares = MathCache::preparesRun();
    // These 256 other sources take up the whole cache, which pushes out formula(0) although the
    // component made from it is still alive.
    for (int i = 1; i <= 256; ++i)
        MathCache::parse(formula(i), options);
    ASSERT_FALSE(MathCache::hasParse(formula(0), options));
    // A new parse result is a new prepared-formula key.
    ASSERT_NE(first.layout(), nullptr);
    EXPECT_EQ(MathCache::preparesRun(), prepares + 1);
}

TEST_F(MathCacheTest, PreparedFormulasAreBounded)
{
    // Each component is a temporary that ends with its statement, so what is counted afterwards is
    // held by the cache itself. With 300 formulas, 44 have to go.
    for (int i = 0; i < 300; ++i)
        Math(formula(i), {}, {}).layout();
    EXPECT_EQ(MathCache::preparedCount(), 256);
}

TEST_F(MathCacheTest, OneShaperAndPainterPerTextFontSet)
{
    const MathTextFonts lm = MathTextFonts::latinModern();
    MathTextFonts other = lm;
    other.fallback = {QStringLiteral("DejaVu Sans")};
    // The font sets compared here are separate objects with equal contents, so a match means that
    // the lookup goes by value and not by address.
    EXPECT_EQ(MathCache::shaperFor(lm), MathCache::shaperFor(MathTextFonts::latinModern()));
    EXPECT_NE(MathCache::shaperFor(lm), MathCache::shaperFor(other));
    EXPECT_EQ(MathCache::painterFor(lm)->shaper(), MathCache::shaperFor(lm));
}

TEST(LruCache, KeepsTheNewestEntries)
{
    LruCache<int, int> cache(3);
    // With room for three, inserting 0 to 4 leaves 2, 3 and 4. The find of 2 below is itself a use
    // and changes the order to 3, 4, 2, which decides what the next insertion drops.
    for (int i = 0; i < 5; ++i)
        cache.insert(i, i * 10);
    EXPECT_EQ(cache.size(), 3);
    EXPECT_EQ(cache.find(0), nullptr);
    ASSERT_NE(cache.find(2), nullptr);
    cache.insert(5, 50);  // drops 3, since 2 was just used
    EXPECT_TRUE(cache.contains(2));
    EXPECT_FALSE(cache.contains(3));
    int computed = 0;
    // A hit gives the stored 2 * 10 = 20 and leaves the callback alone; a miss would have returned
    // 1 and raised the counter.
    EXPECT_EQ(cache.getOrInsert(2, [&] { return ++computed; }), 20);
    EXPECT_EQ(computed, 0);
}

} // namespace

namespace {

// The component's parses see the package emulations: chemistry and physics
// commands parse like the text they stand for.
TEST_F(MathCacheTest, PackageCommandsParseThroughTheCache)
{
    ParseOptions withPhysics = options;
    withPhysics.extensions |= int(LatexExtension::physics);
    const auto chemistry = MathCache::parse(QStringLiteral("\\ce{2H2O ->[\\Delta] 2H2 + O2} \\pu{5 kg}"), withPhysics);
    const auto written = MathCache::parse(
        QStringLiteral("{2\\,\\mathrm{H}_{2}\\mathrm{O} \\xrightarrow{\\Delta} 2\\,\\mathrm{H}_{2} + "
                       "\\mathrm{O}_{2}} {5\\,\\mathrm{kg}}"),
        withPhysics);
    EXPECT_TRUE(chemistry->diagnostics().empty());
    // The two sources are separate entries, so their trees are compared by their dumps and not by
    // handle.
    EXPECT_EQ(chemistry->root()->dump(), written->root()->dump());
    const auto physics = MathCache::parse(QStringLiteral("\\dv{f}{x} + \\ce{H2O}"), withPhysics);
    EXPECT_TRUE(physics->diagnostics().empty());
}

} // namespace
