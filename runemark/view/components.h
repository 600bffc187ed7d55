#pragma once

// The renderer's own small components: the quote bar, the rule, hanging
// list items, image placeholders, the source-tag disc, the check-box and
// radio markers, and the stand-in formula component.

#include "runemark/view/styles.h"
#include "runemark/view/widget.h"

#include <QFontMetricsF>

#include <functional>
#include <memory>

namespace runemark {

// Lays the child out across the available width and paints a bar of the
// given colour and width over its left edge.
class BlockQuoteWidget final : public Widget {
public:
    BlockQuoteWidget(WidgetPtr child, QColor barColor, double barWidth = 3)
        : child(std::move(child)), barColor(barColor), barWidth(barWidth)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const WidgetPtr child;
    const QColor barColor;
    const double barWidth;
};

// The horizontal rule.
class CustomDivider final : public Widget {
public:
    CustomDivider(QColor color, double thickness, EdgeInsets padding)
        : color(color), thickness(thickness), padding(padding)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const QColor color;
    const double thickness;
    const EdgeInsets padding;
};

class RenderDivider final : public RenderBox {
public:
    RenderDivider(QColor color, double thickness, EdgeInsets padding, double fallbackWidth)
        : color_(color), thickness_(thickness), padding_(padding), width_(fallbackWidth)
    {
    }
    void paint(QPainter &p, QPointF offset) override;
    double intrinsicHeight() const { return padding_.vertical() + thickness_; }
    // The bar painted at the last paint, empty when nothing was drawn.
    QRectF lastBar() const { return lastBar_; }

protected:
    void performLayout(const BoxConstraints &c) override;

private:
    QColor color_;
    double thickness_;
    EdgeInsets padding_;
    double width_;
    QRectF lastBar_;
};

// A list item with a hanging indent: the marker (a bullet, or a text such as
// "3.") on the baseline of the content's first line.
class UnorderedListView final : public Widget {
public:
    UnorderedListView(WidgetPtr child, double dotSize, double markerGap, double leadingSpace,
                      std::optional<QColor> dotColor, bool blocksRenderDirectly)
        : child(std::move(child)), dotSize(dotSize), markerGap(markerGap), leadingSpace(leadingSpace),
          dotColor(dotColor), blocksRenderDirectly(blocksRenderDirectly)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const WidgetPtr child;
    const double dotSize, markerGap, leadingSpace;
    const std::optional<QColor> dotColor;
    const bool blocksRenderDirectly;
};

class OrderedListView final : public Widget {
public:
    OrderedListView(WidgetPtr child, QString label, TextStyle style, bool blocksRenderDirectly)
        : child(std::move(child)), label(std::move(label)), style(std::move(style)),
          blocksRenderDirectly(blocksRenderDirectly)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const WidgetPtr child;
    const QString label;
    const TextStyle style;
    const bool blocksRenderDirectly;
};

// The distance to the baseline and the height of "x" in a style and scale,
// cached per process (emptied at 128 entries).
struct BulletMetrics {
    double baseline = 0, height = 0;
    static BulletMetrics of(const TextStyle &style, double textScale);
    static size_t cacheSize();
    static void clearCache();
};

class RenderHangingItem final : public RenderBox {
public:
    struct Marker {
        QString text;
        QFont font;
        QColor color;
    };
    RenderHangingItem(RenderBoxPtr child, double leadingSpace, double markerGap, double dotSize,
                      std::optional<QColor> dotColor, std::optional<Marker> marker, BulletMetrics metrics);
    void paint(QPainter &p, QPointF offset) override;
    std::optional<double> baseline() const override { return baseline_; }
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override;
    double indent() const;
    double dotSize() const { return dotSize_; }
    double markerTop() const { return markerTop_; }
    double markerHeight() const { return markerHeight_; }
    QPointF childOffset() const { return childOffset_; }

protected:
    void performLayout(const BoxConstraints &c) override;

private:
    std::pair<double, double> markerExtent() const;
    RenderBoxPtr child_;
    double leadingSpace_, markerGap_, dotSize_;
    std::optional<QColor> dotColor_;
    std::optional<Marker> marker_;
    BulletMetrics metrics_;
    double baseline_ = 0, markerTop_ = 0, markerHeight_ = 0;
    QPointF childOffset_;
};

// Shown for an image that failed to load, or while one loads.
class CustomImageError final : public Widget {
public:
    QString describe() const override { return QStringLiteral("(image-error)"); }
    RenderBoxPtr createBox(const BuildContext &context) const override;
};
class CustomImageLoading final : public Widget {
public:
    explicit CustomImageLoading(double progress) : progress(progress) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const double progress;
};

class RenderImagePlaceholder final : public RenderBox {
public:
    RenderImagePlaceholder(const ColorScheme &scheme, bool loading, double progress);
    void paint(QPainter &p, QPointF offset) override;
    void setProgress(double progress);
    double progress() const { return progress_; }
    double glyphSize() const { return std::min({size_.width(), size_.height(), 35.0}); }

protected:
    void performLayout(const BoxConstraints &c) override;

private:
    QColor icon_, background_, outline_;
    bool loading_;
    double progress_;
};

// The numbered disc of a source tag: the digits scaled down to fit.
class SourceTagBox final : public Widget {
public:
    SourceTagBox(QString text, QColor background, double size, TagShape shape)
        : text(std::move(text)), background(background), size(size), shape(shape)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const QString text;
    const QColor background;
    const double size;
    const TagShape shape;
};

// The check box and radio markers used without a caller's check-box
// builder: a marker row in front of the item's text.  Taps change nothing.
class CustomCheckMarker final : public Widget {
public:
    enum class Kind { Checkbox, Radio };
    CustomCheckMarker(Kind kind, WidgetPtr child, bool value, CheckboxStyle style, bool blocksRenderDirectly)
        : kind(kind), child(std::move(child)), value(value), style(std::move(style)),
          blocksRenderDirectly(blocksRenderDirectly)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const Kind kind;
    const WidgetPtr child;
    const bool value;
    const CheckboxStyle style;
    const bool blocksRenderDirectly;
};

// What the formula path hands the math display component.  The fixed
// settings are constants of the renderer.
struct MathRequest {
    QString source;      // with the bold wrapper when the text is bold
    QString tex;         // as written
    TextStyle style;     // colour and font size of the formula
    TextStyle baseStyle; // the text's style, for the error text
    bool inlineFormula = true;
    double contextTextScale = 1;  // the text scale where the formula stands
    // What a formula whose parse fails shows: its TeX as written, in the
    // text's style, with the text scale of the place it stands in.
    WidgetPtr errorWidget() const;
    // Fixed settings of every formula.
    static constexpr const char *kCopyFormat = "latex";
    static constexpr int kHighlightDurationMs = 250;
    static const QStringList &textFonts();
};

// The math display component in use.  Until the typesetter's component is
// installed, the stand-in shows the formula's TeX source in the formula's
// style.
using MathComponentFactory = std::function<WidgetPtr(const MathRequest &)>;
void setMathComponentFactory(MathComponentFactory factory);
WidgetPtr makeMathComponent(const MathRequest &request);

class MathSourceWidget final : public Widget {
public:
    explicit MathSourceWidget(MathRequest request) : request(std::move(request)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const MathRequest request;
};

} // namespace runemark
