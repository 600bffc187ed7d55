/*
 * Cuts a text into tokens on demand, with the read position as the only state that moves. Each
 * call of next() drops comments, then chooses by the first character between a white-space run, a
 * control sequence and a plain character. Spans are offsets into the stored text and leave out the
 * blanks swallowed after a control sequence. Characters, control symbols and the delimiters of
 * "\verb" share one rule for where a user-visible character ends.
 */
#include "ivra_latex/src/lexer/lexer.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

#include <utility>

namespace ivra::latex {

namespace {

bool isWhite(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// "@" always counts as a letter, so "\@ifstar" is one control word without any switch of character
// codes.
bool isLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'@';
}

// Bounds the stack buffer and the work spent on a long chain of combining marks.
constexpr qsizetype kMaxClusterUnits = 64;

// One shared text per ASCII character, so that most character tokens
// allocate nothing.
const QString &asciiText(char16_t c)
{
    // Built on the first call. The index is not checked, so callers must pass a value below 128.
    static const auto texts = [] {
        std::array<QString, 128> a;
        for (int i = 0; i < 128; ++i)
            a[size_t(i)] = QString(QChar(char16_t(i)));
        return a;
    }();
    return texts[c];
}

} // namespace

Lexer::Lexer(QString source, bool paragraphMode, bool doubledBackslashMode)
    : m_source(std::move(source)), m_paragraphMode(paragraphMode), m_doubledBackslashMode(doubledBackslashMode)
{
}

Lexer::Lexer(QString source, qsizetype start, bool paragraphMode, bool doubledBackslashMode)
    : Lexer(std::move(source), paragraphMode, doubledBackslashMode)
{
    // A negative start becomes 0, and one past the end becomes the size, where next() gives eof at
    // once.
    m_position = std::clamp<qsizetype>(start, 0, m_source.size());
}

bool Lexer::isSpecial(char16_t c)
{
    switch (c) {
    case u'\t': case u'\n': case u'\r': case u' ': case u'#': case u'$': case u'%': case u'&':
    case u'\\': case u'^': case u'_': case u'{': case u'}': case u'~':
        return true;
    default:
        return false;
    }
}

qsizetype Lexer::graphemeUnitEnd(const QString &text, qsizetype q)
{
    const qsizetype n = text.size();
    if (q >= n)
        return n;
    const char16_t c = text.at(q).unicode();
    // The quick way out for nearly all input: combining marks start at U+0300, so an ASCII
    // character followed by anything lower stands alone. "a" followed by U+0301 goes on to the
    // finder and ends at q + 2.
    if (isSpecial(c) || (c < 128 && (q + 1 >= n || text.at(q + 1).unicode() < 0x300)))
        return q + 1;
    const qsizetype window = std::min(kMaxClusterUnits, n - q);
    unsigned char buffer[kMaxClusterUnits + 1];
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + q, window, buffer,
                               qsizetype(sizeof buffer));
    qsizetype end = finder.isValid() ? finder.toNextBoundary() : -1;
    // At least one unit is always taken, even if the finder fails; otherwise next() would return
    // the same position forever.
    if (end <= 0)
        end = 1;
    // A special character never joins a preceding cluster.
    for (qsizetype i = 1; i < end; ++i) {
        if (isSpecial(text.at(q + i).unicode())) {
            end = i;
            break;
        }
    }
    return q + end;
}

void Lexer::skipComment()
{
    // At a "%": past the next line feed (or to the end), then past the
    // spaces and tabs of the next line's indentation.
    const qsizetype n = m_source.size();
    const qsizetype lf = m_source.indexOf(u'\n', m_position);
    m_position = lf < 0 ? n : lf + 1;
    while (m_position < n && (m_source.at(m_position) == u' ' || m_source.at(m_position) == u'\t'))
        ++m_position;
}

Token Lexer::next()
{
    const QString &s = m_source;
    const qsizetype n = s.size();
    // A loop, because the line after a comment may itself start with "%" once its indentation is
    // skipped.
    while (m_position < n && s.at(m_position) == u'%')
        skipComment();
    if (m_position >= n)
        return Token::eofAt(n);

    const qsizetype p = m_position;
    const char16_t c = s.at(p).unicode();

    if (isWhite(c)) {
        int lineFeeds = 0;
        while (m_position < n) {
            const char16_t w = s.at(m_position).unicode();
            if (w == u'%') {
                skipComment();
                // A comment restarts the count, and skipComment has already taken its line feed.
                // Two line feeds, then "%c", a line feed and "x" therefore give a space, not
                // "\par".
                lineFeeds = 0;
            } else if (isWhite(w)) {
                if (w == u'\n')
                    ++lineFeeds;
                ++m_position;
            } else {
                break;
            }
        }
        if (m_paragraphMode && lineFeeds >= 2)
            return Token::controlWord(QStringLiteral("\\par"), SourceSpan(p, m_position));
        return Token::space(SourceSpan(p, m_position));
    }

    if (c == u'\\') {
        m_position = p + 1;
        // The second backslash is stepped over but stays in the span, which starts at p.
        if (m_doubledBackslashMode && m_position < n && s.at(m_position) == u'\\')
            m_position = p + 2;
        if (m_position >= n)
            return Token::controlWord(QStringLiteral("\\"), SourceSpan(p, n));
        const qsizetype q = m_position;
        const char16_t d = s.at(q).unicode();
        if (isLetter(d)) {
            qsizetype e = q + 1;
            while (e < n && isLetter(s.at(e).unicode()))
                ++e;
            // Built in one allocation: control words are most of a formula.
            QString text(e - q + 1, Qt::Uninitialized);
            text[0] = u'\\';
            std::copy(s.constData() + q, s.constData() + e, text.data() + 1);
            m_position = e;
            // This test must come before blanks are skipped, since the character right after
            // "\verb" is its delimiter, even a space or "%". Letters are read greedily, so
            // "\verbatim" does not match.
            if (text == QStringLiteral("\\verb"))
                return readVerb(p);
            // White space and whole comments after a control word vanish.
            while (m_position < n) {
                const char16_t w = s.at(m_position).unicode();
                // Line feeds vanish here too, so a blank line right after a control word gives no
                // "\par" even in paragraph mode.
                if (isWhite(w)) {
                    ++m_position;
                } else if (w == u'%') {
                    const qsizetype lf = s.indexOf(u'\n', m_position);
                    m_position = lf < 0 ? n : lf + 1;
                } else {
                    break;
                }
            }
            return Token::controlWord(text, SourceSpan(p, e));
        }
        // Four backslashes in the source read as the line break of two.
        if (m_doubledBackslashMode && d == u'\\' && q + 1 < n && s.at(q + 1) == u'\\') {
            m_position = q + 2;
            return Token::controlSymbol(QStringLiteral("\\\\"), SourceSpan(p, q + 2));
        }
        if (isWhite(d)) {
            auto skipBlanks = [&] {
                while (m_position < n) {
                    const char16_t w = s.at(m_position).unicode();
                    if (w != u' ' && w != u'\t' && w != u'\r')
                        break;
                    ++m_position;
                }
            };
            skipBlanks();
            // At most one line feed is taken; a second one is left for the next token. The span
            // covers only the backslash and the first blank.
            if (m_position < n && s.at(m_position) == u'\n')
                ++m_position;
            skipBlanks();
            return Token::controlSymbol(QStringLiteral("\\ "), SourceSpan(p, q + 1));
        }
        const qsizetype e = graphemeUnitEnd(s, q);
        m_position = e;
        return Token::controlSymbol(QStringLiteral("\\") + s.mid(q, e - q), SourceSpan(p, e));
    }

    const qsizetype e = graphemeUnitEnd(s, p);
    m_position = e;
    if (e == p + 1 && c < 128)
        return Token::character(asciiText(c), SourceSpan(p, e));
    return Token::character(s.mid(p, e - p), SourceSpan(p, e));
}

// Entered with the position just behind "\verb", and p at its backslash. The token keeps the whole
// construct as written, star and delimiters included.
Token Lexer::readVerb(qsizetype p)
{
    const QString &s = m_source;
    const qsizetype n = s.size();
    if (m_position < n && s.at(m_position) == u'*')
        ++m_position;
    if (m_position < n) {
        const qsizetype delimEnd = graphemeUnitEnd(s, m_position);
        const QStringView delimiter = QStringView(s).mid(m_position, delimEnd - m_position);
        // The search starts behind the opening delimiter, so an empty body closes at once. It does
        // not stop at line ends.
        const qsizetype found = s.indexOf(delimiter, delimEnd);
        if (found >= 0) {
            m_position = found + delimiter.size();
            return Token(TokenKind::verb, s.mid(p, m_position - p), SourceSpan(p, m_position));
        }
    }
    // Without a delimiter or its partner, the rest of the source becomes one token marked as
    // unterminated.
    m_position = n;
    Token t(TokenKind::verb, s.mid(p), SourceSpan(p, n));
    t.unterminated = true;
    return t;
}

TokenList Lexer::tokenize()
{
    TokenList out;
    for (Token t = next(); !t.isEof(); t = next())
        out.append(std::move(t));
    return out;
}

} // namespace ivra::latex
