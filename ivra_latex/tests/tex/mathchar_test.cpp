/*
 * Tests how numeric TeX math codes turn into tokens, first by direct calls to mathCharTokens() and
 * mathGlyph(), then through commands such as \mathchar and \delimiter run by an expander. The last
 * test covers the reading of integers with TexScanner. Each source gets a Harness of its own, so
 * macros and diagnostics do not carry over from one case to the next.
 */
#include "ivra_latex/src/macros/mathchar.h"
#include "ivra_latex/src/macros/tex.h"
#include "macro_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::Harness;
using ivra::latex::test::joined;

namespace {

// A leading "!" marks a token with noexpand set. It tells a brace meant as a character from one
// that groups: "\mathord { !{ }" holds both.
QString describeTokens(const TokenList &tokens)
{
    QStringList parts;
    for (const Token &t : tokens)
        parts << (t.noexpand ? "!" + t.text : t.text);
    return parts.join(u' ');
}

} // namespace

TEST(MathChar, TokensForCodes)
{
    struct Case {
        qint64 code;
        QString tokens;
    };
    // The hexadecimal digits of a code are class, family and two for the glyph. 0x302B is class 3,
    // family 0, glyph 0x2B: a plus sign made a relation, hence the \mathrel around it, while class
    // 2 gives the bare plus. Codes without a known glyph, such as 0x0420 with its family 4, give
    // no tokens.
    const std::vector<Case> cases = {
        {0x7141, "A"},
        {0x0041, "\\mathrm { A }"},
        {0x0241, "\\mathcal { A }"},
        {0x0141, "A"},
        {0x202B, "+"},
        {0x302B, "\\mathrel { + }"},
        {0x1350, "\\sum"},
        {0x7350, "\\sum"},
        {0x0266, "\\mathord { !{ }"},
        {0x4266, "!{"},
        {0x0100, "\\mathit { \u0393 }"},
        {0x710B, "\u03B1"},
        {0x0180, ""},
        {0x0420, ""},
        {0x0020, ""},
        {0x326E, "\\mathrel { !\\ }"},
        {0x0358, "\\sum"},
    };
    for (const Case &c : cases) {
        const TokenList out = mathCharTokens(c.code, SourceSpan(3, 9));
        EXPECT_EQ(describeTokens(out), c.tokens) << std::hex << c.code;
        // Wrapping commands and braces carry the caller's span too, not just the glyph.
        for (const Token &t : out)
            EXPECT_EQ(t.span, SourceSpan(3, 9));
    }
    EXPECT_EQ(mathGlyph(2, 0x68), u"\u27E8"_qs);
    EXPECT_EQ(mathGlyph(0, 0x22), u"\u201D"_qs);
    EXPECT_EQ(mathGlyph(1, 0x7F), u"\u2040"_qs);
    EXPECT_EQ(mathGlyph(3, 0x0F), "\\");
    EXPECT_EQ(mathGlyph(3, 0x10), std::nullopt);
    EXPECT_EQ(mathGlyph(1, 0x7E), std::nullopt);
}

TEST(MathChar, Commands)
{
    struct Case {
        QString source;
        QString tokens;
        QString diagnostic;  // empty: none
    };
    // An unknown \delimiter still yields ".", TeX's empty delimiter, along with the warning,
    // whereas an unknown \mathchar yields nothing. Octal '101 is 65, that is 0x0041, so it gives
    // an upright A, and x is left over because it is no digit. A number too large is cut to
    // 7FFFFFFF before it is looked up.
    const std::vector<Case> cases = {
        {"\\mathchar\"7141", "A", ""},
        {"\\mathchar\"7FFF", "", "\\mathchar\"7FFF is not a character this renderer knows"},
        {"\\mathchar 8", "\u03A6", ""},
        {"\\mathchar'100 x", "@ x", ""},
        {"\\mathchar'101x", "\\mathrm { A } x", ""},
        {"\\delimiter\"4162301", ".", "\\delimiter\"4162301 is not a character this renderer knows"},
        {"\\delimiter\"4262300", "!\u230A", ""},
        {"\\delimiter0", ".", ""},
        {"\\mathaccent\"717E", "\\vec", ""},
        {"\\mathaccent\"7020", "", "\\mathaccent\"7020 is not a character this renderer knows"},
        {"\\radical\"270370 x", "\\sqrt x", ""},
        {"\\mathchar\"99999999999999999999", "", "\\mathchar\"7FFFFFFF is not a character this renderer knows"},
        {"\\mathchar -\"41", "", "\\mathchar\"-41 is not a character this renderer knows"},
        {"\\mathchar x", "x", "Missing number, treated as zero"},
        {"\\mathchar", "", ""},  // the unfinished formula is not reported
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Harness h(c.source);
        EXPECT_EQ(describeTokens(h.drain()), c.tokens);
        if (c.diagnostic.isEmpty()) {
            EXPECT_TRUE(h.diagnostics.empty());
        } else {
            ASSERT_EQ(h.diagnostics.size(), 1u);
            EXPECT_EQ(h.diagnostics[0].message, c.diagnostic);
            // The missing-number message concerns the reading of the number, so code, severity and
            // span are checked only for unknown characters. Their span starts at 0 because the
            // command opens the source.
            if (!c.diagnostic.startsWith("Missing")) {
                EXPECT_EQ(h.diagnostics[0].code, "unsupportedMathChar");
                EXPECT_EQ(h.diagnostics[0].severity, Severity::warning);
                EXPECT_EQ(h.diagnostics[0].span.start, 0);
            }
        }
    }
}

TEST(TexScanner, Integers)
{
    struct Case {
        QString source;
        std::optional<qint64> value;
        QString rest;
    };
    // An apostrophe starts an octal number, a double quote a hexadecimal one with capital digits
    // only, and a backquote gives a character's code. So "1f reads 1 and leaves f, and -'10 is -8.
    // Large values stop at 2147483647, and a base mark with nothing after it gives no value.
    const std::vector<Case> cases = {
        {"'17", 15, ""},  {"\"1F", 31, ""}, {"\"1f", 1, "f"}, {"`a", 97, ""}, {"`\\%", 37, ""},
        {"99999999999", 2147483647, ""}, {"-'10", -8, ""}, {"+-+12 x", -12, "x"}, {"` ", 32, ""},
        {"\"", std::nullopt, ""}, {"`", std::nullopt, ""}, {"12\\x", 12, "\\x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        Harness h(c.source);
        TexScanner s(h.expander);
        EXPECT_EQ(s.scanInt(), c.value);
        // Draining after the scan shows that the scanner put back the token that ended the number.
        EXPECT_EQ(joined(h.drain()), c.rest);
    }
    // A backslash alone gives its own code; a number from a macro expands.
    Harness m("\\n3");
    m.def("\\n", "4");
    EXPECT_EQ(TexScanner(m.expander).scanInt(), 43);
}
