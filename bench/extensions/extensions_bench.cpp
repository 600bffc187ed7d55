// Speed of the package emulations: the physics generators at their largest,
// a page of physics notation expanded fully, and how soon a generator past
// the token limit fails.

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/extensions/physics.h"

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

qint64 expandAll(const QString &source)
{
    Lexer lexer(source, false, false);
    MacroTable table(builtinMacros());
    table.setExtensions(extensions::physics().map);
    MacroExpander e(lexer, table, {}, {});
    qint64 n = 0;
    for (Token t = e.pop(); !t.isEof(); t = e.pop()) ++n;
    return n;
}

// \imat{256}: a 256 by 256 grid, 131,328 tokens.
void BM_IdentityMatrix256(benchmark::State &state)
{
    qint64 tokens = 0;
    for (auto _ : state) tokens = expandAll(QStringLiteral("\\imat{256}"));
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_IdentityMatrix256)->Unit(benchmark::kMillisecond);

// About a page of notation: brackets, Dirac notation, derivatives, matrices
// and operators, sixteen lines of it (within the 1,000 expansions of one parse).
void BM_PhysicsPage(benchmark::State &state)
{
    const QString line = QStringLiteral(
        "\\qty(\\frac{a}{b}) + \\abs{x} + \\norm*{\\vb{v}} \\qc \\bra{\\phi}\\ket{\\psi} = \\braket{a}{b} "
        "\\qq{and} \\expval{H}{\\psi} + \\mel{n}{V}{m} \\qc \\dv[2]{f}{x} = \\pdv{g}{x}{y} + \\dd{x} "
        "\\qc \\mqty(a & b \\\\ c & d) \\mqty[\\imat{3}] \\qc \\sin[2](x) + \\tr(A) + \\grad{f} - "
        "\\div(\\vb{F}) + \\eval{x^2}_0^1 ");
    QString source;
    for (int i = 0; i < 16; ++i) source += line;
    qint64 tokens = 0;
    for (auto _ : state) tokens = expandAll(source);
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_PhysicsPage)->Unit(benchmark::kMillisecond);

// \xmat*{a}{256}{256} would pass the 500,000-token limit: it fails before
// building anything.
void BM_GeneratorPastTokenLimit(benchmark::State &state)
{
    for (auto _ : state) {
        try {
            expandAll(QStringLiteral("\\xmat*{a}{256}{256}"));
            state.SkipWithError("the limit was not reached");
        } catch (const LimitExceeded &) {
        }
    }
}
BENCHMARK(BM_GeneratorPastTokenLimit)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
