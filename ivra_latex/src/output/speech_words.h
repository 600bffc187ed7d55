#pragma once

// Word tables of the languages besides English: each lists its words in the
// order of the English keys (40 phrases, 14 diagram words, 97 symbols).

#include <cstddef>

namespace ivra::latex::speechdata {

constexpr size_t kPhraseCount = 40;
constexpr size_t kDiagramWordCount = 14;
constexpr size_t kSymbolCount = 97;

struct LanguageWords {
    const char *const *phrases;
    const char *const *diagram;
    const char *const *symbols;
    // Symbols only this language has words for: character, word.
    const char *const (*extra)[2];
    size_t extraCount;
};

// The table of a SpeechLanguage value other than English.
const LanguageWords *languageWords(int language);

} // namespace ivra::latex::speechdata
