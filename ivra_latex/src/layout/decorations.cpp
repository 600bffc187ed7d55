// Material set over and under a base: accents (TeX's rule 12), braces with
// their labels, extensible arrows, over/under stacks and over/underlines
// (rules 9 and 10); and the small boxes without MATH constants: rules,
// phantoms, laps, reflections, images and references.

#include "ivra_latex/src/layout/engine_p.h"
#include "ivra_latex/src/symbols/extensible_arrows.h"

#include <QHash>

#include <cmath>

namespace ivra::latex {

namespace {

// Spacing accent characters and the combining mark whose glyph draws them.
char32_t accentMark(const QString &text, bool *known = nullptr)
{
    // Keys are the spacing characters, values the marks looked up in the font. Some entries map to
    // themselves, which leaves the character unchanged but still reports it as known.
    static const QHash<char32_t, char32_t> kMarks = {
        {0x5E, 0x302},   {0x2C7, 0x30C},  {0x7E, 0x303},   {0xB4, 0x301},   {0x60, 0x300},
        {0x2D9, 0x307},  {0xA8, 0x308},   {0x20DB, 0x20DB}, {0x20DC, 0x20DC}, {0x2D8, 0x306},
        {0x2C9, 0x304},  {0x20D7, 0x20D7}, {0x2DA, 0x30A},  {0x2DD, 0x30B},  {0xB8, 0x327},
        {0x2DB, 0x328},  {0x2E, 0x323},   {0x2CD, 0x331},  {0x5F, 0x332},
    };
    const std::vector<char32_t> cps = codePointsOf(text);
    const char32_t first = cps.empty() ? 0 : cps.front();
    // Only text of one UTF-16 unit is looked up. Longer text, such as a shape name, yields its
    // first code point with known false, and empty text yields 0.
    const auto it = text.size() == 1 ? kMarks.constFind(first) : kMarks.constEnd();
    if (known)
        *known = it != kMarks.constEnd();
    return it != kMarks.constEnd() ? *it : first;
}

char32_t firstCodePoint(const QString &text)
{
    const std::vector<char32_t> cps = codePointsOf(text);
    return cps.empty() ? 0 : cps.front();
}

// The narrower of base and decoration centred on the wider: the offsets of
// the base and of the decoration.
std::pair<double, double> centred(double baseWidth, double width)
{
    // For a base 2 wide and a decoration 3 wide, e is -0.5, so the base moves right by 0.5 and the
    // decoration stays at 0. With equal widths both offsets are 0.
    const double e = (baseWidth - width) / 2;
    return {e < 0 ? -e : 0, e > 0 ? e : 0};
}

} // namespace

// ------------------------------------------------------------------ accents

Box Engine::_accent(const NodePtr &node, const AccentNode &a, const LayoutContext &ctx)
{
    // A braced single character ({f}) is accented as that character, on
    // its own top-accent point.
    NodePtr accentee = a.base;
    if (const auto *r = nodeAs<RowNode>(accentee); r && r->nodes.size() == 1 && nodeAs<SymbolNode>(r->nodes.front()))
        accentee = r->nodes.front();
    const Box base = _baseBox(accentee, ctx.cramp());
    const ItemInfo i = info(node);
    if (a.under)
        return _underAccent(a, base, ctx, i);
    bool known = false;
    const char32_t mark = accentMark(a.accent, &known);
    // Stretchy accents outside the mark table, and shape names longer than one unit, are built to
    // the base's width instead of being placed by accent points.
    if ((a.stretchy && !known) || a.accent.size() > 1)
        return _overStretch(a, base, ctx, i);
    int g = mark ? font.glyph(mark) : 0;
    // A font may lack the combining mark yet have the character as written, so that is tried next.
    // If neither has a glyph the base is returned without an accent.
    if (!g) {
        const char32_t first = firstCodePoint(a.accent);
        g = first ? font.glyph(first) : 0;
    }
    if (!g)
        return base;
    const double s = ctx.scale();
    const Box accent = a.stretchy ? stretcher.horizontalScaled(g, i, base.width, s) : stretcher.glyphBox(g, i, s);
    // The accent rises by the part of the base that exceeds the font's accent base height: with a
    // height of 0.7 and a constant of 0.45 it goes up 0.25. A lower base leaves it where the font
    // drew it.
    const double r = std::max(0.0, base.height - ctx.c(MathConstant::accentBaseHeight));
    double xb = base.width / 2;
    // The shift applies to a single symbol, which has its own accent point. Longer bases take the
    // accent at their middle.
    if (nodeAs<SymbolNode>(accentee))
        xb += base.accentShift;
    double xa = accent.width / 2;
    // The first glyph's top-accent point is what gets aligned, scaled by its size and moved by its
    // place in the box. Half the width remains in use when the accent contains no glyph item.
    for (const DisplayItem &item : accent.items) {
        if (const auto *glyph = item.as<GlyphItem>()) {
            xa = glyph->x + font.metrics(glyph->glyph).topAccent * glyph->size;
            break;
        }
    }
    const Box raised = accent.raise(r).decorate(ctx.color);
    Box out = base;
    // This puts the accent's point xa over the base's point xb; skew is in mu, hence the 18. With
    // xb 0.3, xa 0.2 and no skew, the accent starts at 0.1. The width stays that of the base, so
    // an accent wider than it sticks out without moving the neighbours.
    out.items.append(raised.itemsAt(xb + a.skew * s / 18 - xa, 0));
    out.height = nanMax(base.height, raised.height);
    return out;
}

Box Engine::_overStretch(const AccentNode &a, const Box &base, const LayoutContext &ctx, const ItemInfo &i)
{
    const double gap = ctx.c(MathConstant::overbarVerticalGap);
    Box accent;
    if (a.accent == QStringLiteral("overlinesegment"))
        accent = _segment(ctx, i, base.width);
    else if (a.accent == QStringLiteral("widetriangle"))
        accent = _triangle(ctx, i, base.width);
    else
        accent = _arrowShape(a.accent, ctx, i, base.width);
    // Adding the accent's own depth puts its lower edge half a gap above the base. With a base
    // height of 0.7, a gap of 0.1 and an accent depth of 0.05 the raise is 0.8 and the lower edge
    // lies at 0.75. The height set below is read from the raised box, so this step has to come
    // first.
    accent = accent.raise(base.height + gap / 2 + accent.depth).decorate(ctx.color);
    const auto [bx, ax] = centred(base.width, accent.width);
    Box out = Box::vbox({BoxEntry{base, 0, bx}, BoxEntry{accent, 0, ax}}, nanMax(base.width, accent.width));
    out.height = accent.height;
    out.depth = base.depth;
    return out;
}

Box Engine::_underAccent(const AccentNode &a, const Box &base, const LayoutContext &ctx, const ItemInfo &i)
{
    const double gap = ctx.c(MathConstant::underbarVerticalGap);
    const double s = ctx.scale();
    Box accent;
    if (a.accent == QStringLiteral("underlinesegment")) {
        accent = _segment(ctx, i, base.width);
    } else {
        bool known = false;
        const char32_t b = accentMark(a.accent, &known);
        const char32_t first = firstCodePoint(a.accent);
        int g = 0;
        if (a.stretchy) {
            const int gb = b ? font.glyph(b) : 0;
            // The combining mark is preferred only when the font can stretch it horizontally;
            // otherwise the written character's glyph is taken. Without the stretch test a mark of
            // fixed width could win.
            g = known && gb && font.horizontalStretch(gb) ? gb : first ? font.glyph(first) : 0;
        } else {
            g = b ? font.glyph(b) : 0;
        }
        if (!g)
            g = first ? font.glyph(first) : 0;
        if (!g)
            return base;
        if (a.stretchy && !known)
            accent = _arrowShape(a.accent, ctx, i, base.width);
        else if (a.stretchy)
            accent = stretcher.horizontalScaled(g, i, base.width, s);
        else
            accent = stretcher.glyphBox(g, i, s);
    }
    // A negative raise lowers the accent until its upper edge is half a gap below the base. With a
    // base depth of 0.2, a gap of 0.1 and an accent height of 0.3 it moves down 0.55, which puts
    // that edge at 0.25 below the baseline.
    accent = accent.raise(-(base.depth + gap / 2 + accent.height)).decorate(ctx.color);
    const auto [bx, ax] = centred(base.width, accent.width);
    Box out = Box::vbox({BoxEntry{base, 0, bx}, BoxEntry{accent, 0, ax}}, nanMax(base.width, accent.width));
    out.height = base.height;
    out.depth = accent.depth;
    return out;
}

// Draws a bar with a tick at each end, standing on the baseline. Item coordinates grow downwards,
// so ink above the baseline has negative y: for a height of 0.2 and a thickness of 0.04 the bar
// runs from -0.12 to -0.08.
Box Engine::_segment(const LayoutContext &ctx, const ItemInfo &i, double width)
{
    const double theta = ctx.c(MathConstant::overbarRuleThickness);
    const double h = 0.2 * ctx.scale();
    Box b;
    b.width = width;
    b.height = h;
    // The budget is asked for the number of items before they are added. When it refuses, the box
    // keeps its dimensions and just lacks the ink, so the surrounding layout does not change.
    if (m_budget.spend(3)) {
        b.items.append(DisplayItem(RectItem{0, -h / 2 - theta / 2, width, theta}, i, ctx.color));
        b.items.append(DisplayItem(RectItem{0, -h, theta, h}, i, ctx.color));
        b.items.append(DisplayItem(RectItem{width - theta, -h, theta, h}, i, ctx.color));
    }
    return b;
}

Box Engine::_triangle(const LayoutContext &ctx, const ItemInfo &i, double width)
{
    const double s = ctx.scale();
    const double theta = ctx.c(MathConstant::overbarRuleThickness);
    // The triangle is at least half an em wide, so over a narrow base it can be the wider box, and
    // the caller then centres the base under it.
    const double w = nanMax(width, 0.5 * s);
    // The height grows with the width from 0.2 em up to a limit of 0.4 em: at scale 1 a width of 1
    // gives 0.28, and from 2.5 on it stays at 0.4. The test on s avoids dividing by a zero scale.
    const double h = (s > 0 ? std::min(0.2 + 0.08 * w / s, 0.4) : 0.2) * s;
    Box b;
    b.width = w;
    b.height = h;
    if (m_budget.spend(3)) {
        // The strokes are centred on their coordinates, so the base line and the apex are moved in
        // by half the thickness to keep them within the box height.
        b.items.append(DisplayItem(LineItem{0, -theta / 2, w, -theta / 2, theta, false}, i, ctx.color));
        b.items.append(DisplayItem(LineItem{0, -theta / 2, w / 2, -h + theta / 2, theta, false}, i, ctx.color));
        b.items.append(DisplayItem(LineItem{w / 2, -h + theta / 2, w, -theta / 2, theta, false}, i, ctx.color));
    }
    return b;
}

// ------------------------------------------------------- braces and arrows

Box Engine::_braceShape(const NodePtr &node, const BraceNode &b, const LayoutContext &ctx, double width)
{
    const char32_t c = firstCodePoint(b.brace);
    if (const int g = c ? font.glyph(c) : 0)
        return stretcher.horizontalFit(g, info(node), width, ctx.scale()).decorate(ctx.color);
    // Without a glyph a blank of the body's width stands in, so the body and its label can still
    // be stacked.
    return Box::kern(width);
}

Box Engine::_brace(const NodePtr &node, const BraceNode &b, const LayoutContext &ctx)
{
    const Box body = nodeBox(b.body, ctx);
    Box brace = _braceShape(node, b, ctx, body.width);
    // The brace's near edge ends up one minimum gap from the body. For a brace above, its depth is
    // added because that is the part facing the body; for one below, its height is.
    if (b.over)
        brace = brace.raise(body.height + ctx.c(MathConstant::stretchStackGapBelowMin) + brace.depth);
    else
        brace = brace.raise(-(body.depth + ctx.c(MathConstant::stretchStackGapAboveMin) + brace.height));
    const auto [bx, ax] = centred(body.width, brace.width);
    return Box::vbox({BoxEntry{body, 0, bx}, BoxEntry{brace, 0, ax}});
}

Box Engine::_braceWithLabel(const ScriptsNode &sn, const NodePtr &braceNode, const BraceNode &brace,
                            const LayoutContext &ctx)
{
    const Box b = _brace(braceNode, brace, ctx);
    const std::optional<Box> sup = sn.sup ? std::optional<Box>(nodeBox(sn.sup, _upper(ctx))) : std::nullopt;
    const std::optional<Box> sub = sn.sub ? std::optional<Box>(nodeBox(sn.sub, ctx.sub())) : std::nullopt;
    // A superscript on a brace set below goes over the whole construction, away from the brace, so
    // both scripts are placed as ordinary limits. The other cases use the stretch stack constants
    // that follow.
    if (!brace.over && sup)
        return _stackLimits(b, sup, sub, ctx, 0);
    const double w = nanMax(b.width, nanMax(sup ? sup->width : 0, sub ? sub->width : 0));
    std::vector<BoxEntry> entries{BoxEntry{b, 0, (w - b.width) / 2}};
    if (sup) {
        // The label's baseline takes the larger of the font's standard shift and the distance that
        // keeps the minimum gap. With a brace top at 1.0, a gap of 0.1 and a label depth of 0.2
        // the second is 1.3 and beats a shift of 0.6. It is negated on entry because y grows
        // downwards.
        const double y = nanMax(ctx.c(MathConstant::stretchStackTopShiftUp),
                                b.height + ctx.c(MathConstant::stretchStackGapAboveMin) + sup->depth);
        entries.push_back(BoxEntry{*sup, -y, (w - sup->width) / 2});
    }
    if (sub) {
        const double y = nanMax(ctx.c(MathConstant::stretchStackBottomShiftDown),
                                b.depth + ctx.c(MathConstant::stretchStackGapBelowMin) + sub->height);
        entries.push_back(BoxEntry{*sub, y, (w - sub->width) / 2});
    }
    return Box::vbox(entries, w);
}

Box Engine::_extArrow(const NodePtr &node, const ExtArrowNode &a, const LayoutContext &ctx)
{
    const std::optional<Box> above = a.above ? std::optional<Box>(nodeBox(a.above, _upper(ctx))) : std::nullopt;
    const std::optional<Box> below = a.below ? std::optional<Box>(nodeBox(a.below, ctx.sub())) : std::nullopt;
    const double s = ctx.scale();
    const double L = nanMax(above ? above->width : 0, below ? below->width : 0);
    // The arrow is 0.7 em longer than its wider label and no shorter than 1.5 em. At scale 1 a
    // label of 1 gives 1.7, while one of 0.4 gives 1.5.
    const double W = nanMax(1.5 * s, L + 0.7 * s);
    const QString arrow = extensibleArrowCharacter(a.cmd).value_or(QStringLiteral("→"));
    return _stackArrow(_arrowShape(arrow, ctx, info(node), W), above, below, ctx);
}

// A glyph the font stretches keeps the height the font gives it, as the
// arrows TeX builds from the font's glyphs do: the font centres an arrow
// and an "=" on the math axis itself, and a harpoon stays on its side of
// the axis (centring its ink would move it by a tenth of an em).  A drawn
// substitute, made around the baseline, is centred on the axis here.
Box Engine::_arrowShape(const QString &text, const LayoutContext &ctx, const ItemInfo &i, double width)
{
    const double s = ctx.scale();
    const char32_t c = firstCodePoint(text);
    const int g = c ? font.glyph(c) : 0;
    if (g) {
        const Box b = stretcher.horizontal(g, i, width, s);
        // A stretched glyph may fall 2% short and still be used: for a width of 2, 1.97 passes and
        // 1.9 does not. Anything shorter is replaced by the drawn shape below, which reaches the
        // full width.
        if (b.width >= 0.98 * width)
            return b.decorate(ctx.color);
    }
    const double theta = ctx.c(MathConstant::fractionRuleThickness);
    Box out;
    out.width = width;
    // An equals sign has no head, so it is drawn as two rules, each 0.1 em away from the baseline.
    // That symmetry gives equal height and depth before the shape is centred on the axis.
    if (text == QStringLiteral("=")) {
        if (m_budget.spend(2)) {
            out.items.append(DisplayItem(RectItem{0, -(0.1 * s + theta), width, theta}, i, ctx.color));
            out.items.append(DisplayItem(RectItem{0, 0.1 * s, width, theta}, i, ctx.color));
        }
        out.height = out.depth = 0.1 * s + theta;
        return _centerOnAxis(out, ctx);
    }
    const Box head = g ? stretcher.glyphBox(g, i, s).decorate(ctx.color) : Box();
    // The unstretched glyph serves as the head at the right end and a rule fills the rest. A head
    // wider than the requested width leaves a shaft of length 0. If the font has no glyph at all,
    // the head is an empty box and the rule alone remains.
    const double l = std::max(0.0, width - head.width);
    // The shaft runs one rule thickness into the head so that no gap shows where they meet.
    if (m_budget.spend(1))
        out.items.append(DisplayItem(RectItem{0, -theta / 2, l + theta, theta}, i, ctx.color));
    out.items.append(head.itemsAt(l, 0));
    out.height = nanMax(head.height, theta);
    out.depth = nanMax(head.depth, theta);
    return _centerOnAxis(out, ctx);
}

Box Engine::_stackArrow(const Box &arrow, const std::optional<Box> &above, const std::optional<Box> &below,
                        const LayoutContext &ctx)
{
    const Box &A = arrow;
    const double w = nanMax(A.width, nanMax(above ? above->width : 0, below ? below->width : 0));
    std::vector<BoxEntry> entries{BoxEntry{A, 0, (w - A.width) / 2}};
    if (above) {
        // Works like the label placement on braces, but with half the font's standard shift, so
        // labels sit closer to a flat arrow. The minimum gap still wins when the arrow or the
        // label's depth needs more room.
        const double y = nanMax(0.5 * ctx.c(MathConstant::stretchStackTopShiftUp),
                                A.height + ctx.c(MathConstant::stretchStackGapAboveMin) + above->depth);
        entries.push_back(BoxEntry{*above, -y, (w - above->width) / 2});
    }
    if (below) {
        const double y = nanMax(0.5 * ctx.c(MathConstant::stretchStackBottomShiftDown),
                                A.depth + ctx.c(MathConstant::stretchStackGapBelowMin) + below->height);
        entries.push_back(BoxEntry{*below, y, (w - below->width) / 2});
    }
    return Box::vbox(entries, w);
}

Box Engine::_overUnder(const OverUnderNode &o, const LayoutContext &ctx)
{
    const Box base = nodeBox(o.base, ctx);
    const std::optional<Box> over = o.over ? std::optional<Box>(nodeBox(o.over, _upper(ctx))) : std::nullopt;
    const std::optional<Box> under = o.under ? std::optional<Box>(nodeBox(o.under, ctx.sub())) : std::nullopt;
    return _stackLimits(base, over, under, ctx, 0);
}

Box Engine::_line(const NodePtr &node, const LineNode &l, const LayoutContext &ctx)
{
    const ItemInfo i = info(node);
    // Only an overline cramps its body, since the rule above limits the room for superscripts; an
    // underline passes the context on unchanged.
    Box body = nodeBox(l.body, l.over ? ctx.cramp() : ctx);
    double theta = ctx.c(l.over ? MathConstant::overbarRuleThickness : MathConstant::underbarRuleThickness);
    // Written as a negated test so that NaN is turned into 0 along with negative values.
    if (!(theta > 0))
        theta = 0;
    if (l.over) {
        const double gap = ctx.c(MathConstant::overbarVerticalGap);
        // With a height of 0.7, a gap of 0.15 and a thickness of 0.05 the rule's top is at 0.9.
        // The extra ascender is added to the box height alone, as blank space above the rule.
        const double top = body.height + gap + theta;
        if (m_budget.spend(1))
            body.items.append(DisplayItem(RectItem{0, -top, body.width, theta}, i, ctx.color));
        body.height = top + ctx.c(MathConstant::overbarExtraAscender);
    } else {
        const double gap = ctx.c(MathConstant::underbarVerticalGap);
        if (m_budget.spend(1))
            body.items.append(DisplayItem(RectItem{0, body.depth + gap, body.width, theta}, i, ctx.color));
        // The rule above is placed from the old depth, so the depth may be extended only after
        // that item has been made.
        body.depth = body.depth + gap + theta + ctx.c(MathConstant::underbarExtraDescender);
    }
    // Both values describe the shape of the bare body and no longer fit once a rule spans it.
    body.italic = body.accentShift = 0;
    return body;
}

// --------------------------------------------- rules, phantoms and the like

Box Engine::_rule(const NodePtr &node, const RuleNode &r, const LayoutContext &ctx)
{
    const double w = ctx.length(r.width);
    const double h = std::max(0.0, ctx.length(r.height));
    const double shift = ctx.length(r.shift);
    Box b;
    b.width = w;
    // The shift lifts the rule off the baseline or sinks it below. A height of 1 with a shift of
    // -0.2 gives height 0.8 and depth 0.2; a shift of 0.3 gives a negative depth of -0.3, as the
    // lower edge is then above the baseline.
    b.height = h + shift;
    b.depth = -shift;
    if (m_budget.spend(1))
        b.items.append(DisplayItem(RectItem{0, -(h + shift), w, h}, info(node), ctx.color));
    return b;
}

Box Engine::_phantom(const PhantomNode &p, const LayoutContext &ctx)
{
    // The body is laid out in full to measure it, but its items are not taken over. Dimensions
    // that are not asked for become 0.
    const Box body = nodeBox(p.body, ctx);
    Box b;
    b.width = p.width ? body.width : 0;
    b.height = p.height ? body.height : 0;
    b.depth = p.height ? body.depth : 0;
    return b;
}

Box Engine::_lap(const LapNode &l, const LayoutContext &ctx)
{
    const Box body = nodeBox(l.body, ctx);
    const double dx = l.side == QStringLiteral("left") ? -body.width
                      : l.side == QStringLiteral("center") ? -body.width / 2
                                                          : 0;
    // The width stays 0, so the next box starts at the same point and the two overlap. A left lap
    // ends at that point, a centred one straddles it and other sides start there. Height and depth
    // are kept so that lines still make room.
    Box b;
    b.height = body.height;
    b.depth = body.depth;
    b.items = body.itemsAt(dx, 0);
    return b;
}

// Mirrors a command about the box's vertical middle by mapping x to width - x. Control points are
// mapped as well, or curves would change shape; other commands pass through unchanged.
PathCommand Engine::_mirrorCommand(const PathCommand &command, double width)
{
    return std::visit(
        [width](const auto &p) -> PathCommand {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, MoveTo>) {
                return MoveTo{width - p.x, p.y};
            } else if constexpr (std::is_same_v<T, LineTo>) {
                return LineTo{width - p.x, p.y};
            } else if constexpr (std::is_same_v<T, QuadTo>) {
                return QuadTo{width - p.x1, p.y1, width - p.x, p.y};
            } else if constexpr (std::is_same_v<T, CubicTo>) {
                return CubicTo{width - p.x1, p.y1, width - p.x2, p.y2, width - p.x, p.y};
            } else {
                return p;
            }
        },
        command);
}

Box Engine::_reflect(const Box &box)
{
    const double W = box.width;
    // A std::function rather than a plain lambda, because groups call it again for their children.
    const std::function<DisplayItem(const DisplayItem &)> reflect = [&](const DisplayItem &item) -> DisplayItem {
        DisplayItem out = item;
        if (const auto *g = item.as<GlyphItem>()) {
            // The right edge becomes the left one, so the advance is subtracted too: in a box 2
            // wide, a glyph at 0.5 with an advance of 0.4 moves to 1.1. Toggling the flag, instead
            // of setting it, lets a second reflection restore the first state.
            out.kind = g->withFlip(!g->flip, W - g->x - g->advance());
        } else if (const auto *t = item.as<TextItem>()) {
            out.kind = t->withReflected(!t->reflected, W - t->x - t->width);
        } else if (const auto *im = item.as<ImageItem>()) {
            out.kind = im->withReflected(!im->reflected, W - im->x - im->width);
        } else if (const auto *p = item.as<PathItem>()) {
            PathItem q = *p;
            for (PathCommand &c : q.commands)
                c = _mirrorCommand(c, W);
            out.kind = std::move(q);
        } else if (const auto *l = item.as<LineItem>()) {
            LineItem q = *l;
            q.x1 = W - l->x1;
            q.x2 = W - l->x2;
            out.kind = q;
        } else if (const auto *r = item.as<RectItem>()) {
            RectItem q = *r;
            q.x = W - r->x - r->width;
            out.kind = q;
        } else if (const auto *c = item.as<CompositeItem>()) {
            // Groups are mirrored as a whole about the same line.
            auto inner = std::make_shared<std::vector<DisplayItem>>();
            // Children are moved by the group's offset first, because the mirror line is given in
            // box coordinates. The offset is then part of each child, so the new group sits at 0,
            // 0. A group without a list is treated as empty, and the new list leaves the source
            // group's children untouched.
            for (const DisplayItem &child : c->items ? *c->items : std::vector<DisplayItem>())
                inner->push_back(reflect(child.translate(c->x, c->y)));
            out.kind = CompositeItem{std::move(inner), 0, 0};
        }
        return out;
    };
    Box b = box;
    b.italic = b.accentShift = 0;
    for (DisplayItem &item : b.items)
        item = reflect(item);
    return b;
}

Box Engine::_graphics(const NodePtr &node, const GraphicsNode &g, const LayoutContext &ctx)
{
    // The source is kept as data for the painter; nothing here opens it.
    const double w = g.width ? ctx.length(*g.width) : ctx.scale();
    const std::optional<double> T = g.totalheight ? std::optional<double>(ctx.length(*g.totalheight)) : std::nullopt;
    // A missing height falls back to the total height and then to the width, which gives a square.
    // Depth arises only when the total exceeds the height: height 2 with total 3 gives depth 1,
    // while total 3 alone gives height 3 and depth 0.
    const double h = g.height ? ctx.length(*g.height) : T ? *T : w;
    const double d = T && *T - h > 0 ? *T - h : 0;
    Box b;
    b.width = w;
    b.height = h;
    b.depth = d;
    if (m_budget.spend(1))
        b.items.append(DisplayItem(ImageItem{false, g.src, 0, -h, w, h + d, g.alt.value_or(QString())}, info(node)));
    return b;
}

Box Engine::_ref(const NodePtr &node, const RefNode &r, const LayoutContext &ctx)
{
    // A name without a reference text is shown as two question marks.
    const QString t = options().referenceTexts.value(r.name, QStringLiteral("??"));
    // When a tag form is set, an equation reference is laid out through it in text mode, so it is
    // formed there and not by the fixed parentheses below. Otherwise the text 3 becomes (3).
    if (r.eq && result().tagForm()) {
        NodeList text{std::make_shared<TextNode>(node->span, t)};
        const auto body = std::make_shared<RowNode>(node->span, std::move(text));
        return _formed(body, ctx.textModeHere(), node);
    }
    const QString shown = r.eq ? QStringLiteral("(") + t + QStringLiteral(")") : t;
    // The default face is passed on purpose of the call itself, not taken from ctx.textFont, so
    // surrounding bold or sans text does not carry over through this argument.
    return _shapeText(shown, TextFont(), ctx, info(node));
}

} // namespace ivra::latex
