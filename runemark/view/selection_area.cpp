/*
 * Keeps one selection that can run across several canvases. A press or double click sets the
 * anchor and a drag moves the focus; both are places found by placeAt(), which name a canvas, a
 * box id and an offset. range() turns them into keys that compare in reading order, apply() pushes
 * the result into the boxes as highlight, and selectedText() collects the text. apply() has to
 * follow a change of either end, because selectedText() reads partly taken formulas from the steps
 * set in their boxes.
 */
#include "runemark/view/selection_area.h"

#include "runemark/view/rich_text.h"
#include "runemark/view/runemark_canvas.h"

#include <QWidget>

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

namespace runemark {

// A paragraph, or a formula standing on its own, at its place in a canvas.
struct SelectionArea::Selectable {
    RenderBox *box = nullptr;
    QPointF at;
    // Null for a formula standing on its own; otherwise the same object as box.
    RenderParagraph *paragraph = nullptr;
    // Given in the coordinates of the canvas, so it can be compared directly with a mouse position
    // there.
    QRectF rect() const { return {at, box->size()}; }
};

namespace {

// Where a place stands in reading order: canvas, selectable, offset, then
// inside the formula at that offset (after the place just before it) by step.
using Key = std::tuple<size_t, size_t, qsizetype, int, qsizetype>;

// The box selected in steps inside a component of a paragraph (a formula
// in the wrapper that places it), with its offset in the component.
std::pair<RenderBox *, QPointF> steppedIn(RenderBox &box)
{
    if (box.selectsInSteps())
        return {&box, {}};
    std::pair<RenderBox *, QPointF> found{nullptr, {}};
    // visitChildren() offers no way to stop, so later children are skipped by hand once one is
    // found. Offsets add up on the way out: a formula at (1, 0) in a child at (4, 2) is reported
    // at (5, 2).
    box.visitChildren([&](RenderBox &child, QPointF offset) {
        if (found.first)
            return;
        if (auto inner = steppedIn(child); inner.first)
            found = {inner.first, offset + inner.second};
    });
    return found;
}

// The formulas of a paragraph: where each stands in the text, its box and
// its place in the paragraph.
struct InlineFormula {
    qsizetype position;
    RenderBox *box;
    QPointF at;
};

std::vector<InlineFormula> formulasOf(const RenderParagraph &paragraph)
{
    // Components without a box selected in steps are left out, so the result can be shorter than
    // components().
    std::vector<InlineFormula> out;
    for (const RenderParagraph::Component &c : paragraph.components())
        if (const auto [box, at] = steppedIn(*c.box); box)
            out.push_back({c.position, box, c.offset + at});
    return out;
}

} // namespace

struct SelectionArea::Range {
    // lo always comes strictly before hi, whichever way the user dragged.
    Place lo, hi;
    Key loKey, hiKey;
};

SelectionArea::SelectionArea(QWidget *page) : QObject(page)
{
    setObjectName(QStringLiteral("selectionArea"));
}

SelectionArea::~SelectionArea() = default;

SelectionArea *SelectionArea::of(QWidget *widget)
{
    // The nearest ancestor with an area of its own wins, so an area on an inner page keeps its
    // canvases apart from the rest of the window. If there is none, one is made on the window,
    // which then owns it and serves later calls.
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *area = w->findChild<SelectionArea *>(QString(), Qt::FindDirectChildrenOnly))
            return area;
    return new SelectionArea(widget->window());
}

void SelectionArea::join(RunemarkCanvas *canvas)
{
    // Canvases deleted since the last call have left null pointers, which are dropped here. A
    // canvas shown repeatedly is still listed once.
    std::erase_if(joined_, [](const QPointer<RunemarkCanvas> &c) { return !c; });
    if (std::find(joined_.begin(), joined_.end(), canvas) == joined_.end())
        joined_.emplace_back(canvas);
}

std::vector<RunemarkCanvas *> SelectionArea::canvases()
{
    std::vector<RunemarkCanvas *> out;
    for (const auto &c : joined_)
        if (c)
            out.push_back(c);
    // Reading order: from the top, then from the left.
    std::stable_sort(out.begin(), out.end(), [](RunemarkCanvas *a, RunemarkCanvas *b) {
        // Global positions are used because the canvases may have different parents. Origins (300,
        // 10), (0, 50) and (0, 10) are sorted to (0, 10), (300, 10), (0, 50).
        const QPoint pa = a->mapToGlobal(QPoint(0, 0)), pb = b->mapToGlobal(QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return out;
}

std::vector<SelectionArea::Selectable> SelectionArea::selectables(RunemarkCanvas *canvas) const
{
    std::vector<Selectable> out;
    if (!canvas->box())
        return out;
    // The walk stops at a paragraph, so formulas inside it are not listed as selectables;
    // formulasOf() finds those. The order of visiting children becomes the reading order within
    // the canvas.
    std::function<void(RenderBox &, QPointF)> walk = [&](RenderBox &box, QPointF at) {
        if (auto *paragraph = dynamic_cast<RenderParagraph *>(&box)) {
            out.push_back({&box, at, paragraph});
            return;
        }
        if (box.selectsInSteps()) {
            out.push_back({&box, at, nullptr});
            return;
        }
        box.visitChildren([&](RenderBox &child, QPointF offset) { walk(child, at + offset); });
    };
    walk(*canvas->box(), {});
    return out;
}

std::optional<SelectionArea::Place> SelectionArea::placeAt(RunemarkCanvas *canvas, QPointF position) const
{
    const std::vector<Selectable> list = selectables(canvas);
    if (list.empty())
        return std::nullopt;
    // The selectable under the point; else the nearest on the point's line;
    // else the start of the first below it, or the end of the last.
    const Selectable *hit = nullptr;
    bool before = false, after = false;
    for (const Selectable &s : list)
        if (s.rect().contains(position)) {
            hit = &s;
            break;
        }
    if (!hit) {
        double best = std::numeric_limits<double>::infinity();
        for (const Selectable &s : list) {
            const QRectF r = s.rect();
            if (position.y() < r.top() || position.y() >= r.bottom())
                continue;
            // Only selectables level with the point get here. With one spanning x 0 to 100 and
            // another 150 to 300, a point at 120 is 20 and 30 away, so the first is hit.
            const double d = position.x() < r.left() ? r.left() - position.x() : position.x() - r.right();
            if (d < best) {
                best = d;
                hit = &s;
            }
        }
    }
    if (!hit) {
        for (const Selectable &s : list)
            if (s.rect().top() > position.y()) {
                hit = &s;
                before = true;
                break;
            }
        if (!hit) {
            hit = &list.back();
            after = true;
        }
    }
    Place place;
    place.canvas = canvas;
    place.box = hit->box->boxId();
    const QPointF local = position - hit->at;
    if (hit->paragraph) {
        // In a gap between paragraphs only the height counts: the place is offset 0 of the one
        // below, however far right the pointer is.
        if (before || after) {
            place.offset = before ? 0 : hit->paragraph->textLength();
            return place;
        }
        for (const InlineFormula &f : formulasOf(*hit->paragraph)) {
            if (!QRectF(f.at, f.box->size()).contains(local))
                continue;
            // The offset is that of the character standing for the formula, and the non-zero
            // formula id marks the place as inside it. The step orders places within one formula,
            // while the local point is what selectSteps() is given later.
            place.offset = f.position;
            place.formula = f.box->boxId();
            place.local = local - f.at;
            place.step = f.box->selectionStepAt(place.local);
            return place;
        }
        place.offset = hit->paragraph->offsetAt(local);
        return place;
    }
    if (!before && !after && QRectF(QPointF(0, 0), hit->box->size()).contains(local)) {
        place.formula = place.box;
        place.local = local;
        place.step = hit->box->selectionStepAt(local);
        return place;
    }
    // A formula on its own counts as a text of length 1, with offset 0 before it and 1 after it.
    // For a formula 80 wide at x 10, a pointer at 5 gives 0 and one at 120 gives 1.
    place.offset = before || (!after && local.x() < 0) ? 0 : 1;
    return place;
}

std::optional<SelectionArea::Range> SelectionArea::range()
{
    if (!anchor_ || !focus_)
        return std::nullopt;
    const std::vector<RunemarkCanvas *> all = canvases();
    // The canvas and selectable indexes in a key hold only for this list of canvases and the boxes
    // as they are now, so keys are worked out anew on each call. A place whose canvas or box is
    // gone yields no key, and then there is no range.
    const auto keyOf = [&](const Place &p) -> std::optional<Key> {
        const auto c = std::find(all.begin(), all.end(), p.canvas.data());
        if (!p.canvas || c == all.end())
            return std::nullopt;
        const std::vector<Selectable> list = selectables(p.canvas);
        // Tuples compare from the left, so the plain place at offset 5 comes before places inside
        // the formula at 5, and those come before offset 6.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].box->boxId() == p.box)
                return Key{size_t(c - all.begin()), i, p.offset, p.formula ? 1 : 0, p.step};
        return std::nullopt;
    };
    const auto a = keyOf(*anchor_), f = keyOf(*focus_);
    // Equal keys mean nothing lies between the ends, as after a click without a drag.
    if (!a || !f || *a == *f)
        return std::nullopt;
    if (*a < *f)
        return Range{*anchor_, *focus_, *a, *f};
    return Range{*focus_, *anchor_, *f, *a};
}

namespace {

// What of one selectable the range takes.
struct Taken {
    bool any = false;
    bool fromInside = false, toInside = false;  // an edge inside a formula here
    // The end is exclusive.
    qsizetype start = 0, end = 0;               // text offsets (a formula of its own: 0 or 1)
};

} // namespace

void SelectionArea::apply()
{
    const std::optional<Range> r = range();
    const std::vector<RunemarkCanvas *> all = canvases();
    // All selectables are visited, not just those in the range, because the ones that have left
    // the selection must lose their highlight.
    for (size_t ci = 0; ci < all.size(); ++ci) {
        const std::vector<Selectable> list = selectables(all[ci]);
        for (size_t si = 0; si < list.size(); ++si) {
            const Selectable &s = list[si];
            const auto here = std::make_pair(ci, si);
            Taken t;
            // Pairs compare by canvas first: from (0, 3) to (2, 1), every selectable of canvas 1
            // is taken.
            if (r && here >= std::make_pair(std::get<0>(r->loKey), std::get<1>(r->loKey))
                && here <= std::make_pair(std::get<0>(r->hiKey), std::get<1>(r->hiKey))) {
                const bool atLo = here == std::make_pair(std::get<0>(r->loKey), std::get<1>(r->loKey));
                const bool atHi = here == std::make_pair(std::get<0>(r->hiKey), std::get<1>(r->hiKey));
                const qsizetype length = s.paragraph ? s.paragraph->textLength() : 1;
                t.any = true;
                t.fromInside = atLo && r->lo.formula;
                t.toInside = atHi && r->hi.formula;
                // A range that starts inside the formula at offset 5 takes text from 6, since that
                // formula is only partly taken and is highlighted by its steps. One that ends
                // inside it stops at 5, which leaves it out as well.
                t.start = atLo ? r->lo.offset + (s.paragraph && t.fromInside ? 1 : 0) : 0;
                t.end = atHi ? r->hi.offset : length;
            }
            if (s.paragraph) {
                // With both ends inside the formula at 5, start is 6 and end is 5; the max turns
                // that into the empty range 6 to 6.
                s.paragraph->setSelection(t.start, std::max(t.start, t.end));
                for (const InlineFormula &f : formulasOf(*s.paragraph)) {
                    // A formula holding one end gets that point and nullopt for the side where the
                    // range runs on past it; one holding both ends gets both points.
                    const bool from = t.fromInside && r->lo.formula == f.box->boxId();
                    const bool to = t.toInside && r->hi.formula == f.box->boxId();
                    // A formula taken whole is highlighted with its text.
                    if (from || to)
                        f.box->selectSteps(from ? std::optional(r->lo.local) : std::nullopt,
                                           to ? std::optional(r->hi.local) : std::nullopt);
                    else
                        f.box->clearSteps();
                }
                continue;
            }
            // With no end inside, the formula is taken whole only when the range covers 0 to 1. A
            // range that starts after it has 1 to 1 and clears it.
            if (t.fromInside || t.toInside)
                s.box->selectSteps(t.fromInside ? std::optional(r->lo.local) : std::nullopt,
                                   t.toInside ? std::optional(r->hi.local) : std::nullopt);
            else if (t.any && t.start < t.end)
                s.box->selectSteps(std::nullopt, std::nullopt);
            else
                s.box->clearSteps();
        }
    }
}

QString SelectionArea::selectedText()
{
    const std::optional<Range> r = range();
    if (!r)
        return {};
    QStringList pieces;
    const std::vector<RunemarkCanvas *> all = canvases();
    for (size_t ci = std::get<0>(r->loKey); ci <= std::get<0>(r->hiKey) && ci < all.size(); ++ci) {
        const std::vector<Selectable> list = selectables(all[ci]);
        const size_t first = ci == std::get<0>(r->loKey) ? std::get<1>(r->loKey) : 0;
        // For a canvas without selectables, size() - 1 wraps to the largest size_t; the test
        // against list.size() below keeps the loop from running.
        const size_t last = ci == std::get<0>(r->hiKey) ? std::get<1>(r->hiKey) : list.size() - 1;
        for (size_t si = first; si <= last && si < list.size(); ++si) {
            const Selectable &s = list[si];
            const bool atLo = ci == std::get<0>(r->loKey) && si == std::get<1>(r->loKey);
            const bool atHi = ci == std::get<0>(r->hiKey) && si == std::get<1>(r->hiKey);
            QString text;
            if (!s.paragraph) {
                // The same rule as in apply(): an end inside the formula, or a range covering 0 to
                // 1.
                const bool taken = (atLo && r->lo.formula) || (atHi && r->hi.formula)
                    || ((atLo ? r->lo.offset : 0) < (atHi ? r->hi.offset : 1));
                if (taken)
                    text = s.box->selectedStepsText().value_or(QString());
            } else {
                const std::vector<RenderParagraph::Component> components = s.paragraph->components();
                const std::vector<InlineFormula> formulas = formulasOf(*s.paragraph);
                const auto formulaText = [&](quint64 id) {
                    for (const InlineFormula &f : formulas)
                        if (f.box->boxId() == id)
                            return f.box->selectedStepsText().value_or(QString());
                    return QString();
                };
                const bool fromInside = atLo && r->lo.formula;
                const bool toInside = atHi && r->hi.formula;
                // A formula partly taken at the start is written before the text, and one at the
                // end after it, which keeps reading order.
                if (fromInside)
                    text += formulaText(r->lo.formula);
                const QString all = s.paragraph->text();
                const qsizetype start = atLo ? r->lo.offset + (fromInside ? 1 : 0) : 0;
                const qsizetype end = atHi ? r->hi.offset : all.size();
                for (qsizetype i = start; i < end && i < all.size(); ++i) {
                    // The object replacement character holds the place of a component in the text,
                    // so it is swapped for that component's own text.
                    if (all[i] != QChar(QChar::ObjectReplacementCharacter)) {
                        text += all[i];
                        continue;
                    }
                    for (const auto &c : components)
                        if (c.position == i) {
                            // Formulas passed over whole have had their steps cleared by apply(),
                            // so they are asked for selectionText() and not for their selected
                            // steps. A component without such text adds nothing.
                            const RenderBox *own = steppedIn(*c.box).first;
                            text += (own ? own : c.box)->selectionText().value_or(QString());
                            break;
                        }
                }
                // When both ends are in the same formula, its selected part was already added
                // above and must not appear twice.
                if (toInside && !(fromInside && r->lo.formula == r->hi.formula))
                    text += formulaText(r->hi.formula);
            }
            // Selectables that give no text are left out, so they cause no blank lines.
            if (!text.isEmpty())
                pieces << text;
        }
    }
    return pieces.join(u'\n');
}

bool SelectionArea::hasSelection() const
{
    // Checks only that both ends are set, which a plain click already does; range() tells whether
    // anything lies between them.
    return anchor_ && focus_;
}

void SelectionArea::press(RunemarkCanvas *canvas, QPointF position, bool extend)
{
    join(canvas);
    const std::optional<Place> place = placeAt(canvas, position);
    // Shift keeps the anchor and moves the other end. Without an anchor it acts as a plain press,
    // and a press that finds no place drops the selection.
    if (extend && anchor_ && place)
        focus_ = place;
    else
        anchor_ = focus_ = place;
    apply();
}

void SelectionArea::drag(QPointF global)
{
    if (!anchor_)
        return;
    // The canvas under the pointer, else the nearest one above or below it.
    RunemarkCanvas *target = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (RunemarkCanvas *c : canvases()) {
        if (!c->isVisible())
            continue;
        const QRectF r(c->mapToGlobal(QPointF(0, 0)), QSizeF(c->size()));
        // Only the vertical distance counts, so canvases side by side can all be at 0. The one
        // containing the pointer then wins; if none does, the first in reading order stays.
        const double d = global.y() < r.top() ? r.top() - global.y() : global.y() >= r.bottom() ? global.y() - r.bottom() : 0;
        if (d < best || (d == best && r.contains(global))) {
            best = d;
            target = c;
        }
    }
    if (!target)
        return;
    // The point may lie outside the target, and placeAt() then settles on the nearest place. If
    // the target has nothing to select, the focus stays where it was.
    if (const std::optional<Place> place = placeAt(target, target->mapFromGlobal(global))) {
        focus_ = place;
        apply();
    }
}

void SelectionArea::selectWordAt(RunemarkCanvas *canvas, QPointF position)
{
    join(canvas);
    const std::optional<Place> place = placeAt(canvas, position);
    if (!place)
        return;
    Place from = *place, to = *place;
    // Both ends are moved out of any formula, so that a double click takes a formula whole and not
    // from the step under the pointer.
    from.formula = to.formula = 0;
    from.step = to.step = 0;
    if (place->formula) {
        // A formula whole: from the place before it to the place after it.
        to.offset = from.offset + 1;
    } else if (place->offset >= 0) {
        for (const Selectable &s : selectables(canvas)) {
            if (s.box->boxId() != place->box || !s.paragraph)
                continue;
            const QString text = s.paragraph->text();
            const auto inWord = [&](qsizetype i) { return i >= 0 && i < text.size() && text[i].isLetterOrNumber(); };
            // A click just past a word still means that word. In "ab cd" offset 2 is the space, so
            // both ends step back to 1 and then grow to 0 and 2, which selects "ab".
            qsizetype a = place->offset, b = place->offset;
            if (!inWord(a) && inWord(a - 1))
                --a, --b;
            while (inWord(a - 1))
                --a;
            while (inWord(b))
                ++b;
            from.offset = a;
            // Away from any word one character is taken: offset 3 in "a -- b" gives 3 to 4. At the
            // very end of the text there is none, and the selection is empty.
            to.offset = std::max(b, a + (a < text.size() ? 1 : 0));
        }
    }
    anchor_ = from;
    focus_ = to;
    apply();
}

void SelectionArea::clear()
{
    anchor_.reset();
    focus_.reset();
    // With both ends unset there is no range, so this call removes the highlight everywhere. The
    // canvases stay joined.
    apply();
}

} // namespace runemark
