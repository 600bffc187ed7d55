/*
 * Runs short TeX sources through the macro engine and compares what they expand to, covering
 * command and environment definitions, argument types, redefinition rules and value tests. A case
 * holds a label, the source, the expected output and, where given, an error message. Cases with a
 * message pin the output too, so they also fix how expansion goes on after an error. Definitions
 * are repeated inside each source, as a case is meant to stand alone.
 */
#include "engine_harness.h"

#include "ivra_latex/src/macros/xparse.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

// The positions matter as well as the names, so inserting a name in the middle of the list fails
// here. The macro table must have as many entries as there are names.
TEST(Xparse, TableHoldsTheNamesInOrder)
{
    const QStringList &names = xparseMacroNames();
    ASSERT_EQ(names.size(), 26);
    EXPECT_EQ(names.first(), "\\NewDocumentCommand");
    EXPECT_EQ(names.at(2), "\\NewDocumentEnvironment");
    EXPECT_EQ(names.at(12), "\\newenvironment");
    EXPECT_EQ(names.at(15), "\\IfValueTF");
    EXPECT_EQ(names.last(), "\\BooleanFalse");
    EXPECT_EQ(xparseMacros()->size(), 26);
}

TEST(Xparse, ArgumentKinds)
{
    // Prints S or N for the star, then the optional argument or "-", then the mandatory one:
    // "\f*[a]b" gives S, a, b, and "\f b" gives N, -, b.
    const QString som = "\\NewDocumentCommand\\f{som}{\\IfBooleanTF{#1}{S}{N}\\IfNoValueTF{#2}{-}{#2}#3}";
    // The parentheses are matched in pairs, so "(a(b)c)" yields "a(b)c" instead of stopping at the
    // first ")".
    const QString h = "\\NewDocumentCommand\\h{r()m}{[#1|#2]}";
    // A missing required argument is reported, yet the call goes on with -NoValue- or the given
    // default and leaves the next token unread: "\h x" gives "zx". Embellishments fill parameters
    // in the order of the specification, not of the source, so "\p_a^b" gives (b)(a); a second ^
    // is not taken and stays in the text. The prefixes +, ! and >{...} are accepted without
    // changing the argument, and \foo is not run.
    runEngineCases({
        {"star optional mandatory", som + "\\f*[a]b", "Sab"},
        {"nothing optional", som + "\\f b", "N-b"},
        {"optional default", "\\NewDocumentCommand\\g{O{x}m}{(#1,#2)}\\g{y}", "(x,y)"},
        {"optional given", "\\NewDocumentCommand\\g{O{x}m}{(#1,#2)}\\g[z]{y}", "(z,y)"},
        {"required delimited nested", h + "\\h(a(b)c){d}", "[a(b)c|d]"},
        {"required missing", h + "\\h{d}", "[-NoValue-|d]", "Failed to find required argument starting with '(' for \\h"},
        {"required with default missing", "\\NewDocumentCommand\\h{R(){z}}{#1}\\h x", "zx",
         "Failed to find required argument starting with '(' for \\h"},
        {"delimited default", "\\NewDocumentCommand\\k{D<>{0}}{#1}\\k", "0"},
        {"delimited given", "\\NewDocumentCommand\\k{D<>{0}}{#1}\\k<5>", "5"},
        {"delimited no value", "\\NewDocumentCommand\\k{d()}{\\IfNoValueTF{#1}{none}{#1}}\\k", "none"},
        {"embellishments", "\\NewDocumentCommand\\p{e{^_}}{(#1)(#2)}\\p_a^b", "(b)(a)"},
        {"embellishment repeated", "\\NewDocumentCommand\\p{e{^_}}{(#1)(#2)}\\p^a^b", "(a)(-NoValue-)^b"},
        {"embellishment defaults", "\\NewDocumentCommand\\q{E{^_}{{u}{l}}}{(#1)(#2)}\\q", "(u)(l)"},
        {"verbatim bars", "\\NewDocumentCommand\\w{v}{#1}\\w|a b|", "a b"},
        {"verbatim braces", "\\NewDocumentCommand\\w{v}{#1}\\w{a{b}c}", "a{b}c"},
        {"token flag", "\\NewDocumentCommand\\x{t+m}{\\IfBooleanTF{#1}{P}{M}#2}\\x+a", "Pa"},
        {"token flag absent", "\\NewDocumentCommand\\x{t+m}{\\IfBooleanTF{#1}{P}{M}#2}\\x a", "Ma"},
        {"braced type", "\\NewDocumentCommand\\m{{m}}{#1}\\m{z}", "z"},
        {"prefixes and processors", "\\NewDocumentCommand\\m{+!>{\\foo}m}{<#1>}\\m{z}", "<z>"},
        {"body argument", "\\NewDocumentCommand\\m{bm}{<#1|#2>}\\m{z}", "<|z>"},
        {"until group", "\\NewDocumentCommand\\m{l}{<#1>}\\m z", "<z>"},
    });
    TexEngine verbatim("\\NewDocumentCommand\\w{v}{#1}\\w|a{|");
    const TokenList out = verbatim.tokens();
    // Stops the test before out[1] is read from a shorter list.
    ASSERT_EQ(out.size(), 2);
    // The unbalanced brace between the bars arrives as a token of its own, marked noexpand.
    EXPECT_TRUE(out[1].noexpand);
    EXPECT_EQ(out[1].text, "{");
}

TEST(Xparse, SpecificationErrors)
{
    // Ten arguments are one over the limit of nine. Without a macro name just the first group is
    // consumed, so "{m}{}" remains as output. Input that ends inside a definition yields no text.
    runEngineCases({
        {"too many", "\\NewDocumentCommand\\m{mmmmmmmmmm}{}", "", "More than 9 arguments"},
        {"unknown type", "\\NewDocumentCommand\\m{u}{}", "", "Unknown argument type 'u'"},
        {"two letters in a group", "\\NewDocumentCommand\\m{{mm}}{}", "", "Invalid argument specification"},
        {"no name", "\\NewDocumentCommand{x}{m}{}", "{m}{}", "\\NewDocumentCommand's first argument must be a macro name"},
        {"cut", "\\NewDocumentCommand\\m{m}{ab", ""},
        {"at the end", "\\NewDocumentCommand", ""},
    });
}

TEST(Xparse, RedefinitionRules)
{
    // For New and Renew the error does not prevent the definition: \sin still becomes x and eats
    // its argument. Provide leaves a known command alone, so \sin passes through, and Declare
    // replaces it without a message.
    runEngineCases({
        {"new of known", "\\NewDocumentCommand\\sin{m}{x}\\sin{a}", "x",
         "\\NewDocumentCommand: command \\sin already defined"},
        {"renew of unknown", "\\RenewDocumentCommand\\zz{}{x}\\zz", "x",
         "\\RenewDocumentCommand: command \\zz is not defined"},
        {"provide of known", "\\ProvideDocumentCommand\\sin{m}{x}\\sin", "\\sin"},
        {"declare", "\\DeclareDocumentCommand\\sin{}{x}\\sin", "x"},
        {"expandable", "\\NewExpandableDocumentCommand\\zz{m}{[#1]}\\zz{a}", "[a]"},
    });
}

TEST(Xparse, ValueTests)
{
    // The text -NoValue- counts as no value even when typed by hand, while an empty argument
    // counts as a value. The one-branch forms drop their argument when the test goes the other
    // way, and what follows them is kept. A boolean marker outside a test expands to nothing.
    runEngineCases({
        {"value", "\\IfValueT{x}{yes}", "yes"},
        {"no value false", "\\IfNoValueF{x}{no}", "no"},
        {"typed no value", "\\IfNoValueTF{-NoValue-}{a}{b}", "a"},
        {"boolean false", "\\IfBooleanTF{\\BooleanFalse}{a}{b}", "b"},
        {"boolean true", "\\IfBooleanT{\\BooleanTrue}{a}", "a"},
        {"boolean f", "\\IfBooleanF{\\BooleanTrue}{a}x", "x"},
        {"value tf", "\\IfValueTF{}{a}{b}", "a"},
        {"no value t", "\\IfNoValueT{x}{a}z", "z"},
        {"value f", "\\IfValueF{-NoValue-}{a}", "a"},
        {"markers vanish", "\\BooleanTrue\\BooleanFalse x", "x"},
    });
}

TEST(Environments, LatexStyle)
{
    // \begin{bx} turns into \begingroup plus the begin code, and \end{bx} into the end code plus
    // \endgroup.
    const QString bx = "\\newenvironment{bx}{[}{]}";
    // One argument, optional with default x: a bare \begin{pr} gives "(x", and \begin{pr}[y] gives
    // "(y".
    const QString pr = "\\newenvironment{pr}[1][x]{(#1}{)}";
    // Environments the macro layer does not define, such as matrix, pass through as \begin
    // {matrix} for the parser, but their names still count as known: \newenvironment reports the
    // clash and redefines anyway, while \provideenvironment does nothing. A definition made inside
    // braces ends with them, so the later \begin{bx} passes through too. A bad argument count is
    // reported and the environment is still defined, here taking no arguments.
    runEngineCases({
        {"plain", bx + "\\begin{bx}a\\end{bx}", "\\begingroup [a]\\endgroup"},
        {"optional default", pr + "\\begin{pr}a\\end{pr}", "\\begingroup (xa)\\endgroup"},
        {"optional given", pr + "\\begin{pr}[y]a\\end{pr}", "\\begingroup (ya)\\endgroup"},
        {"parser environment", bx + "\\begin{matrix}a\\end{matrix}", "\\begin {matrix}a\\end {matrix}"},
        {"redefines the parser's", "\\newenvironment{matrix}{<}{>}\\begin{matrix}a\\end{matrix}",
         "\\begingroup <a>\\endgroup", "\\newenvironment: environment matrix already defined"},
        {"renew unknown", "\\renewenvironment{zz}{}{}", "", "\\renewenvironment: environment zz is not defined"},
        {"provide known", "\\provideenvironment{matrix}{}{}\\begin{matrix}\\end{matrix}", "\\begin {matrix}\\end {matrix}"},
        {"bad count", "\\newenvironment{e}[12]{a}{}\\begin{e}x\\end{e}", "\\begingroup ax\\endgroup",
         "Invalid number of arguments"},
        {"count at the end", "\\newenvironment{e}[1", ""},
        {"partial end dropped", bx + "\\begin{bx}a\\end{bx", "\\begingroup [a"},
        {"partial begin passed on", bx + "\\begin{bx", "\\begin {bx"},
        {"local", "{" + bx + "}\\begin{bx}a\\end{bx}", "{}\\begin {bx}a\\end {bx}"},
        {"starred", "\\newenvironment*{s}{<}{>}\\begin{s}\\end{s}", "\\begingroup <>\\endgroup"},
    });
}

// The arguments read at \begin are also available in the end code, and nesting keeps them apart:
// the inner \end{sq} prints b, the outer one a. In the end code ## stands for a single #, as in a
// macro body, so \q can take its own parameter. A missing required argument is reported for
// \begin, the command that was reading it.
TEST(Environments, Xparse)
{
    runEngineCases({
        {"arguments in both codes", "\\NewDocumentEnvironment{sq}{m}{[#1:}{:#1]}\\begin{sq}{a}b\\end{sq}",
         "\\begingroup [a:b:a]\\endgroup"},
        {"hash in the end code", "\\NewDocumentEnvironment{h}{}{}{\\def\\q##1{<##1>}\\q z}\\begin{h}\\end{h}",
         "\\begingroup <z>\\endgroup"},
        {"nested", "\\NewDocumentEnvironment{sq}{m}{[#1:}{:#1]}\\begin{sq}{a}\\begin{sq}{b}c\\end{sq}\\end{sq}",
         "\\begingroup [a:\\begingroup [b:c:b]\\endgroup :a]\\endgroup"},
        {"bad specification", "\\NewDocumentEnvironment{sq}{u}{}{}", "", "Unknown argument type 'u'"},
        {"missing required names begin", "\\NewDocumentEnvironment{r}{r()}{#1}{}\\begin{r}x\\end{r}",
         "\\begingroup -NoValue-x\\endgroup", "Failed to find required argument starting with '(' for \\begin"},
        {"provide known", "\\ProvideDocumentEnvironment{matrix}{}{}{}\\begin{matrix}\\end{matrix}",
         "\\begin {matrix}\\end {matrix}"},
        {"declare", "\\DeclareDocumentEnvironment{matrix}{}{<}{>}\\begin{matrix}\\end{matrix}", "\\begingroup <>\\endgroup"},
    });
}
