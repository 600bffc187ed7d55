/*
 * Turns text into tokens and tokens back into text. Generated tokens all take the span the caller
 * passes, so a diagnostic about them points at a place in the source.
 */
#include "ivra_latex/src/macros/tex_text.h"

#include "ivra_latex/src/lexer/lexer.h"

namespace ivra::latex {

TokenList lexAt(const QString &text, SourceSpan span)
{
    TokenList tokens = Lexer(text).tokenize();
    for (Token &t : tokens)
        t.span = span;
    return tokens;
}

TokenList stringTokens(const QString &text, SourceSpan span)
{
    static const QString special = QStringLiteral("{}$&#^_~%\\");
    TokenList out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype n = 1;
        // A surrogate pair is one code point and becomes one token; a lone surrogate becomes a
        // token by itself.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            n = 2;
        const QString c = text.mid(i, n);
        if (c == u" ") {
            out.append(Token::space(span));
        } else {
            Token t = Token::character(c, span);
            t.noexpand = n == 1 && special.contains(c.at(0));
            out.append(std::move(t));
        }
        i += n - 1;
    }
    return out;
}

QString tokensText(const TokenList &tokens)
{
    QString s;
    for (const Token &t : tokens) {
        if (t.kind == TokenKind::space) {
            s += u' ';
        } else {
            s += t.text;
            // Without the space, \alpha followed by x would read back as the control word \alphax.
            if (t.kind == TokenKind::controlWord)
                s += u' ';
        }
    }
    return s;
}

QString argumentText(const TokenList &tokens)
{
    QString s;
    // Unlike tokensText, adds nothing after a control word, so a name is compared exactly as its
    // tokens spell it.
    for (const Token &t : tokens)
        s += t.kind == TokenKind::space ? QStringLiteral(" ") : t.text;
    return s.trimmed();
}

QString romanNumeral(qint64 n)
{
    if (n < 1)
        return {};
    n = std::min<qint64>(n, 100000);
    // Values descend and include the subtractive pairs, so taking the largest that fits is enough:
    // 1994 goes m, cm, xc, iv.
    static const struct {
        int value;
        const char *text;
    } pairs[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                 {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    QString s;
    for (const auto &p : pairs) {
        while (n >= p.value) {
            s += QLatin1String(p.text);
            n -= p.value;
        }
    }
    return s;
}

} // namespace ivra::latex
