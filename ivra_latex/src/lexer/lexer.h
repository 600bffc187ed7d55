#pragma once

// The TeX lexer: turns a text into tokens, one at a time.

#include "ivra_latex/src/lexer/token.h"

#include <QString>

namespace ivra::latex {

class Lexer {
public:
    // paragraphMode: a white-space run with two or more line feeds yields
    // "\par".  doubledBackslashMode: a doubled backslash reads as one.
    explicit Lexer(QString source, bool paragraphMode = false, bool doubledBackslashMode = false);
    // Lexing from an offset of the text (spans still count from its start).
    Lexer(QString source, qsizetype start, bool paragraphMode, bool doubledBackslashMode);

    // The next token; at the end an eof token, again on every further call.
    Token next();
    // All remaining tokens, the eof token excluded.
    TokenList tokenize();

    const QString &source() const { return m_source; }
    qsizetype position() const { return m_position; }
    bool paragraphMode() const { return m_paragraphMode; }
    bool doubledBackslashMode() const { return m_doubledBackslashMode; }

    // The end of the grapheme unit that starts at q: one code unit for
    // special characters and plain ASCII, else the extended grapheme
    // cluster (at most 64 code units), cut before any special character.
    static qsizetype graphemeUnitEnd(const QString &text, qsizetype q);
    static bool isSpecial(char16_t c);

private:
    void skipComment();
    Token readVerb(qsizetype p);

    QString m_source;
    qsizetype m_position = 0;
    bool m_paragraphMode;
    bool m_doubledBackslashMode;
};

} // namespace ivra::latex
