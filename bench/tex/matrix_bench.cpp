// A 100 by 100 matrix of cells x_{ij} (row and column digit as subscript):
// its tree dump and its spoken sentence should each take under 10 ms.  The
// parse is timed beside them, and a matrix with four-digit subscripts
// (a_{1234}, seven nodes a cell) shows how the times grow with the cells.

#include "ivra_latex/src/output/speech.h"
#include "ivra_latex/src/parser/parser.h"

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

QString matrixSource(bool longCells)
{
    QString s = QStringLiteral("\\begin{pmatrix}");
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            if (j > 0)
                s += u'&';
            s += longCells ? QStringLiteral("a_{%1}").arg(i * 100 + j) : QStringLiteral("x_{%1%2}").arg(i % 10).arg(j % 10);
        }
        s += QStringLiteral("\\\\");
    }
    return s + QStringLiteral("\\end{pmatrix}");
}

const ParseResult &matrix(bool longCells)
{
    static const ParseResult plain = parseLatex(matrixSource(false), ParseOptions::display());
    static const ParseResult longer = parseLatex(matrixSource(true), ParseOptions::display());
    return longCells ? longer : plain;
}

void BM_MatrixParse(benchmark::State &state)
{
    const QString source = matrixSource(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(parseLatex(source, ParseOptions::display()));
}
BENCHMARK(BM_MatrixParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MatrixDump(benchmark::State &state)
{
    const ParseResult &r = matrix(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.root()->dump());
}
BENCHMARK(BM_MatrixDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MatrixSpeech(benchmark::State &state)
{
    const ParseResult &r = matrix(state.range(0) != 0);
    (void)toSpeech(r);  // the word tables are built once
    for (auto _ : state)
        benchmark::DoNotOptimize(toSpeech(r));
}
BENCHMARK(BM_MatrixSpeech)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
