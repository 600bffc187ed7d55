/*
 * Lays out, paints and routes input through a tree of boxes built from immutable widgets. A
 * widget's createBox() makes its box and those of its children; layout() then passes constraints
 * down and sizes up, and painting and pointer events follow the offsets that layout stored. A
 * registry shared by the whole process tracks live boxes, the layout now running and any pending
 * deferral, so parents are known by id and a long column can be finished over several passes.
 * Column::updateBox() moves unchanged boxes into a new tree instead of building them again.
 */
#include "runemark/view/widget.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QElapsedTimer>
#include <QPainterPath>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace runemark {

QSizeF BoxConstraints::constrain(QSizeF s) const
{
    // std::clamp is undefined when the low bound exceeds the high one, so the upper bound is
    // raised to the minimum. With a minimum of 50 and a maximum of 30 the result is 50.
    return {std::clamp(s.width(), minWidth, std::max(minWidth, maxWidth)),
            std::clamp(s.height(), minHeight, std::max(minHeight, maxHeight))};
}

BoxConstraints BoxConstraints::deflate(double horizontal, double vertical) const
{
    // An unbounded maximum stays exactly unbounded, while a bounded one stops at zero: 100 less
    // 120 gives 0, not -20.
    auto sub = [](double v, double d) { return v == kUnbounded ? v : std::max(0.0, v - d); };
    return {std::max(0.0, minWidth - horizontal), sub(maxWidth, horizontal), std::max(0.0, minHeight - vertical),
            sub(maxHeight, vertical)};
}

namespace {

// State shared by all boxes of the process. Nothing here locks, so boxes must be made, laid out
// and destroyed on one thread.
struct BoxRegistry {
    std::unordered_map<quint64, RenderBox *> live;
    quint64 next = 0;
    quint64 current = 0;  // the box whose layout is running
    quint64 performed = 0;
    bool incomplete = false;  // set inside the running layout
    std::optional<LayoutDeferral::Limits> deferral;
    QElapsedTimer clock;
};

BoxRegistry &registry()
{
    static BoxRegistry r;
    return r;
}

} // namespace

// Ids start at 1, which leaves 0 free to mean "no box" in the registry's current id and in
// parent_.
RenderBox::RenderBox() : id_(++registry().next)
{
    registry().live.emplace(id_, this);
}

RenderBox::~RenderBox()
{
    // The id counter only grows, so an id kept after this point finds nothing rather than some
    // newer box.
    registry().live.erase(id_);
}

void RenderBox::layout(const BoxConstraints &constraints)
{
    BoxRegistry &r = registry();
    // The parent is recorded before the early return, because a box that was moved into a new tree
    // may skip its layout and still needs its new parent for requestLayout().
    parent_ = r.current;
    // A box whose last layout was incomplete still has needsLayout_ set, so it never leaves here
    // and reports its state to the parent again.
    if (laidOut_ && !needsLayout_ && constraints == constraints_)
        return;
    // Layouts nest, so the enclosing box's entries are kept on the stack while this box becomes
    // the current one. The incomplete flag starts clear so that it tells only of this box and
    // those below it.
    const quint64 outer = r.current;
    const bool outerIncomplete = r.incomplete;
    r.current = id_;
    r.incomplete = false;
    ++r.performed;
    try {
        performLayout(constraints);
    } catch (...) {
        // Without this, a layout that throws would stay registered as current, and the next root
        // would take it for its parent.
        r.current = outer;
        r.incomplete = outerIncomplete;
        throw;
    }
    r.current = outer;
    incomplete_ = r.incomplete;
    // Incompleteness spreads upwards: one estimated child leaves every enclosing layout
    // incomplete, so the next pass from the root can reach it again.
    r.incomplete = outerIncomplete || incomplete_;
    // A request made while the box laid itself out is answered by this
    // layout; a part left estimated is not.
    needsLayout_ = incomplete_;
    constraints_ = constraints;
    laidOut_ = true;
}

void RenderBox::markLayoutIncomplete()
{
    // The flag belongs to the innermost running layout, so this has to be called from within
    // performLayout().
    registry().incomplete = true;
}

LayoutDeferral::LayoutDeferral(double exactAbove, qint64 budgetNanoseconds)
{
    BoxRegistry &r = registry();
    // The clock is started once and then runs on, so start times taken by different deferrals stay
    // comparable.
    if (!r.clock.isValid())
        r.clock.start();
    r.deferral = Limits{exactAbove, budgetNanoseconds, r.clock.nsecsElapsed()};
}

LayoutDeferral::~LayoutDeferral()
{
    // Clears limits that no column took, so they can't reach a later, unrelated layout.
    registry().deferral.reset();
}

std::optional<LayoutDeferral::Limits> LayoutDeferral::take()
{
    BoxRegistry &r = registry();
    std::optional<Limits> limits = r.deferral;
    // Taking the limits also removes them: the first column to ask gets them, and columns nested
    // in it lay out in full.
    r.deferral.reset();
    return limits;
}

static qint64 deferralClock()
{
    return registry().clock.nsecsElapsed();
}

RenderBox *RenderBox::liveBox(quint64 id)
{
    const auto &live = registry().live;
    const auto it = live.find(id);
    return it == live.end() ? nullptr : it->second;
}

quint64 RenderBox::layoutsPerformed()
{
    // A running total. Callers compare two readings to learn whether a call really laid something
    // out or returned early.
    return registry().performed;
}

// Marks this box and its ancestors, since layout runs from the top and an unmarked ancestor with
// the same constraints would return before reaching it. Parents are followed by id, so a destroyed
// one ends the walk instead of being dereferenced. The hook runs last, when the chain is already
// marked.
void RenderBox::requestLayout() const
{
    BoxRegistry &r = registry();
    needsLayout_ = true;
    quint64 up = parent_;
    // Bounded by the number of live boxes, should the chain ever loop.
    for (size_t steps = 0; up != 0 && steps <= r.live.size(); ++steps) {
        const auto it = r.live.find(up);
        if (it == r.live.end())
            break;
        it->second->needsLayout_ = true;
        up = it->second->parent_;
    }
    if (relayout_ && *relayout_)
        (*relayout_)();
}

static bool inside(QPointF pos, QPointF offset, QSizeF size)
{
    // The right and bottom edges are outside, so neighbours don't share a point: with one child 20
    // high at y = 0 and the next at y = 20, a press at y = 20 belongs to the second.
    return pos.x() >= offset.x() && pos.y() >= offset.y() && pos.x() < offset.x() + size.width()
        && pos.y() < offset.y() + size.height();
}

// Offers the press to the children under the point, in visiting order, until one accepts; that
// child then receives the moves and the release. visitChildren() can't be stopped early, so the
// flag makes the remaining calls do nothing. Each child gets the position relative to its own
// corner.
bool RenderBox::pointerDown(QPointF pos)
{
    bool handled = false;
    pressed_ = nullptr;
    visitChildren([&](RenderBox &child, QPointF offset) {
        if (!handled && inside(pos, offset, child.size()) && child.pointerDown(pos - offset)) {
            handled = true;
            pressed_ = &child;
        }
    });
    return handled;
}

void RenderBox::pointerMove(QPointF pos)
{
    // There is no bounds test here, so a drag goes on after the pointer leaves the pressed child.
    // Visiting rather than calling the pointer directly supplies the child's present offset.
    visitChildren([&](RenderBox &child, QPointF offset) {
        if (&child == pressed_)
            child.pointerMove(pos - offset);
    });
}

void RenderBox::pointerUp(QPointF pos)
{
    // The press is ended before the child hears of the release, so whatever its handler starts
    // isn't wiped out afterwards.
    RenderBox *target = pressed_;
    pressed_ = nullptr;
    if (!target)
        return;
    visitChildren([&](RenderBox &child, QPointF offset) {
        if (&child == target)
            child.pointerUp(pos - offset);
    });
}

// Finds the first child under the point and takes the cursor shape from it, with the arrow as
// default. A child that was hovered before and no longer is gets hoverExit(), after the new child
// has had its hover() call.
Qt::CursorShape RenderBox::hover(QPointF pos)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    RenderBox *now = nullptr;
    visitChildren([&](RenderBox &child, QPointF offset) {
        if (!now && inside(pos, offset, child.size())) {
            now = &child;
            shape = child.hover(pos - offset);
        }
    });
    if (hovered_ && hovered_ != now)
        hovered_->hoverExit();
    hovered_ = now;
    return shape;
}

std::optional<QString> RenderBox::toolTip(QPointF pos)
{
    std::optional<QString> tip;
    bool found = false;
    visitChildren([&](RenderBox &child, QPointF offset) {
        // The first child under the point decides, even when it has no tip; siblings behind it are
        // not asked.
        if (!found && inside(pos, offset, child.size())) {
            found = true;
            tip = child.toolTip(pos - offset);
        }
    });
    return tip;
}

bool RenderBox::wheel(QPointF pos, QPointF delta)
{
    bool taken = false;
    visitChildren([&](RenderBox &child, QPointF offset) {
        // Unlike a tool tip, a wheel turn that a child refuses goes on to the next child under the
        // point. A false result lets the caller scroll instead.
        if (!taken && inside(pos, offset, child.size()))
            taken = child.wheel(pos - offset, delta);
    });
    return taken;
}

// Passes the exit down the chain of hovered boxes, so the innermost one is told as well.
void RenderBox::hoverExit()
{
    if (hovered_)
        hovered_->hoverExit();
    hovered_ = nullptr;
}

// The default is the widest child, or 0 without children, which suits boxes that stack or overlap
// their content. Boxes that add width of their own, such as padding, or have no children to ask
// override it.
double RenderBox::minIntrinsicWidth(double height)
{
    double w = 0;
    visitChildren([&](RenderBox &child, QPointF) { w = std::max(w, child.minIntrinsicWidth(height)); });
    return w;
}

double RenderBox::maxIntrinsicWidth(double height)
{
    double w = 0;
    visitChildren([&](RenderBox &child, QPointF) { w = std::max(w, child.maxIntrinsicWidth(height)); });
    return w;
}

void RenderBox::setRepaintHook(const RepaintHook &hook)
{
    // An equal hook ends the walk at this box, so children added later are not reached by setting
    // the same hook again; adopt() hands them the hooks.
    if (repaint_ == hook)
        return;
    repaint_ = hook;
    visitChildren([&](RenderBox &child, QPointF) { child.setRepaintHook(hook); });
}

void RenderBox::setLayoutHook(const LayoutHook &hook)
{
    if (relayout_ == hook)
        return;
    relayout_ = hook;
    visitChildren([&](RenderBox &child, QPointF) { child.setLayoutHook(hook); });
}

void RenderBox::adopt(RenderBox &child) const
{
    child.setRepaintHook(repaint_);
    child.setLayoutHook(relayout_);
}

// Hands interaction state from an old tree to its replacement by order and kind. Both trees are
// walked parent first, and each new box takes from the first unused old box of the same kind. If
// the old kinds run A, B, A and the new ones A, A, the first A feeds the first and the third box
// feeds the second.
void carryStateByPlace(RenderBox &from, RenderBox &to)
{
    std::vector<RenderBox *> old;
    std::function<void(RenderBox &)> collect = [&](RenderBox &box) {
        if (box.stateKind())
            old.push_back(&box);
        box.visitChildren([&](RenderBox &child, QPointF) { collect(child); });
    };
    collect(from);
    if (old.empty())
        return;
    // Each old box gives its state once at most, so two new boxes can't both draw on it.
    std::vector<bool> used(old.size(), false);
    std::function<void(RenderBox &)> give = [&](RenderBox &box) {
        if (const char *kind = box.stateKind()) {
            for (size_t i = 0; i < old.size(); ++i) {
                // Kinds are C strings and are compared by content, since equal literals need not
                // share an address.
                if (!used[i] && std::strcmp(old[i]->stateKind(), kind) == 0) {
                    used[i] = true;
                    box.takeState(*old[i]);
                    break;
                }
            }
        }
        box.visitChildren([&](RenderBox &child, QPointF) { give(child); });
    };
    give(to);
}

QString describeWidget(const WidgetPtr &widget)
{
    return widget ? widget->describe() : QStringLiteral("-");
}


namespace {

// A box with one child at an offset.
class RenderSingleChild : public RenderBox {
public:
    explicit RenderSingleChild(RenderBoxPtr child) : child_(std::move(child)) {}
    void paint(QPainter &p, QPointF offset) override
    {
        if (child_)
            child_->paint(p, offset + childOffset_);
    }
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override
    {
        if (child_)
            f(*child_, childOffset_);
    }
    std::optional<double> baseline() const override
    {
        if (!child_)
            return std::nullopt;
        auto b = child_->baseline();
        // The child's baseline is measured from its own top, so the offset is added: 11 inside a
        // top padding of 8 becomes 19.
        return b ? std::optional<double>(*b + childOffset_.y()) : std::nullopt;
    }
    std::optional<QString> selectionText() const override
    {
        return child_ ? child_->selectionText() : std::nullopt;
    }

protected:
    RenderBoxPtr child_;
    QPointF childOffset_;
};

class RenderPassThrough final : public RenderSingleChild {
public:
    using RenderSingleChild::RenderSingleChild;

protected:
    void performLayout(const BoxConstraints &c) override
    {
        if (!child_) {
            // Without a child the box takes the smallest size the constraints allow, which need
            // not be zero.
            size_ = c.constrain({0, 0});
            return;
        }
        child_->layout(c);
        size_ = c.constrain(child_->size());
    }
};

class RenderShrinkRow final : public RenderSingleChild {
public:
    using RenderSingleChild::RenderSingleChild;

protected:
    void performLayout(const BoxConstraints &c) override
    {
        // Dropping the minimum lets the child keep its natural width. Under a tight width of 800,
        // a child 120 wide stays 120 while the row itself reports 800. The child must exist.
        child_->layout(BoxConstraints{0, c.maxWidth, 0, c.maxHeight});
        size_ = c.constrain(child_->size());
    }
};

class RenderPadding final : public RenderSingleChild {
public:
    RenderPadding(EdgeInsets insets, RenderBoxPtr child) : RenderSingleChild(std::move(child)), insets_(insets) {}
    double minIntrinsicWidth(double height) override
    {
        return insets_.horizontal() + (child_ ? child_->minIntrinsicWidth(height) : 0);
    }
    double maxIntrinsicWidth(double height) override
    {
        return insets_.horizontal() + (child_ ? child_->maxIntrinsicWidth(height) : 0);
    }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        childOffset_ = {insets_.left, insets_.top};
        QSizeF inner;
        if (child_) {
            // The insets come off the constraints and are added back to the size: with 8 on both
            // sides and a maximum width of 100, the child gets at most 84 and the box at most 100.
            child_->layout(c.deflate(insets_.horizontal(), insets_.vertical()));
            inner = child_->size();
        }
        size_ = c.constrain({inner.width() + insets_.horizontal(), inner.height() + insets_.vertical()});
    }

private:
    EdgeInsets insets_;
};

class RenderSized final : public RenderBox {
public:
    RenderSized(double w, double h) : w_(w), h_(h) {}
    void paint(QPainter &, QPointF) override {}
    double minIntrinsicWidth(double) override { return w_; }
    double maxIntrinsicWidth(double) override { return w_; }

protected:
    void performLayout(const BoxConstraints &c) override { size_ = c.constrain({w_, h_}); }

private:
    double w_, h_;
};

// Stacks its children from top to bottom, each free in height and limited in width. The vectors
// run parallel by index. The source pointers serve only as identities for matching boxes to
// components in an update and are not dereferenced here.
class RenderColumn final : public RenderBox {
public:
    RenderColumn(std::vector<RenderBoxPtr> children, std::vector<const Widget *> sources)
        : children_(std::move(children)), sources_(std::move(sources)),
          offsets_(children_.size()) // visited before the first layout too
    {
    }
    void paint(QPainter &p, QPointF offset) override
    {
        // Only the children inside the clip are painted (a long document is
        // mostly off screen); a child left estimated is not painted at all.
        const bool clipped = p.hasClipping();
        const QRectF clip = clipped ? p.clipBoundingRect() : QRectF();
        for (size_t i = 0; i < children_.size(); ++i) {
            // deferred_ is empty until the first layout, hence the size test before the lookup.
            if (!children_[i] || (i < deferred_.size() && deferred_[i]))
                continue;
            const QPointF at = offset + offsets_[i];
            // Only a child wholly above or below the clip is skipped; one that touches its edge is
            // painted.
            if (clipped && (at.y() > clip.bottom() || at.y() + children_[i]->size().height() < clip.top()))
                continue;
            children_[i]->paint(p, at);
        }
    }
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override
    {
        for (size_t i = 0; i < children_.size(); ++i)
            if (children_[i])
                f(*children_[i], offsets_[i]);
    }
    std::optional<double> baseline() const override
    {
        // The column's baseline is that of the first child that has one, so spacers at the top are
        // passed over.
        for (size_t i = 0; i < children_.size(); ++i)
            if (children_[i])
                if (auto b = children_[i]->baseline())
                    return *b + offsets_[i].y();
        return std::nullopt;
    }
    // Where the box made for each component stands.
    std::unordered_map<const Widget *, size_t> places() const
    {
        std::unordered_map<const Widget *, size_t> out;
        out.reserve(sources_.size());
        for (size_t i = 0; i < sources_.size(); ++i)
            if (sources_[i] && children_[i])
                out.emplace(sources_[i], i);
        return out;
    }
    // The box at `index`, none once moved out.
    RenderBox *at(size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }
    // Moves the box at `index` out (once).
    RenderBoxPtr take(size_t index)
    {
        sources_[index] = nullptr;
        return std::move(children_[index]);
    }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        // Taken before any child is laid out; otherwise a nested column would take the limits
        // first.
        const std::optional<LayoutDeferral::Limits> deferral = LayoutDeferral::take();
        offsets_.assign(children_.size(), QPointF());
        deferred_.assign(children_.size(), false);
        double y = 0, w = 0, exactHeight = 0;
        int exact = 0;
        // A step with a time budget lays out at least one child anew, so
        // the steps always end.
        bool progressed = !deferral || deferral->budgetNanoseconds == 0;
        const BoxConstraints inner{0, c.maxWidth, 0, kUnbounded};
        for (size_t i = 0; i < children_.size(); ++i) {
            if (!children_[i])
                continue;
            RenderBox &child = *children_[i];
            offsets_[i] = {0, y};
            // A child waits only if it starts at or below exactAbove, progress has been made and
            // the time is used up. With exactAbove 600, a zero budget and children 250 high, those
            // at 0, 250 and 500 are laid out and the one at 750 is deferred.
            if (deferral && y >= deferral->exactAbove && progressed
                && deferralClock() - deferral->startedNanoseconds >= deferral->budgetNanoseconds) {
                // Left for a later layout: the size it had, or the mean.
                deferred_[i] = true;
                // The mean covers only children laid out in this pass, so estimates don't feed
                // further estimates. After three children totalling 750, one of unknown height
                // counts as 250. With nothing laid out yet there is no mean, and its own height of
                // zero is used.
                y += child.size().height() > 0 || exact == 0 ? child.size().height() : exactHeight / exact;
                markLayoutIncomplete();
                continue;
            }
            // A child that returns early from layout() costs almost nothing and doesn't count as
            // progress; a changed counter shows that real work was done.
            const quint64 performed = layoutsPerformed();
            child.layout(inner);
            progressed = progressed || layoutsPerformed() != performed;
            y += child.size().height();
            exactHeight += child.size().height();
            ++exact;
            // A deferred child adds height but no width, so the column may widen in a later pass.
            w = std::max(w, child.size().width());
        }
        size_ = c.constrain({w, y});
    }

private:
    std::vector<RenderBoxPtr> children_;
    std::vector<const Widget *> sources_;
    std::vector<QPointF> offsets_;
    std::vector<bool> deferred_;
};

// A pass-through that marks an accessibility container.
class RenderSemantics final : public RenderSingleChild {
public:
    using RenderSingleChild::RenderSingleChild;
    // Lets Column::updateBox() look through this wrapper to the column inside it.
    RenderBox *child() const { return child_.get(); }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        if (!child_) {
            size_ = c.constrain({0, 0});
            return;
        }
        child_->layout(c);
        size_ = c.constrain(child_->size());
    }
};

class RenderAlign final : public RenderSingleChild {
public:
    RenderAlign(AlignPlacement placement, RenderBoxPtr child) : RenderSingleChild(std::move(child)), placement_(placement) {}

protected:
    // Fills the available width when it is bounded but keeps the child's height unless the minimum
    // is larger. In a width of 300, a child 100 wide stands at x = 100 when centred and at x = 200
    // on the right; any spare height is split evenly.
    void performLayout(const BoxConstraints &c) override
    {
        QSizeF inner;
        if (child_) {
            child_->layout(c.loosen());
            inner = child_->size();
        }
        const double w = c.hasBoundedWidth() ? c.maxWidth : inner.width();
        const double h = c.hasBoundedHeight() && c.minHeight > inner.height() ? c.minHeight : inner.height();
        size_ = c.constrain({w, h});
        const double dy = (size_.height() - inner.height()) / 2;
        const double dx = placement_ == AlignPlacement::Center ? (size_.width() - inner.width()) / 2
                                                               : size_.width() - inner.width();
        // A child larger than the box starts at its edge instead of being shifted to a negative
        // offset.
        childOffset_ = {std::max(0.0, dx), std::max(0.0, dy)};
    }

private:
    AlignPlacement placement_;
};

class RenderDecoratedClip final : public RenderSingleChild {
public:
    RenderDecoratedClip(std::optional<QColor> bg, double radius, RenderBoxPtr child)
        : RenderSingleChild(std::move(child)), bg_(bg), radius_(radius)
    {
    }
    void paint(QPainter &p, QPointF offset) override
    {
        const QRectF r(offset, size_);
        p.save();
        QPainterPath path;
        if (radius_ > 0)
            path.addRoundedRect(r, radius_, radius_);
        else
            path.addRect(r);
        if (bg_ && bg_->alpha() > 0)
            p.fillPath(path, *bg_);
        // Only rounded corners clip the child; with a zero radius it may paint beyond the
        // background. The clip is intersected with the one already set, and restore() below undoes
        // it for later siblings.
        if (radius_ > 0)
            p.setClipPath(path, Qt::IntersectClip);
        RenderSingleChild::paint(p, offset);
        p.restore();
    }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        // This box is always given a child, so there is no null test as in the pass-through boxes.
        child_->layout(c);
        size_ = c.constrain(child_->size());
    }

private:
    std::optional<QColor> bg_;
    double radius_;
};

class RenderIcon final : public RenderBox {
public:
    RenderIcon(char32_t cp, double size, QColor color) : cp_(cp), sizeValue_(size), color_(color) {}
    double minIntrinsicWidth(double) override { return sizeValue_; }
    double maxIntrinsicWidth(double) override { return sizeValue_; }
    void paint(QPainter &p, QPointF offset) override
    {
        QFont f(iconFontFamily());
        // Qt rejects pixel sizes of zero or less, so a tiny icon is drawn at one pixel.
        f.setPixelSize(std::max(1, int(std::lround(sizeValue_))));
        p.save();
        p.setFont(f);
        p.setPen(color_);
        // Icons are single characters of an icon font. fromUcs4() also handles code points above
        // U+FFFF, which need two QChars.
        p.drawText(QRectF(offset, size_), Qt::AlignCenter, QString::fromUcs4(&cp_, 1));
        p.restore();
    }

protected:
    void performLayout(const BoxConstraints &c) override { size_ = c.constrain({sizeValue_, sizeValue_}); }

private:
    char32_t cp_;
    double sizeValue_;
    QColor color_;
};

// The advance and vertical metrics of a short text in a font.  Markers and
// numbers repeat down a document, and measuring shapes the text, so the
// answers are kept (bounded; emptied when the installed fonts change).
struct TextMetrics {
    double advance = 0, ascent = 0, height = 0;
};

TextMetrics measureText(const QFont &font, const QString &text)
{
    static QHash<QString, TextMetrics> cache;
    // The static initialiser connects the signal once, on the first measurement.
    static const bool watched = [] {
        if (qGuiApp)
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp, [] { cache.clear(); });
        return true;
    }();
    (void)watched;
    // The separator keeps the font's key apart from the text, so two different pairs can't run
    // together into the same cache key.
    const QString key = font.key() + QChar(0x1F) + text;
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // The whole cache is dropped rather than its oldest entries, which needs no record of use; it
    // holds at most 4097 texts.
    if (cache.size() > 4096)
        cache.clear();
    const QFontMetricsF m(font);
    const TextMetrics measured{m.horizontalAdvance(text), m.ascent(), m.height()};
    cache.insert(key, measured);
    return measured;
}

// Draws one unwrapped line. The text is measured in the constructor, so layout only constrains a
// known size, and the minimum and maximum intrinsic widths are equal.
class RenderPlainText final : public RenderBox {
public:
    RenderPlainText(QString text, QFont font, QColor color)
        : text_(std::move(text)), font_(font), color_(color), metrics_(measureText(font_, text_))
    {
    }
    void paint(QPainter &p, QPointF offset) override
    {
        p.save();
        p.setFont(font_);
        p.setPen(color_);
        // drawText() with a point places the baseline there, so the ascent moves the text's top to
        // the offset.
        p.drawText(offset + QPointF(0, metrics_.ascent), text_);
        p.restore();
    }
    std::optional<double> baseline() const override { return metrics_.ascent; }
    double minIntrinsicWidth(double) override { return metrics_.advance; }
    double maxIntrinsicWidth(double) override { return metrics_.advance; }

protected:
    void performLayout(const BoxConstraints &c) override { size_ = c.constrain({metrics_.advance, metrics_.height}); }

private:
    QString text_;
    QFont font_;
    QColor color_;
    TextMetrics metrics_;
};

} // namespace

QString NoTextScaling::describe() const
{
    return QStringLiteral("(noscale %1)").arg(describeWidget(child));
}
RenderBoxPtr NoTextScaling::createBox(const BuildContext &context) const
{
    // Scaling is switched off in the context the child is built with, so everything below that
    // reads the scale from it gets 1.0; the box itself only passes layout through.
    return std::make_unique<RenderPassThrough>(child ? child->createBox(context.withoutTextScaling()) : nullptr);
}

QString ShrinkRow::describe() const
{
    return QStringLiteral("(row %1)").arg(describeWidget(child));
}
RenderBoxPtr ShrinkRow::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderShrinkRow>(child->createBox(context));
}

QString Padding::describe() const
{
    return QStringLiteral("(pad %1 %2)").arg(insets.describe(), describeWidget(child));
}
RenderBoxPtr Padding::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderPadding>(insets, child ? child->createBox(context) : nullptr);
}

QString SizedBox::describe() const
{
    return QStringLiteral("(box %1 %2)").arg(numberText(width), numberText(height));
}
RenderBoxPtr SizedBox::createBox(const BuildContext &) const
{
    return std::make_unique<RenderSized>(width, height);
}

QString Column::describe() const
{
    QStringList parts;
    for (const auto &c : children)
        parts << describeWidget(c);
    return QStringLiteral("(column %1)").arg(parts.join(u' '));
}
RenderBoxPtr Column::createBox(const BuildContext &context) const
{
    std::vector<RenderBoxPtr> boxes;
    std::vector<const Widget *> sources;
    for (const auto &c : children) {
        boxes.push_back(c->createBox(context));
        sources.push_back(c.get());
    }
    return std::make_unique<RenderColumn>(std::move(boxes), std::move(sources));
}

// Builds a new column that takes over the boxes of components present in both, matched by address.
// Kept boxes are moved out of the previous column, so that one must be discarded afterwards. They
// are not given the new context either, so a change in theme or text scale calls for createBox().
// Without a column in the previous box, everything is built anew.
RenderBoxPtr Column::updateBox(const BuildContext &context, RenderBox &previous) const
{
    RenderBox *old = &previous;
    // SemanticsContainer::updateBox() passes its whole previous box down, so the wrapper is
    // removed here.
    if (auto *semantics = dynamic_cast<RenderSemantics *>(old))
        old = semantics->child();
    auto *column = dynamic_cast<RenderColumn *>(old);
    if (!column)
        return createBox(context);
    const std::unordered_map<const Widget *, size_t> places = column->places();
    // The very same components keep their boxes; first all of them, so a
    // box built anew takes state only from an old box nobody keeps.
    std::vector<RenderBoxPtr> boxes(children.size());
    std::vector<const Widget *> sources;
    for (size_t i = 0; i < children.size(); ++i) {
        // A component listed twice finds the same place both times. The second take() returns
        // null, and the loop below then builds a separate box for it.
        if (const auto at = places.find(children[i].get()); at != places.end())
            boxes[i] = column->take(at->second);
        sources.push_back(children[i].get());
    }
    for (size_t i = 0; i < children.size(); ++i) {
        if (boxes[i])
            continue;
        boxes[i] = children[i]->createBox(context);
        // A part built anew where an old part stood (a segment whose text
        // changed) keeps the state its user gave the old one.
        if (RenderBox *before = column->at(i); before && boxes[i])
            carryStateByPlace(*before, *boxes[i]);
    }
    return std::make_unique<RenderColumn>(std::move(boxes), std::move(sources));
}

QString Align::describe() const
{
    return QStringLiteral("(align %1 %2)")
        .arg(placement == AlignPlacement::Center ? QStringLiteral("center") : QStringLiteral("center-right"),
             describeWidget(child));
}
RenderBoxPtr Align::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderAlign>(placement, child ? child->createBox(context) : nullptr);
}

QString DecoratedClip::describe() const
{
    return QStringLiteral("(decorated bg=%1 r=%2 %3)").arg(colorText(background), numberText(radius), describeWidget(child));
}
RenderBoxPtr DecoratedClip::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderDecoratedClip>(background, radius, child->createBox(context));
}

QString SemanticsContainer::describe() const
{
    return QStringLiteral("(semantics %1 %2)").arg(label ? quotedText(*label) : QStringLiteral("-"), describeWidget(child));
}
RenderBoxPtr SemanticsContainer::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderSemantics>(child ? child->createBox(context) : nullptr);
}

RenderBoxPtr SemanticsContainer::updateBox(const BuildContext &context, RenderBox &previous) const
{
    // The wrapper is made anew each time, while the child decides what it can keep from the
    // previous box.
    return std::make_unique<RenderSemantics>(child ? child->updateBox(context, previous) : nullptr);
}

RenderBoxPtr LazyBuilder::createBox(const BuildContext &context) const
{
    // The build function runs when the box is made, not when the widget is, so it sees the context
    // of its place in the tree. A null result gives an empty box.
    WidgetPtr w = build(context);
    return std::make_unique<RenderPassThrough>(w ? w->createBox(context) : nullptr);
}

QString IconWidget::describe() const
{
    return QStringLiteral("(icon %1 %2 %3)").arg(name, numberText(size), colorText(color));
}
RenderBoxPtr IconWidget::createBox(const BuildContext &) const
{
    // Loads the fonts while the tree is being built, so that the first paint needn't read them
    // from disk. The icon's size is used as given, without the context's text scale.
    ensureRendererFonts();
    return std::make_unique<RenderIcon>(codePoint, size, color);
}

QString PlainText::describe() const
{
    return QStringLiteral("(text %1 %2)").arg(quotedText(text), style.describe());
}
RenderBoxPtr PlainText::createBox(const BuildContext &context) const
{
    // The widget's own style wins over the inherited default, field by field.
    TextStyle s = context.defaultTextStyle.merge(style);
    QFont f = fontFor(s, context.textScale);
    // The resolved name replaces the whole family list that fontFor() set, fallbacks included.
    if (s.fontFamily)
        f.setFamilies({resolveFontFamily(*s.fontFamily)});
    return std::make_unique<RenderPlainText>(text, f, s.color.value_or(Qt::black));
}

// ------------------------------------------------------------------ fonts

namespace {
struct RendererFonts {
    QString mono;
    QString icons;
};

// Loads the fonts on first use and keeps the family names for the rest of the process. The
// application object must exist by then, since Qt's font database depends on it.
const RendererFonts &rendererFonts()
{
    static const RendererFonts fonts = [] {
        RendererFonts f;
        // Tries the paths in order and returns the first family that loads. A missing or
        // unreadable file gives a negative id and the next path is tried; an empty result leaves
        // the choice to the fallbacks below.
        auto load = [](const QStringList &paths) -> QString {
            for (const QString &path : paths) {
                const int id = QFontDatabase::addApplicationFont(path);
                if (id >= 0) {
                    const QStringList families = QFontDatabase::applicationFontFamilies(id);
                    if (!families.isEmpty())
                        return families.first();
                }
            }
            return {};
        };
        f.mono = load({QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf"),
                       QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")});
        f.icons = load({QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")});
        // The system's fixed-width font stands in for monospace text, so code stays aligned even
        // when no listed file exists.
        if (f.mono.isEmpty())
            f.mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        if (f.icons.isEmpty())
            f.icons = QStringLiteral("MaterialIcons");
        return f;
    }();
    return fonts;
}
} // namespace

void ensureRendererFonts()
{
    rendererFonts();
}

QString iconFontFamily()
{
    return rendererFonts().icons;
}

QString resolveFontFamily(const QString &family)
{
    // The exact names come before the general prefix rule, which would return plain
    // "JetBrainsMono" even when a different monospace font was loaded.
    if (family == QLatin1String("packages/runemark/JetBrainsMono") || family == QLatin1String("JetBrainsMono"))
        return rendererFonts().mono;
    if (family.startsWith(QLatin1String("packages/"))) {
        // Keeps what follows the last slash: "packages/foo/Bar" becomes "Bar". Names without the
        // prefix are returned unchanged.
        const qsizetype slash = family.lastIndexOf(u'/');
        return family.mid(slash + 1);
    }
    return family;
}

} // namespace runemark
