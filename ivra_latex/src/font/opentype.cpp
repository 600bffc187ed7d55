/*
 * Turns font bytes into glyph numbers, advances, outlines and the MATH and GSUB tables. parse()
 * builds a root font from the table directory, and instance() gives either that root or a child
 * font that shares the directory but has its own coordinates. Empty coordinates mean the default
 * position, so the code tests for that before it applies deltas. Children go back to the root for
 * the axes, the character map and the parsed CFF fonts, while advances, outlines and variation
 * stores are cached per font, since they depend on the coordinates.
 */
#include "ivra_latex/src/font/opentype.h"

#include "ivra_latex/src/font/cff.h"
#include "ivra_latex/src/font/glyf.h"
#include "ivra_latex/src/font/gsub.h"
#include "ivra_latex/src/font/math_table.h"
#include "ivra_latex/src/font/variations.h"

#include <QStringList>

#include <algorithm>

namespace ivra::latex {

namespace {

// Code points one character map may assign in all.  Real fonts assign a few
// ten thousand at most; a malformed map with enormous ranges fails instead of
// filling memory.
constexpr std::int64_t maxCharacterMapWork = 1 << 20;

// Packs a tag with its first character in the highest byte, which is how the directory's
// big-endian words read: "head" becomes 0x68656164. Exactly four characters are read, so a shorter
// tag must be padded with spaces, as in "CFF ".
std::uint32_t tagOf(const char *tag)
{
    // The step through uint8_t stops a negative char from being sign-extended over the other
    // bytes.
    return (std::uint32_t(std::uint8_t(tag[0])) << 24) | (std::uint32_t(std::uint8_t(tag[1])) << 16) |
           (std::uint32_t(std::uint8_t(tag[2])) << 8) | std::uint32_t(std::uint8_t(tag[3]));
}

[[noreturn]] void tooLarge()
{
    throw FontFormatException(QStringLiteral("The character map is too large"));
}

} // namespace

std::unique_ptr<OpenTypeFont> OpenTypeFont::parse(const QByteArray &bytes)
{
    const FontReader reader(bytes);
    std::int64_t start = 0;
    // A collection starts with its own header, with the font count at byte 8 and the font offsets
    // from byte 12. For a single font, start stays 0.
    if (reader.u32(0) == 0x74746366u) {
        const std::uint32_t count = reader.u32(8);
        if (count < 1) {
            throw FontFormatException(
                QStringLiteral("The collection has %1 fonts; there is no font %2").arg(count).arg(0));
        }
        start = reader.u32(12);
    }
    const std::uint32_t version = reader.u32(start);
    // An unknown version is refused here, before the directory count is read from what may not be
    // a font at all.
    if (version != 0x00010000u && version != 0x4F54544Fu && version != 0x74727565u) {
        throw FontFormatException(QStringLiteral("Not an OpenType font (0x%1)").arg(version, 0, 16));
    }
    const std::uint32_t tableCount = reader.u16(start + 4);
    QHash<std::uint32_t, TableRecord> tables;
    tables.reserve(int(tableCount));
    for (std::uint32_t i = 0; i < tableCount; ++i) {
        // Directory records are 16 bytes each and follow a 12-byte header, so with start 0 the
        // record for i = 2 is at byte 44.
        const std::int64_t record = start + 12 + 16 * std::int64_t(i);
        const std::uint32_t tag = reader.u32(record);
        // Table offsets count from the beginning of the data even inside a collection, so start is
        // not added. If a tag occurs twice, the later record replaces the earlier one.
        tables.insert(tag, TableRecord{reader.u32(record + 8), reader.u32(record + 12)});
    }
    return std::unique_ptr<OpenTypeFont>(new OpenTypeFont(bytes, std::move(tables)));
}

// The reader is built from the member bytes_, not from the parameter, so bytes_ must stay declared
// before reader_: members are initialised in declaration order.
OpenTypeFont::OpenTypeFont(const QByteArray &bytes, QHash<std::uint32_t, TableRecord> tables)
    : bytes_(bytes), reader_(bytes_), tables_(std::move(tables))
{
}

// Makes an instance. base_ does not own the root; it stays valid because the root owns its
// instances through instances_. The base passed in must itself be a root, as root() follows one
// link only.
OpenTypeFont::OpenTypeFont(const OpenTypeFont &base, std::vector<double> coordinates)
    : bytes_(base.bytes_), reader_(base.reader_), tables_(base.tables_), base_(&base),
      coordinates_(std::move(coordinates))
{
}

// Defined here because the header only forward-declares the types held by unique_ptr, and their
// destruction needs the complete types.
OpenTypeFont::~OpenTypeFont() = default;

// ---------------------------------------------------------------- variations

const FontVariationAxes *OpenTypeFont::axes() const
{
    if (base_) {
        return base_->axes();
    }
    // A separate flag is needed because a null axes_ is also a valid answer, for a font without
    // 'fvar'.
    if (!axesRead_) {
        if (const std::optional<TableRecord> fvar = tableRecord("fvar")) {
            std::optional<std::int64_t> avar;
            if (const std::optional<TableRecord> record = tableRecord("avar")) avar = record->offset;
            // The callback keeps this pointer. That holds because the font owns the axes and can
            // be neither copied nor moved.
            axes_ = std::make_unique<FontVariationAxes>(reader_, fvar->offset, avar,
                                                        [this](int id) { return name(id); });
        }
        // Set only after the axes are built, so if building them throws, the next call tries again
        // rather than reporting a font without axes.
        axesRead_ = true;
    }
    return axes_.get();
}

const OpenTypeFont &OpenTypeFont::instance(const QMap<QString, double> &variations) const
{
    // Starting at the root makes the position absolute: asking an instance for another instance
    // does not add to its own coordinates.
    const OpenTypeFont &rootFont = root();
    const FontVariationAxes *fontAxes = rootFont.axes();
    if (!fontAxes) {
        return rootFont;
    }
    std::vector<double> coordinates = fontAxes->normalize(variations);
    // An all-zero position maps to the root, so an instance always has at least one non-zero
    // coordinate and empty coordinates remain the one mark of the default.
    if (std::all_of(coordinates.begin(), coordinates.end(), [](double c) { return c == 0; })) {
        return rootFont;
    }
    // The key is the normalised position compared exactly, so different user values that normalise
    // to the same coordinates share one instance.
    auto found = rootFont.instances_.find(coordinates);
    if (found != rootFont.instances_.end()) {
        return *found->second;
    }
    std::unique_ptr<OpenTypeFont> made(new OpenTypeFont(rootFont, coordinates));
    // The instance has already taken its own copy of the coordinates, so they can be moved into
    // the key. The returned reference survives later insertions because the map holds the font by
    // pointer.
    return *rootFont.instances_.emplace(std::move(coordinates), std::move(made)).first->second;
}

std::unique_ptr<ItemVariationStore> OpenTypeFont::store(std::int64_t offset) const
{
    return std::make_unique<ItemVariationStore>(reader_, offset, coordinates_);
}

const ItemVariationStore *OpenTypeFont::gdefStore() const
{
    if (!gdefStoreRead_) {
        gdefStoreRead_ = true;
        const std::optional<TableRecord> gdef = tableRecord("GDEF");
        // The store offset at byte 14 exists only from minor version 3 on, so the version has to
        // be checked before it is read.
        if (gdef && !coordinates_.empty() && reader_.u16(std::int64_t(gdef->offset) + 2) > 2) {
            const std::uint32_t offset = reader_.u32(std::int64_t(gdef->offset) + 14);
            // The offset is relative to the start of 'GDEF', and zero means that the table has no
            // store.
            if (offset != 0) gdefStore_ = store(std::int64_t(gdef->offset) + offset);
        }
    }
    return gdefStore_.get();
}

int OpenTypeFont::metricDelta(const char *tag) const
{
    // The deltas of all tags are computed in one pass and kept. A root font or one without 'MVAR'
    // keeps an empty map, so each lookup gives 0 without reading again.
    if (!mvar_) {
        QHash<std::uint32_t, int> map;
        const std::optional<TableRecord> mvar = tableRecord("MVAR");
        if (mvar && !coordinates_.empty()) {
            const std::int64_t m = mvar->offset;
            const std::int64_t recordSize = reader_.u16(m + 6);
            const std::uint32_t count = reader_.u16(m + 8);
            const std::uint32_t storeOffset = reader_.u16(m + 10);
            if (storeOffset != 0) {
                // The store is needed only while the map is filled, as the rounded deltas are what
                // is kept.
                const std::unique_ptr<ItemVariationStore> deltas = store(m + storeOffset);
                for (std::uint32_t i = 0; i < count; ++i) {
                    // The step between records comes from the table rather than a fixed size, so
                    // longer records still work. With a size of 8, the record for i = 3 is at m +
                    // 36.
                    const std::int64_t r = m + 12 + std::int64_t(i) * recordSize;
                    map.insert(reader_.u32(r), roundedUnits(deltas->delta(reader_.u32(r + 4))));
                }
            }
        }
        mvar_ = std::move(map);
    }
    return mvar_->value(tagOf(tag), 0);
}

// For tables the caller cannot do without. Use tableRecord() where a missing table is a normal
// case, since this one throws.
std::int64_t OpenTypeFont::table(const char *tag) const
{
    auto found = tables_.constFind(tagOf(tag));
    if (found == tables_.constEnd()) {
        throw FontFormatException(QStringLiteral("Missing '%1' table").arg(QString::fromLatin1(tag, 4)));
    }
    return found->offset;
}

bool OpenTypeFont::has(const char *tag) const
{
    return tables_.contains(tagOf(tag));
}

std::optional<OpenTypeFont::TableRecord> OpenTypeFont::tableRecord(const char *tag) const
{
    auto found = tables_.constFind(tagOf(tag));
    if (found == tables_.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

QStringList OpenTypeFont::tableTags() const
{
    QStringList tags;
    for (auto it = tables_.constBegin(); it != tables_.constEnd(); ++it) {
        QString text;
        for (int shift = 24; shift >= 0; shift -= 8) {
            text += QChar(char16_t((it.key() >> shift) & 0xFF));
        }
        tags << text;
    }
    // QHash has no defined order, so sorting is what makes the result the same from run to run.
    tags.sort();
    return tags;
}

int OpenTypeFont::unitsPerEm() const
{
    // If 'head' is missing, table() throws before the cache is filled, so a later call fails the
    // same way. The three getters below behave alike with their own tables.
    if (!unitsPerEm_) unitsPerEm_ = int(reader_.u16(table("head") + 18));
    return *unitsPerEm_;
}

int OpenTypeFont::indexToLocFormat() const
{
    if (!indexToLocFormat_) indexToLocFormat_ = reader_.i16(table("head") + 50);
    return *indexToLocFormat_;
}

int OpenTypeFont::numberOfHMetrics() const
{
    if (!numberOfHMetrics_) numberOfHMetrics_ = int(reader_.u16(table("hhea") + 34));
    return *numberOfHMetrics_;
}

int OpenTypeFont::glyphCount() const
{
    if (!glyphCount_) glyphCount_ = int(reader_.u16(table("maxp") + 4));
    return *glyphCount_;
}

// ---------------------------------------------------------------- character map

void OpenTypeFont::buildCharacterMap() const
{
    const std::int64_t cmap = table("cmap");
    const std::uint32_t count = reader_.u16(cmap + 2);
    // Subtables that match none of the ranked combinations keep priority 0 and can never beat this
    // starting value, so best stays -1 when none is usable.
    int bestPriority = 0;
    std::int64_t best = -1;
    std::uint32_t bestFormat = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t record = cmap + 4 + 8 * std::int64_t(i);
        const std::uint32_t platform = reader_.u16(record);
        const std::uint32_t encoding = reader_.u16(record + 2);
        const std::int64_t subtable = cmap + reader_.u32(record + 4);
        const std::uint32_t format = reader_.u16(subtable);
        int priority = 0;
        // Format 12 ranks above format 4 because it holds full 32-bit code points, while format 4
        // stops at 16 bits.
        if (platform == 3 && encoding == 10 && format == 12) priority = 4;
        else if (platform == 0 && format == 12) priority = 3;
        else if (platform == 3 && encoding == 1 && format == 4) priority = 2;
        else if (platform == 0 && format == 4) priority = 1;
        // The strict comparison keeps the first of several subtables with equal priority.
        if (priority > bestPriority) {
            bestPriority = priority;
            best = subtable;
            bestFormat = format;
        }
    }
    QHash<std::uint32_t, int> map;
    std::int64_t work = 0;
    if (best >= 0 && bestFormat == 12) {
        const std::int64_t s = best;
        const std::uint32_t groups = reader_.u32(s + 12);
        for (std::uint32_t i = 0; i < groups; ++i) {
            const std::int64_t g = s + 16 + 12 * std::int64_t(i);
            const std::int64_t first = reader_.u32(g);
            const std::int64_t last = reader_.u32(g + 4);
            const std::int64_t glyph = reader_.u32(g + 8);
            if (last >= first) {
                // The range is counted before the loop runs, so a huge group is refused without
                // inserting anything from it. The sum runs over all groups, so overlapping ones
                // count each time.
                work += last - first + 1;
                if (work > maxCharacterMapWork) tooLarge();
                for (std::int64_t c = first; c <= last; ++c) {
                    // Glyphs run on with the code points: a group from 0x41 at glyph 100 gives 102
                    // for 0x43. The mask clears the top bit so that the int cannot be negative.
                    map.insert(std::uint32_t(c), int(std::uint32_t(glyph + (c - first)) & 0x7FFFFFFF));
                }
            }
        }
    } else if (best >= 0) {
        const std::int64_t s = best;
        // The field holds twice the segment count, which is also the byte length of each parallel
        // array. The arrays hold end codes, start codes, deltas and range offsets, with two
        // padding bytes after the end codes.
        const std::int64_t segX2 = reader_.u16(s + 6);
        const std::int64_t segments = segX2 / 2;
        for (std::int64_t i = 0; i < segments; ++i) {
            const std::int64_t endCode = reader_.u16(s + 14 + 2 * i);
            const std::int64_t startCode = reader_.u16(s + 16 + segX2 + 2 * i);
            const std::uint32_t delta = reader_.u16(s + 16 + 2 * segX2 + 2 * i);
            // The address of the range offset itself is kept, because a non-zero offset counts
            // from this very position.
            const std::int64_t r = s + 16 + 3 * segX2 + 2 * i;
            const std::uint32_t rangeOffset = reader_.u16(r);
            // Leaves 0xFFFF out, the code that the closing segment of the format uses as its end
            // mark.
            const std::int64_t last = std::min<std::int64_t>(endCode, 0xFFFE);
            if (last >= startCode) {
                work += last - startCode + 1;
                if (work > maxCharacterMapWork) tooLarge();
            }
            for (std::int64_t c = startCode; c <= last; ++c) {
                std::uint32_t glyph;
                if (rangeOffset == 0) {
                    // The sum wraps at 16 bits, which lets delta act as a negative number: 0x41 +
                    // 0xFFC4 gives glyph 5.
                    glyph = (std::uint32_t(c) + delta) & 0xFFFF;
                } else {
                    const std::uint32_t value = reader_.u16(r + rangeOffset + 2 * (c - startCode));
                    // A stored 0 means a missing glyph and must stay 0; adding delta would turn it
                    // into some other glyph.
                    glyph = value == 0 ? 0 : (value + delta) & 0xFFFF;
                }
                if (glyph != 0) {
                    map.insert(std::uint32_t(c), int(glyph));
                }
            }
        }
    }
    // Stored even when no subtable was usable, so the search is not repeated and each code point
    // then gives glyph 0.
    cmap_ = std::move(map);
}

const QHash<std::uint32_t, int> &OpenTypeFont::characterMap() const
{
    // Variation does not change which glyph a character has, so instances share the root's map.
    if (base_) return base_->characterMap();
    if (!cmap_) buildCharacterMap();
    return *cmap_;
}

int OpenTypeFont::glyphForCodePoint(std::uint32_t codePoint) const
{
    return characterMap().value(codePoint, 0);
}

// ---------------------------------------------------------------- metrics

int OpenTypeFont::hmtxAdvance(int glyph) const
{
    const int metrics = numberOfHMetrics();
    const std::int64_t hmtx = table("hmtx");
    // Glyphs past the full records repeat the last advance: with 3 records, glyph 10 reads record
    // 2, at byte 8.
    const std::int64_t k = glyph < metrics ? glyph : std::int64_t(metrics) - 1;
    return int(reader_.u16(hmtx + 4 * k));
}

int OpenTypeFont::advance(int glyph) const
{
    if (glyph < 0 || glyph >= glyphCount()) {
        return 0;
    }
    const int stored = hmtxAdvance(glyph);
    if (coordinates_.empty()) {
        return stored;
    }
    // Only varied advances are cached, since the stored one is a single read.
    auto found = advances_.find(glyph);
    if (found != advances_.end()) {
        return found->second;
    }
    const int varied = variedAdvance(glyph, stored);
    advances_.emplace(glyph, varied);
    return varied;
}

// Tries 'HVAR' first, then the advance worked out with the glyph outlines, and last the stored
// value. Each result is clamped so that a large negative delta cannot give a negative width.
int OpenTypeFont::variedAdvance(int glyph, int stored) const
{
    if (!hvarRead_) {
        hvarRead_ = true;
        if (const std::optional<TableRecord> hvar = tableRecord("HVAR")) {
            hvar_ = store(std::int64_t(hvar->offset) + reader_.u32(std::int64_t(hvar->offset) + 4));
        }
    }
    if (hvar_) {
        const std::int64_t h = table("HVAR");
        const std::uint32_t mapOffset = reader_.u32(h + 8);
        // Without a mapping table the glyph number itself is the delta index.
        const std::uint32_t index =
            mapOffset != 0 ? deltaSetIndex(reader_, h + mapOffset, std::uint32_t(glyph)) : std::uint32_t(glyph);
        const int value = stored + roundedUnits(hvar_->delta(index));
        return std::max(value, 0);
    }
    if (const GlyfOutlines *outlines = glyf()) {
        if (const std::optional<double> varied = outlines->advance(glyph)) {
            return std::max(roundedUnits(*varied), 0);
        }
    }
    return std::max(stored, 0);
}

int OpenTypeFont::leftSideBearing(int glyph) const
{
    const int metrics = numberOfHMetrics();
    const std::int64_t hmtx = table("hmtx");
    if (glyph < metrics) {
        return reader_.i16(hmtx + 4 * std::int64_t(glyph) + 2);
    }
    // After the 4-byte records come bare 2-byte bearings, so the offset 4m + 2(g - m) shortens to
    // 2m + 2g. With 3 records, glyph 5 is at byte 16.
    return reader_.i16(hmtx + 2 * std::int64_t(metrics) + 2 * std::int64_t(glyph));
}

std::optional<QString> OpenTypeFont::name(int nameId) const
{
    const std::optional<TableRecord> record = tableRecord("name");
    if (!record) {
        return std::nullopt;
    }
    const std::int64_t name = record->offset;
    const std::uint32_t count = reader_.u16(name + 2);
    const std::int64_t storage = name + reader_.u16(name + 4);
    std::optional<QString> remembered;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t r = name + 6 + 12 * std::int64_t(i);
        if (int(reader_.u16(r + 6)) != nameId) {
            continue;
        }
        const std::uint32_t platform = reader_.u16(r);
        const std::int64_t length = reader_.u16(r + 8);
        const std::int64_t at = storage + reader_.u16(r + 10);
        // These platforms store UTF-16, and the first such record wins at once, whatever its
        // language. An odd trailing byte is dropped by the loop condition.
        if (platform == 0 || platform == 3) {
            QString text;
            text.reserve(qsizetype(length / 2));
            for (std::int64_t k = 0; k + 1 < length; k += 2) {
                text += QChar(char16_t(reader_.u16(at + k)));
            }
            return text;
        }
        // Single-byte text is only a fallback: the scan goes on in case a UTF-16 record follows,
        // and a later record of this kind replaces an earlier one.
        if (platform == 1) {
            QString text;
            text.reserve(qsizetype(length));
            for (std::int64_t k = 0; k < length; ++k) {
                text += QChar(char16_t(reader_.u8(at + k)));
            }
            remembered = text;
        }
    }
    return remembered;
}

std::optional<QString> OpenTypeFont::familyName() const
{
    // The outer optional says whether the lookup was done and the inner one whether a name exists,
    // so a missing name is searched for only once.
    if (!familyName_) familyName_ = name(1);
    return *familyName_;
}

std::optional<int> OpenTypeFont::os2XHeight() const
{
    const std::optional<TableRecord> record = tableRecord("OS/2");
    // The x-height field at byte 86 exists only from version 2 of the table on.
    if (!record || reader_.u16(record->offset) <= 1) {
        return std::nullopt;
    }
    const int value = reader_.i16(std::int64_t(record->offset) + 86);
    // Zero counts as not filled in, which lets xHeight() measure the ink instead.
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

int OpenTypeFont::inkTop() const
{
    const int glyph = glyphForCodePoint(0x78);
    if (glyph == 0) {
        return 0;
    }
    return roundedUnits(outline(glyph).bounds().yMax);
}

int OpenTypeFont::xHeight() const
{
    if (!xHeight_) {
        // The ink of an instance is already varied; the stored value is not.
        const std::optional<int> os2 = os2XHeight();
        xHeight_ = os2 ? *os2 + metricDelta("xhgt") : inkTop();
    }
    return *xHeight_;
}

// ---------------------------------------------------------------- outlines

bool OpenTypeFont::hasReadableOutlines() const
{
    return has("CFF ") || has("CFF2") || (has("glyf") && has("loca"));
}

std::shared_ptr<const GlyphPath> OpenTypeFont::sharedOutline(int glyph) const
{
    auto found = outlines_.find(glyph);
    if (found != outlines_.end()) {
        return found->second;
    }
    std::shared_ptr<const GlyphPath> path;
    const OpenTypeFont &shared = root();
    if (has("CFF ")) {
        // The parsed CFF font does not depend on coordinates, so it is kept in the root and reused
        // by the instances, whichever font asks first.
        if (!shared.cff_) shared.cff_ = std::make_unique<CffFont>(reader_, table("CFF "));
        const CffFont &cff = *shared.cff_;
        path = applyFontMatrix(std::make_shared<const GlyphPath>(cff.outline(glyph)), cff.fontMatrix(glyph),
                               unitsPerEm());
    } else if (has("CFF2")) {
        if (!shared.cff2_) shared.cff2_ = std::make_unique<Cff2Font>(reader_, table("CFF2"));
        const Cff2Font &cff2 = *shared.cff2_;
        // The store does depend on coordinates, so it belongs to this font. A root leaves it null
        // and draws the default outline.
        if (!cff2StoreRead_) {
            cff2StoreRead_ = true;
            if (!coordinates_.empty()) cff2Store_ = cff2.variationStore(coordinates_);
        }
        path = applyFontMatrix(std::make_shared<const GlyphPath>(cff2.outline(glyph, cff2Store_.get())),
                               cff2.topMatrix(), unitsPerEm());
    } else if (const GlyfOutlines *outlines = glyf()) {
        path = std::make_shared<const GlyphPath>(outlines->outline(glyph));
    } else {
        static const std::shared_ptr<const GlyphPath> empty = std::make_shared<const GlyphPath>();
        path = empty;
    }
    outlines_.emplace(glyph, path);
    return path;
}

const GlyfOutlines *OpenTypeFont::glyf() const
{
    // A CFF table takes precedence here just as in sharedOutline(), so advances and outlines come
    // from the same source.
    if (!glyf_ && has("glyf") && has("loca") && !has("CFF ") && !has("CFF2")) {
        std::shared_ptr<const GlyphVariations> variations;
        if (const std::optional<TableRecord> gvar = tableRecord("gvar"); gvar && !coordinates_.empty()) {
            variations = std::make_shared<const GlyphVariations>(reader_, gvar->offset, coordinates_);
        }
        // The callback gives the stored metrics on purpose: advance() could lead back here through
        // variedAdvance().
        glyf_ = std::make_unique<GlyfOutlines>(
            reader_, table("glyf"), table("loca"), glyphCount(), indexToLocFormat() == 1, std::move(variations),
            [this](int g) { return std::pair<int, int>{hmtxAdvance(g), leftSideBearing(g)}; });
    }
    return glyf_.get();
}

const GlyphPath &OpenTypeFont::outline(int glyph) const
{
    return *sharedOutline(glyph);
}

// ---------------------------------------------------------------- MATH and GSUB

const MathTable *OpenTypeFont::math() const
{
    if (!mathRead_) {
        mathRead_ = true;
        if (const std::optional<TableRecord> record = tableRecord("MATH")) {
            // Without a store nothing in the table can vary, so the root's parsed table serves the
            // instance too.
            if (base_ && !gdefStore()) {
                return base_->math();
            }
            // The table holds the store as a bare pointer, so gdefStore_ must stay declared before
            // math_ in order to be destroyed after it.
            math_ = std::make_unique<MathTable>(MathTable::parse(reader_, record->offset, gdefStore()));
        }
    }
    // Covers the later calls of an instance that took the root's table above, as math_ is still
    // null then.
    if (base_ && !math_) {
        return base_->math();
    }
    return math_.get();
}

const GsubTable *OpenTypeFont::gsub() const
{
    if (!gsubRead_) {
        gsubRead_ = true;
        if (const std::optional<TableRecord> record = tableRecord("GSUB")) {
            QHash<int, std::int64_t> substitutions =
                GsubTable::featureVariationSubstitutions(reader_, record->offset, coordinates_, gdefStore());
            // An instance needs its own table only when its coordinates switch some feature to
            // other lookups; otherwise it falls through to the root's. A root always parses its
            // own.
            if (!base_ || !substitutions.isEmpty()) {
                gsub_ = std::make_unique<GsubTable>(GsubTable::parse(reader_, record->offset, std::move(substitutions)));
            }
        }
    }
    if (base_ && !gsub_) {
        return base_->gsub();
    }
    return gsub_.get();
}

} // namespace ivra::latex
