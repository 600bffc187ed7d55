// The markdown view: a full render of a 50 KB comment, and one appended
// character (which re-renders only the last segment).
//
//   bench_markdown_view --benchmark_counter_tabular=true
//
// Targets: full render under 20 ms; one appended character under 1 ms plus
// the last segment's own cost (LastSegment measures that cost alone).

#include "mixed_document.h"

#include "runemark/plusparse/block_parser.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/markdown_view.h"
#include "runemark/view/rich_text.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <memory>

using namespace runemark;

namespace {

RunemarkConfig baseConfig()
{
    RunemarkConfig c;
    c.style.fontSize = 14;
    return c;
}

void FullRender(benchmark::State &state)
{
    const QString text = bench::mixedDocument(state.range(0));
    const BuildContext context;
    for (auto _ : state) {
        IncrementalMdView view;
        view.update(text, baseConfig());
        benchmark::DoNotOptimize(view.build(context));
    }
}
BENCHMARK(FullRender)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

// The same, with the components' boxes made and laid out in an 800-pixel
// column, as a screen shows it.  The cache of shaped paragraph layouts is
// emptied before each run and no two paragraphs of the document are equal:
// every line is broken and shaped (a comment shown for the first time).
void laidOut(benchmark::State &state, const QString &text, bool cold)
{
    const BuildContext context;
    const quint64 before = RenderParagraph::lineBreakings();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            RenderParagraph::clearLayoutCache();
            state.ResumeTiming();
        }
        IncrementalMdView view;
        view.update(text, baseConfig());
        RenderBoxPtr box = view.build(context)->createBox(context);
        box->layout(BoxConstraints::loose(800));
        benchmark::DoNotOptimize(box->size());
        state.PauseTiming();
        box.reset();  // freeing is timed by neither
        state.ResumeTiming();
    }
    // Paragraphs broken into lines (not found in the cache) per render.
    state.counters["breaks"] = benchmark::Counter(double(RenderParagraph::lineBreakings() - before), benchmark::Counter::kAvgIterations);
}

void FullRenderLaidOut(benchmark::State &state)
{
    laidOut(state, bench::variedDocument(state.range(0)), true);
}
BENCHMARK(FullRenderLaidOut)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

// The repeated document, cold: equal paragraphs of later units share the
// layouts of the first.
void FullRenderLaidOutRepeatedUnits(benchmark::State &state)
{
    laidOut(state, bench::mixedDocument(state.range(0)), true);
}
BENCHMARK(FullRenderLaidOutRepeatedUnits)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

// A comment shown again (a screen opened once more, a list scrolled back):
// the paragraphs' layouts come from the cache.
void FullRenderLaidOutShownAgain(benchmark::State &state)
{
    laidOut(state, bench::variedDocument(state.range(0)), false);
}
BENCHMARK(FullRenderLaidOutShownAgain)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

// The widget showing the comment for the first time (cold cache): a long
// text is laid out in view first, the rest in later steps of the event
// loop (AllSteps runs them at once: the whole work).
void widgetShows(benchmark::State &state, bool allSteps)
{
    const QString text = bench::variedDocument(state.range(0));
    const quint64 before = RenderParagraph::lineBreakings();
    for (auto _ : state) {
        state.PauseTiming();
        RenderParagraph::clearLayoutCache();
        auto widget = std::make_unique<MarkdownView>();
        widget->resize(800, 600);
        widget->setBuildContext(BuildContext{});
        state.ResumeTiming();
        widget->setMarkdown(text, baseConfig());
        if (allSteps)
            widget->completeLayout();
        benchmark::DoNotOptimize(widget->box()->size());
        state.PauseTiming();
        widget.reset();
        state.ResumeTiming();
    }
    state.counters["breaks"] = benchmark::Counter(double(RenderParagraph::lineBreakings() - before), benchmark::Counter::kAvgIterations);
}

void WidgetFirstScreen(benchmark::State &state)
{
    widgetShows(state, false);
}
BENCHMARK(WidgetFirstScreen)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

void WidgetAllSteps(benchmark::State &state)
{
    widgetShows(state, true);
}
BENCHMARK(WidgetAllSteps)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

// Painting the visible 800 x 600 pixels of the laid-out 50 KB comment: the
// parts outside the region are skipped, and the lines keep their glyphs.
void WidgetPaintScreen(benchmark::State &state)
{
    MarkdownView widget;
    widget.resize(800, 600);
    widget.setBuildContext(BuildContext{});
    widget.setMarkdown(bench::variedDocument(state.range(0)), baseConfig());
    widget.completeLayout();
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        widget.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(WidgetPaintScreen)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

InlinePatternPtr mentionPattern()
{
    return prefixedPattern(
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &style) { return textSpan(m.text(), style); },
        {QStringLiteral("ann"), QStringLiteral("bob.smith"), QStringLiteral("release-bot")});
}

// A view made for the text and built, with the mention pattern on, as the
// application renders comments.
void buildWithMentions(benchmark::State &state, const QString &text)
{
    const BuildContext context;
    RunemarkConfig config = baseConfig();
    config.inlinePatterns = std::vector<InlinePatternPtr>{mentionPattern()};
    for (auto _ : state) {
        IncrementalMdView view;
        view.update(text, config);
        benchmark::DoNotOptimize(view.build(context));
    }
}

// Plain runs go through the pattern layer.
void FullRenderWithMentions(benchmark::State &state)
{
    buildWithMentions(state, bench::mixedDocument(state.range(0)));
}
BENCHMARK(FullRenderWithMentions)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

// One paragraph without a blank line: a log pasted into a comment, lines
// with mentions and formula openers that close nowhere.  Masking the
// mentions walks it once, whatever its length.
QString longParagraph(qsizetype size, bool lineBreaks)
{
    const QString line = QStringLiteral("step %1 by @ann: the build ran and its checks passed, a stray \\[ and \\( stay as text%2");
    QString text;
    text.reserve(size + line.size());
    for (int i = 0; text.size() < size; ++i)
        text += line.arg(i).arg(lineBreaks ? QStringLiteral("\n") : QStringLiteral(" "));
    text.truncate(size);
    return text;
}

void LongParagraphWithMentions(benchmark::State &state)
{
    buildWithMentions(state, longParagraph(state.range(0), false));
}
BENCHMARK(LongParagraphWithMentions)->Arg(20 * 1024)->Arg(40 * 1024)->Arg(80 * 1024)->Arg(160 * 1024)->Unit(benchmark::kMillisecond);

void LongLogWithMentions(benchmark::State &state)
{
    buildWithMentions(state, longParagraph(state.range(0), true));
}
BENCHMARK(LongLogWithMentions)->Arg(50 * 1024)->Unit(benchmark::kMillisecond);

// Masking alone.
void MaskLongParagraph(benchmark::State &state)
{
    const QString text = longParagraph(state.range(0), false);
    const std::vector<InlinePatternPtr> patterns{mentionPattern()};
    for (auto _ : state)
        benchmark::DoNotOptimize(maskInlinePatterns(text, patterns));
}
BENCHMARK(MaskLongParagraph)->Arg(160 * 1024)->Unit(benchmark::kMillisecond);

// A table of 1,000 rows and 10 columns shown in a widget: the view's build
// (parse and render of every cell) and the layout of the first screen (the
// grid measures the cells of about a screen).  Target: under 20 ms.
void TableFirstScreen(benchmark::State &state)
{
    QString text = QStringLiteral("| a | b | c | d | e | f | g | h | i | j |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (int r = 0; r < state.range(0); ++r) {
        for (int c = 0; c < 10; ++c)
            text += QStringLiteral("| cell %1.%2 ").arg(r).arg(c);
        text += QStringLiteral("|\n");
    }
    for (auto _ : state) {
        auto widget = std::make_unique<MarkdownView>();
        widget->resize(800, 600);
        widget->setDeferredLayout(true);
        widget->setBuildContext(BuildContext{});
        widget->setMarkdown(text, baseConfig());
        benchmark::DoNotOptimize(widget->box()->size());
        // Taking it down is not part of showing it.
        state.PauseTiming();
        widget.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(TableFirstScreen)->Arg(1000)->Unit(benchmark::kMillisecond);

void AppendOneCharacter(benchmark::State &state)
{
    const QString full = bench::mixedDocument(state.range(0) + 4096);
    const BuildContext context;
    IncrementalMdView view;
    qsizetype length = state.range(0);
    view.update(full.left(length), baseConfig());
    view.build(context);
    for (auto _ : state) {
        view.update(full.left(++length), baseConfig());
        benchmark::DoNotOptimize(view.build(context));
        if (length >= full.size())
            length = state.range(0);
    }
    state.counters["renders/iter"] = 1;
}
BENCHMARK(AppendOneCharacter)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond);

// One appended character shown by the widget: the view's build, the boxes
// of the changed segment made anew and the layout (kept boxes keep theirs).
void AppendOneCharacterLaidOut(benchmark::State &state)
{
    const QString full = bench::mixedDocument(state.range(0) + 4096);
    MarkdownView widget;
    widget.resize(800, 600);
    widget.setBuildContext(BuildContext{});
    qsizetype length = state.range(0);
    widget.setMarkdown(full.left(length), baseConfig());
    for (auto _ : state) {
        widget.setMarkdown(full.left(++length), baseConfig());
        benchmark::DoNotOptimize(widget.box()->size());
        if (length >= full.size())
            length = state.range(0);
    }
}
BENCHMARK(AppendOneCharacterLaidOut)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond);

// One frame of the streaming reveal at the end of a 50 KB comment: the
// arriving segment is built again and laid out (only it: the other
// segments keep their layout).
void RevealFrameLaidOut(benchmark::State &state)
{
    const QString head = bench::variedDocument(state.range(0));
    QString tail;
    for (int i = 0; i < 200; ++i)
        tail += QStringLiteral("words arriving one frame after another ");
    MarkdownView widget;
    widget.resize(800, 600);
    widget.view().setReveal(true);
    widget.setBuildContext(BuildContext{});
    widget.setMarkdown(head, baseConfig());
    widget.completeLayout();
    IncrementalMdView &view = widget.view();
    qint64 t = 0;
    view.onTick(t);
    while (view.engine().wholePosition() < view.total() && t < 600'000'000)
        view.onTick(t += 16'000);
    widget.setMarkdown(head + QStringLiteral("\n\n") + tail, baseConfig());
    widget.completeLayout();
    view.onTick(t += 16'000);
    const quint64 before = RenderBox::layoutsPerformed();
    for (auto _ : state) {
        view.onTick(t += 16'000);
        benchmark::DoNotOptimize(widget.box()->size());
    }
    state.counters["layouts/frame"] = benchmark::Counter(double(RenderBox::layoutsPerformed() - before), benchmark::Counter::kAvgIterations);
    state.counters["still revealing"] = view.engine().wholePosition() < view.total() ? 1 : 0;
}
BENCHMARK(RevealFrameLaidOut)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond)->Iterations(60);

void LastSegment(benchmark::State &state)
{
    const QString full = bench::mixedDocument(state.range(0));
    const BuildContext context;
    IncrementalMdView view;
    view.update(full, baseConfig());
    view.build(context);
    const QString last = view.segments().back();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlusparseRenderer::renderDocument(context, parseDocument(last), baseConfig()));
}
BENCHMARK(LastSegment)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
