// The markdown of a comment as the application shows it: a 50 KB comment in
// the comment view, one character appended (a bot's progress comment
// growing), handled up to the new layout.  The view keeps its renderer
// views, so only the last segment is parsed, rendered and laid out again.
//
//   bench_markdown_comment_view --benchmark_counter_tabular=true
//
// Target: one appended character under 2 ms.

#include "mixed_document.h"

#include "app/page/task/comments/comment_view.h"
#include "app/widgets/markdown_glue.h"
#include "runemark/view/markdown_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLayout>

using namespace orvane;
using namespace orvane::app;

namespace {

void AppendOneCharacterToAComment(benchmark::State &state)
{
    const QString full = runemark::bench::mixedDocument(state.range(0) + 4096);
    qsizetype length = state.range(0);
    CommentView comment;
    comment.id = QStringLiteral("c1");
    comment.author.name = QStringLiteral("release-bot");
    comment.commentedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    comment.message = full.left(length);
    CommentViewWidget view(comment, {}, {}, {}, {QStringLiteral("ann"), QStringLiteral("bob.smith")}, {});
    view.resize(700, 900);
    view.show();
    view.layout()->activate();
    QCoreApplication::processEvents();
    int renders = 0;
    for (auto _ : state) {
        comment.message = full.left(++length);
        if (!view.showMessageOf(comment))
            state.SkipWithError("the comment view was not kept");
        view.layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (runemark::MarkdownView *chunk : view.text()->chunks()) {
            renders += chunk->view().counters().renders;
            chunk->view().resetCounters();
        }
        if (length >= full.size())
            length = state.range(0);
    }
    state.counters["renders/iter"] = benchmark::Counter(double(renders), benchmark::Counter::kAvgIterations);
}
BENCHMARK(AppendOneCharacterToAComment)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond);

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
