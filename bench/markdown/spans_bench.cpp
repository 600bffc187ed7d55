// Span building of the markdown renderer's pattern-based component layer.
//
//   bench_markdown_spans --benchmark_counter_tabular=true
//
// InlineList builds the spans of a 50 KB comment with the full inline list
// (links, images, autolinks, emphasis, code, formulas, source tags);
// PlainTextList with the list the renderer uses for plain text when the
// application passes its mention pattern (the mention pattern and the
// autolink component).  Target: under 5 ms for the 50 KB comment.

#include "runemark/view/component_layer.h"
#include "runemark/view/inline_components.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

using namespace runemark;

namespace {

QString comment(qsizetype size)
{
    const QString unit = QStringLiteral(
        "This paragraph has **bold**, *italic*, ~~struck~~ and `inline code` text, a "
        "[link to the docs](https://example.com/docs/p_(1)) and a formula \\(e^{i\\pi}+1=0\\). "
        "It goes on for a while so that plain runs dominate, as they do in real comments; "
        "@Ann asked about www.orvane.app/tasks/12 and mail me@example.com, prices like $5 stay plain.\n"
        "A second line with <u>underlined</u> words and a source [12].\n\n");
    QString text;
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

RunemarkConfig baseConfig()
{
    RunemarkConfig c;
    c.style.fontSize = 14;
    return c;
}

InlinePatternPtr mention()
{
    return std::make_shared<InlinePattern>(
        orvane::EcmaRegex(QStringLiteral("(?<![\\w@])@(?:Ann|Bob|Chris)\\b")),
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &s) { return textSpan(m.text(), s.withWeight(600)); },
        QSet<MarkdownScope>{MarkdownScope::Content});
}

void InlineList(benchmark::State &state)
{
    const QString text = comment(state.range(0));
    const BuildContext context;
    const RunemarkConfig config = baseConfig();
    size_t spans = 0;
    for (auto _ : state) {
        auto out = MarkdownComponent::generate(context, text, config, false);
        spans = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["spans"] = double(spans);
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(InlineList)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

void PlainTextList(benchmark::State &state)
{
    const QString text = comment(state.range(0));
    const BuildContext context;
    RunemarkConfig config = baseConfig();
    config.inlineComponents = std::vector{inlineComponent(QStringLiteral("AutolinkMd"))};
    config.inlinePatterns = std::vector{mention()};
    for (auto _ : state) {
        auto out = MarkdownComponent::generate(context, text, config, false);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(PlainTextList)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
