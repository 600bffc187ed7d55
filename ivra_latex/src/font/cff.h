#pragma once

// Compact Font Format outlines: the 'CFF ' (version 1) and 'CFF2' tables read
// as far as glyph outlines need them, and the Type 2 charstring interpreter
// that draws one glyph as a path.

#include "ivra_latex/src/font/path.h"
#include "ivra_latex/src/font/reader.h"
#include "ivra_latex/src/font/variations.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ivra::latex {

// [a, b, c, d, e, f]: (x, y) -> (a·x + c·y + e, b·x + d·y + f).
using FontMatrix = std::array<double, 6>;

// One INDEX structure.  Item offsets are read on demand.
class CffIndex {
public:
    CffIndex() = default;
    CffIndex(FontReader reader, std::int64_t offset, bool cff2 = false);

    std::int64_t offset = 0;
    std::int64_t count = 0;
    // Just past the INDEX, where the next structure starts.
    std::int64_t end = 0;
    int offSize = 0;

    // The absolute [start, end) of item i's bytes.
    std::pair<std::int64_t, std::int64_t> item(std::int64_t i) const;

private:
    FontReader reader_;
    std::int64_t offsets_ = 0;
    std::int64_t dataBase_ = 0;
};

// A DICT: operator key (b, or 1200 + b for 12 b) -> its operands.
using CffDict = std::map<int, std::vector<double>>;

// Reads the DICT bytes [start, end).  `regionCount` (CFF2 Private DICTs)
// makes the blend operator drop its deltas.  `budget` counts the bytes that
// DICT parsing of one font may still read; it fails when exhausted.
CffDict parseCffDict(const FontReader &reader, std::int64_t start, std::int64_t end,
                     const std::function<int(int)> &regionCount = {}, std::int64_t *budget = nullptr);
// A DICT real number starting at `offset` (the byte after 30): its value and
// the offset after it.
std::pair<double, std::int64_t> parseCffReal(const FontReader &reader, std::int64_t offset,
                                             std::int64_t *budget = nullptr);
// The FontMatrix of a DICT when it has at least six operands.
std::optional<FontMatrix> cffMatrixOf(const CffDict &dict);
// Apply p, then q.
FontMatrix multiplyFontMatrices(const FontMatrix &p, const FontMatrix &q);
// A path in charstring units turned into font units; the same path object
// when there is no matrix or it amounts to the identity.
std::shared_ptr<const GlyphPath> applyFontMatrix(std::shared_ptr<const GlyphPath> path,
                                                 const std::optional<FontMatrix> &matrix, int unitsPerEm);

class CffFont {
public:
    CffFont(FontReader reader, std::int64_t tableOffset);

    // The glyph's outline in charstring units; empty outside the CharStrings.
    GlyphPath outline(int glyph) const;
    // The font matrix that applies to the glyph, or none.
    std::optional<FontMatrix> fontMatrix(int glyph) const;

    std::int64_t glyphCount() const { return charStrings_.count; }

private:
    int fdOf(int glyph) const;

    FontReader reader_;
    CffIndex globalSubrs_;
    CffIndex charStrings_;
    std::vector<std::optional<CffIndex>> localSubrs_;
    std::optional<std::vector<std::uint16_t>> fdSelect_;
    std::optional<FontMatrix> topMatrix_;
    std::vector<std::optional<FontMatrix>> fdMatrices_;
};

class Cff2Font {
public:
    Cff2Font(FontReader reader, std::int64_t tableOffset);

    // The glyph's outline in charstring units, blends evaluated with `store`
    // (the font's own store at the default position when none is given).
    GlyphPath outline(int glyph, const ItemVariationStore *store = nullptr) const;
    // A new store at the font's variation store bound to `coordinates`, or
    // none when the font has no variation store.
    std::unique_ptr<ItemVariationStore> variationStore(std::vector<double> coordinates) const;
    int regionCount(int vsindex) const;

    const std::optional<FontMatrix> &topMatrix() const { return topMatrix_; }

private:
    struct Private {
        std::optional<CffIndex> localSubrs;
        int vsindex = 0;
    };

    FontReader reader_;
    CffIndex globalSubrs_;
    CffIndex charStrings_;
    std::optional<std::int64_t> storeOffset_;
    std::unique_ptr<ItemVariationStore> store_;
    std::vector<Private> fdPrivates_;
    std::optional<std::vector<std::uint16_t>> fdSelect_;
    std::optional<FontMatrix> topMatrix_;
};

// Executes one glyph's Type 2 charstring and records its outline.  Built
// fresh for every outline: construct, run(start, end, 0), finish(), then
// take commands.
class Type2Charstring {
public:
    // Argument stack entries allowed (the largest stack CFF2 allows).
    static constexpr int maxStack = 513;
    // Bytes and subroutine calls one glyph may execute in all.
    static constexpr std::int64_t maxWork = 1 << 19;

    Type2Charstring(FontReader reader, const CffIndex *globalSubrs, const CffIndex *localSubrs, bool cff2 = false,
                    const ItemVariationStore *variations = nullptr, int vsindex = 0);

    void run(std::int64_t start, std::int64_t end, int depth);
    void finish();

    std::vector<PathCommand> commands;

private:
    void push(double value);
    double pop();
    std::int64_t popInt();
    void clear() { count_ = 0; }
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x, double y);
    void takeWidth(bool hasExtra);
    void removeBottom();
    bool callSubroutine(const CffIndex *index, int depth);
    void escape(int op);
    void blend();
    void hvCurve(bool horizontalFirst);
    void flex(int op);

    FontReader reader_;
    const CffIndex *globalSubrs_;
    const CffIndex *localSubrs_;
    bool cff2_;
    const ItemVariationStore *variations_;
    int vsindex_;
    double stack_[maxStack];
    int count_ = 0;
    double transient_[32] = {};
    double x_ = 0, y_ = 0;
    std::int64_t stems_ = 0;
    bool open_ = false;
    bool widthDone_;
    bool done_ = false;
    std::int64_t work_ = 0;
};

} // namespace ivra::latex
