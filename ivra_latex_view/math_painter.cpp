#include "ivra_latex_view/math_painter.h"

#include "ivra_latex/src/font/math_font.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPaintEngine>
#include <QPen>
#include <QRawFont>
#include <QTextLine>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <list>

namespace ivra::latex {

namespace {

qint64 g_glyphConversions = 0;

// 0 for the main font, 1 for the fallback; the two embedded fonts live as
// long as the process, so their outlines may be kept.
std::optional<int> embeddedFontIndex(const MathFont &font)
{
    if (&font == &MathFont::latinModern())
        return 0;
    if (&font == &MathFont::stixTwo())
        return 1;
    return std::nullopt;
}

LruCache<std::pair<int, int>, QPainterPath> &glyphCache()
{
    static LruCache<std::pair<int, int>, QPainterPath> cache(MathPainter::kMaxGlyphPaths);
    return cache;
}

QPainterPath convert(const MathFont &font, int glyph)
{
    ++g_glyphConversions;
    return MathPainter::toCanvasPath(font.outline(glyph).commands());
}

// Each glyph is its own fill: Qt's rasteriser fills a path spread over a
// wide area in bands, so one path of many glyphs costs far more than the
// glyphs one by one (ten glyphs: 220 µs as one path, 66 µs apart).

// Not deeper than this many composite items inside one another.
constexpr int kMaxCompositeDepth = 16;

} // namespace

QColor toQColor(LatexColor color)
{
    return QColor(color.red(), color.green(), color.blue(), color.alpha());
}

MathPainter::MathPainter(std::shared_ptr<ParagraphTextShaper> shaper) : shaper_(std::move(shaper)) {}

qint64 MathPainter::glyphConversions()
{
    return g_glyphConversions;
}

QPainterPath MathPainter::glyphPath(const MathFont &font, int glyph)
{
    const auto index = embeddedFontIndex(font);
    if (!index)
        return convert(font, glyph);
    return glyphCache().getOrInsert({*index, glyph}, [&] { return convert(font, glyph); });
}

QPainterPath MathPainter::toCanvasPath(const std::vector<PathCommand> &commands, double s)
{
    // Filled with the non-zero rule, as font outlines and the drawn shapes
    // are made to be: the strokes of a drawn dingbat overlap, and Qt's
    // default even-odd rule would leave a hole where they cross.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const PathCommand &command : commands) {
        if (const auto *m = std::get_if<MoveTo>(&command))
            path.moveTo(m->x * s, m->y * s);
        else if (const auto *l = std::get_if<LineTo>(&command))
            path.lineTo(l->x * s, l->y * s);
        else if (const auto *q = std::get_if<QuadTo>(&command))
            path.quadTo(q->x1 * s, q->y1 * s, q->x * s, q->y * s);
        else if (const auto *c = std::get_if<CubicTo>(&command))
            path.cubicTo(c->x1 * s, c->y1 * s, c->x2 * s, c->y2 * s, c->x * s, c->y * s);
        else if (std::holds_alternative<ClosePath>(command))
            path.closeSubpath();
    }
    return path;
}

// ------------------------------------------------------------ ink images

namespace detail {

// Where an image was made: the device transform's scales and the sub-pixel
// position of the recording's origin on the device.
struct RasterKey {
    double scaleX = 1, scaleY = 1, phaseX = 0, phaseY = 0;
    bool operator==(const RasterKey &) const = default;
};

struct InkRaster {
    RasterKey key;
    QImage image;
    // The image's top-left device pixel from the whole pixel at or before
    // the recording's origin.
    QPoint topLeft;
    InkRasters *owner = nullptr;
    std::list<InkRaster *>::iterator use;
};

struct InkRasters {
    std::optional<QRectF> bounds; // the ink's extent at the origin, unscaled
    std::vector<std::unique_ptr<InkRaster>> images; // least recently drawn first
    std::optional<RasterKey> seen;                  // drawn once there, without an image
    ~InkRasters();
};

} // namespace detail

namespace {

using detail::InkRaster;
using detail::InkRasters;
using detail::RasterKey;

// Every recording's images, least recently drawn first, and their bytes.
struct RasterPool {
    std::list<InkRaster *> order;
    qsizetype bytes = 0;
};

RasterPool &rasterPool()
{
    static RasterPool pool;
    return pool;
}

// Pixels of antialiased ink that may reach past the paths' control points.
constexpr int kRasterMargin = 2;

void forget(InkRaster *raster)
{
    RasterPool &pool = rasterPool();
    pool.order.erase(raster->use);
    pool.bytes -= raster->image.sizeInBytes();
}

void drop(InkRaster *raster)
{
    forget(raster);
    auto &images = raster->owner->images;
    images.erase(std::find_if(images.begin(), images.end(), [&](const auto &r) { return r.get() == raster; }));
}

bool onApplicationThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The extent of the recording's ink at its origin, strokes included.
QRectF inkBounds(const std::vector<InkOp> &ops)
{
    QRectF out;
    for (const InkOp &op : ops) {
        QRectF r = op.transform.mapRect(op.path.controlPointRect());
        if (op.pen) {
            const double join = op.pen->joinStyle() == Qt::MiterJoin ? std::max(1.0, op.pen->miterLimit()) : 1.0;
            const double w = op.pen->widthF() * join * std::sqrt(std::abs(op.transform.determinant()));
            r.adjust(-w, -w, w, w);
        }
        out = out.isNull() ? r : out.united(r);
    }
    return out;
}

} // namespace

detail::InkRasters::~InkRasters()
{
    for (const auto &raster : images)
        forget(raster.get());
}

InkRecording::InkRecording() = default;
InkRecording::InkRecording(const InkRecording &other) : ops(other.ops) {}
InkRecording::InkRecording(InkRecording &&other) noexcept = default;
InkRecording &InkRecording::operator=(InkRecording &&other) noexcept = default;
InkRecording::~InkRecording() = default;

InkRecording &InkRecording::operator=(const InkRecording &other)
{
    if (this != &other) {
        ops = other.ops;
        rasters_.reset();
    }
    return *this;
}

int InkRecording::rasterCount() const
{
    return rasters_ ? int(rasters_->images.size()) : 0;
}

qsizetype InkRecording::rasterBytes()
{
    return rasterPool().bytes;
}

void InkRecording::drawOps(QPainter &painter) const
{
    // Fills of one colour in a row share one brush, which the paint engine
    // then sets up once.
    QBrush brush;
    const QTransform base = painter.transform();
    bool moved = false;
    for (const InkOp &op : ops) {
        if (!op.transform.isIdentity()) {
            painter.setTransform(op.transform * base);
            moved = true;
        } else if (moved) {
            painter.setTransform(base);
            moved = false;
        }
        if (op.pen) {
            painter.strokePath(op.path, *op.pen);
            continue;
        }
        if (brush.style() == Qt::NoBrush || brush.color() != op.color)
            brush = QBrush(op.color);
        painter.fillPath(op.path, brush);
    }
    if (moved)
        painter.setTransform(base);
}

void InkRecording::replayPaths(QPainter &painter, QPointF offset) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(offset);
    drawOps(painter);
    painter.restore();
}

void InkRecording::replay(QPainter &painter, QPointF offset) const
{
    if (!replayRaster(painter, offset))
        replayPaths(painter, offset);
}

// Draws the kept image for the painter's scale and the origin's sub-pixel
// position, made at the second replay there; false when the paths are to
// be drawn instead.
bool InkRecording::replayRaster(QPainter &painter, QPointF offset) const
{
    if (ops.empty() || !painter.paintEngine() || painter.paintEngine()->type() != QPaintEngine::Raster ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0 ||
        !onApplicationThread())
        return false;
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0)
        return false;
    const QPointF origin = device.map(offset);
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()))
        return false;
    const QPointF whole(std::floor(origin.x()), std::floor(origin.y()));
    const RasterKey key{device.m11(), device.m22(), origin.x() - whole.x(), origin.y() - whole.y()};
    if (!rasters_)
        rasters_ = std::make_unique<InkRasters>();
    InkRasters &set = *rasters_;
    RasterPool &pool = rasterPool();
    InkRaster *raster = nullptr;
    const auto kept = std::find_if(set.images.begin(), set.images.end(), [&](const auto &r) { return r->key == key; });
    if (kept != set.images.end()) {
        raster = kept->get();
        pool.order.splice(pool.order.end(), pool.order, raster->use);
        std::rotate(kept, std::next(kept), set.images.end());
    } else {
        // A recording drawn only once at a place (a formula painted once,
        // or a temporary one) makes no image.
        if (set.seen != key) {
            set.seen = key;
            return false;
        }
        if (!set.bounds)
            set.bounds = inkBounds(ops);
        const QRectF &b = *set.bounds;
        const double left = std::floor(key.phaseX + b.left() * key.scaleX) - kRasterMargin;
        const double top = std::floor(key.phaseY + b.top() * key.scaleY) - kRasterMargin;
        const double right = std::ceil(key.phaseX + b.right() * key.scaleX) + kRasterMargin;
        const double bottom = std::ceil(key.phaseY + b.bottom() * key.scaleY) + kRasterMargin;
        const double pixels = (right - left) * (bottom - top);
        if (b.isEmpty() || !std::isfinite(pixels) || pixels > double(kMaxRasterPixels) || std::abs(left) > 1e6 ||
            std::abs(top) > 1e6)
            return false;
        auto made = std::make_unique<InkRaster>();
        made->key = key;
        made->topLeft = QPoint(int(left), int(top));
        made->image = QImage(int(right - left), int(bottom - top), QImage::Format_ARGB32_Premultiplied);
        if (made->image.isNull())
            return false;
        made->image.fill(Qt::transparent);
        {
            // The device transform of a replay, moved by whole pixels.
            QPainter p(&made->image);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setTransform(QTransform(key.scaleX, 0, 0, key.scaleY, key.phaseX - left, key.phaseY - top));
            drawOps(p);
        }
        const qsizetype bytes = made->image.sizeInBytes();
        if (int(set.images.size()) >= kMaxRasters)
            drop(set.images.front().get());
        while (!pool.order.empty() && pool.bytes + bytes > kRasterBudgetBytes)
            drop(pool.order.front());
        made->owner = &set;
        made->use = pool.order.insert(pool.order.end(), made.get());
        pool.bytes += bytes;
        raster = made.get();
        set.images.push_back(std::move(made));
        set.seen.reset();
    }
    painter.save();
    // Device pixels one to one: the world transform undoes the view's and
    // the device pixel ratio's.
    painter.setWorldTransform(QTransform());
    painter.setWorldTransform(painter.deviceTransform().inverted());
    painter.drawImage(QPointF(whole.x() + raster->topLeft.x(), whole.y() + raster->topLeft.y()), raster->image);
    painter.restore();
    return true;
}

void MathPainter::paint(QPainter &painter, QPointF offset, const QList<DisplayItem> &items, const QColor &color,
                        double embolden, double size)
{
    record(items, color, embolden, size).replayPaths(painter, offset);
}

InkRecording MathPainter::record(const QList<DisplayItem> &items, const QColor &color, double embolden, double size)
{
    InkRecording out;
    recordItems(out, QPointF(0, 0), items, color, embolden, size, 0);
    return out;
}

void MathPainter::recordItems(InkRecording &out, QPointF offset, const QList<DisplayItem> &items,
                              const QColor &color, double embolden, double size, int depth)
{
    auto fill = [&](QPainterPath path, const QColor &c) { out.ops.push_back(InkOp{std::move(path), c, std::nullopt, QTransform()}); };
    auto stroke = [&](QPainterPath path, const QPen &pen) {
        out.ops.push_back(InkOp{std::move(path), pen.color(), pen, QTransform()});
    };

    for (const DisplayItem &item : items) {
        const QColor ink = item.color ? toQColor(*item.color) : color;
        if (const auto *g = item.as<GlyphItem>()) {
            if (!g->font)
                continue;
            const double s = g->size * size * g->font->em(1.0);
            const double x0 = g->x * size + offset.x();
            const double y0 = g->y * size + offset.y();
            const QTransform t = g->flip ? QTransform(-s, 0, 0, -s, x0 + g->advance() * size, y0)
                                         : QTransform(s, 0, 0, -s, x0, y0);
            // The kept outline itself under the glyph's transform: nothing
            // is mapped here, and the paint engine's form of the outline,
            // made at its first fill, serves every later one.
            const QPainterPath outline = glyphPath(*g->font, g->glyph);
            if (outline.isEmpty() || s == 0)
                continue;
            out.ops.push_back(InkOp{outline, ink, std::nullopt, t});
            if (embolden > 0)
                out.ops.push_back(InkOp{outline, ink,
                                        QPen(ink, embolden * size / std::abs(s), Qt::SolidLine, Qt::RoundCap,
                                             Qt::RoundJoin),
                                        t});
            continue;
        }
        if (const auto *r = item.as<RectItem>()) {
            QPainterPath path;
            path.addRect(QRectF(r->x * size + offset.x(), r->y * size + offset.y(), r->width * size, r->height * size));
            fill(std::move(path), ink);
        } else if (const auto *l = item.as<LineItem>()) {
            const QPen pen(ink, l->thickness * size, Qt::SolidLine, Qt::FlatCap);
            const QPointF a(l->x1 * size + offset.x(), l->y1 * size + offset.y());
            const QPointF b(l->x2 * size + offset.x(), l->y2 * size + offset.y());
            QPainterPath path;
            if (!l->dashed) {
                path.moveTo(a);
                path.lineTo(b);
            } else {
                const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
                const double d = l->thickness * size * 4;
                if (length > 0 && d > 0) {
                    const QPointF u = (b - a) / length;
                    // At most 100,000 dashes, whatever the line's length.
                    int count = 0;
                    for (double t = 0; t < length && count < 100000; t += 2 * d, ++count) {
                        path.moveTo(a + u * t);
                        path.lineTo(a + u * std::min(t + d, length));
                    }
                }
            }
            if (!path.isEmpty())
                stroke(std::move(path), pen);
        } else if (const auto *p = item.as<PathItem>()) {
            const QPainterPath path = toCanvasPath(p->commands, size).translated(offset);
            if (p->fill)
                fill(path, ink);
            if (p->strokeWidth)
                stroke(path, QPen(ink, *p->strokeWidth * size));
        } else if (const auto *t = item.as<TextItem>()) {
            recordText(out, offset, *t, ink, size);
        } else if (const auto *im = item.as<ImageItem>()) {
            QColor faint = ink;
            faint.setAlphaF(0.3);
            QPainterPath path;
            path.addRect(QRectF(im->x * size + offset.x(), im->y * size + offset.y(), im->width * size,
                                im->height * size));
            stroke(std::move(path), QPen(faint, 0));
        } else if (const auto *c = item.as<CompositeItem>()) {
            if (c->items && depth < kMaxCompositeDepth) {
                const QList<DisplayItem> inner(c->items->begin(), c->items->end());
                recordItems(out, offset + QPointF(c->x * size, c->y * size), inner, ink, embolden, size, depth + 1);
            }
        }
    }
}

void MathPainter::recordText(InkRecording &out, QPointF offset, const TextItem &t, const QColor &color, double size)
{
    const int dir = t.rtl ? (*t.rtl ? 1 : 0) : -1;
    const ParagraphKey key{t.text, t.font, dir};
    const auto &outline = paragraphs_.getOrInsert(key, [&] {
        ++paragraphsBuilt_;
        std::optional<Qt::LayoutDirection> direction;
        if (dir >= 0)
            direction = dir == 1 ? Qt::RightToLeft : Qt::LeftToRight;
        const auto paragraph = shaper_->buildParagraph(t.text, t.font, direction);
        auto made = std::make_shared<TextOutline>();
        if (paragraph->lineCount() > 0) {
            const double baseline = paragraph->lineAt(0).ascent();
            for (const QGlyphRun &run : paragraph->glyphRuns()) {
                const QRawFont font = run.rawFont();
                const QList<quint32> glyphs = run.glyphIndexes();
                const QList<QPointF> positions = run.positions();
                for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                    // Contours of a text glyph may overlap too (a cedilla
                    // over an acute): the non-zero rule fills them whole.
                    QPainterPath glyph = font.pathForGlyph(glyphs[i]).translated(positions[i] - QPointF(0, baseline));
                    glyph.setFillRule(Qt::WindingFill);
                    made->glyphs.push_back(std::move(glyph));
                }
            }
        }
        return std::shared_ptr<const TextOutline>(std::move(made));
    });
    if (!outline || outline->glyphs.empty())
        return;
    const double scale = t.size * size / ParagraphTextShaper::kParagraphSize;
    const QPointF origin(t.x * size + offset.x(), t.y * size + offset.y());
    // Applied to the outline: scale, slant, move to the run's origin (its
    // baseline on the item's y), mirror about the run's centre line.
    QTransform m;
    if (t.reflected) {
        const double c = (t.x + t.width / 2) * size + offset.x();
        m.translate(c, 0);
        m.scale(-1, 1);
        m.translate(-c, 0);
    }
    m.translate(origin.x(), origin.y());
    if (t.font.slanted)
        m.shear(-1.0 / 6.0, 0);
    m.scale(scale, scale);
    for (const QPainterPath &glyph : outline->glyphs)
        if (!glyph.isEmpty())
            out.ops.push_back(InkOp{glyph, color, std::nullopt, m});
}

} // namespace ivra::latex
