#pragma once

// Small conversions between texts and tokens shared by the TeX primitives.

#include "ivra_latex/src/lexer/token.h"

#include <QString>

namespace ivra::latex {

// The tokens of a text (no paragraph mode, no doubled backslashes), every
// one at the span.
TokenList lexAt(const QString &text, SourceSpan span);
// One token per code point, all at the span: U+0020 a space token, any
// other a character token, marked noexpand for the TeX special characters
// so that they read as ordinary characters.
TokenList stringTokens(const QString &text, SourceSpan span);
// The tokens written out: a space after each control word.
QString tokensText(const TokenList &tokens);
// The texts of the tokens joined and trimmed (a counter or column name).
QString argumentText(const TokenList &tokens);
// Lower-case Roman numeral; empty below 1, at most 100,000.
QString romanNumeral(qint64 n);

} // namespace ivra::latex
