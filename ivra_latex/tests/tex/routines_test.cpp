/*
 * Runs short TeX snippets through the engine harness and compares the expanded text and the
 * collected messages with what is expected. Most tables go to runEngineCases; those that depend on
 * text mode go to runTextCases, which switches the expander before running. Where the printed
 * output cannot show a property of a token, the test pops that token from the expander and looks
 * at it directly.
 */
#include "engine_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

namespace {

// Every case gets its own engine, so no state carries over. The mode has to be set before run(),
// because the routines choose their result while they are being expanded.
void runTextCases(const std::vector<EngineCase> &cases)
{
    for (const EngineCase &c : cases) {
        SCOPED_TRACE(c.name);
        TexEngine e(c.source);
        e.expander.setMode(Mode::text);
        EXPECT_EQ(e.run(), c.output) << c.source.toStdString();
        EXPECT_EQ(e.messages(), c.messages) << c.source.toStdString();
    }
}

} // namespace

TEST(Routines, Char)
{
    // The three notations name the same code: 65, octal 101 = 64 + 1 and hexadecimal 41 = 4 * 16 +
    // 1. After a backquote a longer control word counts by its first character, the backslash.
    // 1114112 is 0x110000, one past the last Unicode code point. Input that merely ends too early
    // gives no message, while a wrong token is reported and stays in the input.
    runEngineCases({
        {"decimal", "\\char65", "A"},
        {"octal", "\\char'101", "A"},
        {"hexadecimal", "\\char\"41", "A"},
        {"backquote symbol", "\\char`\\%", "%"},
        {"backquote letter", "\\char`a", "a"},
        {"backquote word", "\\char`\\alpha", "\\"},
        {"consumes a space", "\\char65 x", "Ax"},
        {"not a code", "\\char x", "x", "\\char needs a character code"},
        {"at the end", "\\char", ""},
        {"backquote at the end", "\\char`", ""},
        {"too large", "\\char1114112", "", "\\char needs a character code"},
        {"plain tilde", "\\char126", "~"},
    });
    // A bare ~ is an active character in TeX and would expand to a tie, so the one made by \char
    // must carry noexpand. The printed text looks the same either way.
    TexEngine e("\\char126");
    const Token t = e.expander.pop();
    EXPECT_TRUE(t.noexpand);
    EXPECT_EQ(t.text, "~");
}

TEST(Routines, Dots)
{
    // The choice depends on the token that follows: an operator, relation or integral gives
    // centred dots, a comma or the end of input gives low ones.
    runEngineCases({
        {"before a binary operator", "a+\\dots+b", "a+\\cdots +b"},
        {"before a comma", "a,\\dots,b", "a,\\ldots ,b"},
        {"before an integral", "\\dots\\int", "\\cdots \\int"},
        {"before a relation", "\\dots=", "\\cdots ="},
        {"at the end", "\\dots", "\\ldots"},
    });
    runTextCases({{"text mode", "a\\dots", "a\\textellipsis"}});
}

TEST(Routines, SetBrackets)
{
    // \set turns only its first bar into \mid, while \Braket converts each bar outside inner
    // braces. \{ and \} are control symbols and open no group, so a bar between them is still
    // converted. Unterminated input yields what was read so far, without the closing bracket.
    runEngineCases({
        {"set", "\\set{x | x>0}", "\\{\\,x \\mid  x>0\\,\\}"},
        {"set first bar only", "\\set{x | a | b}", "\\{\\,x \\mid  a | b\\,\\}"},
        {"Braket every bar", "\\Braket{a|b|c}", "\\left \\langle a\\,\\middle \\vert \\,b\\,\\middle \\vert \\,c\\right \\rangle"},
        {"Braket braced bar", "\\Braket{a|{b|c}}", "\\left \\langle a\\,\\middle \\vert \\,{b|c}\\right \\rangle"},
        {"Braket control braces", "\\Braket{\\{|\\}}", "\\left \\langle \\{\\,\\middle \\vert \\,\\}\\right \\rangle"},
        {"Set", "\\Set{x|y}", "\\left \\{\\:x\\;\\middle \\vert \\;y\\:\\right \\}"},
        {"unterminated", "\\set{x | y", "\\{\\,x \\mid  y"},
    });
}

TEST(Routines, Xspace)
{
    runEngineCases({{"math mode", "\\xspace a", "a"}});
    runTextCases({
        {"before a letter", "\\xspace a", "a"},
        {"before a full stop", "\\xspace.", "."},
        {"before a brace", "x\\xspace}", "x}"},
        {"at the end", "\\xspace", ""},
    });
    // The tables expect the same printed "a" in math and in text mode, so the inserted space is
    // checked on the first token itself.
    TexEngine e("\\xspace a");
    e.expander.setMode(Mode::text);
    EXPECT_EQ(e.expander.pop().kind, TokenKind::space);
}

TEST(Routines, Fonts)
{
    // In the usual sizes of a 10pt document 11 lies midway between \normalsize (10) and \large
    // (12), and 7.5 midway between \scriptsize (7) and \footnotesize (8); both ties go to the
    // smaller size. An unknown family yields nothing, and an unreadable size falls back to
    // \normalsize with messages.
    runEngineCases({
        {"tie keeps normalsize", "\\fontsize{11}{13}", "\\normalsize"},
        {"tie goes to the earlier", "\\fontsize{7.5}{9}", "\\scriptsize"},
        {"em", "\\fontsize{1em}{1em}", "\\normalsize"},
        {"huge", "\\fontsize{30}{36}", "\\Huge"},
        {"points", "\\fontsize{14pt}{16pt}", "\\Large"},
        {"unreadable", "\\fontsize{x}{1}", "\\normalsize", "Missing number, treated as zero | Invalid value 'x'"},
        {"at the end", "\\fontsize{11}", ""},
        {"usefont", "\\usefont{T1}{phv}{b}{sl}", "\\sffamily \\bfseries \\slshape"},
        {"unknown family", "\\fontfamily{xyz}", ""},
        {"families", "\\fontfamily{cmr}\\fontfamily{lmtt}", "\\rmfamily \\ttfamily"},
        {"series", "\\fontseries{bx}\\fontseries{m}", "\\bfseries \\mdseries"},
        {"shapes", "\\fontshape{it}\\fontshape{sc}\\fontshape{up}", "\\itshape \\scshape \\upshape"},
        {"bold math", "\\mathversion{bold}", "\\boldmath"},
        {"normal math", "\\mathversion{normal}", "\\unboldmath"},
    });
}

TEST(Routines, Boxes)
{
    // A fixed width is built from an overlap of zero width plus space: for 2cm centred, 1cm on
    // either side of \clap. Wrapping the width in \dimexpr lets the factor 0.5 apply to it as a
    // whole. A width given in terms of \width falls back to the natural box.
    runEngineCases({
        {"left", "\\makebox[2cm][l]{a}", "\\mbox {\\rlap {a}\\hspace {2cm}}"},
        {"right", "\\makebox[2cm][r]{a}", "\\mbox {\\hspace {2cm}\\llap {a}}"},
        {"centred", "\\makebox[2cm]{a}",
         "\\mbox {\\hspace {0.5\\dimexpr 2cm\\relax }\\clap {a}\\hspace {0.5\\dimexpr 2cm\\relax }}"},
        {"natural width", "\\makebox[1.5\\width]{a}", "\\mbox {a}"},
        {"no width", "\\framebox{a}", "\\fbox {a}"},
        {"cut content", "\\makebox{a", "\\mbox {a"},
        {"cut width", "\\makebox[2c", ""},
        {"parbox", "\\parbox[t]{3cm}{text}", "\\begin {minipage}[t]{3cm}text\\end {minipage}"},
        {"parbox plain", "\\parbox{3cm}{a}", "\\begin {minipage}{3cm}a\\end {minipage}"},
    });
}

TEST(Routines, Kernel)
{
    // \@ifnextchar only looks ahead, so the bracket is still in the output, whereas \@ifstar
    // consumes the star and the space before it. \openup adds to \jot: 3pt + 2pt = 5pt.
    runEngineCases({
        {"ifnextchar", "\\@ifnextchar[{A}{B}[x", "A[x"},
        {"ifnextchar other", "\\@ifnextchar[{A}{B}x", "Bx"},
        {"ifstar", "\\@ifstar{A}{B} *", "A"},
        {"ifstar none", "\\@ifstar{A}{B}x", "Bx"},
        {"text or math", "\\TextOrMath{T}{M}", "M"},
        {"providecolor", "\\providecolor{a}{rgb}{1,0,0}x", "x"},
        {"openup", "\\openup 2pt\\relax\\the\\jot", "\\relax 5.0pt"},
        {"errmessage", "\\errmessage{no}x", "x"},
    });
    runTextCases({{"text or math in text", "\\TextOrMath{T}{M}", "T"}});
}
