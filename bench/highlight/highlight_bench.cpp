// Speed of the highlighter on about 1 MB of code per language (the test
// sample repeated), with the first-character dispatch on and off.  The
// figure to read is bytes_per_second (UTF-8 bytes of the source).

#include "ivra_highlight/src/highlighter.h"
#include "ivra_highlight/src/registry.h"
#include "support/testing/project_paths.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ivra::highlight;

namespace {

// Built on the first call and shared by all the benchmarks, outside their timed loops.
const std::shared_ptr<const LanguageRegistry> &registry()
{
    static const auto r = std::make_shared<const LanguageRegistry>();
    return r;
}

// Adds whole samples until the UTF-8 size reaches 1,000,000 bytes: a 3,000-byte sample grows the
// text by 3,001 a round and stops after 334 rounds, at 1,002,334. The newline lets the loop end
// even for an empty sample. A file that can't be opened gives an empty string, which Highlight
// reports as an error.
QString megabyteOf(const QString &language)
{
    QFile f(orvane::test::sourceDir() + QStringLiteral("/ivra_highlight/tests/samples/") + language + QStringLiteral(".sample"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString sample = QString::fromUtf8(f.readAll());
    QString text;
    while (text.toUtf8().size() < 1'000'000)
        text += sample + QLatin1Char('\n');
    return text;
}

void Highlight(benchmark::State &state, const char *language, bool dispatch)
{
    const QString name = QString::fromLatin1(language);
    const GrammarPtr grammar = registry()->lookup(name);
    const QString text = megabyteOf(name);
    if (!grammar || text.isEmpty()) {
        state.SkipWithError("no grammar or sample");
        return;
    }
    Highlighter h(registry());
    // Set before the warm-up run, so that the warm-up uses the mode being measured.
    h.setUseDispatch(dispatch);
    h.highlight(text, *grammar);  // compile the states once
    for (auto _ : state)
        benchmark::DoNotOptimize(h.highlight(text, *grammar).runCount());
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}

} // namespace

// LANGUAGE(go) registers Highlight/go_dispatch and Highlight/go_combined. The argument is also the
// grammar's lookup name and the sample's file name, so all three must agree, and it must be able
// to form part of an identifier.
#define LANGUAGE(lang)                                                                                       \
    BENCHMARK_CAPTURE(Highlight, lang##_dispatch, #lang, true)->Unit(benchmark::kMillisecond);               \
    BENCHMARK_CAPTURE(Highlight, lang##_combined, #lang, false)->Unit(benchmark::kMillisecond);

LANGUAGE(python)
LANGUAGE(javascript)
LANGUAGE(typescript)
LANGUAGE(java)
LANGUAGE(c)
LANGUAGE(cpp)
LANGUAGE(csharp)
LANGUAGE(go)
LANGUAGE(rust)
LANGUAGE(bash)
BENCHMARK_MAIN();
