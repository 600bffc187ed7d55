// Speed of the formula parser on a corpus of 500 typical formulas (algebra,
// calculus, linear algebra, physics, statistics): the time per formula of a
// warm parse, which should stay under 20 microseconds.

#include "ivra_latex/src/parser/parser.h"
#include "support/testing/project_paths.h"

#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

QStringList corpus()
{
    QFile f(orvane::test::sourceDir() + QStringLiteral("/bench/tex/formulas.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void BM_ParseCorpus(benchmark::State &state)
{
    const QStringList formulas = corpus();
    if (formulas.isEmpty()) {
        state.SkipWithError("bench/tex/formulas.txt not found");
        return;
    }
    const ParseOptions options = ParseOptions::display();
    // Warm: the shared tables are built by the first parse.
    for (const QString &f : formulas)
        benchmark::DoNotOptimize(parseLatex(f, options));
    qint64 nodes = 0;
    for (auto _ : state) {
        for (const QString &f : formulas) {
            ParseResult r = parseLatex(f, options);
            nodes += r.root()->nodes.size();
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * formulas.size());
    // Seconds per formula, printed with its unit ("6.5us").
    state.counters["per_formula"] = benchmark::Counter(double(state.iterations() * formulas.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(nodes);
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
