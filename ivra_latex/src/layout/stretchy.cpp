/*
 * Sets a glyph at a size and, when it has to span a length, looks for a form that is long enough.
 * Vertical and horizontal stretching share one search: the glyph itself, the font's size variants,
 * an assembly of parts, and the last variant if there are no parts. Two horizontal methods depart
 * from it, one by choosing the closest variant when an assembly would be too long, the other by
 * widening an outline when the font has no parts. What is drawn is charged to the optional budget,
 * and a refused charge gives an empty box.
 */
#include "ivra_latex/src/layout/stretchy.h"

#include "ivra_latex/src/font/math_font.h"

#include <cmath>
#include <limits>

namespace ivra::latex {

Box Stretcher::glyphBox(int glyph, ItemInfo info, double size, bool mirrorable) const
{
    if (m_budget && !m_budget->spend(1))
        return {};
    const GlyphMetrics &m = m_font->metrics(glyph);
    Box b;
    b.width = m.advance * size;
    b.height = m.height * size;
    b.depth = m.depth * size;
    b.italic = m.italicCorrection * size;
    // Distance of the accent point from the middle of the advance: topAccent 0.35, advance 0.6 and
    // size 10 give 0.5.
    b.accentShift = (m.topAccent - m.advance / 2) * size;
    GlyphItem item;
    item.font = m_font;
    item.glyph = glyph;
    item.size = size;
    item.mirrorable = mirrorable;
    b.items.reserve(1);
    b.items.emplaceBack(item, std::move(info));
    return b;
}

double Stretcher::inkWidth(int glyph, double size) const
{
    const GlyphMetrics &m = m_font->metrics(glyph);
    return (m.inkRight - m.inkLeft) * size;
}

// The plain glyph is built first to measure it, so its budget unit is spent even when a larger
// form replaces it. If nothing reaches the target, the result is shorter than asked.
Box Stretcher::grow(int glyph, const ItemInfo &info, double target, double size, bool vertical) const
{
    Box b = glyphBox(glyph, info, size, true);
    const double reach = vertical ? b.height + b.depth : inkWidth(glyph, size);
    if (reach >= target)
        return b;
    const std::optional<StretchInfo> s = vertical ? m_font->verticalStretch(glyph) : m_font->horizontalStretch(glyph);
    if (!s)
        return b;
    // Takes the first variant that reaches the target, which is the smallest one as long as the
    // font lists them in increasing size.
    for (const auto &[variant, advance] : s->variants) {
        if (advance * size >= target)
            return glyphBox(variant, info, size, true);
    }
    if (!s->parts.empty())
        return assemble(*s, info, vertical, target, size);
    if (!s->variants.empty())
        return glyphBox(s->variants.back().first, info, size, true);
    // A construction with neither variants nor parts: the glyph itself.
    return b;
}

Box Stretcher::vertical(int glyph, const ItemInfo &info, double target, double size) const
{
    return grow(glyph, info, target, size, true);
}

Box Stretcher::horizontal(int glyph, const ItemInfo &info, double target, double size) const
{
    return grow(glyph, info, target, size, false);
}

// Unlike the plain search, this prefers an assembly over the variants whenever the target leaves
// room for one, and otherwise accepts a variant on either side of the target.
Box Stretcher::horizontalFit(int glyph, const ItemInfo &info, double target, double size) const
{
    const std::optional<StretchInfo> s = m_font->horizontalStretch(glyph);
    if (!s || s->parts.empty())
        return horizontal(glyph, info, target, size);
    int fixed = 0;
    double shortest = 0;
    for (const StretchPart &p : s->parts) {
        if (!p.extender) {
            ++fixed;
            shortest += p.fullAdvance * size;
        }
    }
    // The fixed parts alone at minimum overlap: 0.5, 1.0 and 0.5 with overlap 0.1 give 2.0 - 0.2 =
    // 1.8.
    shortest -= m_font->minConnectorOverlap() * size * (fixed - 1);
    if (target >= shortest)
        return assemble(*s, info, false, target, size);
    int best = glyph;
    double bestDistance = INFINITY;
    for (const auto &[variant, advance] : s->variants) {
        const double d = std::abs(advance * size - target);
        // On a tie the earlier variant stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = variant;
        }
    }
    return glyphBox(best, info, size, true);
}

Box Stretcher::horizontalScaled(int glyph, const ItemInfo &info, double target, double size) const
{
    Box b = horizontal(glyph, info, target, size);
    const std::optional<StretchInfo> s = m_font->horizontalStretch(glyph);
    // Scaling is the last resort: it needs a variant to widen, and a glyph with parts has already
    // been assembled.
    if (!s || s->variants.empty() || !s->parts.empty() || b.width >= target)
        return b;
    const int v = s->variants.back().first;
    const double a = s->variants.back().second;
    // A zero size or a variant without advance would divide by zero below.
    if (a * size >= target || a <= 0 || !(size > 0))
        return b;
    if (m_budget && !m_budget->spend(1))
        return {};
    // Stretches widths but not heights: target 3 over an advance of 2 at size 1 gives k = 1.5, so
    // the box comes out exactly as wide as the target.
    const double k = target / (a * size);
    const double e = m_font->em(1);
    const auto mx = [&](double x) { return x * e * k * size; };
    // Negated because glyph outlines have y upwards and items have it downwards.
    const auto my = [&](double y) { return -y * e * size; };
    PathItem path;
    path.fill = true;
    for (const PathCommand &c : m_font->outline(v).commands()) {
        path.commands.push_back(std::visit(
            [&](const auto &p) -> PathCommand {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, MoveTo>)
                    return MoveTo{mx(p.x), my(p.y)};
                else if constexpr (std::is_same_v<T, LineTo>)
                    return LineTo{mx(p.x), my(p.y)};
                else if constexpr (std::is_same_v<T, QuadTo>)
                    return QuadTo{mx(p.x1), my(p.y1), mx(p.x), my(p.y)};
                else if constexpr (std::is_same_v<T, CubicTo>)
                    return CubicTo{mx(p.x1), my(p.y1), mx(p.x2), my(p.y2), mx(p.x), my(p.y)};
                else
                    return p;
            },
            c));
    }
    const GlyphMetrics &m = m_font->metrics(v);
    Box out;
    out.width = a * k * size;
    out.height = m.height * size;
    out.depth = m.depth * size;
    out.items.append(DisplayItem(std::move(path), info));
    return out;
}

// Repeats the extenders until the parts reach the target at minimum overlap, then deepens the
// overlaps to take back the excess.
Box Stretcher::assemble(const StretchInfo &s, const ItemInfo &info, bool vertical, double target, double size) const
{
    const double o = m_font->minConnectorOverlap() * size;
    bool anyExtender = false;
    for (const StretchPart &p : s.parts)
        anyExtender = anyExtender || p.extender;

    // Two fixed parts of 0.5 and an extender of 1.0 with overlap 0.1 measure 2.0 - 0.2 = 1.8 for n
    // = 1 and 3.0 - 0.3 = 2.7 for n = 2.
    const auto expandedLength = [&](int n) {
        double total = 0;
        qint64 count = 0;
        for (const StretchPart &p : s.parts) {
            const int times = p.extender ? n : 1;
            total += p.fullAdvance * size * times;
            count += times;
        }
        return total - double(count - 1) * o;
    };
    // Each extender appears at least once; the cap ends the loop when a repetition adds no length.
    int n = 1;
    if (anyExtender) {
        // The longest assembly grows by the same step with every repetition.
        while (expandedLength(n) < target && n < kMaxRepeats)
            ++n;
    }
    std::vector<const StretchPart *> parts;
    for (const StretchPart &p : s.parts) {
        for (int i = 0, times = p.extender ? n : 1; i < times; ++i)
            parts.push_back(&p);
    }
    if (parts.empty())
        return {};
    // Charged for the parts together, so an assembly is drawn whole or not at all.
    if (m_budget && !m_budget->spend(qint64(parts.size())))
        return {};

    double total = 0;
    for (const StretchPart *p : parts)
        total += p->fullAdvance * size;
    const qsizetype joints = qsizetype(parts.size()) - 1;
    std::vector<double> overlaps(size_t(std::max<qsizetype>(joints, 0)), o);
    if (joints >= 1 && total - target > 0) {
        // Shares the excess evenly over the joints. In the example above a target of 2.3 leaves
        // 0.7 for 3 joints, about 0.233 each.
        const double e = std::max(o, (total - target) / double(joints));
        for (qsizetype k = 0; k < joints; ++k) {
            // Two parts may overlap no further than the shorter of their facing connectors, though
            // at least by the minimum, so the result can stay longer than the target.
            const double connector =
                std::min(parts[size_t(k)]->endConnectorLength, parts[size_t(k + 1)]->startConnectorLength) * size;
            overlaps[size_t(k)] = std::max(o, std::min(e, connector));
        }
    }

    Box b;
    b.items.reserve(qsizetype(parts.size()));
    double pen = 0;
    // A horizontal assembly is as high and as deep as its tallest and its
    // deepest part; parts that lie wholly above the baseline (the parts of
    // an over-brace) give it a negative depth, which places the brace on
    // its ink, as a size variant of the same glyph is placed.
    constexpr double none = -std::numeric_limits<double>::infinity();
    double widest = 0, tallest = none, deepest = none;
    for (size_t k = 0; k < parts.size(); ++k) {
        const StretchPart &p = *parts[k];
        const GlyphMetrics &m = m_font->metrics(p.glyph);
        GlyphItem item;
        item.font = m_font;
        item.glyph = p.glyph;
        item.size = size;
        item.mirrorable = true;
        if (vertical) {
            // Vertical parts are stacked upwards from the baseline, each with its lower edge at
            // the pen.
            item.y = -(m.depth * size + pen);
        } else {
            // Takes off the left bearing so that the ink starts at the pen.
            item.x = pen - m.inkLeft * size;
        }
        b.items.append(DisplayItem(item, info));
        widest = std::max(widest, m.advance * size);
        tallest = std::max(tallest, m.height * size);
        deepest = std::max(deepest, m.depth * size);
        pen += p.fullAdvance * size;
        if (k + 1 < parts.size())
            pen -= overlaps[k];
    }
    if (vertical) {
        const GlyphMetrics &first = m_font->metrics(parts.front()->glyph);
        b.width = std::max(first.inkRight * size, widest);
        // The pen has the overlaps already taken off, so it is the full length. The assembly
        // stands on the baseline, and the depth is left unset.
        b.height = pen;
        b.italic = s.italicCorrection * size;
    } else {
        b.width = pen;
        b.height = tallest;
        b.depth = deepest;
    }
    return b;
}

} // namespace ivra::latex
