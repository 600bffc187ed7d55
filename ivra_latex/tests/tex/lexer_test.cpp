/*
 * Checks that the lexer cuts source text into tokens of the right kind, text and position, mostly
 * through one table whose rows are lexed to the end with tokenize(). Other tests pull tokens
 * singly with next() to look at an unclosed verb, repeated reads at the end of input and a start
 * offset. Two tests leave the lexer alone: one fixes which parts of a token count for equality and
 * hashing, the other compares Qt's grapheme splitter with a data file, because the rows with
 * combining marks and emoji depend on its breaks.
 */
#include "ivra_latex/src/lexer/lexer.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

using namespace ivra::latex;

namespace {

// The span is half open and counted in UTF-16 code units: in "a  b" the space token runs from 1 to
// 3 and b starts at 3.
struct Expected {
    TokenKind kind;
    QString text;
    qsizetype start;
    qsizetype end;
};

constexpr auto C = TokenKind::character;
constexpr auto W = TokenKind::controlWord;
constexpr auto S = TokenKind::controlSymbol;
constexpr auto SP = TokenKind::space;
constexpr auto V = TokenKind::verb;

// The two flags go to the Lexer as its second and third arguments. With paragraph set, the blank
// line in "a\n\nb" becomes a \par token instead of a space. With doubled set, two backslashes in
// the source count as one, so alpha behind two backslashes is one control word spanning 0 to 7.
struct LexCase {
    QString source;
    bool paragraph;
    bool doubled;
    std::vector<Expected> tokens;
};

// Prints the whole list as kind number, text and span, so that a failed size or span check shows
// where the tokens went apart.
std::string describe(const TokenList &tokens)
{
    std::string out;
    for (const Token &t : tokens)
        out += "<" + std::to_string(int(t.kind)) + ":" + t.text.toStdString() + " " +
               t.span.toString().toStdString() + "> ";
    return out;
}

} // namespace

TEST(Lexer, TokensAndPositions)
{
    // A combining mark joins the character before it into one cluster, so "e" plus this mark is a
    // single token of two code units.
    const QString acute = QString(QChar(0x301));
    // This character needs a surrogate pair, so it spans 0 to 2 and the x after it starts at 2.
    const QString clef = QString::fromUcs4(U"\U0001D11E", 1);
    // Whitespace after a control word belongs to no token, even when it holds a blank line:
    // "\alpha\n\n b" leaves b at 9 and gives no \par. A comment swallows its line end and the
    // indent of the next line, so in "a%comment\n   b" the b starts at 13. A comment inside a run
    // of whitespace keeps the run one space, without a paragraph break.
    const std::vector<LexCase> cases = {
        {"a  b", false, false, {{C, "a", 0, 1}, {SP, " ", 1, 3}, {C, "b", 3, 4}}},
        {"a\n\nb", true, false, {{C, "a", 0, 1}, {W, "\\par", 1, 3}, {C, "b", 3, 4}}},
        {"a\n\nb", false, false, {{C, "a", 0, 1}, {SP, " ", 1, 3}, {C, "b", 3, 4}}},
        {"a\nb", true, false, {{C, "a", 0, 1}, {SP, " ", 1, 2}, {C, "b", 2, 3}}},
        {"a\n%x\n\nb", true, false, {{C, "a", 0, 1}, {SP, " ", 1, 6}, {C, "b", 6, 7}}},
        {"a\n\n%x\nb", true, false, {{C, "a", 0, 1}, {SP, " ", 1, 6}, {C, "b", 6, 7}}},
        {"a%comment\n   b", false, false, {{C, "a", 0, 1}, {C, "b", 13, 14}}},
        {"%only", false, false, {}},
        {"\\alpha  b", false, false, {{W, "\\alpha", 0, 6}, {C, "b", 8, 9}}},
        {"\\alpha\n\n b", true, false, {{W, "\\alpha", 0, 6}, {C, "b", 9, 10}}},
        {"\\alpha%c\n b", true, false, {{W, "\\alpha", 0, 6}, {C, "b", 10, 11}}},
        {"\\@x", false, false, {{W, "\\@x", 0, 3}}},
        {"\\a1", false, false, {{W, "\\a", 0, 2}, {C, "1", 2, 3}}},
        {"\\ \n\nb", true, false, {{S, "\\ ", 0, 2}, {SP, " ", 3, 4}, {C, "b", 4, 5}}},
        {"\\ \t\r\n \nb", true, false, {{S, "\\ ", 0, 2}, {SP, " ", 6, 7}, {C, "b", 7, 8}}},
        {"\\\\", false, false, {{S, "\\\\", 0, 2}}},
        {"x\\", false, false, {{C, "x", 0, 1}, {W, "\\", 1, 2}}},
        {"\\,\\{", false, false, {{S, "\\,", 0, 2}, {S, "\\{", 2, 4}}},
        {"\\\\alpha", false, true, {{W, "\\alpha", 0, 7}}},
        {"\\\\\\\\", false, true, {{S, "\\\\", 0, 4}}},
        {"\\alpha", false, true, {{W, "\\alpha", 0, 6}}},
        {"e" + acute, false, false, {{C, "e" + acute, 0, 2}}},
        {"x" + acute + "^", false, false, {{C, "x" + acute, 0, 2}, {C, "^", 2, 3}}},
        // A letter after the backslash makes a control word; the mark stays apart.
        {"\\e" + acute + "x", false, false, {{W, "\\e", 0, 2}, {C, acute, 2, 3}, {C, "x", 3, 4}}},
        {"\\1" + acute + "x", false, false, {{S, "\\1" + acute, 0, 3}, {C, "x", 3, 4}}},
        {clef + "x", false, false, {{C, clef, 0, 2}, {C, "x", 2, 3}}},
        // A combining mark after a special character stays on its own.
        {"{" + acute, false, false, {{C, "{", 0, 1}, {C, acute, 1, 2}}},
        {"\\verb|a b|c", false, false, {{V, "\\verb|a b|", 0, 10}, {C, "c", 10, 11}}},
        {"\\verb*+x+", false, false, {{V, "\\verb*+x+", 0, 9}}},
        {"{}#$&^_~", false, false,
         {{C, "{", 0, 1}, {C, "}", 1, 2}, {C, "#", 2, 3}, {C, "$", 3, 4}, {C, "&", 4, 5}, {C, "^", 5, 6},
          {C, "_", 6, 7}, {C, "~", 7, 8}}},
        {"", false, false, {}},
        // A cluster is looked for over at most 64 code units.
        {"a" + QString(70, QChar(0x301)), false, false,
         {{C, "a" + QString(63, QChar(0x301)), 0, 64}, {C, QString(7, QChar(0x301)), 64, 71}}},
        // An emoji ZWJ sequence and a flag stay whole.
        {QString::fromUcs4(U"\U0001F469\u200D\U0001F4BB\U0001F1E9\U0001F1EA", 5) + "x", false, false,
         {{C, QString::fromUcs4(U"\U0001F469\u200D\U0001F4BB", 3), 0, 5},
          {C, QString::fromUcs4(U"\U0001F1E9\U0001F1EA", 2), 5, 9}, {C, "x", 9, 10}}},
    };
    for (const LexCase &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Lexer lexer(c.source, c.paragraph, c.doubled);
        const TokenList tokens = lexer.tokenize();
        // The check has to stop the test, because the loop below indexes tokens by the expected
        // count and would read past the end of a shorter list.
        ASSERT_EQ(tokens.size(), qsizetype(c.tokens.size())) << describe(tokens);
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            const Token &t = tokens[qsizetype(i)];
            EXPECT_EQ(t.kind, c.tokens[i].kind) << i;
            EXPECT_EQ(t.text, c.tokens[i].text) << i;
            EXPECT_EQ(t.span, SourceSpan(c.tokens[i].start, c.tokens[i].end)) << i << " " << describe(tokens);
            EXPECT_FALSE(t.unterminated);
        }
    }
}

// Without its closing delimiter a verb takes the rest of the input as its text and is returned
// with the flag set, so the caller still gets a token.
TEST(Lexer, UnterminatedVerbAndEndOfInput)
{
    Lexer lexer(QStringLiteral("\\verb|abc"));
    const Token v = lexer.next();
    EXPECT_EQ(v.kind, TokenKind::verb);
    EXPECT_EQ(v.text, QStringLiteral("\\verb|abc"));
    EXPECT_TRUE(v.unterminated);
    // Reading on after the end is allowed: next() repeats the end token, with an empty span at the
    // source length, here 9.
    for (int i = 0; i < 3; ++i) {
        const Token e = lexer.next();
        EXPECT_TRUE(e.isEof());
        EXPECT_EQ(e.span, SourceSpan(9, 9));
        EXPECT_EQ(e.toString(), QStringLiteral("<EOF>"));
    }
    // Here even the opening delimiter after the star is absent.
    Lexer star(QStringLiteral("\\verb*"));
    EXPECT_TRUE(star.next().unterminated);
}

// The two equal tokens differ in span and in the noexpand flag, while the unequal one has the same
// text but another kind. Equal tokens must also hash alike, or a QHash keyed by tokens would miss
// entries.
TEST(Token, EqualityIgnoresSpanAndFlags)
{
    const Token a = Token::controlWord("\\x", SourceSpan(0, 2));
    const Token b = Token::controlWord("\\x", SourceSpan(5, 7)).asNoexpand();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, Token::controlSymbol("\\x"));
    EXPECT_TRUE(b.noexpand);
    // withSpan() leaves b as it is and returns a token with the new span that keeps the noexpand
    // flag.
    EXPECT_EQ(b.withSpan(SourceSpan(1, 1)).span, SourceSpan(1, 1));
    EXPECT_TRUE(b.withSpan(SourceSpan(1, 1)).noexpand);
    EXPECT_TRUE(a.isControl());
    EXPECT_FALSE(Token::space().isControl());
}

// The grapheme splitter the lexer relies on, against the conformance file.
// Qt 6.4 segments Brahmic scripts (U+0900 to U+0DFF) with its own syllable
// rules and predates the conjunct rule of Unicode 15.1, so lines holding
// such characters are left out; every other line must match exactly.
TEST(Lexer, GraphemeClustersFollowGraphemeBreakTest)
{
    const QStringList lines = ivra::latex::test::readDataLines("GraphemeBreakTest.txt");
    // An empty or cut-off data file would otherwise let the loop check nothing and pass.
    ASSERT_GT(lines.size(), 1000);
    int failures = 0;
    int checked = 0;
    for (const QString &line : lines) {
        if (line.startsWith(u'#'))
            continue;
        QString text;
        std::vector<qsizetype> expected;
        // A division sign marks an allowed break, a multiplication sign a forbidden one, and the
        // other parts are hexadecimal code points. From "÷ 0020 × 0308 ÷" comes a text of two code
        // units and the single expected break 2; the leading mark is skipped because the text is
        // still empty.
        for (const QString &part : line.split(u' ', Qt::SkipEmptyParts)) {
            if (part == QStringLiteral("\u00F7")) {
                if (!text.isEmpty())
                    expected.push_back(text.size());
            } else if (part != QStringLiteral("\u00D7")) {
                const char32_t c = part.toUInt(nullptr, 16);
                text.append(QString::fromUcs4(&c, 1));
            }
        }
        bool brahmic = false;
        // Looking at single code units is enough, as the range lies below the surrogates, which
        // start at 0xD800.
        for (QChar ch : text)
            brahmic = brahmic || (ch.unicode() >= 0x900 && ch.unicode() <= 0xDFF);
        if (brahmic)
            continue;
        std::vector<qsizetype> got;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        // The finder starts at position 0 and so does not report it, which matches the skipped
        // leading mark. After the last boundary it returns -1 and the loop ends.
        for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary())
            got.push_back(b);
        ++checked;
        // The counter rises on each mismatch, but only the first 20 are printed.
        if (got != expected && ++failures <= 20)
            ADD_FAILURE() << "breaks differ: " << line.toStdString();
    }
    // Guards against the Brahmic filter dropping so many lines that little is compared.
    EXPECT_GT(checked, 500);
    EXPECT_EQ(failures, 0);
}

// Spans count from the start of the whole string, not from the offset, so \cd found at offset 2
// spans 2 to 5. An offset past the end, 9 in a text of 2, gives the end token at once.
TEST(Lexer, StartsAtAnOffset)
{
    Lexer lexer("ab\\cd e", 2, false, false);
    const Token t = lexer.next();
    EXPECT_EQ(t.text, "\\cd");
    EXPECT_EQ(t.span, SourceSpan(2, 5));
    EXPECT_EQ(lexer.next().text, "e");
    EXPECT_TRUE(Lexer("ab", 9, false, false).next().isEof());
}
