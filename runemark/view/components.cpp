/*
 * Turns widget descriptions into render boxes that measure and paint quote bars, rules, list
 * items, image placeholders, source tags, check markers and formula text. Control runs in a fixed
 * order: createBox resolves colours, fonts and text scale from the BuildContext, performLayout
 * then sets size_ and any offsets, and paint relies on what layout stored. List items and marker
 * rows line up by baseline, and a child that reports none is treated as standing on its bottom
 * edge. Two process-wide caches hold text measurements, and the formula factory is process-wide
 * too, so a change to any of them reaches every later caller.
 */
#include "runemark/view/components.h"

#include "runemark/view/config.h"
#include "runemark/view/spans.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace runemark {


namespace {

// The child is not indented for the bar: both start at the same left edge, so room for the bar has
// to come from the child's own padding.
class RenderQuoteBar final : public RenderBox {
public:
    RenderQuoteBar(RenderBoxPtr child, QColor color, double width)
        : child_(std::move(child)), color_(color), width_(width)
    {
    }
    void paint(QPainter &p, QPointF offset) override
    {
        child_->paint(p, offset);
        // Drawn after the child so that the bar stays on top of any background the child fills.
        // Its height is the child's, which can differ from size_ once the constraints have been
        // applied.
        p.fillRect(QRectF(offset, QSizeF(width_, child_->size().height())), color_);
    }
    // The zero offset has to match where paint() draws the child.
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override { f(*child_, {}); }
    std::optional<double> baseline() const override { return child_->baseline(); }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        // With a bounded width the minimum equals the maximum, which forces the child to the full
        // width; with no bound the child picks its width and the box takes it over. The minimum
        // height is dropped to 0 so that the child keeps its natural height.
        child_->layout(BoxConstraints{c.hasBoundedWidth() ? c.maxWidth : 0, c.maxWidth, 0, c.maxHeight});
        size_ = c.constrain({c.hasBoundedWidth() ? c.maxWidth : child_->size().width(), child_->size().height()});
    }

private:
    RenderBoxPtr child_;
    QColor color_;
    double width_;
};

} // namespace

QString BlockQuoteWidget::describe() const
{
    return QStringLiteral("(quotebar %1 %2 %3)").arg(colorText(barColor), numberText(barWidth), describeWidget(child));
}

RenderBoxPtr BlockQuoteWidget::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderQuoteBar>(child->createBox(context), barColor, barWidth);
}

// ---------------------------------------------------------------- divider

QString CustomDivider::describe() const
{
    return QStringLiteral("(divider %1 %2 %3)").arg(colorText(color), numberText(thickness), padding.describe());
}

RenderBoxPtr CustomDivider::createBox(const BuildContext &context) const
{
    // The media width is captured here because the box has no context later; layout falls back on
    // it when the width is unbounded.
    return std::make_unique<RenderDivider>(color, thickness, padding, context.mediaWidth);
}

void RenderDivider::performLayout(const BoxConstraints &c)
{
    const double w = c.hasBoundedWidth() ? c.maxWidth : width_;
    size_ = c.constrain({w, padding_.vertical() + thickness_});
}

void RenderDivider::paint(QPainter &p, QPointF offset)
{
    // Cleared first so that the early return below leaves an empty rectangle and not the bar of an
    // earlier paint.
    lastBar_ = {};
    // A box 100 wide with 10 of padding on each side gets a bar of 80. Padding as wide as the box,
    // or wider, leaves nothing to draw.
    const double w = size_.width() - padding_.horizontal();
    if (w <= 0 || thickness_ <= 0)
        return;
    lastBar_ = QRectF(offset + QPointF(padding_.left, padding_.top), QSizeF(w, thickness_));
    p.fillRect(lastBar_, color_);
}

// ---------------------------------------------------------- hanging items

namespace {
// Orders cache entries by scale, then by the style's description. Two styles with the same
// description share one entry, so a property that affects font metrics must show up in
// TextStyle::describe().
struct MetricsKey {
    TextStyle style;
    double scale;
    bool operator<(const MetricsKey &o) const
    {
        if (scale != o.scale)
            return scale < o.scale;
        return style.describe() < o.style.describe();
    }
};
// The function-local static is built on first use, and of(), cacheSize() and clearCache() all work
// on this one map.
std::map<MetricsKey, BulletMetrics> &metricsCache()
{
    static std::map<MetricsKey, BulletMetrics> cache;
    return cache;
}

// Lays the text out as a single line at the origin. The width of 1e6 keeps ordinary text from
// wrapping, and the call has to come before lineAt(0) or draw(), which need a finished layout.
QTextLayout *layOutLine(QTextLayout &layout)
{
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
    return &layout;
}
} // namespace

// Looks up the style and scale, and shapes an "x" only on a miss, so a long list in one style
// measures its font once.
BulletMetrics BulletMetrics::of(const TextStyle &style, double textScale)
{
    auto &cache = metricsCache();
    MetricsKey key{style, textScale};
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    QTextLayout layout(QStringLiteral("x"), fontFor(style, textScale));
    layOutLine(layout);
    const QTextLine line = layout.lineAt(0);
    BulletMetrics m{line.ascent(), line.height()};
    // A miss with 128 entries present empties the map before inserting, so the size drops from 128
    // to 1 and never passes 128.
    if (cache.size() > 127)
        cache.clear();
    cache.emplace(key, m);
    return m;
}

size_t BulletMetrics::cacheSize()
{
    return metricsCache().size();
}

void BulletMetrics::clearCache()
{
    metricsCache().clear();
}

RenderHangingItem::RenderHangingItem(RenderBoxPtr child, double leadingSpace, double markerGap, double dotSize,
                                     std::optional<QColor> dotColor, std::optional<Marker> marker,
                                     BulletMetrics metrics)
    : child_(std::move(child)), leadingSpace_(leadingSpace), markerGap_(markerGap), dotSize_(dotSize),
      dotColor_(dotColor), marker_(std::move(marker)), metrics_(metrics)
{
}

// A marker's line, measured once per font and text ("1.", "•" repeat down
// a list; measuring shapes the text).  Bounded; emptied when the installed
// fonts change.
static QSizeF markerSize(const RenderHangingItem::Marker &m, double *ascent)
{
    struct Measured {
        QSizeF size;
        double ascent = 0;
    };
    static QHash<QString, Measured> cache;
    // The static initialiser runs once, so the signal is connected a single time however many
    // markers are measured.
    static const bool watched = [] {
        if (qGuiApp)
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp, [] { cache.clear(); });
        return true;
    }();
    (void)watched;
    // The separator keeps font key and text apart: without it, a key ending in 1 with the text
    // "2." would equal a key ending in 12 with the text ".". Colour is left out because it does
    // not change the size.
    const QString key = m.font.key() + QChar(0x1F) + m.text;
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        // Clearing invalidates the iterator, which is harmless here because the insert below
        // assigns it again before it is read.
        if (cache.size() > 1024)
            cache.clear();
        QTextLayout layout(m.text, m.font);
        layOutLine(layout);
        const QTextLine line = layout.lineAt(0);
        it = cache.insert(key, {{line.naturalTextWidth(), line.height()}, line.ascent()});
    }
    // indent() needs only the width and passes null; markerExtent() asks for the ascent as well.
    if (ascent)
        *ascent = it->ascent;
    return it->size;
}

// The distance from the item's left edge to its content. Leading space 6, a marker 12 wide and gap
// 6 give 24. A text marker takes precedence over the dot size.
double RenderHangingItem::indent() const
{
    return leadingSpace_ + (marker_ ? markerSize(*marker_, nullptr).width() : dotSize_) + markerGap_;
}

// Returns the marker's ascent and line height. A dot has no text of its own, so it borrows the
// baseline of an "x" in the surrounding style, and a dot taller than that line raises the height.
std::pair<double, double> RenderHangingItem::markerExtent() const
{
    if (marker_) {
        double ascent = 0;
        const QSizeF s = markerSize(*marker_, &ascent);
        return {ascent, s.height()};
    }
    return {metrics_.baseline, std::max(metrics_.height, dotSize_)};
}

void RenderHangingItem::performLayout(const BoxConstraints &c)
{
    // Without a child the item takes the smallest size allowed, and baseline and marker position
    // stay at their initial zeros.
    if (!child_) {
        size_ = c.constrain({0, 0});
        return;
    }
    // The indent comes off both width limits and each is clamped at 0, so an indent of 24 in a
    // width of 20 gives the child 0 and not a negative limit. An unbounded width stays unbounded.
    const double ind = indent();
    child_->layout(BoxConstraints{std::max(0.0, c.minWidth - ind), c.hasBoundedWidth() ? std::max(0.0, c.maxWidth - ind) : kUnbounded,
                                  c.minHeight, c.maxHeight});
    const double cb = child_->baseline().value_or(child_->size().height());
    const auto [ma, mh] = markerExtent();
    // The lower of the two baselines wins and the other part moves down to meet it. With a child
    // of baseline 10 and height 14 and a marker of ascent 15 and height 18, the baseline is 15,
    // the child moves down 5, the marker stays at 0, and the height is max(14 - 10 + 15, 18) = 19.
    baseline_ = std::max(cb, ma);
    const double height = std::max(child_->size().height() - cb + baseline_, mh - ma + baseline_);
    markerTop_ = baseline_ - ma;
    markerHeight_ = mh;
    size_ = c.constrain({child_->size().width() + ind, height});
    // Paint and visitChildren both read this offset, so the child is drawn and visited in the same
    // place.
    childOffset_ = {ind, baseline_ - cb};
}

void RenderHangingItem::visitChildren(const std::function<void(RenderBox &, QPointF)> &f)
{
    if (child_)
        f(*child_, childOffset_);
}

void RenderHangingItem::paint(QPainter &p, QPointF offset)
{
    if (child_)
        child_->paint(p, offset + childOffset_);
    if (marker_) {
        // Laid out again through the same helper and font as in markerSize(), so the drawn text
        // takes up the width that indent() reserved. The origin is the top of the line, and
        // markerTop_ puts its baseline on the item's.
        QTextLayout layout(marker_->text, marker_->font);
        layOutLine(layout);
        p.save();
        p.setPen(marker_->color);
        layout.draw(&p, offset + QPointF(leadingSpace_, markerTop_));
        p.restore();
    } else if (dotSize_ > 0) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(dotColor_.value_or(Qt::black));
        // The dot is centred in the marker's line height and does not sit on the baseline: a top
        // of 5 and a height of 18 put the centre at 14.
        const QPointF centre = offset + QPointF(leadingSpace_ + dotSize_ / 2, markerTop_ + markerHeight_ / 2);
        p.drawEllipse(centre, dotSize_ / 2, dotSize_ / 2);
        p.restore();
    }
}

// Scales the dot by the same ratio as the text around it. If a font size of 14 becomes 21, a dot
// of 4 becomes 4 * 21 / 14 = 6. A size of zero or less would break the division, so the dot is
// then left as given.
static double scaledDot(const BuildContext &context, double dotSize)
{
    const double f = context.defaultTextStyle.fontSize.value_or(14);
    return f > 0 ? dotSize * context.scaledFontSize(f) / f : dotSize;
}

QString UnorderedListView::describe() const
{
    return QStringLiteral("(bullet dot=%1 gap=%2 lead=%3 %4 %5%6)")
        .arg(numberText(dotSize), numberText(markerGap), numberText(leadingSpace), colorText(dotColor), describeWidget(child),
             blocksRenderDirectly ? QString() : QStringLiteral(" noscale"));
}

RenderBoxPtr UnorderedListView::createBox(const BuildContext &ambient) const
{
    // One context serves the child, the dot and the metrics, so the bullet cannot end up at a
    // different text scale from its content.
    const BuildContext context = blocksRenderDirectly ? ambient : ambient.withoutTextScaling();
    return std::make_unique<RenderHangingItem>(child ? child->createBox(context) : nullptr, leadingSpace, markerGap,
                                               scaledDot(context, dotSize), dotColor, std::nullopt,
                                               BulletMetrics::of(context.defaultTextStyle, context.textScale));
}

QString OrderedListView::describe() const
{
    return QStringLiteral("(numbered \"%1\" %2 %3%4)")
        .arg(label, style.describe(), describeWidget(child), blocksRenderDirectly ? QString() : QStringLiteral(" noscale"));
}

RenderBoxPtr OrderedListView::createBox(const BuildContext &ambient) const
{
    const BuildContext context = blocksRenderDirectly ? ambient : ambient.withoutTextScaling();
    // The item's style is laid over the surrounding one, so properties it leaves unset come from
    // the text around it.
    const TextStyle s = context.defaultTextStyle.merge(style);
    QFont font = fontFor(s, context.textScale);
    // An explicit family replaces the whole family list that fontFor() set, leaving only the
    // resolved name.
    if (s.fontFamily)
        font.setFamilies({resolveFontFamily(*s.fontFamily)});
    RenderHangingItem::Marker marker{label, font, s.color.value_or(Qt::black)};
    // Leading space and gap are both 6, and the dot size is 0 because the text marker takes its
    // place. The metrics only fill the parameter: markerExtent() does not read them when a marker
    // is set.
    return std::make_unique<RenderHangingItem>(child ? child->createBox(context) : nullptr, 6, 6, 0, std::nullopt,
                                               marker, BulletMetrics::of(context.defaultTextStyle, context.textScale));
}

// ------------------------------------------------------ image placeholders

// "image" and "broken_image" of the Material icon font.
constexpr char16_t kImageGlyph = 0xE3F4;
constexpr char16_t kBrokenImageGlyph = 0xE3AD;

// Optional scheme colours fall back to plainer ones: the icon to onSurface, the background to
// surface.
RenderImagePlaceholder::RenderImagePlaceholder(const ColorScheme &scheme, bool loading, double progress)
    : icon_(scheme.onSurfaceVariant.value_or(scheme.onSurface)),
      background_(scheme.surfaceContainerHighest.value_or(scheme.surface)), outline_(scheme.outline),
      loading_(loading), progress_(progress)
{
}

void RenderImagePlaceholder::performLayout(const BoxConstraints &c)
{
    // The box is a square on the shorter bounded side, so 200 by 120 gives 120; the 80 applies
    // only when neither side is bounded. The constraints come last and can still make it oblong.
    double side = 80;
    if (c.hasBoundedWidth() && c.hasBoundedHeight())
        side = std::min(c.maxWidth, c.maxHeight);
    else if (c.hasBoundedWidth())
        side = c.maxWidth;
    else if (c.hasBoundedHeight())
        side = c.maxHeight;
    size_ = c.constrain({side, side});
}

// An unchanged value returns early to avoid a needless repaint. A repaint is enough because the
// size does not depend on progress.
void RenderImagePlaceholder::setProgress(double progress)
{
    if (progress == progress_)
        return;
    progress_ = progress;
    requestRepaint();
}

void RenderImagePlaceholder::paint(QPainter &p, QPointF offset)
{
    const QRectF box(offset, size_);
    p.save();
    p.fillRect(box, background_);
    // A pen of width 0 is cosmetic in Qt: it stays one pixel wide under any painter scale.
    p.setPen(QPen(outline_, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    // A strip 5 high along the bottom edge. Progress is a fraction of the width, expected between
    // 0 and 1: 0.25 in a box 80 wide fills 20.
    if (loading_)
        p.fillRect(QRectF(box.left(), box.bottom() - 5, box.width() * progress_, 5), icon_);
    QFont f(iconFontFamily());
    // QFont needs a pixel size above zero, so a box squeezed to nothing still asks for 1.
    f.setPixelSize(std::max(1, int(std::lround(glyphSize()))));
    p.setFont(f);
    p.setPen(icon_);
    p.setLayoutDirection(Qt::RightToLeft);
    p.drawText(box, Qt::AlignCenter, QString(QChar(loading_ ? kImageGlyph : kBrokenImageGlyph)));
    p.restore();
}

RenderBoxPtr CustomImageError::createBox(const BuildContext &context) const
{
    // The fonts are requested before the box exists, because its paint() looks the icon font up by
    // family name.
    ensureRendererFonts();
    return std::make_unique<RenderImagePlaceholder>(context.colors(), false, 0);
}

QString CustomImageLoading::describe() const
{
    return QStringLiteral("(image-loading %1)").arg(numberText(progress));
}

RenderBoxPtr CustomImageLoading::createBox(const BuildContext &context) const
{
    ensureRendererFonts();
    return std::make_unique<RenderImagePlaceholder>(context.colors(), true, progress);
}

// ------------------------------------------------------------- source tag

namespace {
class RenderSourceTag final : public RenderBox {
public:
    RenderSourceTag(QString text, QColor bg, double side, TagShape shape, TextStyle style)
        : text_(std::move(text)), bg_(bg), side_(side), shape_(shape), style_(std::move(style))
    {
    }
    void paint(QPainter &p, QPointF offset) override
    {
        const QRectF box(offset, size_);
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(bg_);
        if (shape_ == TagShape::Circle)
            p.drawEllipse(box);
        else
            p.drawRect(box);
        // The scale is 1 because createBox() has already put the text scale into the font size;
        // passing it again would scale the digits twice.
        QFont f = fontFor(style_, 1);
        const QFontMetricsF m(f);
        const double w = m.horizontalAdvance(text_), h = m.height();
        // Shrinks the text but never enlarges it. Text 30 by 16 in a box 20 by 20 gives min(1,
        // 0.67, 1.25), about 0.67. An empty measure counts as 1, which avoids a division by zero.
        // The fit is to the bounding box, for a circle as well.
        const double scale = std::min({1.0, w > 0 ? box.width() / w : 1.0, h > 0 ? box.height() / h : 1.0});
        // With the origin at the centre, scaling keeps the text centred. drawText takes a
        // baseline, hence the ascent: a height of 16 with an ascent of 12 puts the baseline 4
        // below the centre.
        p.translate(box.center());
        p.scale(scale, scale);
        p.setFont(f);
        p.setPen(style_.color.value_or(Qt::black));
        p.drawText(QPointF(-w / 2, -h / 2 + m.ascent()), text_);
        p.restore();
    }

protected:
    void performLayout(const BoxConstraints &c) override { size_ = c.constrain({side_, side_}); }

private:
    QString text_;
    QColor bg_;
    double side_;
    TagShape shape_;
    TextStyle style_;
};
} // namespace

QString SourceTagBox::describe() const
{
    return QStringLiteral("(tagdisc \"%1\" %2 %3 %4)")
        .arg(text, colorText(background), numberText(size), shape == TagShape::Circle ? QStringLiteral("circle") : QStringLiteral("rectangle"));
}

RenderBoxPtr SourceTagBox::createBox(const BuildContext &context) const
{
    TextStyle s = context.defaultTextStyle;
    // Written to a copy of the style, since the box keeps no context from which to scale later.
    s.fontSize = context.scaledFontSize(s.fontSize.value_or(14));
    return std::make_unique<RenderSourceTag>(text, background, size, shape, s);
}

// ---------------------------------------------------------------- markers

namespace {
class RenderMarker final : public RenderBox {
public:
    RenderMarker(CustomCheckMarker::Kind kind, bool value, QColor color) : kind_(kind), value_(value), color_(color) {}
    void paint(QPainter &p, QPointF offset) override
    {
        // A stroke of width 2 spreads 1 to each side of its path, so the inset keeps it inside the
        // box: 18 by 18 becomes 16 by 16.
        const QRectF box = QRectF(offset, size_).adjusted(1, 1, -1, -1);
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(color_, 2));
        p.setBrush(Qt::NoBrush);
        if (kind_ == CustomCheckMarker::Kind::Radio) {
            p.drawEllipse(box);
            if (value_) {
                // With the pen still on, its stroke would make the dot larger. The last two
                // arguments below are radii, so a box 16 wide gets a dot 8 across.
                p.setPen(Qt::NoPen);
                p.setBrush(color_);
                p.drawEllipse(box.center(), box.width() / 4, box.height() / 4);
            }
        } else {
            if (value_) {
                p.fillRect(box, color_);
                p.setPen(QPen(Qt::white, 2));
                // The tick's points are fractions of the box, so it follows the box's size. At 16
                // by 16 they are (3.2, 8), (6.72, 11.52) and (12.8, 4.48).
                p.drawPolyline(QList<QPointF>{box.topLeft() + QPointF(box.width() * 0.2, box.height() * 0.5),
                                              box.topLeft() + QPointF(box.width() * 0.42, box.height() * 0.72),
                                              box.topLeft() + QPointF(box.width() * 0.8, box.height() * 0.28)});
            } else {
                p.drawRoundedRect(box, 2, 2);
            }
        }
        p.restore();
    }
    // Taps change nothing while the style's tappable switch is off, and
    // nothing turns it on.
    bool pointerDown(QPointF) override { return true; }

protected:
    void performLayout(const BoxConstraints &c) override { size_ = c.constrain({18, 18}); }

private:
    CustomCheckMarker::Kind kind_;
    bool value_;
    QColor color_;
};

class MarkerWidget final : public Widget {
public:
    MarkerWidget(CustomCheckMarker::Kind kind, bool value) : kind(kind), value(value) {}
    QString describe() const override
    {
        return QStringLiteral("(%1 %2)").arg(kind == CustomCheckMarker::Kind::Radio ? QStringLiteral("radio") : QStringLiteral("checkbox"),
                                             value ? QStringLiteral("on") : QStringLiteral("off"));
    }
    RenderBoxPtr createBox(const BuildContext &context) const override
    {
        return std::make_unique<RenderMarker>(kind, value, context.colors().onSurface);
    }
    const CustomCheckMarker::Kind kind;
    const bool value;
};

// A row aligned on the alphabetic baseline: the marker paragraph, then the
// child in a flexible slot.
class RenderBaselineRow final : public RenderBox {
public:
    RenderBaselineRow(RenderBoxPtr first, RenderBoxPtr second) : first_(std::move(first)), second_(std::move(second)) {}
    void paint(QPainter &p, QPointF offset) override
    {
        first_->paint(p, offset + a_);
        second_->paint(p, offset + b_);
    }
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override
    {
        f(*first_, a_);
        f(*second_, b_);
    }
    std::optional<double> baseline() const override { return baseline_; }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        // The marker goes first because its width decides what is left for the text: 28 out of 300
        // leaves 272. A marker wider than the row leaves 0, not a negative width.
        first_->layout(BoxConstraints::loose(c.maxWidth));
        const double rest = c.hasBoundedWidth() ? std::max(0.0, c.maxWidth - first_->size().width()) : kUnbounded;
        second_->layout(BoxConstraints::loose(rest));
        const double b1 = first_->baseline().value_or(first_->size().height());
        const double b2 = second_->baseline().value_or(second_->size().height());
        // Baselines of 14 and 20 give 20, so the first box moves down 6 and the second stays at
        // the top. With heights of 18 and 40 the row is max(6 + 18, 40) = 40 high.
        baseline_ = std::max(b1, b2);
        a_ = {0, baseline_ - b1};
        b_ = {first_->size().width(), baseline_ - b2};
        const double h = std::max(a_.y() + first_->size().height(), b_.y() + second_->size().height());
        size_ = c.constrain({first_->size().width() + second_->size().width(), h});
    }

private:
    RenderBoxPtr first_, second_;
    QPointF a_, b_;
    double baseline_ = 0;
};

class MarkerRow final : public Widget {
public:
    MarkerRow(WidgetPtr marker, WidgetPtr child) : marker(std::move(marker)), child(std::move(child)) {}
    QString describe() const override
    {
        return QStringLiteral("(markerrow %1 %2)").arg(describeWidget(marker), describeWidget(child));
    }
    // Both widgets must be non-null, since each is dereferenced without a check.
    RenderBoxPtr createBox(const BuildContext &context) const override
    {
        return std::make_unique<RenderBaselineRow>(marker->createBox(context), child->createBox(context));
    }
    const WidgetPtr marker, child;
};
} // namespace

QString CustomCheckMarker::describe() const
{
    return QStringLiteral("(%1 %2 gap=%3 %4%5)")
        .arg(kind == Kind::Radio ? QStringLiteral("custom-rb") : QStringLiteral("custom-cb"),
             value ? QStringLiteral("on") : QStringLiteral("off"), numberText(style.gap.value_or(5)), describeWidget(child),
             blocksRenderDirectly ? QString() : QStringLiteral(" noscale"));
}

RenderBoxPtr CustomCheckMarker::createBox(const BuildContext &context) const
{
    // The marker sits in a paragraph of its own, in the middle of the line,
    // with 5 on either side.
    auto marker = std::make_shared<Padding>(EdgeInsets::directional(5, 0, 5, 0), std::make_shared<MarkerWidget>(kind, value));
    auto ph = std::make_shared<PlaceholderSpan>(marker, PlaceholderAlignment::Middle, std::nullopt);
    // A default configuration keeps the caller's settings out of the marker's paragraph.
    RunemarkConfig plain;
    auto markerText = plain.getRich(textSpan(QString(), std::nullopt, {ph}), true, true);
    WidgetPtr row = std::make_shared<MarkerRow>(markerText, child);
    // The wrapper goes around the whole row, so marker and text are subject to the same scaling
    // choice.
    return MarkdownTextScaling::wrap(row, blocksRenderDirectly)->createBox(context);
}

// ---------------------------------------------------------------- formulas

const QStringList &MathRequest::textFonts()
{
    static const QStringList fonts{QStringLiteral("packages/ivra_latex_view/LatinModernRoman"),
                                   QStringLiteral("packages/ivra_latex_view/LatinModernSans"),
                                   QStringLiteral("packages/ivra_latex_view/LatinModernMono"),
                                   QStringLiteral("packages/ivra_latex_view/LatinModernRomanCaps")};
    return fonts;
}

WidgetPtr MathRequest::errorWidget() const
{
    TextStyle s = baseStyle;
    // The scale is built into the font size, so 14 at a scale of 1.5 becomes 21. A place that
    // scales this widget's text again would apply it twice.
    s.fontSize = baseStyle.fontSize.value_or(14) * contextTextScale;
    return std::make_shared<PlainText>(tex, s);
}

// Holds the one factory shared by the whole process. It starts as an empty function, which
// makeMathComponent() tests for.
static MathComponentFactory &mathFactory()
{
    static MathComponentFactory factory;
    return factory;
}

// Replaces the factory for later calls only; widgets already made are untouched. An empty function
// brings back the source display.
void setMathComponentFactory(MathComponentFactory factory)
{
    mathFactory() = std::move(factory);
}

WidgetPtr makeMathComponent(const MathRequest &request)
{
    // The factory may decline a formula by returning null, and that formula then shows its source,
    // so the result is never null.
    if (mathFactory())
        if (WidgetPtr w = mathFactory()(request))
            return w;
    return std::make_shared<MathSourceWidget>(request);
}

QString MathSourceWidget::describe() const
{
    return QStringLiteral("(math %1 %2)").arg(quotedText(request.source), request.style.describe());
}

RenderBoxPtr MathSourceWidget::createBox(const BuildContext &context) const
{
    // Text scaling is taken out of the context so that the formula's style is used at the size it
    // already carries.
    return PlainText(request.tex, request.style).createBox(context.withoutTextScaling());
}

} // namespace runemark
