#pragma once

// Spoken formulas: a parsed formula as one English sentence for screen
// readers.  Symbols become words, structures (fractions, roots, powers, big
// operators, matrices, tables, lists, diagrams, proof trees) add fixed
// phrases around the speech of their parts, and layout-only nodes say
// nothing.  A run of digits is spoken as one number.  A sentence stops
// after a million characters.

#include "ivra_latex/src/parser/result.h"

#include <QString>

namespace ivra::latex {

enum class SpeechLanguage { english, arabic, spanish, french, german, portuguese, bengali, hindi };
enum class SpeechVerbosity { brief, normal, verbose };

QString toString(SpeechLanguage v);   // "SpeechLanguage.english"
QString toString(SpeechVerbosity v);  // "SpeechVerbosity.normal"

// The sentence of a parse result; never fails on a well-formed tree.
QString toSpeech(const ParseResult &result, SpeechLanguage language = SpeechLanguage::english,
                 SpeechVerbosity verbosity = SpeechVerbosity::normal);

} // namespace ivra::latex
