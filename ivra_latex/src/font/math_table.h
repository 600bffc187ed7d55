#pragma once

// The OpenType 'MATH' table: the 56 global constants, italics corrections,
// top-accent attachments, cut-in kerns, size variants and glyph assemblies.
// Every value is in font units.

#include "ivra_latex/src/font/reader.h"
#include "ivra_latex/src/font/variations.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ivra::latex {

// The MATH constants in table order, for lookups by index.
enum class MathConstant : int {
    scriptPercentScaleDown,
    scriptScriptPercentScaleDown,
    delimitedSubFormulaMinHeight,
    displayOperatorMinHeight,
    mathLeading,
    axisHeight,
    accentBaseHeight,
    flattenedAccentBaseHeight,
    subscriptShiftDown,
    subscriptTopMax,
    subscriptBaselineDropMin,
    superscriptShiftUp,
    superscriptShiftUpCramped,
    superscriptBottomMin,
    superscriptBaselineDropMax,
    subSuperscriptGapMin,
    superscriptBottomMaxWithSubscript,
    spaceAfterScript,
    upperLimitGapMin,
    upperLimitBaselineRiseMin,
    lowerLimitGapMin,
    lowerLimitBaselineDropMin,
    stackTopShiftUp,
    stackTopDisplayStyleShiftUp,
    stackBottomShiftDown,
    stackBottomDisplayStyleShiftDown,
    stackGapMin,
    stackDisplayStyleGapMin,
    stretchStackTopShiftUp,
    stretchStackBottomShiftDown,
    stretchStackGapAboveMin,
    stretchStackGapBelowMin,
    fractionNumeratorShiftUp,
    fractionNumeratorDisplayStyleShiftUp,
    fractionDenominatorShiftDown,
    fractionDenominatorDisplayStyleShiftDown,
    fractionNumeratorGapMin,
    fractionNumDisplayStyleGapMin,
    fractionRuleThickness,
    fractionDenominatorGapMin,
    fractionDenomDisplayStyleGapMin,
    skewedFractionHorizontalGap,
    skewedFractionVerticalGap,
    overbarVerticalGap,
    overbarRuleThickness,
    overbarExtraAscender,
    underbarVerticalGap,
    underbarRuleThickness,
    underbarExtraDescender,
    radicalVerticalGap,
    radicalDisplayStyleVerticalGap,
    radicalRuleThickness,
    radicalExtraAscender,
    radicalKernBeforeDegree,
    radicalKernAfterDegree,
    radicalDegreeBottomRaisePercent,
};

// The 56 MATH constants by name.
class MathConstants {
public:
    static constexpr int count = 56;
    // The names in table order ("scriptPercentScaleDown" ... "radicalDegreeBottomRaisePercent").
    static const QStringList &names();

    // The constant's value; an unknown name fails with InvalidArgument.
    int operator[](const QString &name) const;
    int at(int index) const { return values_[std::size_t(index)]; }
    int operator[](MathConstant constant) const { return at(int(constant)); }
    // The index of a name; an unknown name fails with InvalidArgument.
    static MathConstant indexOf(const QString &name);
    // Whether the constant is a percentage rather than a length.
    static bool isPercent(MathConstant constant);
    void set(int index, int value) { values_[std::size_t(index)] = value; }

private:
    std::array<int, count> values_{};
};

struct MathKern {
    std::vector<int> heights;
    std::vector<int> kerns;
    // The kern for a height in font units.
    int at(double height) const;
};

struct MathKernInfo {
    std::optional<MathKern> topRight;
    std::optional<MathKern> topLeft;
    std::optional<MathKern> bottomRight;
    std::optional<MathKern> bottomLeft;
};

struct GlyphVariant {
    int glyph = 0;
    int advance = 0;
};

struct GlyphPart {
    int glyph = 0;
    int startConnectorLength = 0;
    int endConnectorLength = 0;
    int fullAdvance = 0;
    bool extender = false;
};

struct GlyphConstruction {
    std::vector<GlyphVariant> variants;
    std::vector<GlyphPart> parts;
    int italicCorrection = 0;
};

// A value built on first use that remembers a failure to build as well: a
// damaged table is read once, and every later call fails again at once with
// the same error.
template <typename T>
class Remembered {
public:
    template <typename Build>
    const T &get(Build build) const
    {
        if (value_) return *value_;
        if (failure_) throw FontFormatException(*failure_);
        try {
            value_.emplace(build());
        } catch (const FontFormatException &e) {
            failure_ = e.message();
            throw;
        }
        return *value_;
    }

private:
    mutable std::optional<T> value_;
    mutable std::optional<QString> failure_;
};

class MathTable {
public:
    // A table over the 'MATH' table at `offset`; values vary through `store`
    // (none for a font at its default).  Reads the header and the constants.
    static MathTable parse(const FontReader &reader, std::int64_t offset, const ItemVariationStore *store);

    MathConstants constants;

    std::optional<int> italicsCorrection(int glyph) const;
    std::optional<int> topAccentAttachment(int glyph) const;
    const MathKernInfo *kernInfo(int glyph) const;
    int minConnectorOverlap() const;
    const GlyphConstruction *verticalConstruction(int glyph) const;
    const GlyphConstruction *horizontalConstruction(int glyph) const;

    // The glyphs of a coverage table by coverage index (gaps as -1).
    static std::vector<int> readCoverage(const FontReader &reader, std::int64_t offset);

    // The glyph-keyed maps as read (for inspection).
    const QHash<int, int> &italics() const;
    const QHash<int, int> &topAccents() const;
    QList<int> kernGlyphs() const;
    QList<int> verticalGlyphs() const;
    QList<int> horizontalGlyphs() const;

private:
    int value(std::int64_t record, std::int64_t parent) const;
    QHash<int, int> valueTable(int k) const;
    const QHash<int, std::int64_t> &kernOffsets() const;
    const QHash<int, std::int64_t> &constructionOffsets(bool vertical) const;
    GlyphConstruction construction(std::int64_t c) const;
    MathKern kern(std::int64_t m) const;

    FontReader reader_;
    std::optional<std::int64_t> glyphInfo_;
    std::optional<std::int64_t> variants_;
    const ItemVariationStore *store_ = nullptr;
    Remembered<QHash<int, int>> italics_;
    Remembered<QHash<int, int>> topAccents_;
    Remembered<QHash<int, std::int64_t>> kernOffsets_;
    mutable std::unordered_map<int, Remembered<MathKernInfo>> kernInfos_;
    Remembered<int> minConnectorOverlap_;
    Remembered<QHash<int, std::int64_t>> vertical_;
    Remembered<QHash<int, std::int64_t>> horizontal_;
    mutable std::unordered_map<int, Remembered<GlyphConstruction>> verticalConstructions_;
    mutable std::unordered_map<int, Remembered<GlyphConstruction>> horizontalConstructions_;
    mutable std::int64_t kernInfo_ = 0;
};

} // namespace ivra::latex
