#pragma once

// Components of rendered markdown.  A Widget is an immutable description
// (what a span embeds, what a builder returns); createBox() makes the
// RenderBox that lays it out and paints it.  Boxes are made with the build
// context of the place they are shown in, which is how a formula is "built
// lazily in its own context".

#include "runemark/view/text_style.h"

#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace runemark {

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

struct BoxConstraints {
    double minWidth = 0, maxWidth = kUnbounded, minHeight = 0, maxHeight = kUnbounded;

    static BoxConstraints loose(double maxWidth, double maxHeight = kUnbounded) { return {0, maxWidth, 0, maxHeight}; }
    bool hasBoundedWidth() const { return maxWidth < kUnbounded; }
    bool hasBoundedHeight() const { return maxHeight < kUnbounded; }
    QSizeF constrain(QSizeF s) const;
    BoxConstraints loosen() const { return {0, maxWidth, 0, maxHeight}; }
    BoxConstraints deflate(double horizontal, double vertical) const;
    friend bool operator==(const BoxConstraints &, const BoxConstraints &) = default;
};

class RenderBox;
class Widget;
using WidgetPtr = std::shared_ptr<const Widget>;
using RenderBoxPtr = std::unique_ptr<RenderBox>;

class Widget {
public:
    virtual ~Widget() = default;
    // A one-line text form for span dumps, such as "(pad [8 0 0 0] ...)".
    virtual QString describe() const = 0;
    virtual RenderBoxPtr createBox(const BuildContext &context) const = 0;
    // The box for this component where `previous` stood, made with the same
    // context: a container takes over the boxes `previous` made for the
    // very same child components (moving them out of it), so unchanged
    // parts keep their layout.  By default a new box.
    virtual RenderBoxPtr updateBox(const BuildContext &context, RenderBox &previous) const
    {
        (void)previous;
        return createBox(context);
    }
};

// Asked by a box whose look changed after layout (a loaded image, a hover).
using RepaintRequest = std::function<void()>;
// Asked by a box whose size may have changed (a part built again).
using LayoutRequest = std::function<void()>;

// One node of what a screen reader is given: a spoken label, its rectangle
// (in the pixels of the box that gives it) and its child nodes.  A box keeps
// its nodes across rebuilds of its tree while what they stand for stays.
struct SemanticsNode {
    QString label;
    QRectF rect;
    QList<std::shared_ptr<SemanticsNode>> children;
    // Set for a node a screen reader can press (a button): what the press
    // does.
    std::function<void()> press;
    // Set for a check box: whether it is ticked (`press`, when set, toggles
    // it; without one it is read-only).  Its children are read after it, not
    // inside it.
    std::optional<bool> checked;
};

class RenderBox {
public:
    RenderBox();
    virtual ~RenderBox();
    RenderBox(const RenderBox &) = delete;
    RenderBox &operator=(const RenderBox &) = delete;

    // Lays the box out; a box laid out before with the same constraints is
    // left as it is unless it, or a box it laid out, asked for a new layout
    // since.
    void layout(const BoxConstraints &constraints);
    // How many times boxes of this process ran their own layout.
    static quint64 layoutsPerformed();
    // True when the last layout left parts of the box with estimated sizes
    // (see LayoutDeferral); the box lays out again at its next layout.
    bool layoutIncomplete() const { return incomplete_; }
    // A number naming this box while it lives, and the live box it names
    // (none once that box is gone): for holders that may outlive a box.
    quint64 boxId() const { return id_; }
    static RenderBox *liveBox(quint64 id);
    QSizeF size() const { return size_; }
    // Distance from the top to the alphabetic baseline of the first line.
    virtual std::optional<double> baseline() const { return std::nullopt; }
    virtual void paint(QPainter &painter, QPointF offset) = 0;

    // What the box gives a copy of the text around it when a selection
    // covers it whole (an inline formula gives its source); none adds
    // nothing.
    virtual std::optional<QString> selectionText() const { return std::nullopt; }

    // A box selected in steps of its own (a formula, atom by atom): the
    // selection area sets its selected part, from a local point (none: from
    // its start) to a local point (none: to its end), and copies its text.
    virtual bool selectsInSteps() const { return false; }
    // Where the selection edge stands for a local point, counted in steps
    // from the start (for ordering two edges within the box).
    virtual qsizetype selectionStepAt(QPointF local) { return local.x() < 0 ? 0 : 1; }
    virtual void selectSteps(std::optional<QPointF> from, std::optional<QPointF> to) { (void)from, (void)to; }
    virtual void clearSteps() {}
    virtual std::optional<QString> selectedStepsText() { return std::nullopt; }

    // What a screen reader is given for the box: a node whose children are
    // the node's own, then the nodes of the boxes inside; none leaves it to
    // the boxes inside.  A formula's node is read as an equation.
    virtual std::shared_ptr<SemanticsNode> semantics() { return nullptr; }
    virtual bool semanticsIsFormula() const { return false; }

    // Intrinsic widths for a given height: the narrowest width below which
    // the content cannot be laid out without overflow, and the width beyond
    // which more room no longer makes it shorter.  Answered without laying
    // the box out.  By default the widest of the children's answers.
    virtual double minIntrinsicWidth(double height);
    virtual double maxIntrinsicWidth(double height);

    // A box that keeps state for the user (a scroll position) names the
    // component it was made from; when a canvas replaces its content, a box
    // made anew for the same component takes the state over.
    virtual const void *stateKey() const { return nullptr; }
    virtual void takeState(RenderBox &previous) { (void)previous; }
    // A box whose state should outlive its part being built anew in the
    // same place (a code field's scroll offset and copy button while its
    // segment is rebuilt) names its kind; see carryStateByPlace.
    virtual const char *stateKind() const { return nullptr; }

    // Children with their offsets (after layout).
    virtual void visitChildren(const std::function<void(RenderBox &, QPointF)> &) {}

    // Pointer input in local coordinates.  The default forwards to the child
    // under the position.
    virtual bool pointerDown(QPointF pos);
    virtual void pointerMove(QPointF pos);
    virtual void pointerUp(QPointF pos);
    // The cursor wanted at the position, after updating any hover state.
    virtual Qt::CursorShape hover(QPointF pos);
    virtual void hoverExit();
    // The tooltip of what is at the position, if it has one.  The default
    // asks the child under the position.
    virtual std::optional<QString> toolTip(QPointF pos);
    // A wheel or touchpad scroll (angle delta in pixels, x to the right);
    // true when taken.  The default offers it to the child under the
    // position.
    virtual bool wheel(QPointF pos, QPointF delta);

    // The requests are shared by a whole tree; handing a box the hook it
    // already has skips its subtree (boxes kept from an earlier tree).
    using RepaintHook = std::shared_ptr<const RepaintRequest>;
    using LayoutHook = std::shared_ptr<const LayoutRequest>;
    void setRepaintRequest(RepaintRequest request) { setRepaintHook(std::make_shared<const RepaintRequest>(std::move(request))); }
    void setRepaintHook(const RepaintHook &hook);
    void requestRepaint() const
    {
        if (repaint_ && *repaint_)
            (*repaint_)();
    }
    void setLayoutRequest(LayoutRequest request) { setLayoutHook(std::make_shared<const LayoutRequest>(std::move(request))); }
    void setLayoutHook(const LayoutHook &hook);
    // This box and the boxes that laid it out (up to the root) lay
    // themselves out again at their next layout; then the owner is asked
    // for one.  The rest of the tree keeps its layout.
    void requestLayout() const;

protected:
    virtual void performLayout(const BoxConstraints &constraints) = 0;
    // Called while laying out: some part was given an estimated size.  The
    // box and those around it stay due for layout.
    static void markLayoutIncomplete();
    // Hands this box's requests on to a child made after they were set.
    void adopt(RenderBox &child) const;
    QSizeF size_;
    RenderBox *pressed_ = nullptr;
    RenderBox *hovered_ = nullptr;

private:
    RepaintHook repaint_;
    LayoutHook relayout_;
    BoxConstraints constraints_;
    // Boxes are named by a number in a registry of live boxes, so a request
    // never reaches a box that is gone (the parent of a box taken over by a
    // new tree, before that tree's layout).
    quint64 id_ = 0;
    quint64 parent_ = 0;  // the box whose layout last laid this one out
    mutable bool needsLayout_ = false;
    bool laidOut_ = false;
    bool incomplete_ = false;
};

// A long document shown on screen need not be laid out whole before its
// first paint.  Set before laying out a tree, a deferral lets the first
// column laid out (the document's column of parts) lay out exactly only the
// children that start above `exactAbove` or fit in the time budget; the
// others keep their last size, or get the mean height of the children laid
// out, and are not painted.  The tree's layout is then incomplete, and the
// owner lays it out again (with a new deferral) until it is complete.
class LayoutDeferral {
public:
    LayoutDeferral(double exactAbove, qint64 budgetNanoseconds);
    ~LayoutDeferral();
    LayoutDeferral(const LayoutDeferral &) = delete;
    LayoutDeferral &operator=(const LayoutDeferral &) = delete;

    struct Limits {
        double exactAbove;
        qint64 budgetNanoseconds;
        qint64 startedNanoseconds;
    };
    // The limits for the column asking, taken once (nested columns get none).
    static std::optional<Limits> take();
};

// --------------------------------------------------------------- layout

class NoTextScaling final : public Widget {
public:
    explicit NoTextScaling(WidgetPtr child) : child(std::move(child)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const WidgetPtr child;
};

// A horizontal row that shrinks to its content with the child in one
// flexible slot (never wider than the line).
class ShrinkRow final : public Widget {
public:
    explicit ShrinkRow(WidgetPtr child) : child(std::move(child)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const WidgetPtr child;
};

class Padding final : public Widget {
public:
    Padding(EdgeInsets insets, WidgetPtr child) : insets(insets), child(std::move(child)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const EdgeInsets insets;
    const WidgetPtr child;
};

class SizedBox final : public Widget {
public:
    SizedBox(double width, double height) : width(width), height(height) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const double width, height;
};

// Children one below the other, aligned at the start, as tall as they are.
class Column final : public Widget {
public:
    explicit Column(std::vector<WidgetPtr> children) : children(std::move(children)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    RenderBoxPtr updateBox(const BuildContext &context, RenderBox &previous) const override;
    const std::vector<WidgetPtr> children;
};

// Places the child inside the width it is given (the child's own width
// when the width is unbounded): centred, or at the middle of the right edge.
enum class AlignPlacement { Center, CenterRight };
class Align final : public Widget {
public:
    Align(AlignPlacement placement, WidgetPtr child) : placement(placement), child(std::move(child)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const AlignPlacement placement;
    const WidgetPtr child;
};

// A background colour (when set) with the child clipped to rounded corners
// (when the radius is above 0).
class DecoratedClip final : public Widget {
public:
    DecoratedClip(std::optional<QColor> background, double radius, WidgetPtr child)
        : background(background), radius(radius), child(std::move(child))
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const std::optional<QColor> background;
    const double radius;
    const WidgetPtr child;
};

// Marks a part for accessibility as one node whose children are left out;
// it is spoken as `label` (none: no label).
class SemanticsContainer final : public Widget {
public:
    SemanticsContainer(WidgetPtr child, std::optional<QString> label) : child(std::move(child)), label(std::move(label)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    RenderBoxPtr updateBox(const BuildContext &context, RenderBox &previous) const override;
    const WidgetPtr child;
    const std::optional<QString> label;
};

// A component made when its box is made, from the context it is shown in.
class LazyBuilder final : public Widget {
public:
    using Build = std::function<WidgetPtr(const BuildContext &)>;
    LazyBuilder(QString label, Build build) : label(std::move(label)), build(std::move(build)) {}
    QString describe() const override { return label; }
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const QString label;
    const Build build;
};

class IconWidget final : public Widget {
public:
    IconWidget(char32_t codePoint, QString name, double size, QColor color)
        : codePoint(codePoint), name(std::move(name)), size(size), color(color)
    {
    }
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const char32_t codePoint;
    const QString name;
    const double size;
    const QColor color;
};

// The family of the Material icon font (loaded by ensureRendererFonts()).
QString iconFontFamily();
// Registers the renderer's bundled fonts once per process (the monospace
// font of inline code and the icon font), from the system font folders.
void ensureRendererFonts();
// The real family behind an asset family name such as
// "packages/runemark/JetBrainsMono".
QString resolveFontFamily(const QString &family);

// A text painted at its natural size in one style (single line).
class PlainText final : public Widget {
public:
    PlainText(QString text, TextStyle style) : text(std::move(text)), style(std::move(style)) {}
    QString describe() const override;
    RenderBoxPtr createBox(const BuildContext &context) const override;
    const QString text;
    const TextStyle style;
};

// Hands the state of the boxes in `from` that name a kind to the boxes of
// the same kind in `to`, matched in order (the first code field of the old
// part to the first of the new).  For a part built anew in place of `from`.
void carryStateByPlace(RenderBox &from, RenderBox &to);

// Describes a widget or "-" for none.
QString describeWidget(const WidgetPtr &widget);

} // namespace runemark
