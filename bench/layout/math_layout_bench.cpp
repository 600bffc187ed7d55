// Speed of the math layout on the parser's corpus of 500 typical formulas
// (bench/tex/formulas.txt): each formula is parsed once outside the timing,
// then prepared and laid out (unbroken) per iteration.  Target: under 50
// microseconds per formula, warm (fonts and glyph metrics already read).
// Reports the display items per formula.

#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/tests/layout/metric_shaper.h"
#include "support/testing/project_paths.h"

#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

std::vector<ParseResult> corpus()
{
    QFile f(orvane::test::sourceDir() + QStringLiteral("/bench/tex/formulas.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::vector<ParseResult> out;
    const ParseOptions options = ParseOptions::display();
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
        out.push_back(parseLatex(line, options));
    return out;
}

void BM_LayoutCorpus(benchmark::State &state)
{
    const std::vector<ParseResult> formulas = corpus();
    if (formulas.empty()) {
        state.SkipWithError("bench/tex/formulas.txt not found");
        return;
    }
    LayoutOptions options;
    options.displayMode = true;
    auto shaper = std::make_shared<test::MetricShaper>();
    // Warm: fonts, glyph metrics and the shaper's cache.
    qint64 items = 0;
    for (const ParseResult &r : formulas)
        items += prepareFormula(r, options, shaper).layoutAt(std::nullopt)->items().size();
    for (auto _ : state) {
        for (const ParseResult &r : formulas) {
            PreparedFormula p = prepareFormula(r, options, shaper);
            benchmark::DoNotOptimize(p.layoutAt(std::nullopt));
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(formulas.size()));
    state.counters["per_formula"] = benchmark::Counter(double(state.iterations() * formulas.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["items_per_formula"] = double(items) / double(formulas.size());
}
BENCHMARK(BM_LayoutCorpus)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
