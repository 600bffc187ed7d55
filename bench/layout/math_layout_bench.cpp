// Speed of the math layout on the parser's corpus of 500 typical formulas
// (bench/tex/formulas.txt): each formula is parsed once outside the timing,
// then prepared and laid out (unbroken) per iteration.  Target: under 50
// microseconds per formula, warm (fonts and glyph metrics already read).
// Reports the display items per formula.  Also: 200 nested fractions built
// by hand (deeper than the parser would let through), laid out within the
// engine's stack bound; a 50 x 50 matrix of letters (target: under
// 2 ms); a justified paragraph cell of 5,000 words, hyphenated and
// broken into lines (target: under 5 ms); a cell of 5,000 text nodes; and
// the hit test of selection (top-level and atom units) on a formula of
// 4,000 characters (target: under 50 ms; it was a minute and more).

#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/layout/hit_test.h"
#include "ivra_latex/src/macros/extensions/registry.h"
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

void BM_NestedFractions(benchmark::State &state)
{
    NodePtr node = std::make_shared<SymbolNode>(SourceSpan(0, 1), QStringLiteral("x"), AtomType::ord);
    for (int i = 0; i < 200; ++i) {
        const auto y = std::make_shared<SymbolNode>(SourceSpan(0, 1), QStringLiteral("y"), AtomType::ord);
        node = std::make_shared<FracNode>(SourceSpan(0, 1), std::make_shared<RowNode>(SourceSpan(0, 1), NodeList{node}),
                                          std::make_shared<RowNode>(SourceSpan(0, 1), NodeList{y}));
    }
    const ParseResult tree(std::make_shared<SourceText>(QString()),
                           std::make_shared<RowNode>(SourceSpan(0, 1), NodeList{node}), {}, nullptr, std::nullopt);
    auto shaper = std::make_shared<test::MetricShaper>();
    const auto first = prepareFormula(tree, {}, shaper).layoutAt(std::nullopt);
    if (!first->diagnostics.isEmpty()) {
        state.SkipWithError("nested fractions did not lay out whole");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareFormula(tree, {}, shaper).layoutAt(std::nullopt));
    state.counters["items"] = double(first->items().size());
}
BENCHMARK(BM_NestedFractions)->Unit(benchmark::kMicrosecond);

void BM_Matrix50(benchmark::State &state)
{
    ArrayNode::Fields f;
    f.env = QStringLiteral("pmatrix");
    f.arrayKind = ArrayKind::matrix;
    f.left = QStringLiteral("(");
    f.right = QStringLiteral(")");
    for (int r = 0; r < 50; ++r) {
        ArrayRow row;
        for (int c = 0; c < 50; ++c) {
            const NodeList cell{std::make_shared<SymbolNode>(SourceSpan(0, 1), QStringLiteral("a"), AtomType::ord),
                                std::make_shared<SymbolNode>(SourceSpan(0, 1), QStringLiteral("+"), AtomType::bin),
                                std::make_shared<SymbolNode>(SourceSpan(0, 1), QStringLiteral("1"), AtomType::ord)};
            row.cells.append(std::make_shared<RowNode>(SourceSpan(0, 1), cell));
        }
        f.rows.append(row);
    }
    const auto matrix = std::make_shared<ArrayNode>(SourceSpan(0, 1), std::move(f));
    const ParseResult tree(std::make_shared<SourceText>(QString()),
                           std::make_shared<RowNode>(SourceSpan(0, 1), NodeList{matrix}), {}, nullptr, std::nullopt);
    auto shaper = std::make_shared<test::MetricShaper>();
    const auto first = prepareFormula(tree, {}, shaper).layoutAt(std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareFormula(tree, {}, shaper).layoutAt(std::nullopt));
    state.counters["items"] = double(first->items().size());
}
BENCHMARK(BM_Matrix50)->Unit(benchmark::kMicrosecond);

void BM_JustifiedCell5000Words(benchmark::State &state)
{
    // One p{30em} column with one cell: a text of 5,000 English words.
    static const char *const kWords[] = {"the",       "paragraph", "breaker",  "chooses",  "lines",
                                         "with",      "hyphenation", "between", "justified", "spaces",
                                         "of",        "equal",     "width",    "and",      "a",
                                         "typesetter", "measures", "every",    "word",     "once"};
    QString text;
    for (int i = 0; i < 5000; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += QString::fromLatin1(kWords[(i * 7) % 20]);
    }
    const QString source = QStringLiteral("\\text{") + text + QStringLiteral("}");
    const auto words = std::make_shared<TextNode>(SourceSpan(6, 6 + text.size()), text);
    const auto group = std::make_shared<TextGroupNode>(SourceSpan(0, source.size()),
                                                       std::make_shared<RowNode>(words->span, NodeList{words}));
    ArrayNode::Fields f;
    f.env = QStringLiteral("array");
    f.cols.append(std::make_shared<AlignColumn>(QStringLiteral("p"), Dimension(30, LengthUnit::em)));
    ArrayRow row;
    row.cells.append(std::make_shared<RowNode>(group->span, NodeList{group}));
    f.rows.append(row);
    const auto array = std::make_shared<ArrayNode>(group->span, std::move(f));
    const ParseResult tree(std::make_shared<SourceText>(source),
                           std::make_shared<RowNode>(group->span, NodeList{array}), {}, nullptr, std::nullopt);
    auto shaper = std::make_shared<test::MetricShaper>();
    const auto first = prepareFormula(tree, {}, shaper).layoutAt(std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareFormula(tree, {}, shaper).layoutAt(std::nullopt));
    state.counters["items"] = double(first->items().size());
    state.counters["height_em"] = first->box.height + first->box.depth;
}
BENCHMARK(BM_JustifiedCell5000Words)->Unit(benchmark::kMillisecond);

void BM_CellOfManyTextNodes(benchmark::State &state)
{
    // One p{30em} cell whose text is 5,000 nodes: "a\,a\,..." gives a text
    // node and a thin space each.  The word cutter's piece list grows
    // twofold, so the cost stays linear in the nodes (it was quadratic:
    // seconds for this cell).
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("a\\,");
    const ParseResult tree =
        parseLatex(QStringLiteral("\\begin{array}{p{30em}}\\text{%1}\\end{array}").arg(text), ParseOptions::display());
    auto shaper = std::make_shared<test::MetricShaper>();
    const auto first = prepareFormula(tree, {}, shaper).layoutAt(std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(prepareFormula(tree, {}, shaper).layoutAt(std::nullopt));
    state.counters["items"] = double(first->items().size());
}
BENCHMARK(BM_CellOfManyTextNodes)->Unit(benchmark::kMillisecond);

// Selecting in a long formula: both unit lists, as Ctrl+A, a drag or a word
// selection asks for them, on formulas of matrices from the physics
// commands with the display's options.  Arg 0 picks the piece repeated, arg 1
// the length in characters: 2,600 characters of the first piece are about
// the largest formula the node limit lets through (95,000 items),
// 4,000 of the second are matrices of 45,000 items.  Target: under 50 ms.
void BM_HitTestLongFormula(benchmark::State &state)
{
    const QString piece = state.range(0) == 0 ? QStringLiteral("(\\xmat*{a}{256}{25\\bgr6})")
                                              : QStringLiteral("(\\xmat*{a}{8}{8})");
    const QString source = piece.repeated(int(state.range(1) / piece.size() + 1)).left(int(state.range(1)));
    const ParseResult tree = parseLatex(source, extensions::withPackageEmulations(ParseOptions::display()));
    if (tree.hasErrors()) {
        state.SkipWithError("the formula does not parse without errors");
        return;
    }
    auto shaper = std::make_shared<test::MetricShaper>();
    LayoutOptions options;
    options.displayMode = true;
    const auto layout = prepareFormula(tree, options, shaper).layoutAt(std::nullopt);
    qsizetype units = 0;
    for (auto _ : state) {
        const QList<SelectionUnit> top = selectionUnits(tree, *layout);
        const QList<SelectionUnit> deep = deepSelectionUnits(tree, *layout);
        units = top.size() + deep.size();
        benchmark::DoNotOptimize(units);
    }
    state.counters["items"] = double(layout->items().size());
    state.counters["units"] = double(units);
}
BENCHMARK(BM_HitTestLongFormula)
    ->Args({0, 1000})
    ->Args({0, 2600})
    ->Args({1, 4000})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
