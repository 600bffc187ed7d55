// Throughput of the markdown parsers and the cost of a growing comment.
//
//   bench_markdown --benchmark_counters_tabular=true
//
// ParseDocument reports MB/s over a 1 MB mixed document (ASCII, so one
// character is one byte).  GrowComment grows a comment one character at a
// time through the segment cache, parsing only segments whose text changed
// (as the incremental view does); its per_step counter should depend on the
// length of the last segment, not on the length of the whole text.
// ParseDocumentBySize parses mixed documents of 10 KB to 100 MB: its
// time_per_byte counter should stay about the same at every size, and
// faults_per_parse (the pages the parses took from the kernel) near zero.

#include "runemark/plusparse/block_parser.h"
#include "runemark/plusparse/inline_parser.h"
#include "runemark/plusparse/stream_segments.h"

#include "mixed_document.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <sys/resource.h>

using namespace runemark;
using runemark::bench::mixedDocument;

namespace {

void ParseDocument(benchmark::State &state)
{
    const QString doc = mixedDocument(1 << 20);
    for (auto _ : state) {
        MdDocument parsed = parseDocument(doc);
        benchmark::DoNotOptimize(parsed.blocks.data());
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(ParseDocument)->Unit(benchmark::kMillisecond);

long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One document of range(0) characters parsed again and again, after one
// parse outside the timing (a process's first parse of a large text pages
// in the memory of its tree whatever the parser does).
void ParseDocumentBySize(benchmark::State &state)
{
    const QString doc = mixedDocument(state.range(0));
    {
        MdDocument first = parseDocument(doc);
        benchmark::DoNotOptimize(first.blocks.data());
    }
    const long faultsBefore = minorPageFaults();
    for (auto _ : state) {
        MdDocument parsed = parseDocument(doc);
        benchmark::DoNotOptimize(parsed.blocks.data());
    }
    const double parses = double(state.iterations());
    state.SetBytesProcessed(state.iterations() * doc.size());
    // Seconds per byte: "4.2n" is 4.2 ns.
    state.counters["time_per_byte"] =
        benchmark::Counter(parses * double(doc.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["faults_per_parse"] = double(minorPageFaults() - faultsBefore) / parses;
}
BENCHMARK(ParseDocumentBySize)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
// Half a second a parse: a few are enough.
BENCHMARK(ParseDocumentBySize)->Arg(100'000'000)->Iterations(4)->Unit(benchmark::kMillisecond);

// The same without freeing the trees inside the timing (they are freed in
// batches while the timer is paused): the cost of building alone.
void ParseDocumentBuildOnly(benchmark::State &state)
{
    const QString doc = mixedDocument(1 << 20);
    std::vector<MdDocument> kept;
    for (auto _ : state) {
        kept.push_back(parseDocument(doc));
        if (kept.size() == 8) {
            state.PauseTiming();
            kept.clear();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(ParseDocumentBuildOnly)->Unit(benchmark::kMillisecond);

void ParseInline(benchmark::State &state)
{
    // 0: plain prose without triggers (the fast path); 1: dense markup.
    const QString plain = QStringLiteral("Plain words of a comment, with commas and (parens) only. ").repeated(64);
    const QString marked = QStringLiteral("a **b** *c* `d` [e](f) \\(g\\) ~~h~~ <u>i</u> [1] ").repeated(64);
    const QString &text = state.range(0) ? marked : plain;
    for (auto _ : state) {
        MdNodeList nodes = parseInline(text);
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(ParseInline)->Arg(0)->Arg(1);

// A comment of paragraphs of about `paragraph` characters.
QString comment(qsizetype size, qsizetype paragraph)
{
    const QString words = QStringLiteral("Some *words* of a **comment** with `code` and a [link](u). ");
    QString text;
    text.reserve(size + paragraph + 2);
    while (text.size() < size) {
        QString p;
        while (p.size() < paragraph)
            p += words;
        text += p.first(paragraph) + QStringLiteral("\n\n");
    }
    text.truncate(size);
    return text;
}

// The view's share of one update: parse the segments that are new.
struct GrowingView {
    MarkdownSegmentCache segments;
    QStringList parsedTexts;
    std::vector<MdDocument> docs;

    void update(const QString &text)
    {
        const QStringList list = segments.update(text);
        docs.resize(list.size());
        parsedTexts.resize(list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].isSharedWith(parsedTexts[i]))
                continue;
            docs[i] = parseDocument(list[i]);
            parsedTexts[i] = list[i];
        }
    }
};

// Grows the last `steps` characters of a comment of `size` characters one
// at a time (the state before them is prepared outside the timing).
void GrowComment(benchmark::State &state)
{
    const qsizetype size = state.range(0);
    const qsizetype paragraph = state.range(1);
    const qsizetype steps = 2000;
    const QString full = comment(size, paragraph);
    for (auto _ : state) {
        state.PauseTiming();
        GrowingView view;
        view.update(QString::fromRawData(full.constData(), size - steps));
        state.ResumeTiming();
        for (qsizetype n = size - steps + 1; n <= size; ++n)
            view.update(QString::fromRawData(full.constData(), n));
        benchmark::DoNotOptimize(view.docs.data());
    }
    state.counters["per_step"] =
        benchmark::Counter(double(state.iterations() * steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(GrowComment)
    ->Args({10'000, 200})
    ->Args({50'000, 200})
    ->Args({10'000, 2'000})
    ->Args({50'000, 2'000})
    ->Args({50'000, 20'000})
    ->Unit(benchmark::kMillisecond);

// The whole 50 KB comment grown from empty, one character at a time.
void GrowWholeComment(benchmark::State &state)
{
    const QString full = comment(50'000, state.range(0));
    for (auto _ : state) {
        GrowingView view;
        for (qsizetype n = 1; n <= full.size(); ++n)
            view.update(QString::fromRawData(full.constData(), n));
        benchmark::DoNotOptimize(view.docs.data());
    }
    state.counters["per_step"] = benchmark::Counter(double(state.iterations() * full.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(GrowWholeComment)->Arg(200)->Arg(2'000)->Unit(benchmark::kMillisecond)->Iterations(2);

// For comparison: parsing the whole text again at every step (sampled).
void ReparseWholeComment(benchmark::State &state)
{
    const QString full = comment(state.range(0), 200);
    for (auto _ : state) {
        MdDocument doc = parseDocument(full);
        benchmark::DoNotOptimize(doc.blocks.data());
    }
}
BENCHMARK(ReparseWholeComment)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
