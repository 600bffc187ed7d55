/*
 * Moves a glyph's points to the chosen variation coordinates by adding weighted deltas. apply()
 * finds the glyph's data with range(), then takes each tuple in turn: scalar() gives its weight,
 * points() and deltas() decode what it moves, and infer() fills in contour points it does not
 * list. Tuple headers and tuple data lie in two separate runs, each followed by its own cursor.
 * The table header is read on first use and kept, and the coordinates stay fixed from
 * construction.
 */
#include "ivra_latex/src/font/gvar.h"

namespace ivra::latex {

GlyphVariations::GlyphVariations(FontReader reader, std::int64_t offset, std::vector<double> coordinates)
    : reader_(reader), offset_(offset), coordinates_(std::move(coordinates))
{
}

const GlyphVariations::Header &GlyphVariations::header() const
{
    // header_ is set only once all fields are read, so an exception on the way leaves it empty for
    // another try.
    if (!header_) {
        Header h;
        h.axisCount = int(reader_.u16(offset_ + 4));
        h.sharedTuples = offset_ + reader_.u32(offset_ + 8);
        h.glyphCount = int(reader_.u16(offset_ + 12));
        h.longOffsets = (reader_.u16(offset_ + 14) & 1) != 0;
        h.data = offset_ + reader_.u32(offset_ + 16);
        header_ = h;
    }
    return *header_;
}

std::pair<std::int64_t, std::int64_t> GlyphVariations::range(int glyph) const
{
    const Header &h = header();
    const std::int64_t offsets = offset_ + 20;
    if (h.longOffsets) {
        return {reader_.u32(offsets + 4 * std::int64_t(glyph)), reader_.u32(offsets + 4 * std::int64_t(glyph) + 4)};
    }
    // Short entries store half the byte offset. In both forms the result counts from the data
    // area, which apply() adds.
    return {2 * std::int64_t(reader_.u16(offsets + 2 * std::int64_t(glyph))),
            2 * std::int64_t(reader_.u16(offsets + 2 * std::int64_t(glyph) + 2))};
}

std::vector<double> GlyphVariations::tuple(std::int64_t at) const
{
    const int n = header().axisCount;
    std::vector<double> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Fixed point with 14 fraction bits: 16384 is 1.0 and -16384 is -1.0.
        values[std::size_t(i)] = reader_.i16(at + 2 * std::int64_t(i)) / 16384.0;
    }
    return values;
}

// Multiplies one factor per axis: 1 at the peak, falling to 0 at the edges of the region, so a
// single axis outside its region cancels the tuple.
double GlyphVariations::scalar(const std::vector<double> &peak, const std::vector<double> &start,
                               const std::vector<double> &end) const
{
    double result = 1;
    for (std::size_t i = 0; i < peak.size(); ++i) {
        const double v = i < coordinates_.size() ? coordinates_[i] : 0.0;
        const double p = peak[i];
        // Without an explicit region it spans from 0 to the peak: a peak of 1 gives 0 to 1, and a
        // peak of -1 gives -1 to 0.
        const double s = start.empty() ? (p < 0 ? p : 0.0) : start[i];
        const double e = end.empty() ? (p > 0 ? p : 0.0) : end[i];
        double factor;
        // A peak of 0 means that the axis plays no part. This has to come before the test for v ==
        // 0, or such an axis would cancel the tuple at its default.
        if (p == 0 || v == p) {
            factor = 1;
        } else if (v == 0) {
            factor = 0;
        } else if (s > p || p > e || (s < 0 && 0 < e)) {
            // A region out of order, or one reaching across 0, is ignored for this axis instead of
            // cancelling the tuple.
            factor = 1;
        } else if (s < v && v < e) {
            // With a region from 0 to 1 and a peak at 0.5, both 0.25 and 0.75 give 0.5. The strict
            // bounds just tested keep either divisor above 0.
            factor = v >= p ? (e - v) / (e - p) : (v - s) / (p - s);
        } else {
            factor = 0;
        }
        result *= factor;
        if (result == 0) {
            return 0;
        }
    }
    return result;
}

// No value means that the deltas cover all points, which is not the same as an empty list. `at` is
// left behind the list, where the next data begins.
std::optional<std::vector<int>> GlyphVariations::points(std::int64_t &at) const
{
    const std::uint32_t c = reader_.u8(at++);
    if (c == 0) {
        return std::nullopt;
    }
    std::uint32_t count = c;
    if (c & 0x80) {
        // The high bit extends the count to 15 bits: bytes 0x81 0x05 mean 261.
        count = ((c & 0x7F) << 8) | reader_.u8(at++);
    }
    std::vector<int> result;
    result.reserve(count);
    int total = 0;
    while (result.size() < count) {
        const std::uint32_t control = reader_.u8(at++);
        const bool words = (control & 0x80) != 0;
        const int run = int(control & 0x7F) + 1;
        for (int k = 0; k < run && result.size() < count; ++k) {
            if (words) {
                // Numbers are stored as steps from the previous one, also across runs: 3, 2, 4
                // mean points 3, 5 and 9.
                total += int(reader_.u16(at));
                at += 2;
            } else {
                total += int(reader_.u8(at++));
            }
            result.push_back(total);
        }
    }
    return result;
}

std::vector<double> GlyphVariations::deltas(std::int64_t &at, std::size_t count) const
{
    std::vector<double> result;
    result.reserve(count);
    while (result.size() < count) {
        const std::uint32_t control = reader_.u8(at++);
        const int run = int(control & 0x3F) + 1;
        // The top two bits choose signed bytes, 16-bit values, zeros without stored data, or
        // 32-bit values; the rest is the run length less one. So 0x82 gives three zeros and reads
        // nothing more.
        const std::uint32_t kind = control & 0xC0;
        for (int k = 0; k < run && result.size() < count; ++k) {
            switch (kind) {
            case 0x00: result.push_back(std::int8_t(std::uint8_t(reader_.u8(at)))); at += 1; break;
            case 0x40: result.push_back(reader_.i16(at)); at += 2; break;
            case 0x80: result.push_back(0); break;
            default: result.push_back(reader_.i32(at)); at += 4; break;
            }
        }
    }
    return result;
}

// Handles one axis at a time. Each untouched point gets its delta from the nearest touched points
// before and after it on its contour; a contour with none touched keeps its zeros.
void GlyphVariations::infer(std::vector<double> &deltas, const std::vector<double> &coordinates,
                            const std::vector<bool> &touched, const std::vector<int> &endPoints)
{
    const int n = int(coordinates.size());
    int first = 0;
    for (const int endPoint : endPoints) {
        const int last = std::min(endPoint, n - 1);
        if (last >= first) {
            std::vector<int> marked;
            for (int k = first; k <= last; ++k) {
                if (touched[std::size_t(k)]) marked.push_back(k);
            }
            if (marked.size() == 1) {
                // A single touched point shifts the whole contour along with it.
                for (int k = first; k <= last; ++k) deltas[std::size_t(k)] = deltas[std::size_t(marked[0])];
            } else if (marked.size() > 1) {
                const int length = last - first + 1;
                for (std::size_t i = 0; i < marked.size(); ++i) {
                    const int a = marked[i];
                    // The last touched point pairs with the first, so the gap across the contour's
                    // start is filled too.
                    const int b = marked[(i + 1) % marked.size()];
                    const double ca = coordinates[std::size_t(a)], cb = coordinates[std::size_t(b)];
                    const double da = deltas[std::size_t(a)], db = deltas[std::size_t(b)];
                    // Steps round the contour: with points 4 to 7, the one after 7 is (7 - 4 + 1)
                    // % 4 = 0, hence 4 again.
                    for (int q = first + (a - first + 1) % length; q != b; q = first + (q - first + 1) % length) {
                        double value;
                        if (ca == cb) {
                            // Neighbours at the same coordinate leave nothing to interpolate
                            // between, so they count only if they agree.
                            value = da == db ? da : 0;
                        } else {
                            const bool aLow = ca < cb;
                            const double lc = aLow ? ca : cb, hc = aLow ? cb : ca;
                            const double ld = aLow ? da : db, hd = aLow ? db : da;
                            const double c = coordinates[std::size_t(q)];
                            // Beyond the neighbours the nearer one's delta is taken whole. Between
                            // them it is interpolated: for coordinates 0 and 100 with deltas 0 and
                            // 10, a point at 30 moves by 3.
                            if (c <= lc) value = ld;
                            else if (c >= hc) value = hd;
                            else value = ld + (c - lc) * (hd - ld) / (hc - lc);
                        }
                        deltas[std::size_t(q)] = value;
                    }
                }
            }
        }
        first = endPoint + 1;
    }
}

void GlyphVariations::apply(int glyph, std::vector<double> &xs, std::vector<double> &ys,
                            const std::vector<int> &endPoints) const
{
    const Header &h = header();
    if (glyph < 0 || glyph >= h.glyphCount) {
        return;
    }
    const auto [start, end] = range(glyph);
    if (start >= end) {
        return;
    }
    const std::int64_t p = h.data + start;
    const std::uint32_t tupleCount = reader_.u16(p);
    std::int64_t data = p + reader_.u16(p + 2);
    const std::size_t n = xs.size();
    std::optional<std::vector<int>> shared;
    // The shared point numbers come first in the data, so reading them also moves `data` to the
    // first tuple's own part.
    if (tupleCount & 0x8000) {
        shared = points(data);
    }
    // Inference must compare the original positions, while xs and ys change with each tuple.
    const std::vector<double> baseX = xs, baseY = ys;
    std::int64_t at = p + 4;
    for (std::uint32_t t = 0; t < (tupleCount & 0x0FFF); ++t) {
        const std::uint32_t size = reader_.u16(at);
        const std::uint32_t index = reader_.u16(at + 2);
        at += 4;
        std::vector<double> peak;
        // The peak either follows this header or is picked from the shared tuples by the low 12
        // bits.
        if (index & 0x8000) {
            peak = tuple(at);
            at += 2 * std::int64_t(h.axisCount);
        } else {
            peak = tuple(h.sharedTuples + std::int64_t(index & 0x0FFF) * h.axisCount * 2);
        }
        std::vector<double> startTuple, endTuple;
        // Start and end follow the peak. They are read before the weight is known, since the
        // cursor must pass them to reach the next header.
        if (index & 0x4000) {
            startTuple = tuple(at);
            at += 2 * std::int64_t(h.axisCount);
            endTuple = tuple(at);
            at += 2 * std::int64_t(h.axisCount);
        }
        const std::int64_t tupleData = data;
        const double s = scalar(peak, startTuple, endTuple);
        if (s != 0) {
            std::int64_t d = tupleData;
            std::optional<std::vector<int>> listed = shared;
            // A tuple's own point numbers replace the shared ones for this tuple only and precede
            // its deltas.
            if (index & 0x2000) {
                listed = points(d);
            }
            const std::size_t m = listed ? listed->size() : n;
            // All x deltas are stored before the y deltas and `d` runs through both, so these two
            // calls must keep their order.
            const std::vector<double> dx = deltas(d, m);
            const std::vector<double> dy = deltas(d, m);
            if (!listed) {
                for (std::size_t j = 0; j < n && j < m; ++j) {
                    xs[j] += dx[j] * s;
                    ys[j] += dy[j] * s;
                }
            } else {
                std::vector<double> px(n, 0.0), py(n, 0.0);
                std::vector<bool> touched(n, false);
                for (std::size_t j = 0; j < listed->size(); ++j) {
                    const int k = (*listed)[j];
                    // The deltas are already decoded, so skipping an unknown point does not shift
                    // those of the others.
                    if (k < 0 || std::size_t(k) >= n) continue;
                    // Adds instead of assigning, so a point listed twice gets both deltas.
                    px[std::size_t(k)] += dx[j];
                    py[std::size_t(k)] += dy[j];
                    touched[std::size_t(k)] = true;
                }
                // The phantoms lie behind the last contour end, so they move only when listed.
                // Composites pass no ends, and their offsets are treated the same way.
                if (!endPoints.empty()) {
                    infer(px, baseX, touched, endPoints);
                    infer(py, baseY, touched, endPoints);
                }
                for (std::size_t j = 0; j < n; ++j) {
                    xs[j] += px[j] * s;
                    ys[j] += py[j] * s;
                }
            }
        }
        // The stored size leads to the next tuple's data, even when this one was skipped for a
        // weight of 0.
        data = tupleData + size;
    }
}

} // namespace ivra::latex
