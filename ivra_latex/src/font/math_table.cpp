/*
 * Decodes the MATH table of an OpenType font from its raw bytes, giving values in font units with
 * variation deltas added where the table supplies them. Parsing reads the constants at once but
 * only notes where the glyph information and variants start; the rest is decoded when first asked
 * for. Glyph lookups share one path: a coverage list is paired with the records that follow it
 * into a map from glyph to value or position, and kerns and constructions are then decoded from
 * that position. A separate hash index turns constant names into their positions in the list.
 */
#include "ivra_latex/src/font/math_table.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ivra::latex {

namespace {

// Coverage indices are 16-bit: entries past 65536 can never be used.
constexpr std::size_t maxCoverage = 65536;

// The constants' names in a table of 128 slots, each placed by a hash of
// its length and four of its characters and found again by probing on from
// there: a lookup reads four characters and compares a name or two, where a
// general string hash reads every character first (a lookup by name took
// twice as long as HarfBuzz's).
class ConstantNames {
public:
    // Has to be a power of two for the masks below to wrap, and larger than the 56 names so that a
    // search for an unknown name reaches a free slot and stops.
    static constexpr std::size_t kSlots = 128;

    ConstantNames()
    {
        const QStringList &names = MathConstants::names();
        for (int i = 0; i < names.size(); ++i) {
            std::size_t at = hash(names[i]);
            while (slots_[at].index >= 0)
                at = (at + 1) & (kSlots - 1);
            slots_[at] = Slot{QStringView(names[i]).utf16(), names[i].size(), i};
        }
    }

    // The index of the name, or -1.
    int find(QStringView name) const
    {
        // The hash reads the first and last characters, so an empty name must be turned away
        // before it.
        if (name.isEmpty())
            return -1;
        for (std::size_t at = hash(name);; at = (at + 1) & (kSlots - 1)) {
            const Slot &slot = slots_[at];
            // Names are only ever added, so a free slot ends the probe chain: a name with this
            // hash would have been placed here or earlier.
            if (slot.index < 0)
                return -1;
            if (slot.size == name.size() &&
                std::memcmp(slot.name, name.utf16(), std::size_t(name.size()) * sizeof(char16_t)) == 0)
                return slot.index;
        }
    }

private:
    // A name of the list (whose strings live as long as the program).
    struct Slot {
        const char16_t *name = nullptr;
        qsizetype size = 0;
        int index = -1;
    };

    // Needs a non-empty string; the four positions then lie inside it even for one character. For
    // "axisHeight" the length 10 and the characters a, s, e and t sum to 16767, which the mask
    // reduces to 127, so a collision there probes on at slot 0.
    static std::size_t hash(QStringView s)
    {
        const auto n = std::size_t(s.size());
        return (n * 31u + s[0].unicode() * 7u + s[qsizetype(n / 3)].unicode() * 5u +
                s[qsizetype(n / 2)].unicode() * 131u + s[qsizetype(n - 1)].unicode() * 17u) &
               (kSlots - 1);
    }

    std::array<Slot, kSlots> slots_{};
};

const ConstantNames &constantIndex()
{
    static const ConstantNames index;
    return index;
}

} // namespace

// The order is a contract: a name's position is cast to MathConstant by indexOf and is also the
// index under which parse stores the value. Moving or inserting a name means changing both.
const QStringList &MathConstants::names()
{
    static const QStringList list = {
        QStringLiteral("scriptPercentScaleDown"),
        QStringLiteral("scriptScriptPercentScaleDown"),
        QStringLiteral("delimitedSubFormulaMinHeight"),
        QStringLiteral("displayOperatorMinHeight"),
        QStringLiteral("mathLeading"),
        QStringLiteral("axisHeight"),
        QStringLiteral("accentBaseHeight"),
        QStringLiteral("flattenedAccentBaseHeight"),
        QStringLiteral("subscriptShiftDown"),
        QStringLiteral("subscriptTopMax"),
        QStringLiteral("subscriptBaselineDropMin"),
        QStringLiteral("superscriptShiftUp"),
        QStringLiteral("superscriptShiftUpCramped"),
        QStringLiteral("superscriptBottomMin"),
        QStringLiteral("superscriptBaselineDropMax"),
        QStringLiteral("subSuperscriptGapMin"),
        QStringLiteral("superscriptBottomMaxWithSubscript"),
        QStringLiteral("spaceAfterScript"),
        QStringLiteral("upperLimitGapMin"),
        QStringLiteral("upperLimitBaselineRiseMin"),
        QStringLiteral("lowerLimitGapMin"),
        QStringLiteral("lowerLimitBaselineDropMin"),
        QStringLiteral("stackTopShiftUp"),
        QStringLiteral("stackTopDisplayStyleShiftUp"),
        QStringLiteral("stackBottomShiftDown"),
        QStringLiteral("stackBottomDisplayStyleShiftDown"),
        QStringLiteral("stackGapMin"),
        QStringLiteral("stackDisplayStyleGapMin"),
        QStringLiteral("stretchStackTopShiftUp"),
        QStringLiteral("stretchStackBottomShiftDown"),
        QStringLiteral("stretchStackGapAboveMin"),
        QStringLiteral("stretchStackGapBelowMin"),
        QStringLiteral("fractionNumeratorShiftUp"),
        QStringLiteral("fractionNumeratorDisplayStyleShiftUp"),
        QStringLiteral("fractionDenominatorShiftDown"),
        QStringLiteral("fractionDenominatorDisplayStyleShiftDown"),
        QStringLiteral("fractionNumeratorGapMin"),
        QStringLiteral("fractionNumDisplayStyleGapMin"),
        QStringLiteral("fractionRuleThickness"),
        QStringLiteral("fractionDenominatorGapMin"),
        QStringLiteral("fractionDenomDisplayStyleGapMin"),
        QStringLiteral("skewedFractionHorizontalGap"),
        QStringLiteral("skewedFractionVerticalGap"),
        QStringLiteral("overbarVerticalGap"),
        QStringLiteral("overbarRuleThickness"),
        QStringLiteral("overbarExtraAscender"),
        QStringLiteral("underbarVerticalGap"),
        QStringLiteral("underbarRuleThickness"),
        QStringLiteral("underbarExtraDescender"),
        QStringLiteral("radicalVerticalGap"),
        QStringLiteral("radicalDisplayStyleVerticalGap"),
        QStringLiteral("radicalRuleThickness"),
        QStringLiteral("radicalExtraAscender"),
        QStringLiteral("radicalKernBeforeDegree"),
        QStringLiteral("radicalKernAfterDegree"),
        QStringLiteral("radicalDegreeBottomRaisePercent"),
    };
    return list;
}

MathConstant MathConstants::indexOf(const QString &name)
{
    const int found = constantIndex().find(name);
    if (found < 0) {
        throw InvalidArgument(QStringLiteral("name"), name, QStringLiteral("no such constant"));
    }
    return MathConstant(found);
}

// These three are stored as whole percentages and not as lengths, so MathFont divides them by 100
// where it divides the others by the em size.
bool MathConstants::isPercent(MathConstant constant)
{
    return constant == MathConstant::scriptPercentScaleDown || constant == MathConstant::scriptScriptPercentScaleDown ||
           constant == MathConstant::radicalDegreeBottomRaisePercent;
}

int MathConstants::operator[](const QString &name) const
{
    return (*this)[indexOf(name)];
}

// Finds the first step whose height lies above `height`. With heights 100 and 200 and kerns 5, 10
// and 15, a height of 99 gives 5, 100 gives 10 and 200 gives 15. This relies on ascending heights
// and on one more kern than heights, as kern() reads them; a table with no heights has a single
// kern for all.
int MathKern::at(double height) const
{
    for (std::size_t i = 0; i < heights.size(); ++i) {
        if (height < heights[i]) {
            return kerns[i];
        }
    }
    return kerns.empty() ? 0 : kerns.back();
}

// Offsets in the header count from the start of the MATH table, and a zero for glyph information
// or variants leaves that position unset, which the later lookups treat as having no entries. The
// reader and store are set first because value() uses them. `store` may be null, and as only its
// pointer is kept it must outlive the table.
MathTable MathTable::parse(const FontReader &reader, std::int64_t offset, const ItemVariationStore *store)
{
    MathTable table;
    table.reader_ = reader;
    table.store_ = store;
    const std::int64_t constants = offset + reader.u16(offset + 4);
    const std::uint32_t glyphInfo = reader.u16(offset + 6);
    const std::uint32_t variants = reader.u16(offset + 8);
    if (glyphInfo != 0) table.glyphInfo_ = offset + glyphInfo;
    if (variants != 0) table.variants_ = offset + variants;
    table.constants.set(0, reader.i16(constants));
    table.constants.set(1, reader.i16(constants + 2));
    table.constants.set(2, int(reader.u16(constants + 4)));
    table.constants.set(3, int(reader.u16(constants + 6)));
    // These 51 constants are four-byte value records, after two signed and two unsigned plain
    // 16-bit numbers. Index 5 is at byte 12, and the last record ends at byte 212, where the final
    // percentage stands as a plain number again.
    for (int i = 4; i < 55; ++i) {
        table.constants.set(i, table.value(constants + 8 + 4 * (i - 4), constants));
    }
    table.constants.set(55, reader.i16(constants + 212));
    return table;
}

// A record is a signed number followed by the offset of a device table, counted from `parent` and
// not from the record, so callers must pass the start of the enclosing table. Without a store or a
// device offset the stored number is the answer.
int MathTable::value(std::int64_t record, std::int64_t parent) const
{
    const int stored = reader_.i16(record);
    if (!store_) {
        return stored;
    }
    const std::uint32_t device = reader_.u16(record + 2);
    if (device == 0) {
        return stored;
    }
    const std::int64_t d = parent + device;
    // Format 0x8000 marks a variation index; other device formats hold adjustments for pixel
    // sizes, which are left out here.
    if (reader_.u16(d + 4) != 0x8000) {
        return stored;
    }
    // The outer index goes in the high half and the inner in the low half: outer 1 and inner 3
    // make 0x00010003.
    const std::uint32_t index = (reader_.u16(d) << 16) | reader_.u16(d + 2);
    return stored + roundedUnits(store_->delta(index));
}

// Lists the covered glyphs so that a glyph's place in the result is its coverage index, which
// callers use to find the matching record. An unknown format throws, since no index could be
// trusted.
std::vector<int> MathTable::readCoverage(const FontReader &reader, std::int64_t offset)
{
    const std::uint32_t format = reader.u16(offset);
    const std::uint32_t count = reader.u16(offset + 2);
    std::vector<int> glyphs;
    if (format == 1) {
        glyphs.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            glyphs.push_back(int(reader.u16(offset + 4 + 2 * std::int64_t(i))));
        }
    } else if (format == 2) {
        for (std::uint32_t i = 0; i < count && glyphs.size() < maxCoverage; ++i) {
            const std::int64_t r = offset + 4 + 6 * std::int64_t(i);
            const int first = int(reader.u16(r));
            const int last = int(reader.u16(r + 2));
            // Gaps before a range's start index are padded with -1 to keep places and indices
            // equal: glyphs 10 to 12 from index 0 and 20 to 21 from index 5 give 10, 11, 12, -1,
            // -1, 20, 21.
            const std::size_t startIndex = reader.u16(r + 4);
            while (glyphs.size() < startIndex) glyphs.push_back(-1);
            // The limit is tested per glyph too, as many overlapping ranges could otherwise grow
            // the list far past it.
            for (int g = first; g <= last && glyphs.size() < maxCoverage; ++g) glyphs.push_back(g);
        }
    } else {
        throw FontFormatException(QStringLiteral("Unknown coverage format %1").arg(format));
    }
    return glyphs;
}

// `k` is the byte position, within the glyph information, of the offset to the wanted subtable: 0
// for italics corrections, 2 for accent attachments. Both have the same layout, and pairing stops
// at the shorter of coverage and record count.
QHash<int, int> MathTable::valueTable(int k) const
{
    QHash<int, int> map;
    if (!glyphInfo_) {
        return map;
    }
    const std::uint32_t offset = reader_.u16(*glyphInfo_ + k);
    if (offset == 0) {
        return map;
    }
    const std::int64_t t = *glyphInfo_ + offset;
    const std::vector<int> coverage = readCoverage(reader_, t + reader_.u16(t));
    const std::size_t count = reader_.u16(t + 2);
    for (std::size_t i = 0; i < coverage.size() && i < count; ++i) {
        map.insert(coverage[i], value(t + 4 + 4 * std::int64_t(i), t));
    }
    return map;
}

const QHash<int, int> &MathTable::italics() const
{
    return italics_.get([&] { return valueTable(0); });
}

const QHash<int, int> &MathTable::topAccents() const
{
    return topAccents_.get([&] { return valueTable(2); });
}

std::optional<int> MathTable::italicsCorrection(int glyph) const
{
    auto found = italics().constFind(glyph);
    if (found == italics().constEnd()) return std::nullopt;
    return *found;
}

std::optional<int> MathTable::topAccentAttachment(int glyph) const
{
    auto found = topAccents().constFind(glyph);
    if (found == topAccents().constEnd()) return std::nullopt;
    return *found;
}

// Maps each covered glyph to the absolute position of its eight-byte record, which holds four
// 16-bit corner offsets. The kern tables themselves stay unread until kernInfo asks for a glyph.
const QHash<int, std::int64_t> &MathTable::kernOffsets() const
{
    return kernOffsets_.get([&] {
        QHash<int, std::int64_t> map;
        if (glyphInfo_) {
            const std::uint32_t offset = reader_.u16(*glyphInfo_ + 6);
            if (offset != 0) {
                const std::int64_t info = *glyphInfo_ + offset;
                const std::vector<int> coverage = readCoverage(reader_, info + reader_.u16(info));
                const std::size_t count = reader_.u16(info + 2);
                for (std::size_t i = 0; i < coverage.size() && i < count; ++i) {
                    map.insert(coverage[i], info + 4 + 8 * std::int64_t(i));
                }
                // Corner offsets count from this position, so kernInfo must call kernOffsets
                // before it uses kernInfo_.
                kernInfo_ = info;
            }
        }
        return map;
    });
}

// The count is followed by n heights and then n + 1 kerns, four bytes each. For n = 2 the heights
// are at bytes 2 and 6 and the kerns at 10, 14 and 18.
MathKern MathTable::kern(std::int64_t m) const
{
    MathKern kern;
    const std::int64_t n = reader_.u16(m);
    kern.heights.reserve(std::size_t(n));
    kern.kerns.reserve(std::size_t(n + 1));
    for (std::int64_t i = 0; i < n; ++i) kern.heights.push_back(value(m + 2 + 4 * i, m));
    for (std::int64_t i = 0; i <= n; ++i) kern.kerns.push_back(value(m + 2 + 4 * n + 4 * i, m));
    return kern;
}

const MathKernInfo *MathTable::kernInfo(int glyph) const
{
    const QHash<int, std::int64_t> &offsets = kernOffsets();
    auto found = offsets.constFind(glyph);
    if (found == offsets.constEnd()) {
        return nullptr;
    }
    return &kernInfos_[glyph].get([&] {
        MathKernInfo info;
        // Follows the order of the offsets in the record, so it must not be rearranged. A zero
        // offset leaves its corner empty, and a glyph with four zeros still gets a non-null
        // result.
        std::optional<MathKern> *corners[4] = {&info.topRight, &info.topLeft, &info.bottomRight, &info.bottomLeft};
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t offset = reader_.u16(*found + 2 * k);
            if (offset != 0) {
                *corners[k] = kern(kernInfo_ + offset);
            }
        }
        return info;
    });
}

QList<int> MathTable::kernGlyphs() const
{
    return kernOffsets().keys();
}

// A plain unsigned number without a device offset, so variations do not change it; 0 when the font
// has no variants table.
int MathTable::minConnectorOverlap() const
{
    return minConnectorOverlap_.get([&] { return variants_ ? int(reader_.u16(*variants_)) : 0; });
}

const QHash<int, std::int64_t> &MathTable::constructionOffsets(bool vertical) const
{
    return (vertical ? vertical_ : horizontal_).get([&] {
        QHash<int, std::int64_t> map;
        if (variants_) {
            const std::int64_t v = *variants_;
            const std::uint32_t coverageOffset = reader_.u16(v + (vertical ? 2 : 4));
            if (coverageOffset != 0) {
                const std::int64_t verticalCount = reader_.u16(v + 6);
                const std::size_t count = reader_.u16(v + (vertical ? 6 : 8));
                const std::vector<int> coverage = readCoverage(reader_, v + coverageOffset);
                for (std::size_t i = 0; i < coverage.size() && i < count; ++i) {
                    // Both directions share one offset array, vertical entries first. With three
                    // vertical glyphs the first horizontal one uses slot 3, at byte 10 + 2 * 3 =
                    // 16, so the vertical count is needed in either case.
                    const std::int64_t slotIndex = vertical ? std::int64_t(i) : verticalCount + std::int64_t(i);
                    map.insert(coverage[i], v + reader_.u16(v + 10 + 2 * slotIndex));
                }
            }
        }
        return map;
    });
}

// Reads the ready-made sizes and then the optional assembly. Without an assembly the parts stay
// empty and the italic correction keeps its default.
GlyphConstruction MathTable::construction(std::int64_t c) const
{
    GlyphConstruction result;
    const std::uint32_t assembly = reader_.u16(c);
    const std::int64_t variantCount = reader_.u16(c + 2);
    result.variants.reserve(std::size_t(variantCount));
    for (std::int64_t i = 0; i < variantCount; ++i) {
        result.variants.push_back({int(reader_.u16(c + 4 + 4 * i)), int(reader_.u16(c + 6 + 4 * i))});
    }
    if (assembly != 0) {
        const std::int64_t a = c + assembly;
        // The correction is the first field of the assembly table, so its record and its parent
        // are the same position.
        result.italicCorrection = value(a, a);
        const std::int64_t partCount = reader_.u16(a + 4);
        result.parts.reserve(std::size_t(partCount));
        for (std::int64_t i = 0; i < partCount; ++i) {
            // Parts are ten bytes each, after the four-byte correction and two-byte count. Bit 0
            // of the last field marks a part that may be repeated or left out to reach a length.
            const std::int64_t p = a + 6 + 10 * i;
            result.parts.push_back({int(reader_.u16(p)), int(reader_.u16(p + 2)), int(reader_.u16(p + 4)),
                                    int(reader_.u16(p + 6)), (reader_.u16(p + 8) & 1) != 0});
        }
    }
    return result;
}

// Null means the glyph is not covered in this direction. The check comes before the subscript,
// which would otherwise add an entry for each glyph asked about.
const GlyphConstruction *MathTable::verticalConstruction(int glyph) const
{
    const QHash<int, std::int64_t> &offsets = constructionOffsets(true);
    auto found = offsets.constFind(glyph);
    if (found == offsets.constEnd()) return nullptr;
    const std::int64_t at = *found;
    return &verticalConstructions_[glyph].get([&] { return construction(at); });
}

const GlyphConstruction *MathTable::horizontalConstruction(int glyph) const
{
    const QHash<int, std::int64_t> &offsets = constructionOffsets(false);
    auto found = offsets.constFind(glyph);
    if (found == offsets.constEnd()) return nullptr;
    const std::int64_t at = *found;
    return &horizontalConstructions_[glyph].get([&] { return construction(at); });
}

QList<int> MathTable::verticalGlyphs() const
{
    return constructionOffsets(true).keys();
}

QList<int> MathTable::horizontalGlyphs() const
{
    return constructionOffsets(false).keys();
}

} // namespace ivra::latex
