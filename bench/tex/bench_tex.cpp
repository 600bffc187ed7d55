// Speed of the TeX front end: macro expansion up to the token limit, and NFC
// normalisation of large texts.

#include "ivra_latex/src/lexer/lexer.h"
#include "ivra_latex/src/macros/builtins.h"
#include "ivra_latex/src/macros/expander.h"
#include "ivra_latex/src/macros/registers.h"
#include "ivra_latex/src/macros/tex.h"
#include "ivra_latex/src/source/nfc.h"
#include "ivra_latex/src/source/source_text.h"

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

constexpr qsizetype kTextUnits = 1 << 20;  // 1 Mi UTF-16 code units

// The first use of the built-in macro table builds it; registered first, so
// that no other benchmark has built it yet.
void BM_BuiltinTableFirstUse(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(builtinMacros()->size());
}
BENCHMARK(BM_BuiltinTableFirstUse)->Iterations(1)->Unit(benchmark::kMicrosecond);

// 900 calls of a user macro with one argument, inside the expansion limit.
void BM_UserMacroCalls(benchmark::State &state)
{
    QString source = QStringLiteral("\\def\\f#1{(#1)}");
    for (int i = 0; i < 900; ++i)
        source += QStringLiteral("\\f{x}");
    qint64 expansions = 0;
    for (auto _ : state) {
        Lexer lexer(source, true, false);
        MacroTable table(builtinMacros());
        MacroExpander e(lexer, table, {}, {});
        qint64 n = 0;
        for (Token t = e.pop(); !t.isEof(); t = e.pop())
            ++n;
        expansions = e.expansions();
        benchmark::DoNotOptimize(n);
    }
    state.counters["expansions"] = double(expansions);
}
BENCHMARK(BM_UserMacroCalls)->Unit(benchmark::kMicrosecond);

// 999 calls of a macro whose body is 500 tokens: 499,500 produced tokens,
// just inside both limits.
void BM_ExpandToTokenLimit(benchmark::State &state)
{
    QString source;
    for (int i = 0; i < 999; ++i)
        source += QStringLiteral("\\a");
    const auto body = TokenMacro::parse(QString(500, u'x'));
    qint64 tokens = 0;
    for (auto _ : state) {
        Lexer lexer(source, true, false);
        MacroTable table(builtinMacros());
        table.set(QStringLiteral("\\a"), body);
        MacroExpander e(lexer, table, {}, {});
        qint64 n = 0;
        for (Token t = e.pop(); !t.isEof(); t = e.pop())
            ++n;
        tokens = e.produced();
        benchmark::DoNotOptimize(n);
    }
    state.counters["produced"] = double(tokens);
    state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_ExpandToTokenLimit)->Unit(benchmark::kMillisecond);

// The same volume through arguments: \m{abcdefghij} with a body using #1
// fifty times (500 tokens per call).
void BM_ExpandWithArguments(benchmark::State &state)
{
    QString source;
    for (int i = 0; i < 999; ++i)
        source += QStringLiteral("\\m{abcdefghij}");
    QString bodyText;
    for (int i = 0; i < 50; ++i)
        bodyText += QStringLiteral("#1");
    const auto body = TokenMacro::parse(bodyText);
    qint64 tokens = 0;
    for (auto _ : state) {
        Lexer lexer(source, true, false);
        MacroTable table(builtinMacros());
        table.set(QStringLiteral("\\m"), body);
        MacroExpander e(lexer, table, {}, {});
        qint64 n = 0;
        for (Token t = e.pop(); !t.isEof(); t = e.pop())
            ++n;
        tokens = e.produced();
        benchmark::DoNotOptimize(n);
    }
    state.counters["produced"] = double(tokens);
    state.SetItemsProcessed(state.iterations() * tokens);
}
BENCHMARK(BM_ExpandWithArguments)->Unit(benchmark::kMillisecond);

// A runaway definition: expansion goes on until the token limit throws.
void BM_RunawayUntilLimitExceeded(benchmark::State &state)
{
    const auto body = TokenMacro::parse(QString(600, u'x') + QStringLiteral("\\a"));
    for (auto _ : state) {
        Lexer lexer(QStringLiteral("\\a"), true, false);
        MacroTable table(builtinMacros());
        table.set(QStringLiteral("\\a"), body);
        MacroExpander e(lexer, table, {}, {});
        try {
            for (Token t = e.pop(); !t.isEof(); t = e.pop())
                benchmark::DoNotOptimize(t.kind);
        } catch (const LimitExceeded &) {
        }
    }
}
BENCHMARK(BM_RunawayUntilLimitExceeded)->Unit(benchmark::kMillisecond);

// Reads a formula the way the parser does: registers named in the input
// take assignments, everything else is popped.  Gives the expansions used.
qint64 runFormula(const QString &source)
{
    Lexer lexer(source, true, false);
    MacroTable table(builtinMacros());
    MacroExpander e(lexer, table, {}, {});
    table.beginGroup();
    for (Token t = e.pop(); !t.isEof(); t = e.pop()) {
        if (t.isControl() && isRegisterCommand(table, t.text)) {
            e.push(t);
            TexScanner scanner(e);
            if (std::optional<RegisterRef> ref = scanner.readRegister(e.peek()))
                assignRegister(e, *ref);
        }
    }
    return e.expansions();
}

// Register arithmetic and conditionals using the whole budget of 1,000
// expansions: each step is \advance, \ifnum, \multiply or \divide, and
// \else or \fi (four expansions).
QString budgetFormula()
{
    const QString step = QStringLiteral(
        "\\advance\\count1 by 7 \\ifnum\\count1>100 \\divide\\count1 by 3 \\else\\multiply\\dimen2 by 2 \\fi ");
    QString source = QStringLiteral("\\dimen2=1sp ");
    for (;;) {
        try {
            runFormula(source + step);
        } catch (const LimitExceeded &) {
            return source;
        }
        source += step;
    }
}

void BM_RegisterArithmeticBudget(benchmark::State &state)
{
    const QString source = budgetFormula();
    qint64 expansions = 0;
    for (auto _ : state)
        expansions = runFormula(source);
    state.counters["expansions"] = double(expansions);
}
BENCHMARK(BM_RegisterArithmeticBudget)->Unit(benchmark::kMicrosecond);

void BM_RegisterArithmeticBudgetThousandFormulas(benchmark::State &state)
{
    const QString source = budgetFormula();
    for (auto _ : state) {
        qint64 total = 0;
        for (int i = 0; i < 1000; ++i)
            total += runFormula(source);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_RegisterArithmeticBudgetThousandFormulas)->Unit(benchmark::kMillisecond);

// A loop of register arithmetic that never ends: the expansion limit
// throws.
void BM_RegisterLoopUntilLimitExceeded(benchmark::State &state)
{
    const QString source = QStringLiteral(
        "\\def\\a{\\advance\\count1 1 \\ifnum\\count1>0 \\expandafter\\a\\fi}\\a");
    for (auto _ : state) {
        try {
            runFormula(source);
        } catch (const LimitExceeded &) {
        }
    }
}
BENCHMARK(BM_RegisterLoopUntilLimitExceeded)->Unit(benchmark::kMicrosecond);

QString asciiText()
{
    const QString line = QStringLiteral("\\frac{a_1 + b^2}{\\sqrt{x}} = \\sum_{i=0}^{n} \\alpha_i x^i \\quad ");
    QString s;
    s.reserve(kTextUnits);
    while (s.size() < kTextUnits)
        s += line;
    s.truncate(kTextUnits);
    return s;
}

QString heavyUnicodeText()
{
    // Decomposed Latin and Greek with stacked marks, Hangul jamo, CJK and a
    // character above the BMP.
    const QString chunk = QString::fromUtf16(
        u"e\u0301a\u0308\u0323o\u0302\u0301\u03B1\u0313\u0301\u1100\u1161\u11A8\u212B\u4E2D\u6587"
        u"\U0001D11E\u00E9\u0041\u030A\u1E69\u0323\u0307 ");
    QString s;
    s.reserve(kTextUnits + chunk.size());
    while (s.size() < kTextUnits)
        s += chunk;
    s.truncate(kTextUnits - (QChar::isHighSurrogate(s.at(kTextUnits - 1).unicode()) ? 1 : 0));
    return s;
}

void BM_NfcAscii(benchmark::State &state)
{
    const QString text = asciiText();
    for (auto _ : state) {
        NfcResult r = toNfc(text);
        benchmark::DoNotOptimize(r.text.constData());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * qint64(sizeof(QChar)));
}
BENCHMARK(BM_NfcAscii)->Unit(benchmark::kMicrosecond);

void BM_NfcHeavyUnicode(benchmark::State &state)
{
    const QString text = heavyUnicodeText();
    for (auto _ : state) {
        NfcResult r = toNfc(text);
        benchmark::DoNotOptimize(r.text.constData());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * qint64(sizeof(QChar)));
}
BENCHMARK(BM_NfcHeavyUnicode)->Unit(benchmark::kMillisecond);

void BM_SourceTextAscii(benchmark::State &state)
{
    const QString text = asciiText();
    for (auto _ : state) {
        SourceText s(text);
        benchmark::DoNotOptimize(s.normalized().constData());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * qint64(sizeof(QChar)));
}
BENCHMARK(BM_SourceTextAscii)->Unit(benchmark::kMicrosecond);

void BM_LexAscii(benchmark::State &state)
{
    const QString text = asciiText();
    for (auto _ : state) {
        Lexer lexer(text, true, false);
        qint64 n = 0;
        for (Token t = lexer.next(); !t.isEof(); t = lexer.next())
            ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * qint64(sizeof(QChar)));
}
BENCHMARK(BM_LexAscii)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
