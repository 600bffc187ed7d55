#pragma once

// A parsed OpenType font in font units.  Parsing reads only the header and
// the table directory; every other member is read from its table the first
// time it is asked for and then kept.  The font never copies its bytes.
// A variable font gives variation instances: fonts over the same bytes and
// table directory at a design position, kept by the root font.

#include "ivra_latex/src/font/path.h"
#include "ivra_latex/src/font/reader.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QMap>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ivra::latex {

class CffFont;
class Cff2Font;
class FontVariationAxes;
class GlyfOutlines;
class GsubTable;
class ItemVariationStore;
class MathTable;

class OpenTypeFont {
public:
    struct TableRecord {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };

    // Reads the sfnt header (or the first font of a collection) and the table
    // directory of `bytes`, which the font keeps and never copies.
    static std::unique_ptr<OpenTypeFont> parse(const QByteArray &bytes);

    ~OpenTypeFont();
    OpenTypeFont(const OpenTypeFont &) = delete;
    OpenTypeFont &operator=(const OpenTypeFont &) = delete;

    const QByteArray &bytes() const { return bytes_; }
    const FontReader &reader() const { return reader_; }
    // Normalised variation coordinates; empty for a font at its default.
    const std::vector<double> &coordinates() const { return coordinates_; }

    // The font at a design position (axis tag to user-space value): the root
    // font itself without axes or when every coordinate is at its default,
    // else an instance kept by the root (the same one for the same
    // coordinates).  Instances live as long as their root.
    const OpenTypeFont &instance(const QMap<QString, double> &variations) const;
    // The root font of an instance; the font itself for a root.
    const OpenTypeFont &root() const { return base_ ? *base_ : *this; }
    // The axes of 'fvar' (with 'avar'), or none without 'fvar'.
    const FontVariationAxes *axes() const;
    // An item variation store at an absolute offset, at this font's
    // coordinates.
    std::unique_ptr<ItemVariationStore> store(std::int64_t offset) const;
    // The 'GDEF' variation store, or none (no 'GDEF', a root font, a GDEF
    // of version 1.2 or below, or no store in it).
    const ItemVariationStore *gdefStore() const;
    // The varied metric delta of an 'MVAR' tag ("xhgt", ...); 0 when none.
    int metricDelta(const char *tag) const;

    // The absolute offset of a table ("CFF ", "OS/2", ...); fails with
    // "Missing '<tag>' table".
    std::int64_t table(const char *tag) const;
    bool has(const char *tag) const;
    std::optional<TableRecord> tableRecord(const char *tag) const;
    // Every tag of the directory.
    QStringList tableTags() const;

    int unitsPerEm() const;
    int indexToLocFormat() const;
    int numberOfHMetrics() const;
    int glyphCount() const;

    // The glyph of a code point; 0 when the font lacks the character.
    int glyphForCodePoint(std::uint32_t codePoint) const;
    // The whole character map (built on first use).
    const QHash<std::uint32_t, int> &characterMap() const;
    // Advance width in font units; 0 for a glyph outside the font.
    int advance(int glyph) const;
    int hmtxAdvance(int glyph) const;
    int leftSideBearing(int glyph) const;
    // The text of name record `nameId`, or none.
    std::optional<QString> name(int nameId) const;
    std::optional<QString> familyName() const;
    // The 'OS/2' x-height when usable.
    std::optional<int> os2XHeight() const;
    // The x-height in font units: from 'OS/2', else the top of the ink of "x".
    int xHeight() const;
    int inkTop() const;

    // Whether the font has outlines this reader draws ('CFF ', 'CFF2', or
    // 'glyf' with 'loca').
    bool hasReadableOutlines() const;
    // The glyph's outline in font units, loaded once and kept; an empty path
    // when the font has no outline table it can read.
    const GlyphPath &outline(int glyph) const;
    std::shared_ptr<const GlyphPath> sharedOutline(int glyph) const;

    // The MATH table, or none.
    const MathTable *math() const;
    // The GSUB table, or none.
    const GsubTable *gsub() const;

private:
    OpenTypeFont(const QByteArray &bytes, QHash<std::uint32_t, TableRecord> tables);
    OpenTypeFont(const OpenTypeFont &base, std::vector<double> coordinates);

    void buildCharacterMap() const;
    int variedAdvance(int glyph, int stored) const;
    const GlyfOutlines *glyf() const;

    QByteArray bytes_;
    FontReader reader_;
    QHash<std::uint32_t, TableRecord> tables_;
    const OpenTypeFont *base_ = nullptr;
    std::vector<double> coordinates_;

    mutable std::map<std::vector<double>, std::unique_ptr<OpenTypeFont>> instances_;
    mutable bool axesRead_ = false;
    mutable std::unique_ptr<FontVariationAxes> axes_;
    mutable bool hvarRead_ = false;
    mutable std::unique_ptr<ItemVariationStore> hvar_;
    mutable std::optional<QHash<std::uint32_t, int>> mvar_;
    mutable std::unordered_map<int, int> advances_;
    mutable bool cff2StoreRead_ = false;
    mutable std::unique_ptr<ItemVariationStore> cff2Store_;
    mutable bool gdefStoreRead_ = false;
    mutable std::unique_ptr<ItemVariationStore> gdefStore_;

    mutable std::optional<int> unitsPerEm_;
    mutable std::optional<int> indexToLocFormat_;
    mutable std::optional<int> numberOfHMetrics_;
    mutable std::optional<int> glyphCount_;
    mutable std::optional<int> xHeight_;
    mutable std::optional<std::optional<QString>> familyName_;
    mutable std::optional<QHash<std::uint32_t, int>> cmap_;
    mutable std::unique_ptr<CffFont> cff_;
    mutable std::unique_ptr<Cff2Font> cff2_;
    mutable std::unique_ptr<GlyfOutlines> glyf_;
    mutable std::unordered_map<int, std::shared_ptr<const GlyphPath>> outlines_;
    mutable bool mathRead_ = false;
    mutable std::unique_ptr<MathTable> math_;
    mutable bool gsubRead_ = false;
    mutable std::unique_ptr<GsubTable> gsub_;
};

} // namespace ivra::latex
