#pragma once

// Draws the display items of a laid-out formula with a QPainter: glyphs of
// the math fonts as filled outlines (each glyph its own fill of the outline
// kept for its font, under the glyph's transform), text runs as the
// outlines of laid-out Qt text, paths, lines, rectangles and image
// placeholders (images are never loaded).
//
// Em coordinates map to pixels as c * size + offset.  One painter exists
// per text-font set; it shares that set's shaper.

#include "ivra_latex/src/layout/items.h"
#include "ivra_latex_view/lru_cache.h"
#include "ivra_latex_view/text_shaper.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QTransform>

#include <memory>
#include <optional>
#include <tuple>

namespace ivra::latex {

class MathFont;

// One drawing operation: a filled path, or a stroked one, under its own
// transform to pixels (a glyph's outline in font units, kept once for every
// formula) or in pixels already.
struct InkOp {
    QPainterPath path;
    QColor color;
    std::optional<QPen> pen;
    QTransform transform;
};

namespace detail {
struct InkRasters;
}

// What painting a list of items draws, kept to be drawn again at any
// offset: nothing is laid out or converted again.
//
// On a raster device under a transform of scale and translation alone, the
// second replay at one device scale (device pixel ratio and painter
// transform together) and one sub-pixel position keeps an image of the ink
// at the device's own pixels beside the recording, and later replays there
// draw that image: the same pixels as filling the paths, without flattening
// and filling every outline again.  A recording keeps at most
// kMaxRasters images (the least recently drawn goes first), each of at
// most kMaxRasterPixels pixels; all recordings together keep at most
// kRasterBudgetBytes, least recently drawn first out.  Images go with
// their recording, and a copy of a recording starts without any.  Images
// are made and drawn on the application's thread only; `ops` are not
// changed once the recording has been replayed.
struct InkRecording {
    static constexpr int kMaxRasters = 4;
    static constexpr qsizetype kMaxRasterPixels = qsizetype(1) << 22;
    static constexpr qsizetype kRasterBudgetBytes = qsizetype(64) << 20;

    std::vector<InkOp> ops;

    InkRecording();
    InkRecording(const InkRecording &other);
    InkRecording(InkRecording &&other) noexcept;
    InkRecording &operator=(const InkRecording &other);
    InkRecording &operator=(InkRecording &&other) noexcept;
    ~InkRecording();

    void replay(QPainter &painter, QPointF offset) const;
    // The same drawing, always filling and stroking the paths.
    void replayPaths(QPainter &painter, QPointF offset) const;

    // The images this recording keeps, and the bytes all recordings keep,
    // for tests.
    int rasterCount() const;
    static qsizetype rasterBytes();

private:
    bool replayRaster(QPainter &painter, QPointF offset) const;
    void drawOps(QPainter &painter) const;

    mutable std::unique_ptr<detail::InkRasters> rasters_;
};

class MathPainter {
public:
    // Laid-out text runs kept, and glyph outlines kept per process.
    static constexpr qsizetype kMaxParagraphs = 2048;
    static constexpr qsizetype kMaxGlyphPaths = 8192;
    // Extra outline stroke of glyphs for the bold-text setting, in em.
    static constexpr double kBoldEmbolden = 0.025;

    explicit MathPainter(std::shared_ptr<ParagraphTextShaper> shaper);

    // `color` is the ink of items without a colour of their own; `embolden`
    // (em) strokes glyph outlines that much wider, 0 for none; `size` is the
    // font size in pixels.
    void paint(QPainter &painter, QPointF offset, const QList<DisplayItem> &items, const QColor &color,
               double embolden, double size);
    // The same drawing with the formula's origin at (0, 0), kept.
    InkRecording record(const QList<DisplayItem> &items, const QColor &color, double embolden, double size);

    // The outline of a glyph in font units (y up).  Outlines of the two
    // embedded fonts, which live as long as the process, are converted once
    // and kept; others are converted on each call.
    static QPainterPath glyphPath(const MathFont &font, int glyph);
    static QPainterPath toCanvasPath(const std::vector<PathCommand> &commands, double scale = 1);
    // How many glyph outlines were converted, for tests.
    static qint64 glyphConversions();

    const std::shared_ptr<ParagraphTextShaper> &shaper() const { return shaper_; }
    qint64 paragraphsBuilt() const { return paragraphsBuilt_; }

private:
    void recordItems(InkRecording &out, QPointF offset, const QList<DisplayItem> &items, const QColor &color,
                     double embolden, double size, int depth);
    void recordText(InkRecording &out, QPointF offset, const TextItem &text, const QColor &color, double size);

    std::shared_ptr<ParagraphTextShaper> shaper_;
    struct ParagraphKey {
        QString text;
        TextFont font;
        int direction = -1;  // -1 from the text, 0 left to right, 1 right to left
        bool operator==(const ParagraphKey &) const = default;
        friend size_t qHash(const ParagraphKey &k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.text, k.font, k.direction);
        }
    };
    // A run's outlines at the paragraph size, baseline at y 0.  Text is
    // filled as outlines, like the glyphs, so it draws the same under any
    // transform and replays exactly from a recorded picture.
    struct TextOutline {
        std::vector<QPainterPath> glyphs;
    };
    LruCache<ParagraphKey, std::shared_ptr<const TextOutline>> paragraphs_{kMaxParagraphs};
    qint64 paragraphsBuilt_ = 0;
};

QColor toQColor(LatexColor color);

} // namespace ivra::latex
