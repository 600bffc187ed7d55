/*
 * Turns a glyph number into a path by reading the font tables on demand. outline() starts a
 * recursive walk in append(), which finds the glyph's data through 'loca' and then either draws a
 * simple glyph or descends into components with the accumulated transform. One budget is shared by
 * the whole walk and bounds the total work, while the depth bounds the nesting. With variations,
 * four phantom points are put after the real ones before the deltas are applied; advance() decodes
 * the same data and takes the width from those phantoms.
 */
#include "ivra_latex/src/font/glyf.h"

namespace ivra::latex {

namespace {

// Composites nest at most this deep below the top glyph; deeper components
// (and a composite that refers to itself) are cut off.
constexpr int maxDepth = 9;
// Glyphs one outline may draw in all.  Real composites draw a few; shared
// components nested deeply could otherwise multiply without end.
constexpr int maxGlyphsPerOutline = 1 << 14;

// Signed fixed point with 14 fraction bits: 16384 gives 1.0 and -8192 gives -0.5.
double f2dot14(std::int32_t value)
{
    return value / 16384.0;
}

} // namespace

GlyfOutlines::GlyfOutlines(FontReader reader, std::int64_t glyfOffset, std::int64_t locaOffset, int glyphCount,
                           bool longOffsets, std::shared_ptr<const GlyphVariations> variations, Metrics metrics)
    : reader_(reader), glyfOffset_(glyfOffset), locaOffset_(locaOffset), glyphCount_(glyphCount),
      longOffsets_(longOffsets), variations_(std::move(variations)), metrics_(std::move(metrics))
{
}

void GlyfOutlines::addPhantoms(int glyph, std::optional<std::int64_t> offset, std::vector<double> &xs,
                               std::vector<double> &ys) const
{
    // Without a metrics source both values count as 0, and the two horizontal phantoms coincide at
    // xMin.
    const auto [advance, lsb] = metrics_ ? metrics_(glyph) : std::pair<int, int>{0, 0};
    const double xMin = offset ? reader_.i16(*offset + 2) : 0;
    // Left origin, right origin, then two vertical phantoms left at 0. With xMin 50, side bearing
    // 30 and advance 500 the first two are 20 and 520, so their distance is the advance.
    xs.insert(xs.end(), {xMin - lsb, xMin - lsb + advance, 0.0, 0.0});
    ys.insert(ys.end(), {0.0, 0.0, 0.0, 0.0});
}

std::optional<double> GlyfOutlines::advance(int glyph) const
{
    if (!variations_ || glyph < 0 || glyph >= glyphCount_) {
        return std::nullopt;
    }
    const auto [start, end] = range(glyph);
    std::vector<double> xs, ys;
    std::optional<std::int64_t> offset;
    if (start < end) {
        offset = glyfOffset_ + start;
    }
    // A glyph without data also gets 0 here, but its missing offset sends it to the else branch,
    // where just the phantoms are varied.
    const int contours = offset ? reader_.i16(*offset) : 0;
    if (offset && contours >= 0) {
        // The points of a simple glyph come with their varied phantoms.
        Points points = simplePoints(glyph, *offset, contours);
        xs = std::move(points.xs);
    } else {
        if (offset) {
            for (const Component &component : components(*offset)) {
                xs.push_back(component.transform.e);
                ys.push_back(component.transform.f);
            }
        }
        // Each component takes one point number and the phantoms follow them, which is the
        // numbering the deltas use. The order of these steps must therefore stay.
        addPhantoms(glyph, offset, xs, ys);
        variations_->apply(glyph, xs, ys, {});
    }
    // Both branches have appended the phantoms, so n is at least 4; n - 4 is the left origin and n
    // - 3 the right one.
    const std::size_t n = xs.size();
    return xs[n - 3] - xs[n - 4];
}

GlyfOutlines::Transform GlyfOutlines::Transform::after(const Transform &inner) const
{
    const Transform &p = *this;
    const Transform &c = inner;
    // The inner offset passes through the outer matrix before the outer offset is added. With an
    // outer scale of 2 and offset of 10, an inner offset of 5 ends at 2 * 5 + 10 = 20.
    return {p.a * c.a + p.c * c.b, p.b * c.a + p.d * c.b, p.a * c.c + p.c * c.d,
            p.b * c.c + p.d * c.d, p.a * c.e + p.c * c.f + p.e, p.b * c.e + p.d * c.f + p.f};
}

std::pair<std::int64_t, std::int64_t> GlyfOutlines::range(int glyph) const
{
    if (longOffsets_) {
        // A glyph ends where the next one starts, so the entry after the last glyph is needed too.
        return {reader_.u32(locaOffset_ + 4 * std::int64_t(glyph)), reader_.u32(locaOffset_ + 4 * std::int64_t(glyph) + 4)};
    }
    // Short entries store half the byte offset: a stored 100 means byte 200.
    return {2 * std::int64_t(reader_.u16(locaOffset_ + 2 * std::int64_t(glyph))),
            2 * std::int64_t(reader_.u16(locaOffset_ + 2 * std::int64_t(glyph) + 2))};
}

GlyphPath GlyfOutlines::outline(int glyph) const
{
    std::vector<PathCommand> commands;
    // The top glyph's number is kept for the error message, because deeper calls get the numbers
    // of components.
    Work work{glyph, maxGlyphsPerOutline};
    append(glyph, commands, Transform{}, 0, work);
    return GlyphPath(std::move(commands));
}

void GlyfOutlines::append(int glyph, std::vector<PathCommand> &commands, const Transform &transform, int depth,
                          Work &work) const
{
    if (glyph < 0 || glyph >= glyphCount_ || depth >= maxDepth) {
        return;
    }
    // Counted before the data is looked up, so empty components use the budget too. Nothing is
    // given back on return: the limit is on all visits, not on nesting.
    if (--work.budget < 0) {
        throw FontFormatException(QStringLiteral("Glyph %1 has too many components").arg(work.glyph));
    }
    const auto [start, end] = range(glyph);
    if (start >= end) {
        return;
    }
    const std::int64_t offset = glyfOffset_ + start;
    // A negative count marks a composite; 0 contours draw nothing.
    const int contours = reader_.i16(offset);
    if (contours < 0) {
        for (const Component &component : variedComponents(glyph, offset)) {
            append(component.glyph, commands, transform.after(component.transform), depth + 1, work);
        }
    } else if (contours > 0) {
        simple(glyph, offset, contours, commands, transform);
    }
}

// Decodes contour ends, instruction length, flags, all x steps and then all y steps. No part
// stores its byte length except the instructions, so each must be read exactly for the next to be
// found.
GlyfOutlines::Points GlyfOutlines::simplePoints(int glyph, std::int64_t offset, int contours) const
{
    Points points;
    std::vector<int> &ends = points.ends;
    ends.resize(static_cast<std::size_t>(contours));
    for (int i = 0; i < contours; ++i) {
        ends[std::size_t(i)] = int(reader_.u16(offset + 10 + 2 * std::int64_t(i)));
    }
    // Contour ends are point numbers: ends 3 and 7 mean 8 points.
    const std::size_t n = contours > 0 ? std::size_t(ends.back()) + 1 : 0;
    const std::int64_t instructions = reader_.u16(offset + 10 + 2 * std::int64_t(contours));
    // Skips the 10-byte header, two bytes per contour end, the two-byte instruction length and the
    // instructions themselves.
    std::int64_t at = offset + 12 + 2 * std::int64_t(contours) + instructions;

    std::vector<std::uint8_t> &flags = points.flags;
    flags.reserve(n);
    while (flags.size() < n) {
        const std::uint8_t flag = std::uint8_t(reader_.u8(at++));
        std::size_t copies = 1;
        // The next byte says how many more points share this flag: a 3 makes four points in all. A
        // run may go past n; the surplus flags are not used.
        if (flag & 8) copies += reader_.u8(at++);
        flags.insert(flags.end(), copies, flag);
    }
    points.xs.resize(n);
    points.ys.resize(n);
    for (int axis = 0; axis < 2; ++axis) {
        const std::uint8_t shortBit = axis == 0 ? 2 : 4;
        const std::uint8_t sameBit = axis == 0 ? 16 : 32;
        std::vector<double> &values = axis == 0 ? points.xs : points.ys;
        double value = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint8_t flag = flags[j];
            // With the short bit one byte holds the size and the other bit the sign, so a byte of
            // 20 moves by +20 or -20. Without it, a set same bit repeats the previous value and
            // reads nothing, and a clear one is followed by a signed 16-bit step.
            if (flag & shortBit) {
                const double u = reader_.u8(at++);
                value += (flag & sameBit) ? u : -u;
            } else if (!(flag & sameBit)) {
                value += reader_.i16(at);
                at += 2;
            }
            // Steps count from the previous point even across contours, so the running value is
            // reset per axis only.
            values[j] = value;
        }
    }
    if (variations_) {
        addPhantoms(glyph, offset, points.xs, points.ys);
        // From here xs and ys hold n + 4 entries, while the flags and ends still describe the
        // outline points alone.
        variations_->apply(glyph, points.xs, points.ys, ends);
    }
    return points;
}

void GlyfOutlines::simple(int glyph, std::int64_t offset, int contours, std::vector<PathCommand> &commands,
                          const Transform &transform) const
{
    const Points points = simplePoints(glyph, offset, contours);
    const std::vector<int> &ends = points.ends;
    const std::vector<std::uint8_t> &flags = points.flags;
    const std::vector<double> &xs = points.xs;
    const std::vector<double> &ys = points.ys;
    // Taken from the ends, because xs may also hold the phantoms.
    const std::size_t n = contours > 0 ? std::size_t(ends.back()) + 1 : 0;

    int first = 0;
    for (const int last : ends) {
        if (last >= first) {
            // The last end sets the point count, so ends out of order can exceed it: ends 9 and 4
            // give 5 points, and the first contour stops here.
            if (std::size_t(last) >= n) {
                throw FontFormatException(
                    QStringLiteral("Glyph %1 has a contour beyond its %2 points").arg(glyph).arg(n));
            }
            const int m = last - first + 1;
            auto px = [&](int k) { return transform.x(xs[std::size_t(first + k)], ys[std::size_t(first + k)]); };
            auto py = [&](int k) { return transform.y(xs[std::size_t(first + k)], ys[std::size_t(first + k)]); };
            auto on = [&](int k) { return (flags[std::size_t(first + k)] & 1) != 0; };
            // Starts at the first on-curve point, as a path cannot begin at a control point.
            int s = 0;
            while (s < m && !on(s)) ++s;
            double sx, sy;
            if (s < m) {
                sx = px(s);
                sy = py(s);
            } else {
                // With control points only, the start is the implied point halfway between the
                // first two. The walk then begins at point 1 and finishes with point 0.
                s = 0;
                const int next = m > 1 ? 1 : 0;
                sx = (px(0) + px(next)) / 2;
                sy = (py(0) + py(next)) / 2;
            }
            commands.push_back(MoveTo{sx, sy});
            bool pending = false;
            double cx = 0, cy = 0;
            // k runs up to m so that the starting point is visited last, which draws the closing
            // segment.
            for (int k = 1; k <= m; ++k) {
                const int p = (s + k) % m;
                const double x = px(p), y = py(p);
                if (on(p)) {
                    if (pending) commands.push_back(QuadTo{cx, cy, x, y});
                    else commands.push_back(LineTo{x, y});
                    pending = false;
                } else {
                    // Two control points in a row imply an on-curve point halfway: controls at x
                    // 10 and 30 end this curve at 20.
                    if (pending) commands.push_back(QuadTo{cx, cy, (cx + x) / 2, (cy + y) / 2});
                    cx = x;
                    cy = y;
                    pending = true;
                }
            }
            // Happens only when the start was implied; otherwise the walk ended on an on-curve
            // point and nothing is pending.
            if (pending) commands.push_back(QuadTo{cx, cy, sx, sy});
            commands.push_back(ClosePath{});
        }
        first = last + 1;
    }
}

std::vector<GlyfOutlines::Component> GlyfOutlines::variedComponents(int glyph, std::int64_t offset) const
{
    std::vector<Component> result = components(offset);
    if (!variations_) {
        return result;
    }
    std::vector<double> xs, ys;
    // Components without offsets get an entry as well, so that entry i stays component i for the
    // deltas.
    for (const Component &component : result) {
        xs.push_back(component.transform.e);
        ys.push_back(component.transform.f);
    }
    addPhantoms(glyph, offset, xs, ys);
    // No contour ends are passed, so offsets the deltas do not list stay unmoved instead of being
    // inferred.
    variations_->apply(glyph, xs, ys, {});
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (result[i].xyOffsets) {
            result[i].transform.e = xs[i];
            result[i].transform.f = ys[i];
        }
    }
    return result;
}

// Records follow the 10-byte header and vary in length; each one's flags decide how far `at`
// moves, and bit 0x0020 says that another record follows.
std::vector<GlyfOutlines::Component> GlyfOutlines::components(std::int64_t offset) const
{
    std::vector<Component> result;
    std::int64_t at = offset + 10;
    std::uint32_t flags;
    do {
        flags = reader_.u16(at);
        Component component;
        component.glyph = int(reader_.u16(at + 2));
        at += 4;
        double arg1, arg2;
        if (flags & 0x0001) {
            arg1 = reader_.i16(at);
            arg2 = reader_.i16(at + 2);
            at += 4;
        } else {
            // The two casts restore the sign of the byte: 0xFE becomes -2.
            arg1 = std::int8_t(std::uint8_t(reader_.u8(at)));
            arg2 = std::int8_t(std::uint8_t(reader_.u8(at + 1)));
            at += 2;
        }
        Transform &t = component.transform;
        // One scale for both axes, one for each, or a full matrix; with none of these bits the
        // identity stays.
        if (flags & 0x0008) {
            t.a = t.d = f2dot14(reader_.i16(at));
            at += 2;
        } else if (flags & 0x0040) {
            t.a = f2dot14(reader_.i16(at));
            t.d = f2dot14(reader_.i16(at + 2));
            at += 4;
        } else if (flags & 0x0080) {
            t.a = f2dot14(reader_.i16(at));
            t.b = f2dot14(reader_.i16(at + 2));
            t.c = f2dot14(reader_.i16(at + 4));
            t.d = f2dot14(reader_.i16(at + 6));
            at += 8;
        }
        if (flags & 0x0002) {
            // Point-matched placement (arguments as point numbers) is not
            // read: such components are placed unmoved.
            t.e = arg1;
            t.f = arg2;
            component.xyOffsets = true;
        }
        result.push_back(component);
    } while (flags & 0x0020);
    return result;
}

} // namespace ivra::latex
