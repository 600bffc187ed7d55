/*
 * Feeds short formulas to parseLatex and compares the tree's text dump, its diagnostics with their
 * spans, and its node identifiers with exact expected values. The Dumps tests look at the tree
 * alone and the ParseDiagnostics tests at the messages alone, so several sources appear in both:
 * the first shows how the parser recovers, the second what it reports. Later tests cover what
 * neither text shows, such as spans mapped back to the input, option equality and the places of
 * empty fraction parts. Each formula gets a parse of its own, so no parser state carries over from
 * one case to the next.
 */
#include "parser_util.h"

#include "ivra_latex/src/macros/extensions/registry.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

const char *X = "(sym text=\"x\" atom=\"ord\")";

// Builds the dump of a symbol that has no cmd field, so sym("=", "rel") gives (sym text="="
// atom="rel"). A symbol written as a command carries cmd as well, which is why the cases with
// \alpha spell the whole node out.
std::string sym(const char *t, const char *atom = "ord")
{
    return std::string("(sym text=\"") + t + "\" atom=\"" + atom + "\")";
}

} // namespace

// What is allowed depends on the kind of row. A bare & at the root turns the whole formula into an
// aligned array, but inside braces it becomes an error node and the row goes on. An empty line is
// a newline node at the root and leaves nothing inside braces. A switch such as \bf takes the rest
// of its row as its body and ends with the cell or the group, so in \bf a & b only a is in mathbf.
TEST(ParseRows, Dumps)
{
    // Backslashes are escaped twice in the expected text: once for C++ and once by the dump
    // itself. The literal cmd="\\\\alpha" is therefore two backslashes in the dump, for one in the
    // formula.
    struct Case {
        const char *source;
        std::string dump;
    };
    // An infix command splits its group: what stands before it becomes the numerator and what
    // follows the denominator. A second one is dropped and its right side stays in the
    // denominator, so a \over b \over c gives num a and den b c. Either half may be empty, as in
    // \over b. A bar of 0pt sets nobar as well. Doubled backslashes before a name can be read as
    // single ones, which makes \\frac12 a fraction of 1 and 2, but a\\[2pt]b stays a line break
    // with a 2pt gap.
    const Case cases[] = {
        {"", "(row)"},
        {"x } y", "(row " + sym("x") + " (error code=\"extraBrace\" raw=\"}\") " + sym("y") + ")"},
        {"a & b = c", "(row (array env=\"aligned\" kind=\"aligned\" (tr (row " + sym("a") + ") (row " + sym("b") + " " +
                          sym("=", "rel") + " " + sym("c") + "))))"},
        {"a&b\\\\c&d\\\\", "(row (array env=\"aligned\" kind=\"aligned\" (tr (row " + sym("a") + ") (row " + sym("b") +
                              ")) (tr (row " + sym("c") + ") (row " + sym("d") + "))))"},
        {"\\bf a & b", "(row (array env=\"aligned\" kind=\"aligned\" (tr (row (font font=\"mathbf\" (row " + sym("a") +
                            "))) (row " + sym("b") + "))))"},
        {"\\bf a\n\nb", "(row (font font=\"mathbf\" (row " + sym("a") + " (newline) " + sym("b") + ")))"},
        {"{a & b}", "(row (row braced " + sym("a") + " (error code=\"misplacedAlignment\" raw=\"&\") " + sym("b") + "))"},
        {"a \\over b \\over c", "(row (frac num:(row " + sym("a") + ") den:(row " + sym("b") + " " + sym("c") + ")))"},
        {"{a \\over b} c", "(row (row braced (frac num:(row " + sym("a") + ") den:(row " + sym("b") + "))) " + sym("c") +
                               ")"},
        {"\\over b", "(row (frac num:(row) den:(row " + sym("b") + ")))"},
        {"a\\choose b", "(row (frac nobar left=\"(\" right=\")\" num:(row " + sym("a") + ") den:(row " + sym("b") + ")))"},
        {"a \\above 0pt b", "(row (frac nobar bar=0pt num:(row " + sym("a") + ") den:(row " + sym("b") + ")))"},
        {"a \\above 1pt b", "(row (frac bar=1pt num:(row " + sym("a") + ") den:(row " + sym("b") + ")))"},
        {"a\\overwithdelims.) b", "(row (frac right=\")\" num:(row " + sym("a") + ") den:(row " + sym("b") + ")))"},
        {"\\bf x y", "(row (font font=\"mathbf\" (row " + sym("x") + " " + sym("y") + ")))"},
        {"{\\bf x} y", "(row (row braced (font font=\"mathbf\" (row " + sym("x") + "))) " + sym("y") + ")"},
        {"\\small x", "(row (size size=5 (row " + sym("x") + ")))"},
        {"\\displaystyle x", "(row (style style=\"display\" (row " + sym("x") + ")))"},
        {"\\color{red} x", "(row (color color=#ff0000 (row " + sym("x") + ")))"},
        {"$x$", "(row (row " + sym("x") + "))"},
        {"$$x$$", "(row (style style=\"display\" (row " + sym("x") + ")))"},
        {"a\n\nb", "(row " + sym("a") + " (newline) " + sym("b") + ")"},
        {"{a\n\nb}", "(row (row braced " + sym("a") + " " + sym("b") + "))"},
        {"a\\\\[2pt]b", "(row " + sym("a") + " (newline gap=2pt) " + sym("b") + ")"},
        {"\\\\frac12", "(row (frac num:" + sym("1") + " den:" + sym("2") + "))"},
        {"\\\\\\\\ \\\\alpha", "(row (newline) (sym text=\"\u03B1\" atom=\"ord\" cmd=\"\\\\alpha\"))"},
        // One single backslash anywhere: no doubled mode.
        {"\\\\f+\\alpha", "(row (newline) " + sym("f") + " " + sym("+", "bin") +
                                   " (sym text=\"\u03B1\" atom=\"ord\" cmd=\"\\\\alpha\"))"},
        {"x + \\fra", "(row " + sym("x") + " " + sym("+", "bin") + " (incomplete partial=\"\\\\fra\"))"},
        {"\\end{foo}", "(row (error code=\"unexpectedEnd\" raw=\"\\\\end\"))"},
        {"\\right)", "(row (error code=\"unmatchedRight\" raw=\"\\\\right\"))"},
        {"a\\)", "(row " + sym("a") + " (error code=\"unmatchedParen\" raw=\"\\\\)\"))"},
    };
    // EXPECT_EQ doesn't stop the loop, so one run lists every row that fails, each with its
    // source.
    for (const Case &c : cases)
        EXPECT_EQ(s(dumpOf(QString::fromUtf8(c.source))), c.dump) << c.source;
}

TEST(ParseAtoms, Dumps)
{
    struct Case {
        const char *source;
        std::string dump;
    };
    const std::string x = X;
    // A typed apostrophe becomes the character U+2032 and keeps the apostrophe in cmd.
    const std::string prime = "(sym text=\"\u2032\" atom=\"ord\" cmd=\"'\")";
    // Unfinished or misplaced input still gives a tree. x^ at the end has an incomplete
    // superscript, while in x^} the superscript is an error node and the brace is left for the
    // row, which reports it separately. \limits is dropped after x but recorded on \sum. A large
    // operator typed as a character has no cmd. Combining marks nest outwards in the order typed,
    // so q with an acute and then a circumflex has the acute innermost. The bracketed sizes of
    // \overbracket are read but don't show in the dump, and the bracketed argument of \xrightarrow
    // goes below the arrow.
    const Case cases[] = {
        {"x^2_1", "(row (scripts base:" + x + " sub:" + sym("1") + " sup:" + sym("2") + "))"},
        {"x_1^2", "(row (scripts base:" + x + " sub:" + sym("1") + " sup:" + sym("2") + "))"},
        {"x^2^3", "(row (scripts base:(row braced (scripts base:" + x + " sup:" + sym("2") + ")) sup:" + sym("3") + "))"},
        {"x''", "(row (scripts base:" + x + " sup:(row " + prime + " " + prime + ")))"},
        {"x'^2", "(row (scripts base:" + x + " sup:(row " + prime + " " + sym("2") + ")))"},
        {"x^2'", "(row (scripts base:(row braced (scripts base:" + x + " sup:" + sym("2") + ")) sup:(row " + prime +
                     ")))"},
        {"x\u00B2\u00B3", "(row (scripts base:" + x + " sup:(row " + sym("2") + " " + sym("3") + ")))"},
        {"x\u00B2\u2081", "(row (scripts base:" + x + " sub:(row " + sym("1") + ") sup:(row " + sym("2") + ")))"},
        {"x^a\u00B2", "(row (scripts base:" + x + " sup:(row " + sym("a") + " " + sym("2") + ")))"},
        {"x\u00B2\u2081\u00B3\u2082", "(row (scripts base:" + x + " sub:(row " + sym("1") + " " + sym("2") + ") sup:(row " +
                                          sym("2") + " " + sym("3") + ")))"},
        {"x^{a}\u00B2", "(row (scripts base:" + x + " sup:(row (row braced " + sym("a") + ") " + sym("2") + ")))"},
        {"^2", "(row (scripts sup:" + sym("2") + "))"},
        {"\\sum\\limits_0", "(row (scripts base:(op symbol defaultLimits limits=\"limits\" cmd=\"\\\\sum\" (sym "
                            "text=\"\u2211\" atom=\"op\" cmd=\"\\\\sum\")) sub:" +
                                sym("0") + "))"},
        {"x\\limits", "(row " + x + ")"},
        {"\u2211", "(row (op symbol defaultLimits (sym text=\"\u2211\" atom=\"op\")))"},
        {"\u222B", "(row (op symbol (sym text=\"\u222B\" atom=\"op\")))"},
        {"x^", "(row (scripts base:" + x + " sup:(incomplete)))"},
        {"x^}", "(row (scripts base:" + x + " sup:(error code=\"missingScript\" raw=\"^\")) (error code=\"extraBrace\" "
                                            "raw=\"}\"))"},
        {"\\verb|a b|", "(row (verb text=\"a b\"))"},
        {"\\verb*|x|", "(row (verb text=\"x\" starred))"},
        {"\\verb|abc", "(row (verb text=\"abc\"))"},
        {"#", "(row (error code=\"parameterOutsideMacro\" raw=\"#\"))"},
        {"\\sin", "(row (op cmd=\"\\\\sin\" (row " + sym("s") + " " + sym("i") + " " + sym("n") + ")))"},
        {"\\lim", "(row (op defaultLimits cmd=\"\\\\lim\" (row " + sym("l") + " " + sym("i") + " " + sym("m") + ")))"},
        // NFC first: e and the acute mark compose, the circumflex stays a mark.
        {"e\u0301\u0302", "(row (accent accent=\"^\" " + sym("\u00E9") + "))"},
        {"q\u0301\u0302", "(row (accent accent=\"^\" (accent accent=\"\u00B4\" " + sym("q") + ")))"},
        {"\u1E0B", "(row (accent accent=\"\u02D9\" " + sym("d") + "))"},
        {"a-b*c", "(row " + sym("a") + " " + sym("\u2212", "bin") + " " + sym("b") + " " + sym("\u2217", "bin") + " " +
                      sym("c") + ")"},
        {"{x}", "(row (row braced " + x + "))"},
        {"{x", "(row (row braced incomplete " + x + "))"},
        {"\\alpha", "(row (sym text=\"\u03B1\" atom=\"ord\" cmd=\"\\\\alpha\"))"},
        {"\\varGamma", "(row (sym text=\"\u0393\" atom=\"ord\" cmd=\"\\\\varGamma\" variant))"},
        {"\\overbracket[1pt][2pt]{x}", "(row (brace brace=\"\u23B4\" over (row braced " + x + ")))"},
        {"\\underbrace x", "(row (brace brace=\"\u23DF\" " + x + "))"},
        {"\\hat x", "(row (accent accent=\"^\" cmd=\"\\\\hat\" " + x + "))"},
        {"\\xrightarrow[a]{b}", "(row (xarrow cmd=\"\\\\xrightarrow\" above:(row braced " + sym("b") +
                                    ") below:(row " + sym("a") + ")))"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(s(dumpOf(QString::fromUtf8(c.source))), c.dump) << c.source;
}

// Spans are half-open offsets into the source and mostly mark the token at fault, not the
// construct around it. In a \over b \over c the second \over starts at 10 and is five characters
// long, hence [10, 15). An implicit alignment covers the whole formula, [0, 5) for a & b. Input
// that ends too early is marked by an empty span at its end, [2, 2) for {x, except that an open
// \verb is marked from its command onwards.
TEST(ParseDiagnostics, CodesMessagesAndSpans)
{
    // `strict` sets how a doubtful construct is reported: the empty line is a warning, an error or
    // nothing. `partial` allows for a formula that is still being typed: with it on, \color{re is
    // silent, and with it off, x^ and {x report unexpectedEnd.
    struct Case {
        const char *source;
        Strict strict;
        bool partial;
        const char *diagnostics;
    };
    const Case cases[] = {
        {"x } y", Strict::warn, true, "error extraBrace at [2, 3): Unmatched }"},
        {"a & b", Strict::warn, true,
         "warning implicitAlignment at [0, 5): & outside an environment: the formula is laid out as "
         "\\begin{aligned}\u2026\\end{aligned}"},
        {"{a & b}", Strict::warn, true,
         "error misplacedAlignment at [3, 4): & is only allowed inside an array or aligned environment"},
        {"a \\over b \\over c", Strict::warn, true, "error multipleInfix at [10, 15): Only one infix operator (\\over) per group"},
        {"\\]", Strict::warn, true, "error unmatchedBracket at [0, 2): \\] without \\["},
        {"\\end{foo} ", Strict::warn, true, "error unexpectedEnd at [0, 4): \\end{foo} without a matching \\begin"},
        {"\\right) ", Strict::warn, true, "error unmatchedRight at [0, 6): \\right without \\left"},
        {"\\middle| ", Strict::warn, true, "error unmatchedMiddle at [0, 7): \\middle without \\left"},
        {"\\endgroup ", Strict::warn, true, "error unmatchedEndgroup at [0, 9): \\endgroup without \\begingroup"},
        {"\\) ", Strict::warn, true, "error unmatchedParen at [0, 2): \\) without \\("},
        {"\\cr ", Strict::warn, true, "error misplacedCr at [0, 3): \\cr is only allowed inside an environment"},
        {"a\n\nb", Strict::warn, true,
         "warning paragraphInMath at [1, 3): An empty line (\\par) ends a paragraph, not allowed in math"},
        {"a\n\nb", Strict::error, true,
         "error paragraphInMath at [1, 3): An empty line (\\par) ends a paragraph, not allowed in math"},
        {"a\n\nb", Strict::ignore, true, ""},
        {"$x$", Strict::warn, true, "warning mathShiftInMath at [0, 1): $ inside math does nothing here"},
        {"$$x$$", Strict::warn, true, "warning mathShiftInMath at [0, 1): $$ inside math does nothing here"},
        {"$ x", Strict::warn, true, "error misplacedDollar at [0, 1): $ cannot appear inside math; use \\$ for a dollar sign"},
        {"\\\\frac12", Strict::warn, true,
         "warning doubledBackslashes at [0, 6): Every backslash is doubled (\\\\frac); read as single backslashes"},
        {"\\\\frac12 + \\alpha", Strict::warn, true,
         ""},
        {"x\\limits", Strict::warn, true, "error limitsWithoutOperator at [1, 8): \\limits must follow a large operator"},
        {"x_1_2", Strict::warn, true, "error doubleSubscript at [3, 4): Double subscript"},
        {"x^1^2", Strict::warn, true, "error doubleSuperscript at [3, 4): Double superscript"},
        {"x^2'", Strict::warn, true, "warning primeAfterSuperscript at [3, 4): A prime after a superscript: read as {\u2026}'"},
        {"#", Strict::warn, true,
         "error parameterOutsideMacro at [0, 1): # is only allowed inside a macro definition; use \\# for the sign"},
        {"x_}", Strict::warn, true,
         "error missingScript at [1, 2): Expected a subscript after _ | error extraBrace at [2, 3): Unmatched }"},
        {"x^", Strict::warn, false, "error unexpectedEnd at [2, 2): Unexpected end of input: expected a superscript"},
        {"{x", Strict::warn, false, "error unexpectedEnd at [2, 2): Unexpected end of input: expected }"},
        {"\\verb|x", Strict::warn, false,
         "error unexpectedEnd at [0, 7): Unexpected end of input: expected the closing delimiter of \\verb"},
        {"\\fracc", Strict::warn, true,
         "error undefinedControlSequence at [0, 6): Undefined control sequence: \\fracc (did you mean \\frac?)"},
        {"\\qqqqqqqq", Strict::warn, true, "error undefinedControlSequence at [0, 9): Undefined control sequence: \\qqqqqqqq"},
        {"x + \\fra", Strict::warn, false,
         "error undefinedControlSequence at [4, 8): Undefined control sequence: \\fra (did you mean \\bra?)"},
        {"\\textbackslash", Strict::warn, true,
         "warning textSymbolInMath at [0, 14): \\textbackslash is a text symbol used in math mode"},
        {"\\color{nonsense} a", Strict::warn, true, "error invalidColor at [0, 6): Invalid colour 'nonsense'"},
        {"\\color{re", Strict::warn, true, ""},
        {"\\boldmath x", Strict::warn, true,
         "warning boldmathInMath at [0, 9): \\boldmath is for text (it changes the math that follows)"},
    };
    for (const Case &c : cases) {
        ParseOptions o;
        o.strict = c.strict;
        o.partial = c.partial;
        EXPECT_EQ(s(diagnosticsOf(parseLatex(QString::fromUtf8(c.source), o))), c.diagnostics) << c.source;
    }
}

// The registers are known names: suggested for a misspelling, seen as a
// name still being typed, and defined for \newcommand's check; the
// fallback macros are suggested in the order they are defined.
TEST(ParseDiagnostics, RegistersAndFallbacksAmongTheKnownNames)
{
    // `packages` adds the names of the emulated packages to those the parser knows; the \Xpgamma
    // case needs them for its suggestion.
    struct Case {
        const char *name;
        const char *source;
        bool partial;
        bool packages;
        const char *diagnostics;
    };
    // A name cut short is quiet only while `partial` is on: x+\arraycolse gives nothing, but
    // \fboxse with it off is reported together with the full name. A redefinition is marked at the
    // name inside the braces, not at \newcommand. That command and its brace take 12 characters,
    // so \fboxsep lies at [12, 20). \newcount makes its name count as existing in the same way as
    // a built-in register.
    const Case cases[] = {
        {"a register misspelt", "\\fboxsepp", false, false,
         "error undefinedControlSequence at [0, 9): Undefined control sequence: \\fboxsepp (did you mean \\fboxsep?)"},
        {"a register's name cut short", "\\fboxse", false, false,
         "error undefinedControlSequence at [0, 7): Undefined control sequence: \\fboxse (did you mean \\fboxsep?)"},
        {"a register still being typed", "x+\\arraycolse", true, false, ""},
        {"a built-in register given a command", "\\newcommand{\\fboxsep}{Q}", false, false,
         "warning redefinition at [12, 20): \\newcommand{\\fboxsep} redefines an existing command; use \\renewcommand"},
        {"a new count given a command", "\\newcount\\foo \\newcommand{\\foo}{Q}", false, false,
         "warning redefinition at [26, 30): \\newcommand{\\foo} redefines an existing command; use \\renewcommand"},
        {"a math name in text suggests nothing", "\\text{\\sin}", false, false,
         "error undefinedControlSequence at [6, 10): Undefined control sequence: \\sin"},
        {"fallbacks in their defined order", "\\Xpgamma", false, true,
         "error undefinedControlSequence at [0, 8): Undefined control sequence: \\Xpgamma (did you mean \\upgamma?)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParseOptions o = c.packages ? extensions::withPackageEmulations(ParseOptions()) : ParseOptions();
        // Set after the options are chosen, so it holds with and without the packages.
        o.partial = c.partial;
        EXPECT_EQ(s(diagnosticsOf(parseLatex(QString::fromUtf8(c.source), o))), c.diagnostics) << c.source;
    }
}

TEST(ParseResults, HasErrorsAndEmptySource)
{
    // A null string still gives a root row, with an empty span at 0, so root() can be used without
    // a check.
    const ParseResult empty = parseLatex(QString());
    EXPECT_EQ(empty.root()->span, SourceSpan(0, 0));
    EXPECT_TRUE(empty.diagnostics().isEmpty());
    EXPECT_FALSE(empty.hasErrors());
    // hasErrors() goes by severity, not by whether there are messages. With the default options
    // the empty line is only a warning, while the stray brace is an error.
    EXPECT_FALSE(parseLatex(QStringLiteral("a\n\nb")).hasErrors());
    EXPECT_TRUE(parseLatex(QStringLiteral("x}")).hasErrors());
}

TEST(ParseResults, OriginalSpanMapsLineBreaks)
{
    // The parser sees the line break as one character, so the brace is at offset 2 in its text.
    // originalSpan counts the \r again and gives [3, 4) in the caller's string.
    const ParseResult r = parseLatex(QStringLiteral("a\r\n}"));
    ASSERT_EQ(r.diagnostics().size(), 1);
    EXPECT_EQ(r.diagnostics()[0].span, SourceSpan(2, 3));
    EXPECT_EQ(r.originalSpan(r.diagnostics()[0].span), SourceSpan(3, 4));
}

// An identifier is made of the node's kind, its start offset and its depth below the root: the
// root row is row@0:0 and the x in it sym@0:1. Two parses of one text therefore agree on
// identifiers although their nodes are different objects.
TEST(ParseResults, NodeIdentifiers)
{
    const ParseResult a = parseLatex(QStringLiteral("x"));
    const ParseResult b = parseLatex(QStringLiteral("x"));
    EXPECT_EQ(a.idOf(a.root()), QStringLiteral("row@0:0"));
    EXPECT_EQ(a.idOf(a.root()), b.idOf(b.root()));
    EXPECT_EQ(a.idOf(a.root()->nodes[0]), QStringLiteral("sym@0:1"));
    try {
        // The lookup goes by the node object, not by its content: this root has the same
        // identifier as b's own root and is still refused.
        b.idOf(a.root());
        FAIL() << "a node of another tree was given an identifier";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "node is not part of this tree");
    }

    // Siblings of one kind and depth are told apart by where they start, 0 and 3 here.
    const ParseResult groups = parseLatex(QStringLiteral("{x}{x}"));
    EXPECT_EQ(groups.idOf(groups.root()->nodes[0]), QStringLiteral("row@0:1"));
    EXPECT_EQ(groups.idOf(groups.root()->nodes[1]), QStringLiteral("row@3:1"));

    // The letters of \sin have no places of their own in the source. All three start at 0 and lie
    // at depth 3, under the root, the operator and its row, so the second and third get #2 and #3
    // to stay distinct.
    const ParseResult sin = parseLatex(QStringLiteral("\\sin x"));
    const auto *op = nodeAs<OpNode>(sin.root()->nodes[0]);
    ASSERT_TRUE(op);
    const auto *letters = nodeAs<RowNode>(op->body);
    ASSERT_TRUE(letters);
    EXPECT_EQ(sin.idOf(letters->nodes[0]), QStringLiteral("sym@0:3"));
    EXPECT_EQ(sin.idOf(letters->nodes[1]), QStringLiteral("sym@0:3#2"));
    EXPECT_EQ(sin.idOf(letters->nodes[2]), QStringLiteral("sym@0:3#3"));
}

TEST(ParseOptionsValue, EqualityAndHash)
{
    // The same two macros go in in opposite order; neither equality nor the hash may depend on
    // that. Equal options need equal hashes, or a hash table keyed by them would miss entries.
    ParseOptions a, b;
    a.macros.insert(QStringLiteral("\\a"), QStringLiteral("x"));
    a.macros.insert(QStringLiteral("\\b"), QStringLiteral("y"));
    b.macros.insert(QStringLiteral("\\b"), QStringLiteral("y"));
    b.macros.insert(QStringLiteral("\\a"), QStringLiteral("x"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    ParseOptions c = a;
    // One differing field is enough to make the options unequal, even with the same macros.
    c.strict = Strict::ignore;
    EXPECT_FALSE(a == c);
    EXPECT_EQ(ParseOptions().strict, Strict::warn);
    EXPECT_EQ(ParseOptions::display().strict, Strict::ignore);
    EXPECT_EQ(toString(Strict::warn), QStringLiteral("Strict.warn"));
}

TEST(ParseOptionsValue, UserMacros)
{
    // No argument count is given: #1 and #2 in the body are enough for \pair to take a and b as
    // its two arguments. The braces of the body stay, hence the braced row in the dump.
    ParseOptions o;
    o.macros.insert(QStringLiteral("\\pair"), QStringLiteral("{#1,#2}"));
    EXPECT_EQ(s(dumpOf(QStringLiteral("\\pair ab"), o)),
              "(row (row braced " + sym("a") + " " + sym(",", "punct") + " " + sym("b") + "))");
    // A user name is a candidate for suggestions.
    o.macros.insert(QStringLiteral("\\myvector"), QStringLiteral("v"));
    const ParseResult r = parseLatex(QStringLiteral("\\myvectr"), o);
    ASSERT_EQ(r.diagnostics().size(), 1);
    EXPECT_EQ(r.diagnostics()[0].message, QStringLiteral("Undefined control sequence: \\myvectr (did you mean \\myvector?)"));
}

// An empty half of a fraction still needs a place in the source, and these cases fix where it is.
TEST(ParseRows, InfixSpans)
{
    {
        // The source is 7 characters long and nothing follows \over, so the denominator is the
        // empty span at 7, and the fraction reaches from a to there.
        const ParseResult r = parseLatex(QStringLiteral("a \\over"));
        const auto *frac = nodeAs<FracNode>(r.root()->nodes.front());
        ASSERT_TRUE(frac);
        EXPECT_EQ(frac->den->span, SourceSpan(7, 7));
        EXPECT_EQ(frac->span, SourceSpan(0, 7));
    }
    {
        const ParseResult r = parseLatex(QStringLiteral(" \\over b"));
        const auto *frac = nodeAs<FracNode>(r.root()->nodes.front());
        ASSERT_TRUE(frac);
        // The row starts with its first token, the space.
        EXPECT_EQ(frac->num->span, SourceSpan(0, 0));
    }
    // The delimiters come before the thickness, the first one on the left.
    EXPECT_EQ(s(dumpOf(QStringLiteral("a\\abovewithdelims(] 1pt b"))),
              "(row (frac bar=1pt left=\"(\" right=\"]\" num:(row " + sym("a") + ") den:(row " + sym("b") + ")))");
}
