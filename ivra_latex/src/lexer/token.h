#pragma once

// TeX tokens with their spans in the normalised source.

#include "ivra_latex/src/source/span.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

namespace ivra::latex {

enum class TokenKind { character, controlSymbol, controlWord, space, verb, eof };

struct Token {
    TokenKind kind = TokenKind::eof;
    // A control sequence includes its backslash ("\alpha", "\,"); a space is
    // " "; a verb token holds the whole "\verb" construct; eof has "".
    QString text;
    SourceSpan span;
    // Never expanded by the expander (and taken literally by the parser).
    bool noexpand = false;
    // Only on a verb token whose closing delimiter is missing.
    bool unterminated = false;

    Token() = default;
    Token(TokenKind k, QString t, SourceSpan s) : kind(k), text(std::move(t)), span(s) {}

    static Token character(const QString &text, SourceSpan span = {}) { return {TokenKind::character, text, span}; }
    static Token controlWord(const QString &text, SourceSpan span = {}) { return {TokenKind::controlWord, text, span}; }
    static Token controlSymbol(const QString &text, SourceSpan span = {}) { return {TokenKind::controlSymbol, text, span}; }
    static Token space(SourceSpan span = {}) { return {TokenKind::space, QStringLiteral(" "), span}; }
    static Token eofAt(qsizetype position) { return {TokenKind::eof, QString(), SourceSpan(position, position)}; }

    Token withSpan(SourceSpan s) const
    {
        Token t = *this;
        t.span = s;
        return t;
    }
    Token asNoexpand() const
    {
        Token t = *this;
        t.noexpand = true;
        return t;
    }

    bool isControl() const { return kind == TokenKind::controlWord || kind == TokenKind::controlSymbol; }
    bool isEof() const { return kind == TokenKind::eof; }
    // A character token with this text.
    bool isChar(char16_t c) const { return kind == TokenKind::character && text.size() == 1 && text.at(0) == QChar(c); }

    // Same kind and text; span and flags are ignored.
    bool operator==(const Token &o) const { return kind == o.kind && text == o.text; }

    // "<EOF>" for the end token, otherwise the text.
    QString toString() const { return kind == TokenKind::eof ? QStringLiteral("<EOF>") : text; }
};

using TokenList = QList<Token>;

// A control sequence of this name.
inline bool isCommand(const Token &t, const char *name)
{
    return t.isControl() && t.text == QLatin1String(name);
}

// A character token that is no literal.
inline bool isSyntaxChar(const Token &t, char16_t c)
{
    return t.isChar(c) && !t.noexpand;
}

inline size_t qHash(const Token &t, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(t.kind), t.text);
}

} // namespace ivra::latex
