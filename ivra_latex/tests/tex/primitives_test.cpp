/*
 * Runs TeX primitives on short sources and compares the expanded text and the diagnostics. A case
 * lists a label, the source, the expected text and, where something is to be reported, the
 * messages, joined by " | " if there are several. Where spans, flags or the macro table after the
 * run matter, a TexEngine is used directly. The first test pins down the table of names that the
 * built-in macros must share.
 */
#include "engine_harness.h"

#include "ivra_latex/src/macros/primitives.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

TEST(Primitives, TableHoldsTheNamesInOrder)
{
    const QStringList &names = texMacroNames();
    ASSERT_EQ(names.size(), 105);
    EXPECT_EQ(texMacros()->size(), 105);
    EXPECT_EQ(names.first(), "\\fi");
    // Fixed positions are checked besides the size, so a name added or moved near the front fails
    // here even when the count still fits.
    EXPECT_EQ(names.at(21), "\\csname");
    EXPECT_EQ(names.last(), "\\mathpalette");
    for (const QString &name : names)
        EXPECT_TRUE(texMacros()->contains(name)) << name.toStdString();
    // \repeat is \fi.
    EXPECT_EQ(texMacros()->value("\\repeat"), texMacros()->value("\\fi"));
    // The macros are compared as pointers, so the built-in table must share these very objects; an
    // equal macro built a second time would fail.
    for (const QString &name : names)
        EXPECT_EQ(builtinMacros()->value(name), texMacros()->value(name)) << name.toStdString();
}

TEST(Primitives, The)
{
    // An input that stops after \the, or within a name as in \the\fo, is taken as still being
    // typed and gives no message, while a plain x after \the is an error and stays in the output.
    runEngineCases({
        {"dimen", "\\the\\jot", "3.0pt"},
        {"muskip", "\\the\\medmuskip", "4.0mu plus 2.0mu minus 4.0mu"},
        {"skip", "\\the\\fill", "0.0pt plus 1.0fill"},
        {"count", "\\the\\count0", "0"},
        {"numexpr", "\\the\\numexpr 3*4\\relax", "12"},
        {"dimexpr", "\\the\\dimexpr 1pt+1pt\\relax", "2.0pt"},
        {"glueexpr", "\\the\\glueexpr 1pt minus 1fill\\relax", "1.0pt minus 1.0fill"},
        {"chardef", "\\chardef\\c=7 \\the\\c", "7"},
        {"toks", "\\toks3={\\alpha b}\\the\\toks3", "\\alpha b"},
        {"not a quantity", "\\the x", "x", "You can't use x after \\the"},
        {"at the end", "\\the", ""},
        {"name being typed", "\\the\\fo", "\\fo"},
        {"showthe", "\\showthe\\jot x", "x"},
        {"characters are plain", "\\the\\count0", "0"},
    });
    TexEngine e("\\the\\jot");
    e.run();
    TexEngine tokens("\\the\\jot");
    const TokenList out = tokens.tokens();
    // "3.0pt" comes out as five character tokens, and the first carries the span 0 to 4 of \the,
    // not that of \jot.
    ASSERT_EQ(out.size(), 5);
    EXPECT_EQ(out[0].span, SourceSpan(0, 4));
    EXPECT_EQ(out[0].kind, TokenKind::character);
}

TEST(Primitives, Numbers)
{
    // \jot is 3pt, and at 65536 scaled points to the point it reads as 196608. Zero and negative
    // numbers have no roman form and give nothing. 200000 would need 200 letters m, but the output
    // stops at 100.
    runEngineCases({
        {"number", "\\number -007", "-7"},
        {"number of a register", "\\number\\jot", "196608"},
        {"roman", "\\romannumeral 1984", "mcmlxxxiv"},
        {"roman zero", "\\romannumeral 0 x", "x"},
        {"roman negative", "\\romannumeral -5 x", "x"},
        {"roman capped", "\\romannumeral 200000", QString(100, u'm')},
        {"roman small", "\\romannumeral 49", "xlix"},
    });
}

TEST(Primitives, Strings)
{
    runEngineCases({
        {"string of a command", "\\string\\alpha", "\\alpha"},
        {"string of a symbol", "\\string\\%", "\\%"},
        {"string of a space", "\\string{", "{"},
        {"string at the end", "\\string", ""},
        {"detokenize", "\\detokenize{\\alpha x}", "\\alpha x"},
        {"uppercase", "\\uppercase{ab\\alpha}", "AB\\alpha"},
        {"lowercase", "\\lowercase{AB\\Alpha}", "ab\\Alpha"},
        {"MakeUppercase", "\\MakeUppercase{x}", "X"},
        {"MakeLowercase", "\\MakeLowercase{X}", "x"},
    });
    TexEngine e("\\string\\%");
    const TokenList out = e.tokens();
    // \string splits \% into a backslash and a percent sign. Both have noexpand set so that they
    // stay plain characters, and the first carries the span 7 to 9 of \%, not that of \string.
    ASSERT_EQ(out.size(), 2);
    EXPECT_TRUE(out[0].noexpand);
    EXPECT_TRUE(out[1].noexpand);
    EXPECT_EQ(out[0].span, SourceSpan(7, 9));
}

TEST(Primitives, Csname)
{
    // An unknown name is defined as \relax, which is why \ifx finds the two equal. In "missing
    // endcsname" the \relax cannot be part of a name, so the name ends at a and gives the first
    // \relax; the one already read follows with b, and the \endcsname left alone causes the second
    // message.
    runEngineCases({
        {"known", "\\csname alpha\\endcsname", "\\alpha"},
        {"unknown becomes relax", "\\csname foo\\endcsname\\ifx\\foo\\relax T\\fi", "\\relax T"},
        {"macro", "\\def\\ab{AB}\\csname ab\\endcsname", "AB"},
        {"expands inside", "\\def\\n{ab}\\def\\ab{AB}\\csname\\n\\endcsname", "AB"},
        {"missing endcsname", "\\csname a\\relax b\\endcsname", "\\relax \\relax b",
         "Missing \\endcsname inserted | Extra \\endcsname"},
        {"extra endcsname", "\\endcsname", "", "Extra \\endcsname"},
        {"being typed", "\\csname fo", ""},
    });
    TexEngine local("{\\csname foo\\endcsname}");
    local.run();
    // The \relax meaning was given inside the braces, so it has to be gone once the group closes.
    EXPECT_FALSE(local.table.lookup("\\foo"));
}

TEST(Primitives, SmallOnes)
{
    // The code tables, from \catcode to \delcode, read their number and value and leave no output,
    // so only the x after them remains. \mathpalette writes one branch for each of the four math
    // styles.
    runEngineCases({
        {"prefixes", "\\long\\outer\\protected x", "x"},
        {"aftergroup", "\\aftergroup\\x y", "y"},
        {"ignorespaces", "a\\ignorespaces   b", "ab"},
        {"catcode", "\\catcode`\\@=11 x", "x"},
        {"mathcode", "\\mathcode`a=\"7161 x", "x"},
        {"lccode", "\\lccode 65 97 x", "x"},
        {"uccode", "\\uccode 97=65 x", "x"},
        {"sfcode", "\\sfcode 46=3000 x", "x"},
        {"delcode", "\\delcode`(=\"028300 x", "x"},
        {"stretch", "\\skip0=\\stretch{2}\\relax\\the\\skip0", "\\relax 0.0pt plus 2.0fill"},
        {"at plus", "\\@plus\\@minus", "plusminus"},
        {"mathpalette", "\\mathpalette\\f x", "\\mathchoice {\\f \\displaystyle {x}}{\\f \\textstyle {x}}"
                                               "{\\f \\scriptstyle {x}}{\\f \\scriptscriptstyle {x}}"},
    });
}

TEST(Primitives, Loop)
{
    // The counter falls from 3 to 2, 1 and 0, and the test after the third x ends the loop. In the
    // skipped case \ifnum nests inside \iffalse and \repeat closes it as \fi would, so the later
    // \fi ends the skipping and y is kept.
    runEngineCases({
        {"three times", "\\count1=3 \\loop x\\advance\\count1 -1 \\ifnum\\count1>0 \\repeat", "xxx\\relax"},
        {"skipped whole", "\\iffalse \\loop \\ifnum1=1 \\repeat \\fi y", "y"},
        {"repeat alone", "\\repeat", "", "Extra \\repeat"},
    });
}

TEST(Primitives, RoutinesOfTheComparison)
{
    // In the chain the first and third \expandafter turn \b into \a, then the second turns \a into
    // A before \string runs. With a single \expandafter, \string would meet \a and print that
    // name.
    runEngineCases({
        {"expandafter", "\\def\\a#1{[#1]}\\def\\b{B}\\expandafter\\a\\b", "[B]"},
        {"expandafter chain", "\\def\\a{A}\\def\\b{\\a}\\expandafter\\expandafter\\expandafter\\string\\b",
         "A"},
        {"noexpand", "\\def\\a{A}\\noexpand\\a", "\\a"},
        {"message", "\\message{hello}x", "x"},
        {"show", "\\show\\a x", "x"},
    });
}
