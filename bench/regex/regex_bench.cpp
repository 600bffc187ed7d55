// Speed of the ECMAScript-dialect expressions on the texts the renderer and
// the highlighter feed them.

#include "support/regex/ecma_regex.h"

#include <benchmark/benchmark.h>

using namespace orvane;

namespace {

QString commentText()
{
    // Each unit holds two mentions the pattern takes and a mail address it must pass over. The
    // leading Cyrillic word keeps the scans from running over ASCII alone.
    return QStringLiteral("Привет, @Anna Maria! See https://example.com/a?b=1 and **bold** text, "
                          "`code` and <u>under</u>; mail me@x.io or @bob.smith.\n")
        .repeated(500);
}

// A longer name stands before its own prefix because the first alternative that fits wins: with
// Anna first, "@Anna Maria!" would give only "@Anna", as the space satisfies the look-ahead.
const char *kMention = R"((?<![\w./:-])@(?:(?:Anna Maria|Anna|bob\.smith|Иван Петров|Иван))(?=$|[\s,;.!?:)\]}]))";

void MentionScan(benchmark::State &state)
{
    const EcmaRegex re(kMention, u"mi");
    const QString text = commentText();
    for (auto _ : state)
        benchmark::DoNotOptimize(re.matchAll(text).size());
    // QString holds UTF-16 units of two bytes each, hence the factor 2.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(MentionScan);

void CombinedInlineComponents(benchmark::State &state)
{
    // Bold must precede italic: on "**bold**" the italic branch would also succeed, with "*bold*"
    // as its content. Under the m flag $ also fits at a line end, so an unclosed <u> stops there.
    const QString pattern = QStringLiteral(
        R"((?<!\*)\*\*(?<!\s)(.+?)(?<!\s)\*\*(?!\*)|(?:(?<!\*)\*(?<!\s)(.+?)(?<!\s)\*(?!\*))|<u>(.*?)(?:</u>|$)|)"
        R"(`(?!`)(.+?)(?<!`)`(?!`)|(?<![\w@.+/-])[A-Za-z][A-Za-z0-9+.\-]*://[^\s<]+|(?<![\w@.+/-])www\.[^\s<]+|)"
        R"((?<![\w@.+/-])[A-Za-z0-9._+-]+@[A-Za-z0-9][A-Za-z0-9._-]*\.[A-Za-z0-9-]+)");
    const EcmaRegex re(pattern, u"msi");
    const QString text = commentText();
    for (auto _ : state)
        benchmark::DoNotOptimize(re.matchAll(text).size());
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(CombinedInlineComponents);

// A scanner's loop: the leftmost match of a state's combined expression from
// each position, then an anchored match of one alternative there.
void HighlighterScan(benchmark::State &state)
{
    // A quote goes to group 3 when a colon follows its string, as in "name":, and otherwise to
    // group 4, so the key test has to come first.
    const EcmaRegex combined(
        R"((//.*$)|(/\*)|("(?=(?:[^"\\\n]|\\.)*"[ \t]*(?:\r?\n[ \t]*)?:))|(")|(-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?)|(\b(?:true|false|null)\b)|([{}\[\],:]))",
        u"m");
    // Repeats group 5 of the combined expression; the two must stay alike for the anchored match
    // to succeed.
    const EcmaRegex number(R"(-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?)", u"m");
    const QString text = QStringLiteral("{\"name\": \"value\", \"n\": -12.5e3, \"ok\": true, \"list\": [1, 2, null]}, // note\n")
                             .repeated(300);
    for (auto _ : state) {
        qsizetype pos = 0;
        int tokens = 0;
        while (auto m = combined.search(text, pos)) {
            if (m->hasCaptured(5))
                benchmark::DoNotOptimize(number.matchAt(text, m->start()));
            // Stepping past an empty match keeps the loop from finding it again forever.
            pos = m->length() > 0 ? m->end() : m->end() + 1;
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(HighlighterScan);

void VariableLookBehind(benchmark::State &state)
{
    // The look-behinds have no fixed length and match emptily just after an opening tag's ">".
    const EcmaRegex re(R"((?<=<script\b[^>]*>)|(?<=<style\b[^>]*>)|<[a-z]+)", u"mi");
    const QString text = QStringLiteral("<div class=\"a\"><script type=\"x\">var a = 1;</script><p>text</p></div>\n").repeated(300);
    for (auto _ : state)
        benchmark::DoNotOptimize(re.matchAll(text).size());
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(VariableLookBehind);

void CompileCached(benchmark::State &state)
{
    // Construction is inside the timed loop here, and no text is matched.
    for (auto _ : state)
        benchmark::DoNotOptimize(EcmaRegex(kMention, u"mi").captureCount());
}
BENCHMARK(CompileCached);

} // namespace

BENCHMARK_MAIN();
