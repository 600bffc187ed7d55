/*
 * Sizes, paints, selects and describes one laid-out formula, turning the layout's em units into
 * pixels through fontSize and origin(). A setter stores the new value and asks for no more than it
 * affects: a repaint, a layout, or also the dropping of cached units, parts and selection.
 * Selection edges are boundary indexes into units(), so they mean something only for the current
 * layout and result; each selection method ends in updateGeometry, which derives rectangles and
 * handles from them and notifies the listeners. Painting reads that stored geometry. Semantics
 * walks parts() and reuses its nodes from one rebuild to the next.
 */
#include "ivra_latex_view/render_math.h"

#include "ivra_latex/src/macros/extensions/registry.h"
#include "ivra_latex/src/parser/parser.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ivra::latex {

namespace {

// Both ends must lie inside: for a span 2 to 6, an item at 3 to 5 counts and one at 3 to 7 does
// not. Items without a span, or with an empty one, match nothing.
bool spanWithin(const std::optional<SourceSpan> &item, const SourceSpan &span)
{
    return item && item->end > item->start && item->start >= span.start && item->end <= span.end;
}

// An absent left side acts as the neutral start of a union, so callers can still tell "nothing
// found" from an empty rectangle.
QRectF unite(const std::optional<QRectF> &a, const QRectF &b)
{
    return a ? a->united(b) : b;
}

} // namespace

RenderMath::RenderMath(Settings settings) : s_(std::move(settings))
{
    // The paint methods dereference the painter without a check, so one must exist from here on.
    if (!s_.painter)
        s_.painter = std::make_shared<MathPainter>(std::make_shared<ParagraphTextShaper>(MathTextFonts::latinModern()));
}

// ------------------------------------------------------------ properties

void RenderMath::forgetDerived()
{
    units_.reset();
    parts_.reset();
    start_.reset();
    end_.reset();
}

void RenderMath::setMathLayout(std::shared_ptr<const MathLayout> layout)
{
    if (layout == s_.layout)
        return;
    s_.layout = std::move(layout);
    forgetDerived();
    // Runs after forgetDerived, so the geometry is built from the new units and reports no
    // selection.
    updateGeometry();
    requestLayout();
}

void RenderMath::setResult(std::shared_ptr<const ParseResult> result)
{
    if (result == s_.result)
        return;
    s_.result = std::move(result);
    // The label depends on the result and not on the layout, which is why setMathLayout leaves it
    // alone.
    label_.reset();
    forgetDerived();
    updateGeometry();
}

// Units are stored in em and edges as indexes, so both survive a change of size; just the pixel
// geometry and the box size have to be computed again.
void RenderMath::setFontSize(double size)
{
    if (size == s_.fontSize)
        return;
    s_.fontSize = size;
    updateGeometry();
    requestLayout();
}

void RenderMath::setColor(const QColor &color)
{
    if (color == s_.color)
        return;
    s_.color = color;
    requestRepaint();
}

// Emboldening happens when the ink is drawn and takes no part in naturalWidth, ascent or descent,
// so no new layout is needed.
void RenderMath::setBold(bool bold)
{
    if (bold == s_.bold)
        return;
    s_.bold = bold;
    requestRepaint();
}

void RenderMath::setFocusSpan(std::optional<SourceSpan> span)
{
    if (span == s_.focusSpan)
        return;
    s_.focusSpan = span;
    requestRepaint();
}

void RenderMath::setClassStyles(QMap<QString, MathClassStyle> styles)
{
    if (styles == s_.classStyles)
        return;
    s_.classStyles = std::move(styles);
    requestRepaint();
}

// ------------------------------------------------------------- geometry

double RenderMath::numbersWidth() const
{
    if (!s_.layout || s_.layout->numbers.isEmpty())
        return 0;
    double w = 0;
    for (const EquationNumber &n : s_.layout->numbers)
        w = std::max(w, n.box.width);
    return w * s_.fontSize;
}

double RenderMath::naturalWidth() const
{
    if (!s_.layout)
        return 0;
    double w = s_.layout->box.width * s_.fontSize;
    const double numbers = numbersWidth();
    // One em separates the formula from its numbers: at font size 14, a 10 em formula with a 2 em
    // number takes 140 + 14 + 28 = 182 pixels.
    if (numbers != 0)
        w += s_.fontSize + numbers;
    return w;
}

double RenderMath::ascent() const
{
    if (!s_.layout)
        return 0;
    double a = s_.layout->box.height;
    // A number's y grows downwards from the formula's baseline, so a raised number has a negative
    // y: height 0.7 at y -1 reaches 1.7 em up. descent() adds y for the same reason.
    for (const EquationNumber &n : s_.layout->numbers)
        a = std::max(a, n.box.height - n.y);
    return a * s_.fontSize;
}

double RenderMath::descent() const
{
    if (!s_.layout)
        return 0;
    double d = s_.layout->box.depth;
    for (const EquationNumber &n : s_.layout->numbers)
        d = std::max(d, n.box.depth + n.y);
    return d * s_.fontSize;
}

bool RenderMath::numbersLeft() const
{
    return s_.layout && s_.layout->leqno();
}

// Numbers on the left push the formula right by their column and the one em gap; otherwise it
// starts at x 0. The baseline lies ascent() below the top of the box.
QPointF RenderMath::origin() const
{
    const double numbers = numbersWidth();
    const double x = numbersLeft() ? numbers + (numbers != 0 ? s_.fontSize : 0) : 0;
    return QPointF(x, ascent());
}

// With font size 20 and an ascent of 0.7 em the origin is (0, 14), so an em top of -0.5 lands at
// -10 + 14 = 4 pixels.
QRectF RenderMath::toLocal(const EmRect &r) const
{
    const QPointF o = origin();
    const double f = s_.fontSize;
    return QRectF(QPointF(r.left * f + o.x(), r.top * f + o.y()), QPointF(r.right * f + o.x(), r.bottom * f + o.y()));
}

void RenderMath::performLayout(const runemark::BoxConstraints &constraints)
{
    // The constraints may make the box narrower or wider than the formula; paint() clips in the
    // first case, and right-hand numbers follow the box edge in the second.
    size_ = constraints.constrain(QSizeF(naturalWidth(), ascent() + descent()));
    // Edge points and hit tests can depend on size_, so the geometry is refreshed once the size is
    // known.
    updateGeometry();
}

// The union covers every item whose source lies in the span and that has bounds. It is none
// without a layout or when no item matches.
std::optional<QRectF> RenderMath::partRect(const SourceSpan &span) const
{
    if (!s_.layout)
        return std::nullopt;
    std::optional<QRectF> out;
    for (const DisplayItem &item : s_.layout->items()) {
        if (!spanWithin(item.info.span, span))
            continue;
        if (const auto b = itemBounds(item))
            out = unite(out, toLocal(*b));
    }
    return out;
}

// Built on first use and kept until forgetDerived. The returned reference is into that cache, so
// it must not be held across a new layout or result.
const QList<MathPart> &RenderMath::parts()
{
    if (!parts_) {
        QList<MathPart> top = s_.result ? mathParts(*s_.result) : QList<MathPart>();
        // Keeps the parts with ink, and of those only the children with ink;
        // walked with an explicit stack.
        auto painted = [this](const MathPart &p) {
            const auto r = partRect(p.node->span);
            // A part whose ink has no width or no height is dropped along with its whole subtree,
            // since children are examined just for kept parts.
            return r && r->width() > 0 && r->height() > 0;
        };
        QList<MathPart> kept;
        for (const MathPart &p : top)
            if (painted(p))
                kept.append(p);
        std::vector<MathPart *> stack;
        for (MathPart &p : kept)
            stack.push_back(&p);
        while (!stack.empty()) {
            MathPart *p = stack.back();
            stack.pop_back();
            QList<MathPart> children;
            for (const MathPart &c : p->children)
                if (painted(c))
                    children.append(c);
            // The filtered list must be in place before pointers to its elements go on the stack.
            // It is not changed again afterwards, so those pointers stay valid during the walk.
            p->children = std::move(children);
            for (MathPart &c : p->children)
                stack.push_back(&c);
        }
        parts_ = std::move(kept);
    }
    return *parts_;
}

// ------------------------------------------------------------- painting

const MathClassStyle *RenderMath::styleOf(const QStringList &classes) const
{
    // Searched from the back, so the last listed class that has a style wins: with classes a, b
    // and styles for both, b is used.
    for (qsizetype i = classes.size() - 1; i >= 0; --i) {
        auto it = s_.classStyles.find(classes.at(i));
        if (it != s_.classStyles.end())
            return &it.value();
    }
    return nullptr;
}

// The key holds all that the recording is made from. The position is not part of it, so moving the
// box replays the same picture, while a new colour or size records again.
void RenderMath::paintInk(QPainter &painter, QPointF at, double embolden)
{
    PictureKey key{s_.layout, s_.fontSize, s_.color.rgba(), embolden, s_.painter};
    if (!picture_ || !(key == pictureKey_)) {
        picture_ = s_.painter->record(s_.layout->items(), s_.color, embolden, s_.fontSize);
        pictureKey_ = std::move(key);
        ++recordings_;
    }
    picture_->replay(painter, at);
}

void RenderMath::paint(QPainter &painter, QPointF offset)
{
    if (!s_.layout)
        return;
    const QPointF p = offset + origin();
    // The half pixel of slack keeps rounding in the constraints from clipping a formula that
    // really fits.
    const bool clip = size_.width() < naturalWidth() - 0.5;
    if (clip) {
        painter.save();
        painter.setClipRect(QRectF(offset, size_), Qt::IntersectClip);
    }
    // Filled before the ink so that the glyphs stay on top. Equal edges are a mere caret position
    // and paint nothing.
    if (start_ && end_ && *start_ != *end_)
        for (const QRectF &r : geometry_.rects)
            painter.fillRect(r.translated(offset), s_.selectionColor);

    const double embolden = s_.bold ? MathPainter::kBoldEmbolden : 0;
    if (s_.classStyles.isEmpty()) {
        paintInk(painter, p, embolden);
    } else {
        // A copy, because the layout is shared and const and the colours are changed per item.
        // This path bypasses the recorded picture and draws directly on each paint.
        QList<DisplayItem> items = s_.layout->items();
        for (DisplayItem &item : items) {
            const MathClassStyle *style = styleOf(item.info.classes);
            // Images and composites keep their own look; a class colour is set on the other kinds
            // of item.
            if (style && style->color && !item.as<ImageItem>() && !item.as<CompositeItem>())
                item.color = LatexColor{style->color->rgba()};
        }
        s_.painter->paint(painter, p, items, s_.color, embolden, s_.fontSize);
    }

    // The ring is skipped when nothing in the span has bounds. It is drawn within the clip, so a
    // box that is too narrow cuts it off.
    if (s_.focusSpan) {
        if (const auto r = partRect(*s_.focusSpan)) {
            const double out = kFocusOutset * s_.fontSize;
            const QRectF ring = r->adjusted(-out, -out, out, out).translated(offset);
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgba(kFocusColor), kFocusStroke));
            painter.drawRoundedRect(ring, kFocusRadius * s_.fontSize, kFocusRadius * s_.fontSize);
            painter.restore();
        }
    }

    // Numbers are drawn apart from the recorded ink because their x depends on the box width. On
    // the right each is aligned by its own width, so their right edges line up.
    for (const EquationNumber &n : s_.layout->numbers) {
        const double y = p.y() + n.y * s_.fontSize;
        const double x = numbersLeft() ? offset.x() : offset.x() + size_.width() - n.box.width * s_.fontSize;
        s_.painter->paint(painter, QPointF(x, y), n.box.items, s_.color, embolden, s_.fontSize);
    }
    if (clip)
        painter.restore();
}

// ------------------------------------------------------------ selection

const QList<SelectionUnit> &RenderMath::units()
{
    if (!units_)
        units_ = (s_.result && s_.layout) ? deepSelectionUnits(*s_.result, *s_.layout) : QList<SelectionUnit>();
    return *units_;
}

// Units are grouped by their outermost enclosing node, so a fraction's numerator and denominator,
// though stacked, stay on one line.
QList<int> RenderMath::unitLines()
{
    const QList<SelectionUnit> &us = units();
    QList<int> lines;
    lines.reserve(us.size());
    const MathNode *groupKey = nullptr;
    EmRect groupRect;
    int line = 0;
    bool any = false;
    for (const SelectionUnit &u : us) {
        const MathNode *key = u.path.isEmpty() ? u.node.get() : u.path.first().get();
        if (any && key == groupKey) {
            groupRect = groupRect.united(u.bounds);
        } else {
            // A line starts when a new group lies both further left than the previous group and
            // below it: after a group with left 5 and bottom 0.2, one with left 0 and top 0.9
            // begins a line. The 0.01 em absorbs rounding.
            if (any && u.bounds.left < groupRect.left - 0.01 && !(u.bounds.top < groupRect.bottom - 0.01))
                ++line;
            groupKey = key;
            groupRect = u.bounds;
            any = true;
        }
        lines.append(line);
    }
    return lines;
}

QList<QRectF> RenderMath::selectionRects(qsizetype from, qsizetype to)
{
    QList<QRectF> out;
    const QList<SelectionUnit> &us = units();
    to = std::min(to, us.size());
    // This also covers a missing layout or result, since units() is then empty and the
    // dereferences below are not reached.
    if (from >= to || from < 0)
        return out;
    const QList<int> lines = unitLines();
    const SourceSpan selected = selectedSpan(us, from, to);
    // Ink such as a rule need not belong to a unit, so it is gathered by source span and later
    // widens the rectangles.
    QList<QRectF> ink;
    for (const DisplayItem &item : s_.layout->items())
        if (spanWithin(item.info.span, selected))
            if (const auto b = itemBounds(item))
                ink.append(toLocal(*b));
    // Bounds of the top-level structures, looked up by node. A unit inside one takes the
    // structure's full height for its band.
    QHash<const MathNode *, QRectF> groups;
    for (const SelectionUnit &u : selectionUnits(*s_.result, *s_.layout))
        groups.insert(u.node.get(), toLocal(u.bounds));
    // Each line yields at most one rectangle. Its height comes from all units of the line and its
    // width from the selected ones, so the highlight keeps its height while the selection grows.
    for (int j = lines.at(from); j <= lines.at(to - 1); ++j) {
        std::optional<QRectF> band, extent;
        for (qsizetype i = 0; i < us.size(); ++i) {
            if (lines.at(i) != j)
                continue;
            const SelectionUnit &u = us.at(i);
            const MathNode *key = u.path.isEmpty() ? u.node.get() : u.path.first().get();
            const QRectF own = toLocal(u.bounds);
            band = unite(band, groups.value(key, own));
            if (i >= from && i < to)
                extent = unite(extent, own);
        }
        if (!extent || !band)
            continue;
        for (const QRectF &r : ink) {
            const double c = r.center().y();
            // Ink is given to the line whose band contains its vertical centre, so ink of another
            // line does not stretch this one.
            if (c >= band->top() && c <= band->bottom())
                extent = extent->united(r);
        }
        out.append(QRectF(QPointF(extent->left(), band->top()), QPointF(extent->right(), band->bottom())));
    }
    return out;
}

// A point above or below all units gives the first or last boundary. Otherwise the units at that
// height are scanned in order, and the first whose centre lies right of the point gives the
// boundary: centres 10, 30, 50 and x 35 give boundary 2.
std::pair<qsizetype, SelectionResult> RenderMath::boundaryAt(QPointF p)
{
    const QList<SelectionUnit> &us = units();
    const qsizetype n = us.size();
    if (n == 0)
        return {0, SelectionResult::after};
    QList<QRectF> rects;
    double top = std::numeric_limits<double>::infinity(), bottom = -top;
    for (const SelectionUnit &u : us) {
        rects.append(toLocal(u.bounds));
        top = std::min(top, rects.last().top());
        bottom = std::max(bottom, rects.last().bottom());
    }
    if (p.y() < top)
        return {0, SelectionResult::before};
    if (p.y() > bottom)
        return {n, SelectionResult::after};
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < n; ++i)
        if (rects[i].top() <= p.y() && p.y() <= rects[i].bottom())
            candidates.append(i);
    // Between lines no unit contains the height, so the one with the vertically nearest centre is
    // taken; on a tie the earlier unit stays.
    if (candidates.isEmpty()) {
        qsizetype best = 0;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (qsizetype i = 0; i < n; ++i) {
            const double d = std::abs(rects[i].center().y() - p.y());
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        candidates.append(best);
    }
    for (qsizetype i : candidates) {
        if (p.x() < rects[i].center().x()) {
            if (i == 0 && p.x() < rects[0].left())
                return {0, SelectionResult::before};
            return {i, SelectionResult::inside};
        }
    }
    // The point is right of all candidate centres, so the boundary follows the last of them. The
    // result is "after" just when that is the formula's last unit and the point is past its right
    // edge.
    const qsizetype last = candidates.last();
    if (last == n - 1 && p.x() > rects[last].right())
        return {last + 1, SelectionResult::after};
    return {last + 1, SelectionResult::inside};
}

SelectionResult RenderMath::selectAll()
{
    start_ = 0;
    end_ = units().size();
    updateGeometry();
    return SelectionResult::none;
}

SelectionResult RenderMath::clearSelection()
{
    start_.reset();
    end_.reset();
    updateGeometry();
    return SelectionResult::none;
}

// A formula counts as a single word: a point within the box selects all of it, and one outside
// leaves the selection as it was.
SelectionResult RenderMath::selectWordAt(QPointF local)
{
    if (local.x() < 0 || local.y() < 0)
        return SelectionResult::before;
    if (local.x() > size_.width() || local.y() > size_.height())
        return SelectionResult::after;
    return selectAll(), SelectionResult::inside;
}

SelectionResult RenderMath::updateEdge(SelectionEdge edge, QPointF local)
{
    const auto [boundary, result] = boundaryAt(local);
    auto &mine = edge == SelectionEdge::start ? start_ : end_;
    auto &other = edge == SelectionEdge::start ? end_ : start_;
    // The edges may cross, with start greater than end; code that reads them orders them with min
    // and max.
    mine = boundary;
    // A first edge sets both, giving a collapsed selection until the other edge moves.
    if (!other)
        other = boundary;
    updateGeometry();
    return result;
}

SelectionResult RenderMath::extendGranular(SelectionEdge edge, bool forward)
{
    const qsizetype n = units().size();
    auto &mine = edge == SelectionEdge::start ? start_ : end_;
    auto &other = edge == SelectionEdge::start ? end_ : start_;
    qsizetype c = mine.value_or(forward ? 0 : n);
    c += forward ? 1 : -1;
    // Judged before clamping, so a step past the end is reported: with 3 units, going forward from
    // 3 gives 4, returns "after" and leaves the edge at 3.
    const SelectionResult result = c > n ? SelectionResult::after : c < 0 ? SelectionResult::before
                                                                          : SelectionResult::inside;
    c = std::clamp<qsizetype>(c, 0, n);
    mine = c;
    if (!other)
        other = c;
    updateGeometry();
    return result;
}

SelectionResult RenderMath::extendDirectional(SelectionEdge edge, SelectionDirection direction)
{
    // Line moves count as plain forward or backward, and the edge jumps straight to the end of the
    // formula on that side.
    const bool ahead = direction == SelectionDirection::forward || direction == SelectionDirection::nextLine;
    auto &mine = edge == SelectionEdge::start ? start_ : end_;
    auto &other = edge == SelectionEdge::start ? end_ : start_;
    mine = ahead ? units().size() : 0;
    if (!other)
        other = mine;
    updateGeometry();
    return ahead ? SelectionResult::after : SelectionResult::before;
}

// A missing point stands for the formula's own start or end, so two missing points select
// everything.
void RenderMath::selectSteps(std::optional<QPointF> from, std::optional<QPointF> to)
{
    const qsizetype start = from ? boundaryAt(*from).first : 0;
    const qsizetype end = to ? boundaryAt(*to).first : units().size();
    // Returning early for unchanged edges avoids rebuilding the geometry and repainting on each
    // pointer move within one step.
    if (start_ == start && end_ == end)
        return;
    start_ = start;
    end_ = end;
    updateGeometry();
}

void RenderMath::clearSteps()
{
    if (start_ || end_)
        clearSelection();
}

std::optional<QString> RenderMath::selectedText()
{
    const qsizetype n = units().size();
    if (!start_ || !end_ || *start_ == *end_ || n == 0 || !s_.result)
        return std::nullopt;
    const qsizetype lo = std::min(*start_, *end_);
    const qsizetype hi = std::min(std::max(*start_, *end_), n);
    if (lo >= hi)
        return std::nullopt;
    const QString &original = s_.result->source().original();
    // A full selection returns the text as written, without going through spans, which cover just
    // the atoms and their structures.
    if (lo == 0 && hi == n)
        return s_.sourceText ? s_.sourceText->userText : original;
    // Unit spans refer to the normalized source and are mapped back to the original here, before
    // any cutting.
    const SourceSpan span = s_.result->originalSpan(selectedSpan(units(), lo, hi));
    qsizetype from = std::clamp<qsizetype>(span.start, 0, original.size());
    qsizetype to = std::clamp<qsizetype>(span.end, from, original.size());
    if (s_.sourceText) {
        // Offsets of the user's text inside the wrapped source.
        const qsizetype len = s_.sourceText->userText.size();
        // With a prefix of 12, an original span of 14 to 16 becomes 2 to 4 of the user's text.
        // Clamping keeps a span that touches the wrapper inside that text.
        from = std::clamp<qsizetype>(from - s_.sourceText->prefix, 0, len);
        to = std::clamp<qsizetype>(to - s_.sourceText->prefix, from, len);
        return s_.sourceText->userText.mid(from, to - from);
    }
    return original.mid(from, to - from);
}

std::optional<QString> RenderMath::selectionText() const
{
    if (s_.sourceText)
        return s_.sourceText->userText;
    if (s_.result)
        return s_.result->source().original();
    return std::nullopt;
}

// Boundary i is the lower left corner of unit i, and the boundary after the last unit is that
// unit's lower right corner. Without units it is the bottom left of the box.
QPointF RenderMath::pointAt(qsizetype i)
{
    const QList<SelectionUnit> &us = units();
    if (us.isEmpty())
        return QPointF(0, size_.height());
    if (i < us.size())
        return toLocal(us.at(i).bounds).bottomLeft();
    return toLocal(us.last().bounds).bottomRight();
}

// Must run after any change to the edges, units, size or font size, because paint() and geometry()
// read just the stored value.
void RenderMath::updateGeometry()
{
    SelectionGeometry g;
    g.hasContent = !units().isEmpty();
    if (start_ && end_) {
        const qsizetype s = *start_, e = *end_;
        g.rects = selectionRects(std::min(s, e), std::min(std::max(s, e), units().size()));
        const double h = (ascent() + descent()) * 0.9;
        // Handles follow the visual order: with start 4 and end 1 the rectangles cover 1 to 4, and
        // the end edge gets the left handle.
        g.start = SelectionPoint{pointAt(s), h, e >= s};
        g.end = SelectionPoint{pointAt(e), h, !(e >= s)};
        g.status = s == e ? SelectionStatus::collapsed : SelectionStatus::uncollapsed;
    }
    if (!(g == geometry_)) {
        geometry_ = g;
        // Called from a copy, so a listener may add or remove listeners meanwhile; the change
        // takes effect from the next notification. geometry_ is already updated when they run.
        const auto listeners = listeners_;
        for (const auto &l : listeners)
            l.second();
    }
    requestRepaint();
}

int RenderMath::addListener(std::function<void()> listener)
{
    const int id = nextListener_++;
    listeners_.append({id, std::move(listener)});
    return id;
}

void RenderMath::removeListener(int id)
{
    for (qsizetype i = 0; i < listeners_.size(); ++i)
        if (listeners_[i].first == id) {
            listeners_.removeAt(i);
            return;
        }
}

// ---------------------------------------------------------- semantics

void RenderMath::setSpeaker(MathSpeaker speaker)
{
    speaker_ = std::move(speaker);
    label_.reset();
    // Cached phrases came from the previous speaker, so they are dropped along with the label.
    speechCache_.clear();
}

QString RenderMath::label()
{
    if (!label_) {
        // The empty label makes semantics() return no node, which also keeps speak() from being
        // reached without a result.
        if (!s_.result)
            label_ = QString();
        else if (speaker_ && s_.sourceText)
            label_ = speaker_(parseLatex(s_.sourceText->userText, extensions::withPackageEmulations(ParseOptions()))).simplified(); // not the bold wrapper
        else if (speaker_)
            label_ = speaker_(*s_.result).simplified();
        else
            label_ = (s_.sourceText ? s_.sourceText->userText : s_.result->source().normalized()).simplified();
    }
    return *label_;
}

QString RenderMath::speak(const SourceSpan &span)
{
    const QString &normalized = s_.result->source().normalized();
    const qsizetype from = std::clamp<qsizetype>(span.start, 0, normalized.size());
    const qsizetype to = std::clamp<qsizetype>(span.end, from, normalized.size());
    const QString text = normalized.mid(from, to - from);
    // Keyed by text and not by position, so both x in "x + x" are parsed and spoken once.
    auto it = speechCache_.find(text);
    if (it != speechCache_.end())
        return it.value();
    QString spoken;
    if (speaker_) {
        // A part is spoken from its own text, parsed on its own.
        spoken = speaker_(parseLatex(text, extensions::withPackageEmulations(ParseOptions()))).simplified();
    } else {
        spoken = text.simplified();
    }
    speechCache_.insert(text, spoken);
    return spoken;
}

// Parts with equal span and depth are told apart by their order of visit: the first gets
// occurrence 0, the next 1. The same walk over the same parts therefore finds the same nodes
// again.
std::shared_ptr<SemanticsNode> RenderMath::partNode(const MathPart &part, int depth)
{
    const auto k = std::make_tuple(part.node->span.start, part.node->span.end, depth);
    const auto seen = occurrences_.find(k);
    const int n = seen == occurrences_.end() ? 0 : seen->second + 1;
    occurrences_[k] = n;
    auto &node = partNodes_[std::make_tuple(part.node->span.start, part.node->span.end, depth, n)];
    if (!node)
        node = std::make_shared<SemanticsNode>();
    return node;
}

QList<std::shared_ptr<SemanticsNode>> RenderMath::semanticsFor(const QList<MathPart> &parts, int depth)
{
    QList<std::shared_ptr<SemanticsNode>> out;
    for (const MathPart &part : parts) {
        auto node = partNode(part, depth);
        node->rect = partRect(part.node->span).value_or(QRectF());
        node->label = speak(part.node->span);
        // A part with fewer than two children stays a leaf, and so does one at depth 6, which
        // bounds the recursion.
        node->children = part.children.size() >= 2 && depth <= 5 ? semanticsFor(part.children, depth + 1)
                                                                   : QList<std::shared_ptr<SemanticsNode>>();
        out.append(node);
    }
    return out;
}

std::shared_ptr<SemanticsNode> RenderMath::semantics()
{
    const QString l = label();
    if (l.isEmpty())
        return nullptr;
    if (!root_)
        root_ = std::make_shared<SemanticsNode>();
    root_->label = l;
    root_->rect = QRectF(QPointF(0, 0), size_);
    const QList<MathPart> &top = parts();
    // Counting must restart for each rebuild; otherwise occurrences would go on from the last one
    // and every part would get a new node.
    occurrences_.clear();
    // A lone top part is replaced by its children, since the root already speaks for the whole;
    // with fewer than two of them the root has no children.
    if (top.isEmpty() || (top.size() == 1 && top.first().children.size() < 2))
        root_->children.clear();
    else
        root_->children = semanticsFor(top.size() == 1 ? top.first().children : top, 0);
    return root_;
}

// Drops the stored nodes, so the next semantics() call builds new ones; the label and the phrase
// cache stay.
void RenderMath::clearSemantics()
{
    root_.reset();
    partNodes_.clear();
}

} // namespace ivra::latex
