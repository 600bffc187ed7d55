// Speed of the mhchem converter: a long reaction equation (target: under
// 10 ms) and hostile nesting cut at the depth limit.

#include "ivra_latex/src/macros/extensions/mhchem.h"

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

// Sixty steps of a reaction scheme with charges, states, groups, labels and
// bonds: about 5,000 characters.
void BM_LongCeEquation(benchmark::State &state)
{
    const QString step = QStringLiteral(
        "2H2 + O2 ->[\\Delta][Pt] 2H2O(l) + [Cu(NH3)4]^2+ <=> Cu^2+(aq) + 4NH3 ^ + CH3-CH2-OH ");
    const QString equation = step.repeated(60);
    qsizetype size = 0;
    for (auto _ : state) size = extensions::ceToTex(equation).size();
    state.counters["chars"] = double(equation.size());
    state.counters["out"] = double(size);
}
BENCHMARK(BM_LongCeEquation)->Unit(benchmark::kMillisecond);

// 100,000 nested parentheses: converted to the depth limit, the rest
// written as it stands.
void BM_DeeplyNestedParentheses(benchmark::State &state)
{
    const QString deep = QString(100000, u'(') + u'H' + QString(100000, u')');
    for (auto _ : state) benchmark::DoNotOptimize(extensions::ceToTex(deep).size());
}
BENCHMARK(BM_DeeplyNestedParentheses)->Unit(benchmark::kMillisecond);

// Arrow labels nested 5,000 deep.
void BM_NestedArrowLabels(benchmark::State &state)
{
    const QString labels = QStringLiteral("->[").repeated(5000);
    for (auto _ : state) benchmark::DoNotOptimize(extensions::ceToTex(labels).size());
}
BENCHMARK(BM_NestedArrowLabels)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
