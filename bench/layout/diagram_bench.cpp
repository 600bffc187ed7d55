// Speed of the drawn constructions: a tikz-cd diagram of 50 labelled arrows
// that cross over one another (bent and straight, single and double,
// dashed, with description labels cutting the lines), parsed once outside
// the timing and laid out per iteration.  Target: under 5 ms.  Also a
// bussproofs tree of 255 steps (a full binary tree of depth 8, labelled
// and dashed), and a hostile diagram of 900 bent crossing-over arrows
// between cells 1,000 em apart, to show what the bounds cost.

#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/parser/parser.h"
#include "ivra_latex/tests/layout/metric_shaper.h"

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

// A 5 x 5 grid; arrow k joins two cells and crosses over the ones before.
QString fiftyArrows()
{
    QString cells[5][5];
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j)
            cells[i][j] = QStringLiteral("X_{%1%2}").arg(i).arg(j);
    }
    static const char *const kMoves[] = {"rr", "dd", "rrdd", "rd", "rru", "dl", "rdd", "ddr"};
    static const char *const kStyles[] = {"", ", bend left=20", ", Rightarrow", ", dashed", ", bend right=30, dotted",
                                          ", two heads", ", hook", ", \"c\" description"};
    int made = 0;
    for (int k = 0; made < 50; ++k) {
        const int i = (k * 3) % 5, j = (k * 7) % 5;
        const QString move = QString::fromLatin1(kMoves[k % 8]);
        const int di = int(move.count(u'd')) - int(move.count(u'u'));
        const int dj = int(move.count(u'r')) - int(move.count(u'l'));
        if (i + di < 0 || i + di > 4 || j + dj < 0 || j + dj > 4)
            continue;
        cells[i][j] += QStringLiteral(" \\arrow[%1, \"f_{%2}\"%3, crossing over]")
                           .arg(move)
                           .arg(made)
                           .arg(QString::fromLatin1(kStyles[made % 8]));
        ++made;
    }
    QStringList rows;
    for (auto &row : cells) {
        QStringList r;
        for (const QString &c : row)
            r << c;
        rows << r.join(QStringLiteral(" & "));
    }
    return QStringLiteral("\\begin{tikzcd}") + rows.join(QStringLiteral(" \\\\ ")) + QStringLiteral("\\end{tikzcd}");
}

QString proofTree(int depth)
{
    if (depth == 0)
        return QStringLiteral("\\AxiomC{$A$}");
    return proofTree(depth - 1) + proofTree(depth - 1) +
           QStringLiteral("\\RightLabel{r}%1\\BinaryInfC{$B_%2$}")
               .arg(depth % 2 ? QStringLiteral("\\dashedLine") : QString())
               .arg(depth);
}

QString hostileDiagram()
{
    QString many = QStringLiteral("\\begin{tikzcd}[column sep=1000em]A & B \\\\ C & D");
    for (int i = 0; i < 900; ++i)
        many += i % 2 ? QStringLiteral("\\arrow[llu, bend left=20, crossing over, dashed, \"x\" description]")
                      : QStringLiteral("\\arrow[lu, bend right=20, crossing over, dotted]");
    return many + QStringLiteral("\\end{tikzcd}");
}

void layOut(benchmark::State &state, const QString &latex)
{
    const ParseResult parsed = parseLatex(latex, ParseOptions::display());
    if (!parsed.diagnostics().isEmpty()) {
        state.SkipWithError(parsed.diagnostics().front().message.toStdString().c_str());
        return;
    }
    LayoutOptions options;
    auto shaper = std::make_shared<test::MetricShaper>();
    const qint64 items = prepareFormula(parsed, options, shaper).layoutAt(std::nullopt)->items().size();
    for (auto _ : state) {
        PreparedFormula p = prepareFormula(parsed, options, shaper);
        benchmark::DoNotOptimize(p.layoutAt(std::nullopt));
    }
    state.counters["items"] = double(items);
}

void BM_DiagramOf50CrossingArrows(benchmark::State &state)
{
    layOut(state, fiftyArrows());
}
BENCHMARK(BM_DiagramOf50CrossingArrows)->Unit(benchmark::kMillisecond);

void BM_ProofTreeOf255Steps(benchmark::State &state)
{
    layOut(state, QStringLiteral("\\begin{prooftree}") + proofTree(7) + QStringLiteral("\\end{prooftree}"));
}
BENCHMARK(BM_ProofTreeOf255Steps)->Unit(benchmark::kMillisecond);

void BM_HostileDiagram(benchmark::State &state)
{
    layOut(state, hostileDiagram());
}
BENCHMARK(BM_HostileDiagram)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
