// Speed of the package emulations: the physics generators at their largest,
// a page of physics notation expanded fully, and how soon a generator past
// the token limit fails.

#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/extensions/derivative.h"
#include "ivra_latex/src/macros/extensions/physics.h"
#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/parser/parser.h"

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

// A formula of derivative-package commands, as many as one parse may expand
// (MacroExpander::kMaxExpand).  Argument 0: \odv{f}{x} and \pdv{f}{x} in
// turn; 1: a mix with orders, mixed orders to sum and up to three variables.
QString derivativeFormula(int commands, bool mixed)
{
    static const char *const plain[] = {"\\odv{f}{x}", "\\pdv{f}{x}"};
    static const char *const heavy[] = {
        "\\odv{f}{x}", "\\pdv[order={2,1}]{f}{x,y}", "\\odv[order=3]{y}{t}", "\\pdv{u}{x,y,z}",
        "\\odv*[order=n]{g}{s}", "\\pdv[order={n,2,1}]{\\psi}{x,y,z}",
    };
    QString source;
    for (int i = 0; i < commands; ++i) {
        if (i) source += QStringLiteral(" + ");
        source += QString::fromLatin1(mixed ? heavy[i % 6] : plain[i % 2]);
    }
    return source;
}

// Expansion alone, with the package's table.
void BM_DerivativesAtExpansionLimit(benchmark::State &state)
{
    const QString source = derivativeFormula(MacroExpander::kMaxExpand, state.range(0) != 0);
    qint64 tokens = 0;
    for (auto _ : state) {
        Lexer l(source, false, false);
        MacroTable table(builtinMacros());
        table.setExtensions(extensions::derivativeMacros().map);
        MacroExpander e(l, table, {}, {});
        tokens = 0;
        for (Token t = e.pop(); !t.isEof(); t = e.pop()) ++tokens;
    }
    state.counters["tokens"] = double(tokens);
    state.counters["chars"] = double(source.size());
}
BENCHMARK(BM_DerivativesAtExpansionLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole parse of that formula, as a comment's formula is parsed.
void BM_ParseDerivativesAtExpansionLimit(benchmark::State &state)
{
    const QString source = derivativeFormula(MacroExpander::kMaxExpand, state.range(0) != 0);
    const ParseOptions options = extensions::withPackageEmulations(ParseOptions::display());
    std::size_t diagnostics = 0;
    for (auto _ : state) {
        const ParseResult r = parseLatex(source, options);
        diagnostics = std::size_t(r.diagnostics().size());
        benchmark::DoNotOptimize(r);
    }
    state.counters["diagnostics"] = double(diagnostics);
}
BENCHMARK(BM_ParseDerivativesAtExpansionLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
