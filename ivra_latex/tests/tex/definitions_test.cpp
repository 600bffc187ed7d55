/*
 * Checks how macros are defined, copied and scoped by running formulas through TexEngine and
 * comparing the expansion and the messages. A definition itself leaves no tokens when it succeeds,
 * so a case usually defines a name and then uses it, and what comes out reveals the stored
 * meaning. Where the result can't be seen that way, a test runs an engine by hand and reads the
 * macro or the column type from its table. A control word that no macro defines passes through
 * unchanged, which is how the local cases show that a definition ended with its group.
 */
#include "engine_harness.h"

#include "ivra_latex/src/macros/definitions.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

TEST(Definitions, Def)
{
    runEngineCases({
        {"two parameters", "\\def\\a#1#2{#2#1}\\a xy", "yx"},
        {"delimited", "\\def\\a#1.{(#1)}\\a bc.", "(bc)"},
        {"brace parameter", "\\def\\a#1#{[#1]}\\a x{y}", "[x]{y}"},
        {"leading delimiter", "\\def\\a(#1){<#1>}\\a(z)", "<z>"},
        {"delimiter mismatch", "\\def\\a(#1){<#1>}\\a z", "z", "Use of \\a doesn't match its definition"},
        {"hash doubling", "\\def\\a{\\def\\b##1{[##1]}}\\a\\b x", "[x]"},
        {"wrong number", "\\def\\a#2{}", "{}", "Parameters of \\a must be numbered 1, 2, \u2026"},
        {"not a name", "\\def x{y}", "x{y}", "Expected a control sequence after \\def"},
        {"active tilde", "\\def~{a}~", "a"},
        {"cut at the end", "\\def\\a#1", ""},
        {"name at the end", "\\def", ""},
        {"gdef", "{\\gdef\\c{1}}\\c", "{}1"},
        {"local def", "{\\def\\c{1}}\\c", "{}\\c"},
        {"edef", "\\def\\a{x}\\edef\\b{\\a}\\def\\a{y}\\b", "x"},
        {"edef noexpand", "\\def\\a{x}\\edef\\b{\\noexpand\\a}\\def\\a{y}\\b", "y"},
        {"edef unexpanded", "\\def\\a{x}\\edef\\b{\\unexpanded{\\a}}\\def\\a{y}\\b", "y"},
        {"unexpanded outside edef", "\\def\\a{x}\\unexpanded{\\a}", "x"},
        {"xdef", "\\def\\a{x}{\\xdef\\b{\\a}}\\b", "{}x"},
    });
}

TEST(Definitions, Global)
{
    // A wrong follower is reported but not swallowed: \alpha stays in the output and \h still
    // expands. An unfinished name at the very end gives neither output nor a message, so a command
    // that is still being typed raises no error. \newcommand and register assignments are accepted
    // too, although the message names only \def, \edef and \let.
    runEngineCases({
        {"global long def", "{\\global\\long\\def\\d{2}}\\d", "{}2"},
        {"global edef", "\\def\\a{x}{\\global\\edef\\d{\\a}}\\d", "{}x"},
        {"global let", "{\\global\\let\\d=z}\\d", "{}z"},
        {"global symbol", "\\global\\alpha x", "\\alpha x", "\\global must be followed by \\def, \\edef or \\let"},
        {"global macro", "\\def\\h{x}\\global\\h y", "xy", "\\global must be followed by \\def, \\edef or \\let"},
        {"global function", "\\global\\newcommand\\e{3}\\e", "3"},
        {"global name being typed", "\\global\\de", ""},
        {"global register", "{\\global\\count1=4}\\the\\count1", "{}4"},
        {"global count", "{\\global\\jot=4pt}\\the\\jot", "{}4.0pt"},
        {"global at the end", "\\global", ""},
    });
}

TEST(Definitions, Let)
{
    // \let copies the meaning of the moment, so \x keeps Y after \y changes. One equals sign is
    // optional syntax and a second is the target. The alias for \jot still assigns after its group
    // has closed, and \relax ends the dimension before \the is reached. \futurelet only looks at
    // the token after next: b gives \n its meaning and is still there once \a has expanded.
    runEngineCases({
        {"let to a macro", "\\def\\y{Y}\\let\\x = \\y \\def\\y{Z}\\x\\y", "YZ"},
        {"let to equals", "\\let\\x== \\x", "="},
        {"let to an undefined name", "\\let\\x\\undefinedname \\x", "\\undefinedname"},
        {"let to a register", "{\\let\\x\\jot}\\x=5pt\\relax\\the\\jot", "{}\\relax 5.0pt"},
        {"let not a name", "\\let x y", "x y", "Expected a control sequence after \\let"},
        {"let at the end", "\\let\\x", ""},
        {"futurelet", "\\def\\a{A}\\futurelet\\n\\a b\\ifx\\n b T\\fi", "Ab T"},
        {"futurelet meaning", "\\futurelet\\n\\relax x\\ifx\\n x T\\else F\\fi", "\\relax x T"},
    });
}

TEST(Definitions, LatexCommands)
{
    // Most faults are reported and the definition is made all the same, so later uses still
    // expand; a bad argument count falls back to no parameters. With a count of 0 the default is
    // dropped and the bracket after \g stays as text, whereas a macro that keeps a default reads a
    // bracket even without parameters. \providecommand leaves a known name alone, and here \sin is
    // known only through the harness's parserNames.
    runEngineCases({
        {"optional default", "\\newcommand\\f[2][x]{#1#2}\\f{y}", "xy"},
        {"optional given", "\\newcommand\\f[2][x]{#1#2}\\f[z]{y}", "zy"},
        {"braced name", "\\newcommand{\\f}{F}\\f", "F"},
        {"starred", "\\newcommand*\\f{F}\\f", "F"},
        {"no parameters with a default", "\\newcommand\\g[0][x]{a}\\g[b]", "a[b]"},
        {"too many parameters", "\\newcommand\\g[10]{a}\\g", "a", "Invalid number of arguments: 10"},
        {"not a number", "\\newcommand\\g[x]{a}\\g", "a", "Invalid number of arguments: x"},
        {"redefines", "\\newcommand\\sin{S}\\sin", "S",
         "\\newcommand{\\sin} redefines an existing command; use \\renewcommand"},
        {"provide known", "\\providecommand\\sin{S}\\sin", "\\sin"},
        {"provide new", "\\providecommand\\zz{Z}\\zz", "Z"},
        {"renew unknown", "\\renewcommand\\zz{1}\\zz", "1", "\\renewcommand{\\zz} defines a new command; use \\newcommand"},
        {"renew known", "\\newcommand\\zz{1}\\renewcommand\\zz{2}\\zz", "2"},
        {"robust", "\\DeclareRobustCommand\\sin{R}\\sin", "R"},
        {"no name", "\\newcommand{x}{1}", "{1}", "\\newcommand's first argument must be a macro name"},
        {"at the end", "\\newcommand", ""},
        {"cut body", "\\newcommand\\f{ab", ""},
        {"local", "{\\newcommand\\f{F}}\\f", "{}\\f"},
        {"operator", "\\DeclareMathOperator*\\Res{Res}\\Res", "\\operatorname *{Res}"},
        {"plain operator", "\\DeclareMathOperator{\\Res}{Res}\\Res", "\\operatorname {Res}"},
    });
    // A body cut off by the end of the input is still stored with the tokens read so far, a and b.
    // The lookup finds it after run() because the engine's outer group is never closed. The
    // static_cast isn't checked at run time, so it relies on \newcommand storing a TokenMacro.
    TexEngine cut("\\newcommand\\f{ab");
    cut.run();
    const MacroPtr f = cut.table.lookup("\\f");
    ASSERT_TRUE(f);
    EXPECT_EQ(static_cast<const TokenMacro &>(*f).body().size(), 2);
}

TEST(Definitions, PairedDelimiters)
{
    const QString abs = "\\DeclarePairedDelimiter\\abs{\\lvert}{\\rvert}";
    const QString pair = "\\DeclarePairedDelimiterX\\pair[1]{\\{}{\\}}{#1\\delimsize\\vert}";
    // \delimsize follows the form of the call: \middle when starred, the given size when sized,
    // nothing when plain. The starred form puts no braces around the content, because TeX accepts
    // \middle only at the same group level as its \left and \right. A blank size counts as none.
    // In the XPP form P and Q stand outside the delimiters.
    runEngineCases({
        {"plain", abs + "\\abs{x}", "\\mathopen {\\lvert }{x}\\mathclose {\\rvert }"},
        {"starred", abs + "\\abs*{x}", "\\left \\lvert x\\right \\rvert"},
        {"sized", abs + "\\abs[\\Big]{x}", "\\Bigl \\lvert {x}\\Bigr \\rvert"},
        {"blank size", abs + "\\abs[ ]{x}", "\\mathopen {\\lvert }{x}\\mathclose {\\rvert }"},
        {"x starred", pair + "\\pair*{a}", "\\left \\{a\\middle \\vert \\right \\}"},
        {"x plain", pair + "\\pair{a}", "\\mathopen {\\{}{a\\vert }\\mathclose {\\}}"},
        {"x sized", pair + "\\pair[\\big]{a}", "\\bigl \\{{a\\big \\vert }\\bigr \\}"},
        {"xpp", "\\DeclarePairedDelimiterXPP\\p[1]{P}{(}{)}{Q}{#1}\\p{a}", "P\\mathopen {(}{a}\\mathclose {)}Q"},
        {"delimsize alone", "\\delimsize x", "x"},
        {"no name", "\\DeclarePairedDelimiter{x}{(}{)}", ""},
    });
}

TEST(Definitions, ColumnTypes)
{
    // Four declarations in one source: a normal one, one with an empty name, one asking for 12
    // arguments, and one without its closing brace. The last must stay last, since its body runs
    // to the end of the input.
    TexEngine e("\\newcolumntype{C}[1]{>{\\centering}p{#1}}\\newcolumntype{}{c}\\newcolumntype{D}[12]{x}"
             "\\newcolumntype{E}{c");
    EXPECT_EQ(e.run(), "");
    // Types are stored in the table under "coltype:" plus the name. The any_cast throws if C is
    // missing, which fails the test before c is used.
    const auto c = std::any_cast<ColumnType>(e.table.state("coltype:C"));
    EXPECT_EQ(c->numArgs(), 1);
    EXPECT_EQ(tokensText(c->body()), ">{\\centering }p{#1}");
    // The 12 requested arguments are cut to 9, the highest number a TeX parameter can have.
    EXPECT_EQ(std::any_cast<ColumnType>(e.table.state("coltype:D"))->numArgs(), 9);
    // The empty name and the unfinished body store nothing, unlike \newcommand, which keeps a body
    // that was cut off.
    EXPECT_FALSE(e.table.state("coltype:").has_value());
    EXPECT_FALSE(e.table.state("coltype:E").has_value());
}
