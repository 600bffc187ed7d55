// Speed of the siunitx emulation: one formula with as many \qty calls as
// the expansion limit allows, and 1,000 such formulas, with the time per
// call.

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/extensions/siunitx.h"

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

// Expands the whole source; -1 when a limit of the parse stops it.
qint64 expandAll(const QString &source)
{
    // Lexer, table and expander are built anew on each call, so their setup is part of the
    // measured time.
    Lexer lexer(source, false, false);
    MacroTable table(builtinMacros());
    table.setExtensions(extensions::siunitx().map);
    MacroExpander e(lexer, table, {}, {});
    qint64 n = 0;
    try {
        for (Token t = e.pop(); !t.isEof(); t = e.pop()) ++n;
    } catch (const LimitExceeded &) {
        return -1;
    }
    return n;
}

// Each call gets its own number, 10000.2345(6)e3, then 10001.2345(6)e3 and so on, so no two calls
// in a formula are alike.
QString formula(int calls)
{
    QString source;
    for (int i = 0; i < calls; ++i) {
        source += QStringLiteral("\\qty[round-mode=places]{%1.2345(6)e3}{\\kilo\\metre\\per\\second\\squared} ")
                      .arg(10000 + i);
    }
    return source;
}

// The most calls that one formula may hold.
int mostCalls()
{
    // Counts down from kMaxExpand, one call at a time, to the first formula that expands without
    // hitting a limit. A count of 1 is returned untried. The static keeps the result, so the
    // search runs once, and both benchmarks ask for it before their timed loops.
    static const int most = [] {
        int calls = MacroExpander::kMaxExpand;
        while (calls > 1 && expandAll(formula(calls)) < 0) --calls;
        return calls;
    }();
    return most;
}

void BM_QtyFormulaAtExpansionLimit(benchmark::State &state)
{
    const int calls = mostCalls();
    const QString source = formula(calls);
    qint64 tokens = 0;
    for (auto _ : state) tokens = expandAll(source);
    state.counters["calls"] = calls;
    state.counters["tokens"] = double(tokens);
    // A rate inverted is seconds per call: 500 calls over 10 iterations in 1 s give 1/5000 s, or
    // 200 µs. The iteration count is read after the loop, once it is final.
    state.counters["per_call"] = benchmark::Counter(double(calls) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QtyFormulaAtExpansionLimit)->Unit(benchmark::kMillisecond);

void BM_ThousandQtyFormulas(benchmark::State &state)
{
    const int calls = mostCalls();
    std::vector<QString> sources;
    sources.reserve(1000);
    // The number at the end makes the 1,000 sources differ without adding a \qty call.
    for (int i = 0; i < 1000; ++i) sources.push_back(formula(calls) + QString::number(i));
    for (auto _ : state) {
        for (const QString &source : sources) benchmark::DoNotOptimize(expandAll(source));
    }
    state.counters["per_call"] = benchmark::Counter(1000.0 * calls * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// One iteration already expands 1,000 formulas.
BENCHMARK(BM_ThousandQtyFormulas)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
BENCHMARK_MAIN();
