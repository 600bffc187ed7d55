/*
 * Declares plain constant rows, each array paired with its row count, from which symbols.cpp
 * builds its lookup tables on first use. Row order carries meaning there, because it settles which
 * of several rows for one key wins.
 */
#pragma once

// The constant symbol tables (generated into symbol_data.cpp by
// tools/symbol_gen).

#include "ivra_latex/src/symbols/atom_type.h"

namespace ivra::latex::symboldata {

struct SymbolRow {
    const char16_t *name;
    const char16_t *ch;
    AtomType atom;
    // Reaches SymbolInfo from the core rows only; mathSymbols() stores false for extended ones.
    bool variant;
};

struct TextRow {
    const char16_t *name;
    const char16_t *text;
};

struct AtomRow {
    const char16_t *ch;
    AtomType atom;
};

extern const SymbolRow kCoreMathSymbols[];
extern const int kCoreMathSymbolsCount;
extern const SymbolRow kExtendedMathSymbols[];
extern const int kExtendedMathSymbolsCount;
extern const TextRow kTextSymbols[];
extern const int kTextSymbolsCount;
extern const TextRow kAdditionalTextSymbols[];
extern const int kAdditionalTextSymbolsCount;
extern const AtomRow kFixedAtoms[];
extern const int kFixedAtomsCount;
extern const AtomRow kAtomOverrides[];
extern const int kAtomOverridesCount;
extern const AtomRow kSharedCharacterAtoms[];
extern const int kSharedCharacterAtomsCount;
// Bare strings without a replacement: delimiterText maps each to itself.
extern const char16_t *const kDelimiterCharacters[];
extern const int kDelimiterCharactersCount;
extern const TextRow kWideDelimiters[];
extern const int kWideDelimitersCount;
extern const TextRow kDelimiterCommands[];
extern const int kDelimiterCommandsCount;

} // namespace ivra::latex::symboldata
