// Speed of the font reader: first use of the embedded main font, and outlining
// every glyph of both embedded fonts.

#include "ivra_latex/src/font/cff.h"
#include "ivra_latex/src/font/data/latin_modern_math_data.h"
#include "ivra_latex/src/font/data/stix_two_math_data.h"
#include "ivra_latex/src/font/glyf.h"
#include "ivra_latex/src/font/gvar.h"
#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/font/variations.h"
#include "support/testing/project_paths.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace ivra::latex;

namespace {

// The real first use: the process-wide static, built once.  Only one
// iteration can be a first use.
void FirstUseLatinModern(benchmark::State &state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MathFont &font = MathFont::latinModern();
        benchmark::DoNotOptimize(&font);
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed.count());
    }
}
BENCHMARK(FirstUseLatinModern)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same work repeated: wrap the embedded bytes, read the directory, build
// the math font (MATH header and constants, units per em).
void BuildMathFont(benchmark::State &state)
{
    const QByteArray &bytes = state.range(0) == 0 ? latinModernMathBytes() : stixTwoMathBytes();
    for (auto _ : state) {
        auto font = MathFont::fromBytes(bytes);
        benchmark::DoNotOptimize(font.get());
    }
}
BENCHMARK(BuildMathFont)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Every glyph outlined through a fresh font object (charstring, path and the
// font's cache), per glyph.
void OutlineEveryGlyph(benchmark::State &state)
{
    const QByteArray &bytes = state.range(0) == 0 ? latinModernMathBytes() : stixTwoMathBytes();
    std::int64_t glyphs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto font = OpenTypeFont::parse(bytes);
        const int count = font->glyphCount();
        state.ResumeTiming();
        for (int g = 0; g < count; ++g) {
            benchmark::DoNotOptimize(&font->outline(g));
        }
        glyphs += count;
        state.PauseTiming();
        font.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(glyphs);
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(OutlineEveryGlyph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The charstring interpreter alone, without the font's cache.
void InterpretEveryCharstring(benchmark::State &state)
{
    const QByteArray &bytes = state.range(0) == 0 ? latinModernMathBytes() : stixTwoMathBytes();
    auto font = OpenTypeFont::parse(bytes);
    const CffFont cff(font->reader(), font->table("CFF "));
    const int count = int(cff.glyphCount());
    std::int64_t glyphs = 0;
    for (auto _ : state) {
        for (int g = 0; g < count; ++g) {
            GlyphPath path = cff.outline(g);
            benchmark::DoNotOptimize(path.commands().data());
        }
        glyphs += count;
    }
    state.SetItemsProcessed(glyphs);
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(InterpretEveryCharstring)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Outline and exact bounds of every glyph, as measuring for layout does.
void MeasureEveryGlyph(benchmark::State &state)
{
    const QByteArray &bytes = state.range(0) == 0 ? latinModernMathBytes() : stixTwoMathBytes();
    std::int64_t glyphs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto font = MathFont::fromBytes(bytes);
        const int count = font->font().glyphCount();
        state.ResumeTiming();
        for (int g = 0; g < count; ++g) benchmark::DoNotOptimize(&font->metrics(g));
        glyphs += count;
        state.PauseTiming();
        font.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(glyphs);
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(MeasureEveryGlyph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One MATH constant, looked up by index (arg 0, the layout's form) or by name
// (arg 1).
void LookUpConstant(benchmark::State &state)
{
    const MathFont &font = MathFont::latinModern();
    const QString name = QStringLiteral("fractionRuleThickness");
    for (auto _ : state) {
        benchmark::DoNotOptimize(state.range(0) == 0 ? font.constant(MathConstant::fractionRuleThickness)
                                                     : font.constant(name));
    }
}
BENCHMARK(LookUpConstant)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// All 56 MATH constants read by name, warm, as a caller that names them
// does.  Target: at most HarfBuzz's time for the same (0.61 µs measured
// beside it on the reference machine; it is not linked here).
void LookUpEveryConstantByName(benchmark::State &state)
{
    const MathFont &font = MathFont::latinModern();
    // Names of the caller's own, not the table's strings.
    QStringList names;
    for (const QString &name : MathConstants::names())
        names.append(QString::fromUtf8(name.toUtf8()));
    for (auto _ : state) {
        double sum = 0;
        for (const QString &name : names)
            sum += font.constant(name);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(LookUpEveryConstantByName)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();

namespace {

QByteArray testFont(const char *name)
{
    QFile file(orvane::test::sourceDir() + QStringLiteral("/ivra_latex/tests/font/data/") + QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Outlines of a variable test font at a design position off the masters,
// each glyph built afresh (points, deltas with inferred points, path):
// arg 0 TrueType outlines with 'gvar', arg 1 'CFF2' with blends.
void OutlineAtVariationLocation(benchmark::State &state)
{
    const QByteArray bytes = testFont(state.range(0) == 0 ? "variable_truetype.ttf" : "variable_cff2.otf");
    auto root = OpenTypeFont::parse(bytes);
    const OpenTypeFont &font = root->instance({{QStringLiteral("wght"), 650}, {QStringLiteral("wdth"), 110}});
    const int count = font.glyphCount();
    std::unique_ptr<GlyfOutlines> glyf;
    std::unique_ptr<Cff2Font> cff2;
    std::unique_ptr<ItemVariationStore> store;
    if (state.range(0) == 0) {
        auto variations = std::make_shared<const GlyphVariations>(font.reader(), font.table("gvar"), font.coordinates());
        glyf = std::make_unique<GlyfOutlines>(
            font.reader(), font.table("glyf"), font.table("loca"), count, font.indexToLocFormat() == 1, variations,
            [&font](int g) { return std::pair<int, int>{font.hmtxAdvance(g), font.leftSideBearing(g)}; });
    } else {
        cff2 = std::make_unique<Cff2Font>(font.reader(), font.table("CFF2"));
        store = cff2->variationStore(font.coordinates());
    }
    std::int64_t glyphs = 0;
    for (auto _ : state) {
        for (int g = 0; g < count; ++g) {
            GlyphPath path = glyf ? glyf->outline(g) : cff2->outline(g, store.get());
            benchmark::DoNotOptimize(path.commands().data());
        }
        glyphs += count;
    }
    state.SetItemsProcessed(glyphs);
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(glyphs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(OutlineAtVariationLocation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
