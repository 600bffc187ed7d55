/*
 * Reads glyph outlines from CFF and CFF2 font tables. The font constructors follow the header,
 * INDEX structures and DICTs to the charstrings, subroutines and per-glyph font dictionaries.
 * outline() then picks the subroutines of the glyph's font dictionary and lets a Type2Charstring
 * execute the charstring as a stack program that collects path commands. After run(), finish()
 * must close the last contour before the commands are taken. Structural errors throw
 * FontFormatException, while several smaller oddities fall back to a default, and budgets bound
 * the work that one font can cause.
 */
#include "ivra_latex/src/font/cff.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace ivra::latex {

namespace {

// Bytes that DICT parsing of one font may read in all; real fonts need a few
// kilobytes.
constexpr std::int64_t dictBudget = 1 << 24;
// Operands one DICT operator may carry.
constexpr std::size_t maxDictOperands = 513;
// FDSelect assignments one font may make in all.
constexpr std::int64_t fdSelectBudget = 1 << 22;
// Glyphs addressable through FDSelect (glyph identifiers are 16-bit).
constexpr std::int64_t maxFdSelectGlyphs = 65536;

// An operand used as an integer: truncated towards zero.  Values that are not
// finite fail; finite values far beyond any offset are clamped.
std::int64_t truncated(double value)
{
    // NaN would fail both comparisons below and reach the cast, where converting it is undefined
    // behaviour.
    if (!std::isfinite(value)) {
        throw FontFormatException(QStringLiteral("CFF operand %1 is not a finite number").arg(value));
    }
    // Stopping at 2^62 rather than at the type's limit leaves room to add a table position without
    // signed overflow.
    constexpr double limit = 4611686018427387904.0; // 2^62
    if (value >= limit) return std::int64_t(1) << 62;
    if (value <= -limit) return -(std::int64_t(1) << 62);
    return std::int64_t(value);
}

// The pointer refers into the dictionary, so it must not outlive it.
const std::vector<double> *operandsOf(const CffDict &dict, int key)
{
    auto found = dict.find(key);
    return found == dict.end() ? nullptr : &found->second;
}

// The first operand of a CFF version 1 operator that must have one.
std::int64_t firstOperand(const CffDict &dict, int key)
{
    // at() throws std::out_of_range for a missing key, so callers test count() first.
    const std::vector<double> &operands = dict.at(key);
    if (operands.empty()) {
        throw FontFormatException(QStringLiteral("CFF operator %1 has no operands").arg(key));
    }
    return truncated(operands.front());
}

// The first operand in CFF2, where an operator without operands counts as
// absent.
std::optional<std::int64_t> firstOperand2(const CffDict &dict, int key)
{
    const std::vector<double> *operands = operandsOf(dict, key);
    if (!operands || operands->empty()) {
        return std::nullopt;
    }
    return truncated(operands->front());
}

// Expands an FDSelect structure into one font dictionary index per glyph. Glyphs that no range
// covers keep index 0, and so does the whole table when the format is not handled. Format 4 is
// accepted for CFF2 alone.
std::vector<std::uint16_t> readFdSelect(const FontReader &reader, std::int64_t s, std::int64_t glyphCount, bool cff2)
{
    const std::int64_t size = std::min(glyphCount, maxFdSelectGlyphs);
    std::vector<std::uint16_t> select(std::size_t(std::max<std::int64_t>(size, 0)), 0);
    const std::uint32_t format = reader.u8(s);
    // Ranges may overlap, so each could rewrite the whole table. The budget counts assignments
    // rather than ranges to bound that work.
    std::int64_t budget = fdSelectBudget;
    auto assign = [&](std::int64_t first, std::int64_t next, std::uint32_t fd) {
        // Clamping to the table makes a range beyond the last glyph, or one whose end is not after
        // its start, assign nothing.
        const std::int64_t from = std::max<std::int64_t>(first, 0);
        const std::int64_t to = std::min(next, size);
        if (to > from) {
            budget -= to - from;
            if (budget < 0) {
                throw FontFormatException(QStringLiteral("CFF FDSelect ranges are too large"));
            }
            for (std::int64_t g = from; g < to; ++g) {
                select[std::size_t(g)] = std::uint16_t(fd);
            }
        }
    };
    if (format == 0) {
        for (std::int64_t g = 0; g < size; ++g) {
            select[std::size_t(g)] = std::uint16_t(reader.u8(s + 1 + g));
        }
    } else if (format == 3) {
        const std::int64_t ranges = reader.u16(s + 1);
        for (std::int64_t i = 0; i < ranges; ++i) {
            // Records are three bytes, a 16-bit first glyph and an 8-bit index. A range ends where
            // the next record starts, so for i = 0 the end is read at s + 6, and the last range
            // reads the value that follows the records.
            assign(reader.u16(s + 3 + 3 * i), reader.u16(s + 6 + 3 * i), reader.u8(s + 5 + 3 * i));
        }
    } else if (format == 4 && cff2) {
        const std::int64_t ranges = reader.u32(s + 1);
        for (std::int64_t i = 0; i < ranges; ++i) {
            // The same scheme with six-byte records, a 32-bit first glyph and a 16-bit index, so
            // the end for i = 0 is at s + 11.
            assign(reader.u32(s + 5 + 6 * i), reader.u32(s + 11 + 6 * i), reader.u16(s + 9 + 6 * i));
        }
    }
    return select;
}

} // namespace

// ---------------------------------------------------------------- INDEX

CffIndex::CffIndex(FontReader reader, std::int64_t offset_, bool cff2) : offset(offset_), reader_(reader)
{
    // The count takes two bytes in CFF and four in CFF2, which is why p moves by a different
    // amount below.
    count = cff2 ? std::int64_t(reader.u32(offset)) : std::int64_t(reader.u16(offset));
    const std::int64_t p = offset + (cff2 ? 4 : 2);
    // An empty INDEX consists of its count alone. Reading an offset size here would consume a byte
    // of the next structure.
    if (count == 0) {
        end = p;
        return;
    }
    offSize = int(reader.u8(p));
    if (offSize < 1 || offSize > 4) {
        throw FontFormatException(QStringLiteral("Invalid offset size %1").arg(offSize));
    }
    offsets_ = p + 1;
    // Stored offsets count from 1, so the base is the byte before the data. With p = 10, one-byte
    // offsets and two items, the offsets lie at 11 to 13 and the data starts at 14; the base is
    // 13, and offset 1 leads to 14.
    dataBase_ = p + std::int64_t(offSize) * (count + 1);
    // The last of the count + 1 offsets marks the end of the data, where a following structure
    // begins.
    end = dataBase_ + reader.uN(p + 1 + std::int64_t(offSize) * count, offSize);
}

// Gives the absolute start and end positions of an item. Reading entry i + 1 is valid for the last
// item too, because there is one more offset than there are items.
std::pair<std::int64_t, std::int64_t> CffIndex::item(std::int64_t i) const
{
    if (i < 0 || i >= count) {
        throw FontFormatException(QStringLiteral("CFF INDEX item %1 out of range (%2)").arg(i).arg(count));
    }
    const std::int64_t start = reader_.uN(offsets_ + std::int64_t(offSize) * i, offSize) + dataBase_;
    const std::int64_t stop = reader_.uN(offsets_ + std::int64_t(offSize) * (i + 1), offSize) + dataBase_;
    return {start, stop};
}

// ---------------------------------------------------------------- DICT

std::pair<double, std::int64_t> parseCffReal(const FontReader &reader, std::int64_t offset, std::int64_t *budget)
{
    // The nibbles become text first, which is then checked and converted. Text that is not a
    // number yields 0, but the returned position is still past the operand, so the DICT can be
    // read on.
    std::string text;
    bool tooLong = false;
    std::int64_t at = offset;
    for (;;) {
        // A real carries no length and ends at a nibble of 15, so its bytes are charged to the
        // caller's budget as well. A null budget means no limit.
        if (budget && --*budget < 0) {
            throw FontFormatException(QStringLiteral("CFF DICT data is too large"));
        }
        const std::uint32_t byte = reader.u8(at++);
        // The high nibble comes first: the bytes E2 A2 5F give "-2.25" and then the end mark.
        const std::uint32_t nibbles[2] = {byte >> 4, byte & 15};
        bool ended = false;
        for (std::uint32_t nibble : nibbles) {
            if (nibble == 15) {
                ended = true;
                break;
            }
            // Overlong text is no longer stored, but reading goes on to the end mark so that the
            // returned position stays right. Such a number counts as 0.
            if (text.size() > 64) {
                tooLong = true;
                continue;
            }
            switch (nibble) {
            case 10: text += '.'; break;
            case 11: text += 'E'; break;
            case 12: text += "E-"; break;
            case 13: break;
            case 14: text += '-'; break;
            default: text += char('0' + nibble); break;
            }
        }
        if (ended) {
            break;
        }
    }
    if (tooLong) {
        return {0.0, at};
    }
    // Accept: -? digits [. digits] with at least one digit, then (E|E-) digits.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    bool valid = digits > 0;
    bool negativeExponent = false;
    if (valid && i < n && text[i] == 'E') {
        ++i;
        if (i < n && text[i] == '-') ++i, negativeExponent = true;
        std::size_t expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
        valid = expDigits > 0;
    }
    // from_chars would accept a valid prefix and read "1.2.3" as 1.2. Requiring the whole text to
    // match turns it into 0 instead.
    if (!valid || i != n) {
        return {0.0, at};
    }
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + n, value);
    // from_chars leaves the value untouched when it is out of range, so the exponent's sign
    // decides: "1E-999" becomes 0 and "1E999" infinity. truncated() rejects that infinity if the
    // operand is later used as an integer.
    if (result.ec == std::errc::result_out_of_range) {
        const bool negative = text[0] == '-';
        value = negativeExponent ? 0.0 : HUGE_VAL;
        if (negative) value = -value;
    } else if (result.ec != std::errc()) {
        value = 0;
    }
    return {value, at};
}

// Operands gather until an operator byte stores them under its key and empties the list. A
// repeated operator replaces the earlier entry, and operands with no operator after them are
// dropped. Passing a regionCount function turns on the handling of blend.
CffDict parseCffDict(const FontReader &reader, std::int64_t start, std::int64_t end,
                     const std::function<int(int)> &regionCount, std::int64_t *budget)
{
    CffDict dict;
    std::vector<double> operands;
    int vsindex = 0;
    std::int64_t at = start;
    auto operand = [&](double value) {
        if (operands.size() >= maxDictOperands) {
            throw FontFormatException(QStringLiteral("CFF DICT operator has too many operands"));
        }
        operands.push_back(value);
    };
    while (at < end) {
        if (budget && --*budget < 0) {
            throw FontFormatException(QStringLiteral("CFF DICT data is too large"));
        }
        const std::uint32_t b = reader.u8(at);
        // Without a regionCount function, byte 23 falls through to the next branch and is stored
        // as an ordinary operator.
        if (b == 23 && regionCount) {
            at += 1;
            if (!operands.empty()) {
                const std::int64_t count = truncated(operands.back());
                operands.pop_back();
                const std::int64_t k = regionCount(vsindex);
                const std::int64_t remaining = std::int64_t(operands.size());
                if (count >= 0 && remaining - k * count >= count) {
                    // Keeps the default values and drops their deltas. For two values and three
                    // regions, eight operands precede the count, and 8 - 3 * 2 = 2 remain. The
                    // list is not emptied, because the operator that follows still needs these
                    // values.
                    operands.resize(std::size_t(remaining - k * count));
                }
            }
            continue;
        }
        if (b <= 24 && b != 12) {
            at += 1;
            const int key = int(b);
            if (key == 22 && !operands.empty()) {
                // Taken up at once, since later blends in the same DICT ask for the region count
                // of this index. The clamp makes the narrowing to int lossless.
                vsindex = int(std::clamp<std::int64_t>(truncated(operands.back()), -1, 65536));
            }
            dict[key] = operands;
            operands.clear();
            continue;
        }
        if (b == 12) {
            // Two-byte operators get keys from 1200 upwards, apart from the one-byte ones: 12
            // followed by 7 becomes 1207.
            const int key = 1200 + int(reader.u8(at + 1));
            at += 2;
            dict[key] = operands;
            operands.clear();
            continue;
        }
        if (b == 28) {
            operand(reader.i16(at + 1));
            at += 3;
        } else if (b == 29) {
            operand(reader.i32(at + 1));
            at += 5;
        } else if (b == 30) {
            auto [value, next] = parseCffReal(reader, at + 1, budget);
            operand(value);
            at = next;
        } else if (b >= 32 && b <= 246) {
            // One byte covers -107 to 107: 32 gives -107 and 139 gives 0.
            operand(double(int(b) - 139));
            at += 1;
        } else if (b >= 247 && b <= 250) {
            // Continues where the one-byte form stops: 247 with 0 gives 108, and 250 with 255
            // gives 1131.
            operand(double((int(b) - 247) * 256 + int(reader.u8(at + 1)) + 108));
            at += 2;
        } else if (b >= 251 && b <= 254) {
            // The mirror image: 251 with 0 gives -108, and 254 with 255 gives -1131.
            operand(double(-(int(b) - 251) * 256 - int(reader.u8(at + 1)) - 108));
            at += 2;
        } else {
            // Bytes 25 to 27, 31 and 255 end up here. Their length is unknown, so parsing cannot
            // resume after them.
            throw FontFormatException(QStringLiteral("Invalid CFF DICT byte %1").arg(b));
        }
    }
    return dict;
}

// A matrix with fewer than six operands counts as absent, and operands after the sixth are
// ignored.
std::optional<FontMatrix> cffMatrixOf(const CffDict &dict)
{
    const std::vector<double> *operands = operandsOf(dict, 1207);
    if (!operands || operands->size() < 6) {
        return std::nullopt;
    }
    FontMatrix m;
    for (int i = 0; i < 6; ++i) {
        m[std::size_t(i)] = (*operands)[std::size_t(i)];
    }
    return m;
}

// The product applies p first and q second. If p moves by 10 and q scales by 0.001, the result
// moves by 0.01, so the arguments cannot be swapped.
FontMatrix multiplyFontMatrices(const FontMatrix &p, const FontMatrix &q)
{
    return {p[0] * q[0] + p[1] * q[2],        p[0] * q[1] + p[1] * q[3],       p[2] * q[0] + p[3] * q[2],
            p[2] * q[1] + p[3] * q[3],        p[4] * q[0] + p[5] * q[2] + q[4], p[4] * q[1] + p[5] * q[3] + q[5]};
}

// Returns the same shared path when there is no matrix or when it has no effect, and a new path
// otherwise. The path is dereferenced in the latter case and must not be null.
std::shared_ptr<const GlyphPath> applyFontMatrix(std::shared_ptr<const GlyphPath> path,
                                                 const std::optional<FontMatrix> &matrix, int unitsPerEm)
{
    if (!matrix) {
        return path;
    }
    FontMatrix m = *matrix;
    for (double &v : m) {
        // Scaling by the em size keeps the result in font units: an entry of 0.001 with 1000 units
        // per em becomes 1. The translation is scaled too.
        v *= unitsPerEm;
    }
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    // The tolerance absorbs rounding from the multiplication above, so that an ordinary matrix
    // does not cause a copy.
    if (std::abs(a - 1) < 1e-9 && std::abs(d - 1) < 1e-9 && std::abs(b) < 1e-9 && std::abs(c) < 1e-9 &&
        std::abs(e) < 1e-9 && std::abs(f) < 1e-9) {
        return path;
    }
    auto mx = [&](double x, double y) { return a * x + c * y + e; };
    auto my = [&](double x, double y) { return b * x + d * y + f; };
    std::vector<PathCommand> out;
    out.reserve(path->commands().size());
    for (const PathCommand &command : path->commands()) {
        // Control points are mapped like end points, because an affine map of a Bézier curve is
        // the curve of its mapped points.
        if (const auto *p = std::get_if<MoveTo>(&command)) {
            out.emplace_back(MoveTo{mx(p->x, p->y), my(p->x, p->y)});
        } else if (const auto *l = std::get_if<LineTo>(&command)) {
            out.emplace_back(LineTo{mx(l->x, l->y), my(l->x, l->y)});
        } else if (const auto *q = std::get_if<QuadTo>(&command)) {
            out.emplace_back(QuadTo{mx(q->x1, q->y1), my(q->x1, q->y1), mx(q->x, q->y), my(q->x, q->y)});
        } else if (const auto *k = std::get_if<CubicTo>(&command)) {
            out.emplace_back(CubicTo{mx(k->x1, k->y1), my(k->x1, k->y1), mx(k->x2, k->y2), my(k->x2, k->y2),
                                     mx(k->x, k->y), my(k->x, k->y)});
        } else {
            out.emplace_back(ClosePath{});
        }
    }
    return std::make_shared<const GlyphPath>(std::move(out));
}

// ---------------------------------------------------------------- CFF

CffFont::CffFont(FontReader reader, std::int64_t t) : reader_(reader)
{
    // One budget covers the top, font and private DICTs together, so many font dictionaries that
    // point to the same large private DICT cannot multiply the work.
    std::int64_t budget = dictBudget;
    const std::int64_t headerSize = reader.u8(t + 2);
    // These INDEXes lie back to back, and the end of one is the sole clue to the start of the
    // next. The names and strings are opened for that reason alone.
    const CffIndex names(reader, t + headerSize);
    const CffIndex topDicts(reader, names.end);
    const CffIndex strings(reader, topDicts.end);
    globalSubrs_ = CffIndex(reader, strings.end);
    // Just the first font of the table is read; an empty INDEX makes item() throw.
    const auto [topStart, topEnd] = topDicts.item(0);
    const CffDict top = parseCffDict(reader, topStart, topEnd, {}, &budget);
    topMatrix_ = cffMatrixOf(top);
    if (!top.count(17)) {
        throw FontFormatException(QStringLiteral("CFF has no CharStrings"));
    }
    // Offsets in the top DICT count from the start of the table, hence the added t.
    charStrings_ = CffIndex(reader, t + firstOperand(top, 17));

    auto localSubrsOf = [&](const CffDict &dict) -> std::optional<CffIndex> {
        const std::vector<double> *priv = operandsOf(dict, 18);
        if (!priv || priv->size() < 2) {
            return std::nullopt;
        }
        // The private DICT is given as its size followed by its offset.
        const std::int64_t size = truncated((*priv)[0]);
        const std::int64_t p = t + truncated((*priv)[1]);
        const CffDict privateDict = parseCffDict(reader, p, p + size, {}, &budget);
        if (!privateDict.count(19)) {
            return std::nullopt;
        }
        // This offset counts from the private DICT, not from the table.
        return CffIndex(reader, p + firstOperand(privateDict, 19));
    };

    // Without a font dictionary array there is one set of local subroutines. It sits at index 0,
    // which is what fdOf returns when there is no FDSelect, and the empty fdMatrices_ leaves the
    // top matrix in charge.
    if (!top.count(1236)) {
        localSubrs_.push_back(localSubrsOf(top));
        return;
    }
    const CffIndex fdArray(reader, t + firstOperand(top, 1236));
    for (std::int64_t i = 0; i < fdArray.count && i < maxFdSelectGlyphs; ++i) {
        const auto [start, end] = fdArray.item(i);
        const CffDict fontDict = parseCffDict(reader, start, end, {}, &budget);
        // Both lists get an entry even when the dictionary has no subroutines or matrix, so that
        // they stay indexed by font dictionary.
        localSubrs_.push_back(localSubrsOf(fontDict));
        fdMatrices_.push_back(cffMatrixOf(fontDict));
    }
    if (top.count(1237)) {
        fdSelect_ = readFdSelect(reader, t + firstOperand(top, 1237), charStrings_.count, false);
    }
}

// Falls back to font dictionary 0 when there is no FDSelect or the glyph lies outside it.
int CffFont::fdOf(int glyph) const
{
    if (!fdSelect_ || glyph < 0 || std::size_t(glyph) >= fdSelect_->size()) {
        return 0;
    }
    return (*fdSelect_)[std::size_t(glyph)];
}

// A glyph number out of range gives an empty path, whereas broken charstring data throws.
GlyphPath CffFont::outline(int glyph) const
{
    if (glyph < 0 || glyph >= charStrings_.count) {
        return GlyphPath();
    }
    const int fd = fdOf(glyph);
    const CffIndex *local = nullptr;
    // FDSelect may name a dictionary that does not exist. The pointer then stays null, and calls
    // to local subroutines are skipped.
    if (std::size_t(fd) < localSubrs_.size() && localSubrs_[std::size_t(fd)]) {
        local = &*localSubrs_[std::size_t(fd)];
    }
    Type2Charstring interpreter(reader_, &globalSubrs_, local);
    const auto [start, end] = charStrings_.item(glyph);
    interpreter.run(start, end, 0);
    interpreter.finish();
    return GlyphPath(std::move(interpreter.commands));
}

std::optional<FontMatrix> CffFont::fontMatrix(int glyph) const
{
    const int fd = fdOf(glyph);
    std::optional<FontMatrix> p;
    if (std::size_t(fd) < fdMatrices_.size()) {
        p = fdMatrices_[std::size_t(fd)];
    }
    if (!p) return topMatrix_;
    if (!topMatrix_) return p;
    // The glyph's own dictionary matrix applies first and the top matrix second. When just one of
    // them exists, the returns above use it unchanged.
    return multiplyFontMatrices(*p, *topMatrix_);
}

// ---------------------------------------------------------------- CFF2

Cff2Font::Cff2Font(FontReader reader, std::int64_t t) : reader_(reader)
{
    std::int64_t budget = dictBudget;
    const std::int64_t headerSize = reader.u8(t + 2);
    const std::int64_t topLength = reader.u16(t + 3);
    // In CFF2 the top DICT is not wrapped in an INDEX. Its length comes from the header, and the
    // global subroutines follow directly after it.
    const CffDict top = parseCffDict(reader, t + headerSize, t + headerSize + topLength, {}, &budget);
    globalSubrs_ = CffIndex(reader, t + headerSize + topLength, true);
    topMatrix_ = cffMatrixOf(top);
    const std::optional<std::int64_t> charStrings = firstOperand2(top, 17);
    if (!charStrings) {
        throw FontFormatException(QStringLiteral("CFF2 has no CharStrings"));
    }
    charStrings_ = CffIndex(reader, t + *charStrings, true);
    const std::int64_t vstore = firstOperand2(top, 24).value_or(0);
    // An offset of 0 counts as no store. The position is kept besides the store itself, so that
    // variationStore() can later build others from the same data with coordinates. This must come
    // before the private DICTs are parsed, because their blends ask store_ for region counts.
    if (vstore != 0) {
        storeOffset_ = t + vstore + 2;
        store_ = std::make_unique<ItemVariationStore>(reader, *storeOffset_);
    }
    if (const std::optional<std::int64_t> fdArrayOffset = firstOperand2(top, 1236)) {
        const CffIndex fdArray(reader, t + *fdArrayOffset, true);
        const std::function<int(int)> regions = [this](int vsindex) { return regionCount(vsindex); };
        for (std::int64_t i = 0; i < fdArray.count && i < maxFdSelectGlyphs; ++i) {
            const auto [start, end] = fdArray.item(i);
            const CffDict fontDict = parseCffDict(reader, start, end, {}, &budget);
            Private priv;
            const std::vector<double> *p = operandsOf(fontDict, 18);
            if (p && p->size() >= 2) {
                const std::int64_t size = truncated((*p)[0]);
                const std::int64_t at = t + truncated((*p)[1]);
                const CffDict privateDict = parseCffDict(reader, at, at + size, regions, &budget);
                if (const std::optional<std::int64_t> subrs = firstOperand2(privateDict, 19)) {
                    priv.localSubrs = CffIndex(reader, at + *subrs, true);
                }
                // Clamped before narrowing, so that a huge operand cannot wrap round to a valid
                // index.
                priv.vsindex = int(std::clamp<std::int64_t>(firstOperand2(privateDict, 22).value_or(0), -1, 65536));
            }
            // Added even without a private DICT, to keep the list indexed by font dictionary.
            fdPrivates_.push_back(std::move(priv));
        }
    }
    // With at most one dictionary the glyphs use index 0, so FDSelect need not be read.
    if (fdPrivates_.size() > 1) {
        if (const std::optional<std::int64_t> fdSelect = firstOperand2(top, 1237)) {
            fdSelect_ = readFdSelect(reader, t + *fdSelect, charStrings_.count, true);
        }
    }
}

int Cff2Font::regionCount(int vsindex) const
{
    // Without a store the count is 0, and a blend in a private DICT then removes nothing but its
    // own count.
    return store_ ? store_->regionCount(vsindex) : 0;
}

// Builds a separate store for the given coordinates, owned by the caller and meant to be passed to
// outline(). Returns null when the font has no variation data.
std::unique_ptr<ItemVariationStore> Cff2Font::variationStore(std::vector<double> coordinates) const
{
    if (!storeOffset_) {
        return nullptr;
    }
    return std::make_unique<ItemVariationStore>(reader_, *storeOffset_, std::move(coordinates));
}

GlyphPath Cff2Font::outline(int glyph, const ItemVariationStore *store) const
{
    if (glyph < 0 || glyph >= charStrings_.count) {
        return GlyphPath();
    }
    int fd = 0;
    if (fdSelect_ && std::size_t(glyph) < fdSelect_->size()) {
        fd = (*fdSelect_)[std::size_t(glyph)];
    }
    const CffIndex *local = nullptr;
    int vsindex = 0;
    if (std::size_t(fd) < fdPrivates_.size()) {
        const Private &priv = fdPrivates_[std::size_t(fd)];
        if (priv.localSubrs) local = &*priv.localSubrs;
        vsindex = priv.vsindex;
    }
    // A store from the caller takes precedence over the font's own, which was built without
    // coordinates. The private DICT's vsindex is the starting value, and the charstring may change
    // it.
    Type2Charstring interpreter(reader_, &globalSubrs_, local, true, store ? store : store_.get(), vsindex);
    const auto [start, end] = charStrings_.item(glyph);
    interpreter.run(start, end, 0);
    interpreter.finish();
    return GlyphPath(std::move(interpreter.commands));
}

// ---------------------------------------------------------------- Type 2 charstrings

Type2Charstring::Type2Charstring(FontReader reader, const CffIndex *globalSubrs, const CffIndex *localSubrs, bool cff2,
                                 const ItemVariationStore *variations, int vsindex)
    : reader_(reader), globalSubrs_(globalSubrs), localSubrs_(localSubrs), cff2_(cff2), variations_(variations),
      vsindex_(vsindex), widthDone_(cff2)
{
    // The subroutine indexes and the variation store are held as pointers, so they must outlive
    // the interpreter.
    commands.reserve(32);
}

void Type2Charstring::push(double value)
{
    if (count_ >= maxStack) {
        throw FontFormatException(QStringLiteral("CFF charstring argument stack overflow"));
    }
    stack_[count_++] = value;
}

// An empty stack yields 0, so an arithmetic operator with too few operands computes with zeros
// instead of failing.
double Type2Charstring::pop()
{
    return count_ > 0 ? stack_[--count_] : 0.0;
}

// Truncates towards zero and clamps to 2^62, which lets callers add a bias or compare with a range
// without overflow.
std::int64_t Type2Charstring::popInt()
{
    const double value = pop();
    if (!std::isfinite(value)) {
        throw FontFormatException(QStringLiteral("CFF charstring operand is not a finite number"));
    }
    constexpr double limit = 4611686018427387904.0; // 2^62
    if (value >= limit) return std::int64_t(1) << 62;
    if (value <= -limit) return -(std::int64_t(1) << 62);
    return std::int64_t(value);
}

// Charstrings have no operator that closes a contour, so a new move closes the one before it.
// finish() does the same for the last.
void Type2Charstring::moveTo(double x, double y)
{
    if (open_) {
        commands.emplace_back(ClosePath{});
    }
    x_ = x;
    y_ = y;
    commands.emplace_back(MoveTo{x, y});
    open_ = true;
}

// Takes absolute coordinates and makes them the current point, from which the next relative
// operands are measured.
void Type2Charstring::lineTo(double x, double y)
{
    x_ = x;
    y_ = y;
    commands.emplace_back(LineTo{x, y});
}

void Type2Charstring::curveTo(double x1, double y1, double x2, double y2, double x, double y)
{
    x_ = x;
    y_ = y;
    commands.emplace_back(CubicTo{x1, y1, x2, y2, x, y});
}

// The stack must not be empty: with a count of 0 the size passed to memmove would wrap round.
// Callers check this first.
void Type2Charstring::removeBottom()
{
    std::memmove(stack_, stack_ + 1, sizeof(double) * std::size_t(count_ - 1));
    --count_;
}

// The first operator that clears the stack may find the glyph's width below its own operands. The
// width is dropped, not kept. Later calls do nothing, so an odd operand count further on is not
// mistaken for a width. For CFF2 the flag is set from the start, as its charstrings carry no
// width.
void Type2Charstring::takeWidth(bool hasExtra)
{
    if (widthDone_) {
        return;
    }
    widthDone_ = true;
    if (hasExtra && count_ > 0) {
        removeBottom();
    }
}

void Type2Charstring::finish()
{
    if (open_) {
        commands.emplace_back(ClosePath{});
        // Resetting the flag makes a second call add nothing.
        open_ = false;
    }
}

// Returns false when the current level must end (an empty stack).
bool Type2Charstring::callSubroutine(const CffIndex *index, int depth)
{
    if (count_ == 0) {
        return false;
    }
    std::int64_t number = popInt();
    // A missing index, like a number out of range below, skips the call. The operand is already
    // consumed and execution goes on.
    if (!index) {
        return true;
    }
    // Subroutine numbers are stored shifted down so that small signed operands reach more of them.
    // With 100 subroutines the bias is 107, and operand -107 calls number 0.
    const std::int64_t bias = index->count < 1240 ? 107 : index->count < 33900 ? 1131 : 32768;
    number += bias;
    if (number < 0 || number >= index->count) {
        return true;
    }
    const auto [start, end] = index->item(number);
    // The subroutine shares the stack and current point with its caller. The depth passed on is
    // what stops endless recursion.
    run(start, end, depth + 1);
    return true;
}

// Draws curves that leave alternately along the x and y axes and arrive along the other one, four
// operands each. A single leftover operand bends the last curve's end off its axis: with nine
// operands, the curve at i = 4 takes s[8] as e, and the first one takes 0.
void Type2Charstring::hvCurve(bool horizontal)
{
    const int n = count_;
    const double *s = stack_;
    for (int i = 0; i + 4 <= n; i += 4) {
        const double e = (n == i + 5) ? s[i + 4] : 0.0;
        const double a = s[i], b = s[i + 1], c = s[i + 2], d = s[i + 3];
        if (horizontal) {
            const double x1 = x_ + a, y1 = y_;
            const double x2 = x1 + b, y2 = y1 + c;
            curveTo(x1, y1, x2, y2, x2 + e, y2 + d);
        } else {
            const double x1 = x_, y1 = y_ + a;
            const double x2 = x1 + b, y2 = y1 + c;
            curveTo(x1, y1, x2, y2, x2 + d, y2 + e);
        }
        horizontal = !horizontal;
    }
}

// Each form draws two curves from the current point. With too few operands nothing is drawn, but
// the stack is cleared all the same.
void Type2Charstring::flex(int op)
{
    const double *s = stack_;
    const int n = count_;
    const double x0 = x_, y0 = y_;
    if (op == 34 && n >= 7) {
        // dx1 dx2 dy2 dx3 dx4 dx5 dx6
        const double x1 = x0 + s[0], y1 = y0;
        const double x2 = x1 + s[1], y2 = y1 + s[2];
        const double x3 = x2 + s[3], y3 = y2;
        curveTo(x1, y1, x2, y2, x3, y3);
        const double x4 = x3 + s[4], y4 = y3;
        // Returns to the starting height, so the second curve undoes the rise of the first without
        // an operand for it.
        const double x5 = x4 + s[5], y5 = y0;
        const double x6 = x5 + s[6], y6 = y5;
        curveTo(x4, y4, x5, y5, x6, y6);
    } else if (op == 35 && n >= 12) {
        double x = x0, y = y0;
        double p[12];
        // Turns six relative pairs into absolute points, three for each curve. A thirteenth
        // operand is not read.
        for (int i = 0; i < 6; ++i) {
            x += s[2 * i];
            y += s[2 * i + 1];
            p[2 * i] = x;
            p[2 * i + 1] = y;
        }
        curveTo(p[0], p[1], p[2], p[3], p[4], p[5]);
        curveTo(p[6], p[7], p[8], p[9], p[10], p[11]);
    } else if (op == 36 && n >= 9) {
        // dx1 dy1 dx2 dy2 dx3 dx4 dx5 dy5 dx6
        const double x1 = x0 + s[0], y1 = y0 + s[1];
        const double x2 = x1 + s[2], y2 = y1 + s[3];
        const double x3 = x2 + s[4], y3 = y2;
        curveTo(x1, y1, x2, y2, x3, y3);
        const double x4 = x3 + s[5], y4 = y3;
        const double x5 = x4 + s[6], y5 = y4 + s[7];
        // The end point returns to the starting height, so the last operand is a horizontal
        // distance.
        const double x6 = x5 + s[8], y6 = y0;
        curveTo(x4, y4, x5, y5, x6, y6);
    } else if (op == 37 && n >= 11) {
        double x = x0, y = y0;
        double p[10];
        double dx = 0, dy = 0;
        for (int i = 0; i < 5; ++i) {
            x += s[2 * i];
            y += s[2 * i + 1];
            dx += s[2 * i];
            dy += s[2 * i + 1];
            p[2 * i] = x;
            p[2 * i + 1] = y;
        }
        curveTo(p[0], p[1], p[2], p[3], p[4], p[5]);
        // The last operand belongs to the axis with the larger total movement, and the other
        // coordinate returns to its start. With dx = 50 and dy = 3, s[10] is added to x and the
        // curve ends at y0.
        if (std::abs(dx) > std::abs(dy)) {
            curveTo(p[6], p[7], p[8], p[9], p[8] + s[10], y0);
        } else {
            curveTo(p[6], p[7], p[8], p[9], x0, p[9] + s[10]);
        }
    }
    clear();
}

// Two-operand operators pop the right operand first, so b is the top of the stack and a lies below
// it. Results stay on the stack for the next operator, while flexes and unknown codes clear it.
void Type2Charstring::escape(int op)
{
    switch (op) {
    case 3: { const double b = pop(), a = pop(); push(a != 0 && b != 0 ? 1 : 0); break; }
    case 4: { const double b = pop(), a = pop(); push(a != 0 || b != 0 ? 1 : 0); break; }
    case 5: { const double a = pop(); push(a == 0 ? 1 : 0); break; }
    case 9: { const double a = pop(); push(std::abs(a)); break; }
    case 10: { const double b = pop(), a = pop(); push(a + b); break; }
    case 11: { const double b = pop(), a = pop(); push(a - b); break; }
    // Division by zero gives 0 rather than an infinity or NaN, which popInt would reject later.
    case 12: { const double b = pop(), a = pop(); push(b == 0 ? 0.0 : a / b); break; }
    case 14: { const double a = pop(); push(-a); break; }
    case 15: { const double b = pop(), a = pop(); push(a == b ? 1 : 0); break; }
    case 18: if (count_ > 0) --count_; break;
    case 20: {
        const std::int64_t i = popInt();
        const double v = pop();
        // A store outside the 32 slots is ignored, and a load from there gives 0.
        if (i >= 0 && i < 32) transient_[i] = v;
        break;
    }
    case 21: {
        const std::int64_t i = popInt();
        push(i >= 0 && i < 32 ? transient_[i] : 0.0);
        break;
    }
    case 22: {
        const double b = pop(), a = pop(), q = pop(), p = pop();
        push(a <= b ? p : q);
        break;
    }
    case 23: push(0.5); break;
    case 24: { const double b = pop(), a = pop(); push(a * b); break; }
    case 26: {
        const double a = pop();
        if (a > 0 || std::isnan(a)) {
            double g = a;
            // Newton's iteration for the square root, started at the operand: for 4 it runs 2.5,
            // 2.05 and on towards 2. NaN passes through, while zero and negative operands give 0.
            for (int i = 0; i < 30; ++i) g = (g + a / g) * 0.5;
            push(g);
        } else {
            push(0);
        }
        break;
    }
    case 27: { const double a = pop(); push(a); push(a); break; }
    case 28: { const double b = pop(), a = pop(); push(b); push(a); break; }
    case 29: {
        std::int64_t i = popInt();
        // A negative index copies the top element, as 0 does. An index below the bottom of the
        // stack gives 0.
        if (i < 0) i = 0;
        const int c = count_;
        push(i < c ? stack_[c - 1 - i] : 0.0);
        break;
    }
    case 30: {
        const std::int64_t j = popInt();
        const std::int64_t n = popInt();
        if (n >= 1 && n <= count_) {
            std::int64_t shift = j % n;
            // The remainder takes the sign of j, so a negative roll must be moved into 0 to n - 1.
            // With n = 3 and j = -1 the shift is 2, and a b c becomes b c a.
            if (shift < 0) shift += n;
            double *top = stack_ + (count_ - n);
            // Source and target positions overlap, so the elements go through a scratch array. It
            // is large enough because n was checked against count_.
            double moved[maxStack];
            for (std::int64_t k = 0; k < n; ++k) moved[(k + shift) % n] = top[k];
            std::memcpy(top, moved, sizeof(double) * std::size_t(n));
        }
        break;
    }
    case 34: case 35: case 36: case 37: flex(op); break;
    default: clear(); break;
    }
}

// The stack holds n default values, then k deltas for each of them, then n itself. The values are
// adjusted in place and the deltas dropped, so the n results are left for the next operator.
void Type2Charstring::blend()
{
    if (count_ == 0) {
        return;
    }
    const std::int64_t n = popInt();
    // Without variation data k is 0, so the default values stay as they are and just n is removed.
    const std::int64_t k = variations_ ? variations_->regionCount(vsindex_) : 0;
    const std::int64_t c = count_;
    // The number of operands below the blended ones, which must survive. A negative value means
    // too few operands, and the stack is then cleared.
    const std::int64_t base = c - (k + 1) * n;
    if (n < 0 || base < 0) {
        clear();
        return;
    }
    if (k > 0) {
        const std::vector<double> &scalars = variations_->regionScalars(vsindex_);
        for (std::int64_t i = 0; i < n; ++i) {
            double value = stack_[base + i];
            for (std::int64_t j = 0; j < k && std::size_t(j) < scalars.size(); ++j) {
                const double s = scalars[std::size_t(j)];
                // With n = 2 and k = 2 the deltas of the second value (i = 1) are at base + 4 and
                // base + 5.
                if (s != 0) value += s * stack_[base + n + k * i + j];
            }
            stack_[base + i] = value;
        }
    }
    // Cuts the stack just above the adjusted values.
    count_ = int(base + n);
}

// Executes the bytes from pos up to end. Subroutine calls recurse into it, and the levels share
// the stack, current point, stem count and work counter. A level ends at its last byte, at a
// return, at a call with an empty stack, or when done_ is set.
void Type2Charstring::run(std::int64_t pos, std::int64_t end, int depth)
{
    if (depth > 10) {
        throw FontFormatException(QStringLiteral("CFF subroutines too deep"));
    }
    while (pos < end && !done_) {
        // Counted across the levels, because subroutines that call others repeatedly multiply the
        // work even within the depth limit.
        if (++work_ > maxWork) {
            throw FontFormatException(QStringLiteral("CFF charstring runs too long"));
        }
        const std::uint32_t b = reader_.u8(pos);
        if (b >= 32) {
            if (b <= 246) {
                push(double(int(b) - 139));
                pos += 1;
            } else if (b <= 250) {
                push(double((int(b) - 247) * 256 + int(reader_.u8(pos + 1)) + 108));
                pos += 2;
            } else if (b <= 254) {
                push(double(-(int(b) - 251) * 256 - int(reader_.u8(pos + 1)) - 108));
                pos += 2;
            } else {
                // A 32-bit fixed-point number with 16 fraction bits: 0x00018000 gives 1.5. In a
                // DICT the same byte is an error.
                push(reader_.i32(pos + 1) / 65536.0);
                pos += 5;
            }
            continue;
        }
        pos += 1;
        // Taken before the operator runs, so n goes stale once a width is removed. The cases that
        // may remove one read count_ and stack_ afresh.
        const int n = count_;
        const double *s = stack_;
        switch (b) {
        case 28:
            push(double(reader_.i16(pos)));
            pos += 2;
            continue;
        case 1: case 3: case 18: case 23:
            // Stem hints come in pairs, so an odd count reveals a width. The hints draw nothing,
            // but their number is needed to know the length of a mask.
            takeWidth(count_ % 2 == 1);
            stems_ += count_ / 2;
            clear();
            break;
        case 19: case 20:
            takeWidth(count_ % 2 == 1);
            // Operands still on the stack here are further stem hints and must be counted before
            // the mask is measured.
            stems_ += count_ / 2;
            clear();
            // The mask has one bit per stem, rounded up to whole bytes: nine stems take two.
            // Without the skip its bytes would run as operators.
            pos += (stems_ + 7) / 8;
            break;
        case 21:
            if (!widthDone_) {
                widthDone_ = true;
                // This move takes two operands, so a third at the bottom is the width.
                if (count_ > 2) removeBottom();
            }
            if (count_ < 2) {
                throw FontFormatException(QStringLiteral("CFF rmoveto needs two operands"));
            }
            moveTo(x_ + stack_[0], y_ + stack_[1]);
            clear();
            break;
        case 22: case 4:
            if (!widthDone_) {
                widthDone_ = true;
                // One operand is the move itself, so a second at the bottom is the width.
                if (count_ > 1) removeBottom();
            }
            if (count_ < 1) {
                throw FontFormatException(b == 22 ? QStringLiteral("CFF hmoveto needs an operand")
                                                  : QStringLiteral("CFF vmoveto needs an operand"));
            }
            if (b == 22) moveTo(x_ + stack_[0], y_);
            else moveTo(x_, y_ + stack_[0]);
            clear();
            break;
        case 5:
            // lineTo moves the current point, so each pair is relative to the end of the line
            // before. An unpaired operand is ignored.
            for (int i = 0; i + 2 <= n; i += 2) lineTo(x_ + s[i], y_ + s[i + 1]);
            clear();
            break;
        case 6: case 7: {
            bool horizontal = b == 6;
            for (int i = 0; i < n; ++i) {
                // Each operand is one line, alternating between the axes; operator 6 starts
                // horizontally and 7 vertically.
                if (horizontal) lineTo(x_ + s[i], y_);
                else lineTo(x_, y_ + s[i]);
                horizontal = !horizontal;
            }
            clear();
            break;
        }
        case 8:
            for (int i = 0; i + 6 <= n; i += 6) {
                const double x1 = x_ + s[i], y1 = y_ + s[i + 1];
                const double x2 = x1 + s[i + 2], y2 = y1 + s[i + 3];
                curveTo(x1, y1, x2, y2, x2 + s[i + 4], y2 + s[i + 5]);
            }
            clear();
            break;
        case 24: {
            int i = 0;
            // Holds back two operands for the closing line: with 14, curves start at 0 and 6, and
            // the line uses 12 and 13.
            for (; i + 6 <= n - 2; i += 6) {
                const double x1 = x_ + s[i], y1 = y_ + s[i + 1];
                const double x2 = x1 + s[i + 2], y2 = y1 + s[i + 3];
                curveTo(x1, y1, x2, y2, x2 + s[i + 4], y2 + s[i + 5]);
            }
            if (n - i >= 2) lineTo(x_ + s[i], y_ + s[i + 1]);
            clear();
            break;
        }
        case 25: {
            int i = 0;
            // Holds back six operands for the closing curve: with 10, lines start at 0 and 2, and
            // the curve uses 4 to 9.
            for (; i + 2 <= n - 6; i += 2) lineTo(x_ + s[i], y_ + s[i + 1]);
            if (n - i >= 6) {
                const double x1 = x_ + s[i], y1 = y_ + s[i + 1];
                const double x2 = x1 + s[i + 2], y2 = y1 + s[i + 3];
                curveTo(x1, y1, x2, y2, x2 + s[i + 4], y2 + s[i + 5]);
            }
            clear();
            break;
        }
        case 26: {
            int i = 0;
            double dx1 = 0;
            // These curves start and end vertically. An odd count means that a leading operand
            // shifts the first control point sideways, for the first curve alone, hence the reset
            // in the loop.
            if (n % 2 == 1) dx1 = s[i++];
            for (; i + 4 <= n; i += 4) {
                const double x1 = x_ + dx1, y1 = y_ + s[i];
                const double x2 = x1 + s[i + 1], y2 = y1 + s[i + 2];
                curveTo(x1, y1, x2, y2, x2, y2 + s[i + 3]);
                dx1 = 0;
            }
            clear();
            break;
        }
        case 27: {
            int i = 0;
            double dy1 = 0;
            // The same with the axes exchanged: the extra operand is a vertical offset for the
            // first curve.
            if (n % 2 == 1) dy1 = s[i++];
            for (; i + 4 <= n; i += 4) {
                const double x1 = x_ + s[i], y1 = y_ + dy1;
                const double x2 = x1 + s[i + 1], y2 = y1 + s[i + 2];
                curveTo(x1, y1, x2, y2, x2 + s[i + 3], y2);
                dy1 = 0;
            }
            clear();
            break;
        }
        case 31: hvCurve(true); clear(); break;
        case 30: hvCurve(false); clear(); break;
        case 10:
            if (!callSubroutine(localSubrs_, depth)) return;
            break;
        case 29:
            if (!callSubroutine(globalSubrs_, depth)) return;
            break;
        case 11:
            return;
        case 14:
            takeWidth(count_ % 2 == 1);
            clear();
            // Ends the calling levels as well, since their loops test the flag. A return ends just
            // its own level.
            done_ = true;
            return;
        case 15:
            if (cff2_) {
                if (count_ > 0) {
                    const std::int64_t v = popInt();
                    // Selects the set of regions that later blends in this charstring use.
                    vsindex_ = int(std::clamp<std::int64_t>(v, -1, 65536));
                }
            }
            clear();
            break;
        case 16:
            // The stack is not cleared after a blend, as its results are operands for the operator
            // that follows.
            if (cff2_) blend();
            else clear();
            break;
        case 12:
            escape(int(reader_.u8(pos)));
            pos += 1;
            break;
        default:
            clear();
            break;
        }
    }
}

} // namespace ivra::latex
