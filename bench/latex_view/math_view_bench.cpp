// Speed of the math display component.  Targets: a warm cache hit (a
// formula shown again: two cache lookups and the kept layout) under 2 µs;
// a repaint of a box already painted (its ink drawn from the image kept at
// the device's scale) at most 10 µs; a cold parse, prepare, layout and
// paint of a typical formula at most 150 µs; 257 formulas in rotation miss
// the 256-entry caches every time and show what the least-recently-used
// order costs.

#include "ivra_latex_view/math_cache.h"
#include "ivra_latex_view/math_widget.h"
#include "ivra_latex_view/render_math.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

using namespace ivra::latex;

namespace {

QString typical(qint64 i)
{
    return QStringLiteral("\\alpha_{%1} + \\beta \\leq \\left(x + y\\right) \\cdot \\mathbb{R}^{n}").arg(i);
}

void BM_WarmHit(benchmark::State &state)
{
    const Math math(typical(0), {}, {});
    math.layout();
    for (auto _ : state)
        benchmark::DoNotOptimize(math.layout());
}
BENCHMARK(BM_WarmHit);

void BM_ColdParseLayoutPaint(benchmark::State &state)
{
    QImage image(400, 80, QImage::Format_ARGB32_Premultiplied);
    qint64 i = 1000000;
    for (auto _ : state) {
        const Math math(typical(i++), runemark::TextStyle{}.withSize(20), {});
        auto box = math.createBox(runemark::BuildContext{});
        box->layout({});
        QPainter p(&image);
        box->paint(p, {0, 0});
    }
}
BENCHMARK(BM_ColdParseLayoutPaint);

// A repaint of a box already painted: the recorded ink replayed, from its
// kept image after the first two paints.
void BM_WarmRepaint(benchmark::State &state)
{
    QImage image(400, 80, QImage::Format_ARGB32_Premultiplied);
    const QString source = state.range(0) < 0 ? QStringLiteral("x").repeated(int(-state.range(0))) : typical(state.range(0));
    const Math math(source, runemark::TextStyle{}.withSize(20), {});
    auto box = math.createBox(runemark::BuildContext{});
    box->layout({});
    QPainter p(&image);
    for (auto _ : state)
        box->paint(p, {0, 0});
}
BENCHMARK(BM_WarmRepaint)->Arg(7)->Arg(-1)->Arg(-10);

// The same without the paint: what the parse, layout and box cost alone.
void BM_ColdParseLayout(benchmark::State &state)
{
    qint64 i = 3000000;
    for (auto _ : state) {
        const Math math(typical(i++), runemark::TextStyle{}.withSize(20), {});
        auto box = math.createBox(runemark::BuildContext{});
        box->layout({});
    }
}
BENCHMARK(BM_ColdParseLayout);

void BM_Rotation257(benchmark::State &state)
{
    const qint64 n = state.range(0);
    qint64 i = 0;
    for (auto _ : state) {
        const Math math(typical(2000000 + i % n), {}, {});
        benchmark::DoNotOptimize(math.layout());
        ++i;
    }
}
BENCHMARK(BM_Rotation257)->Arg(256)->Arg(257);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
