// Speed of the line-break finder over 1 MB (UTF-16 bytes) of mixed text:
// English prose with numbers and punctuation, accented Latin, Cyrillic,
// CJK, Thai, emoji with skin tones and flags, hard line breaks.

#include "ivra_latex/src/layout/linebreak.h"

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

// Times lineBreaks on one fixed text. mixedText repeats eight pieces up to a set length, and
// LineBreaksMixed builds that text before its loop, so only the finder is measured.
QString mixedText(int bytes)
{
    const QString pieces[] = {
        QStringLiteral("The quick brown fox jumps over the lazy dog (twice), costing $3.50 each; "),
        QStringLiteral("see https://example.org/a-b/c?d=1 for well-known co-operation. "),
        QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy.\n"),
        QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. "),
        QStringLiteral("日本語の文章は、単語の間に空白を入れません。「改行」も可能です。"),
        QStringLiteral("ภาษาไทยไม่มีการเว้นวรรคระหว่างคำ "),
        QStringLiteral("\U0001F44D\U0001F3FD \U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7 "
                       "\U0001F468\u200D\U0001F469\u200D\U0001F467 fine!\r\n"),
        QStringLiteral("x\u0301y\u0308 e = mc\u00B2 \u2014 100\u00A0km/h, 25% off \u201Cquoted\u201D. "),
    };
    QString text;
    const int units = bytes / 2;
    // The last piece may run past units; the spare 200 is more than the longest piece.
    text.reserve(units + 200);
    // 5 and 8 share no factor, so eight steps use each piece once: 0, 5, 2, 7, 4, 1, 6, 3. Adding
    // i / 8 starts the next round at 1.
    for (int i = 0; text.size() < units; ++i)
        text += pieces[(i * 5 + i / 8) % 8];
    text.truncate(units);
    return text;
}

void LineBreaksMixed(benchmark::State &state)
{
    const QString text = mixedText(1 << 20);
    size_t found = 0;
    for (auto _ : state) {
        auto breaks = lineBreaks(text);
        found = breaks.size();
        benchmark::DoNotOptimize(breaks.data());
    }
    // size() counts UTF-16 units of two bytes: 524,288 units are 1,048,576 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size() * 2);
    state.counters["opportunities"] = static_cast<double>(found);
}
BENCHMARK(LineBreaksMixed)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
