#pragma once

// A parsed OpenType font in font units.  Parsing reads only the header and
// the table directory; every other member is read from its table the first
// time it is asked for and then kept.  The font never copies its bytes.

#include "ivra_latex/src/font/path.h"
#include "ivra_latex/src/font/reader.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ivra::latex {

class CffFont;
class Cff2Font;
class GlyfOutlines;
class GsubTable;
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

    void buildCharacterMap() const;

    QByteArray bytes_;
    FontReader reader_;
    QHash<std::uint32_t, TableRecord> tables_;
    std::vector<double> coordinates_;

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
