// The images a recording keeps of its ink: the same pixels as filling the
// paths at any device pixel ratio and zoom, made again for a new colour,
// bounded, and dropped with their recording.

#include "ivra_latex_view/math_cache.h"
#include "ivra_latex_view/math_widget.h"
#include "ivra_latex_view/render_math.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace ivra::latex;

namespace {

// Glyphs, a fraction rule, a radical, text, a colour of its own.
const QString kFormula = QStringLiteral("\\frac{\\sqrt{x^2+1}}{\\color{red}{y}} + \\text{if } \\alpha_{n} \\leq \\mathbb{R}");

InkRecording recordingOf(const QString &source, double size, double embolden = 0, QColor color = Qt::black)
{
    const Math math(source, runemark::TextStyle{}.withSize(size), {});
    const auto layout = math.layout();
    EXPECT_TRUE(layout);
    if (!layout)
        return {};
    return MathCache::painterFor(MathTextFonts::latinModern())->record(layout->items(), color, embolden, size);
}

struct RasterCase {
    const char *name;
    double ratio;         // device pixel ratio of the canvas
    QTransform world;     // the painter's transform
    QPointF offset;       // where the recording is replayed
    double embolden = 0;
    QRgb background = 0;  // transparent unless given
    QRectF clip = {};     // none unless given (in the painter's coordinates)
};

void PrintTo(const RasterCase &c, std::ostream *out)
{
    *out << c.name;
}

class InkRasterPixels : public testing::TestWithParam<RasterCase> {};

// How far two images of one size differ: the largest channel difference.
int largestDifference(const QImage &a, const QImage &b)
{
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift : {0, 8, 16, 24})
                most = std::max(most, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
        }
    return most;
}

std::string rasterCaseName(const testing::TestParamInfo<RasterCase> &info)
{
    return info.param.name;
}

// The recording replayed once onto a fresh canvas of the case.
QImage replayed(const InkRecording &recording, const RasterCase &c, bool paths)
{
    QImage img(int(320 * c.ratio), int(120 * c.ratio), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(c.ratio);
    img.fill(c.background);
    QPainter p(&img);
    p.setWorldTransform(c.world);
    if (!c.clip.isNull())
        p.setClipRect(c.clip);
    if (paths)
        recording.replayPaths(p, c.offset);
    else
        recording.replay(p, c.offset);
    return img;
}

TEST_P(InkRasterPixels, KeptImagePaintsThePixelsOfThePaths)
{
    const RasterCase &c = GetParam();
    const InkRecording recording = recordingOf(kFormula, 20, c.embolden);
    const QImage expected = replayed(recording, c, true);
    int inked = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            inked += expected.pixel(x, y) != c.background;
    ASSERT_GT(inked, 500);

    // On a transparent canvas the image is the very pixels of the fills.
    // Over opaque ink the image is laid on as one layer where the fills
    // blend one by one, so antialiased edges where two fills meet may round
    // apart by a step or two.
    const int tolerance = qAlpha(c.background) == 0 ? 0 : 2;
    auto expectSame = [&](const QImage &actual, const char *when) {
        EXPECT_LE(largestDifference(actual, expected), tolerance) << when;
        if (tolerance == 0) {
            EXPECT_EQ(actual, expected) << when;
        }
    };
    expectSame(replayed(recording, c, false), "first replay, filling the paths");
    EXPECT_EQ(recording.rasterCount(), 0);
    expectSame(replayed(recording, c, false), "second replay, making the image");
    EXPECT_EQ(recording.rasterCount(), 1);
    expectSame(replayed(recording, c, false), "third replay, drawing the image");
    EXPECT_EQ(recording.rasterCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, InkRasterPixels,
    testing::Values(RasterCase{"scale_1", 1, QTransform(), {10, 60}},
                    RasterCase{"scale_1_sub_pixel", 1, QTransform(), {10.3, 60.6}},
                    RasterCase{"device_ratio_2", 2, QTransform(), {10.25, 60.5}},
                    RasterCase{"device_ratio_1_25", 1.25, QTransform(), {7, 53}},
                    RasterCase{"zoomed", 1, QTransform::fromScale(1.7, 1.7) * QTransform::fromTranslate(3.3, 2.1),
                               {4.2, 40.7}},
                    RasterCase{"zoomed_on_ratio_2_bold", 2, QTransform::fromScale(1.3, 1.6), {6, 40}, 0.025},
                    RasterCase{"on_white", 1, QTransform::fromScale(1.5, 1.5), {5.5, 40.25}, 0, 0xFFFFFFFF},
                    RasterCase{"on_white_ratio_2", 2, QTransform(), {9, 50}, 0, 0xFFFFFFFF},
                    RasterCase{"clipped_zoomed", 1, QTransform::fromScale(1.2, 1.2), {8, 50}, 0, 0, {20, 10, 90, 45}}),
    rasterCaseName);

TEST(InkRaster, RotatedOrSeeThroughPaintingFillsThePaths)
{
    const InkRecording recording = recordingOf(kFormula, 20);
    QImage img(320, 120, QImage::Format_ARGB32_Premultiplied);
    for (int round = 0; round < 3; ++round) {
        QPainter p(&img);
        p.rotate(3);
        recording.replay(p, {10, 60});
        p.resetTransform();
        p.setOpacity(0.5);
        recording.replay(p, {10, 60});
    }
    EXPECT_EQ(recording.rasterCount(), 0);
}

TEST(InkRaster, ImagesAreBoundedAndGoWithTheirRecording)
{
    const qsizetype before = InkRecording::rasterBytes();
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    auto replayTwice = [&](const InkRecording &recording, double scale) {
        for (int i = 0; i < 2; ++i) {
            QPainter p(&img);
            p.scale(scale, scale);
            recording.replay(p, {2, 30});
        }
    };
    {
        const InkRecording recording = recordingOf(kFormula, 20);
        for (double scale : {1.0, 1.5, 2.0, 2.5, 3.0, 3.5})
            replayTwice(recording, scale);
        EXPECT_EQ(recording.rasterCount(), InkRecording::kMaxRasters);
        EXPECT_GT(InkRecording::rasterBytes(), before);
        const InkRecording copy = recording;
        EXPECT_EQ(copy.rasterCount(), 0);
        // Ink of more pixels than an image may hold is filled as paths.
        const InkRecording huge = recordingOf(kFormula, 20);
        replayTwice(huge, 40);
        EXPECT_EQ(huge.rasterCount(), 0);
    }
    EXPECT_EQ(InkRecording::rasterBytes(), before);

    // Large images of many recordings stay within the budget, the least
    // recently drawn going first.
    std::vector<InkRecording> recordings;
    for (int i = 0; i < 10; ++i)
        recordings.push_back(recordingOf(kFormula, 20));
    for (const InkRecording &recording : recordings) {
        replayTwice(recording, 15);
        EXPECT_LE(InkRecording::rasterBytes(), InkRecording::kRasterBudgetBytes);
    }
    EXPECT_EQ(recordings.front().rasterCount(), 0);
    EXPECT_EQ(recordings.back().rasterCount(), 1) << InkRecording::rasterBytes();
    recordings.clear();
    EXPECT_EQ(InkRecording::rasterBytes(), before);
}

TEST(InkRaster, AColourChangePaintsInTheNewColour)
{
    Math math(QStringLiteral("x+\\sqrt{y}"), runemark::TextStyle{}.withSize(24), {});
    runemark::RenderBoxPtr box = math.createBox(runemark::BuildContext{});
    auto *render = dynamic_cast<RenderMath *>(box.get());
    ASSERT_TRUE(render);
    render->layout({});
    auto paint = [&] {
        QImage img(200, 80, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.scale(2, 2);
        render->paint(p, {3, 3});
        return img;
    };
    // Pixels with ink, and those with any red or blue.
    auto channels = [](const QImage &img) {
        std::array<int, 3> n{};
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb q = img.pixel(x, y);
                n[0] += qAlpha(q) > 0;
                n[1] += qRed(q) > 0;
                n[2] += qBlue(q) > 0;
            }
        return n;
    };
    render->setColor(Qt::red);
    paint();
    const auto red = channels(paint());
    EXPECT_GT(red[0], 100);
    EXPECT_EQ(red[1], red[0]);
    EXPECT_EQ(red[2], 0);
    render->setColor(Qt::blue);
    const auto first = channels(paint());
    const auto second = channels(paint());
    for (const auto &blue : {first, second}) {
        EXPECT_EQ(blue[0], red[0]);
        EXPECT_EQ(blue[1], 0);
        EXPECT_EQ(blue[2], blue[0]);
    }
    EXPECT_EQ(render->pictureRecordings(), 2);
}

} // namespace
