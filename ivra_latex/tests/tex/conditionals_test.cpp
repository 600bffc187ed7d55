#include "engine_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

// When the relation is missing, = is assumed after the error: 3 and 4 are then unequal, so the
// else branch B is taken.
TEST(Conditionals, Numbers)
{
    runEngineCases({
        {"less true", "\\ifnum 1<2 A\\else B\\fi", "A"},
        {"less false", "\\ifnum 2<1 A\\else B\\fi", "B"},
        {"no else", "\\ifnum 1<2 A\\fi", "A"},
        {"false without else", "\\ifnum 1>2 A\\fi B", "B"},
        {"equal", "\\ifnum 3=3 A\\else B\\fi", "A"},
        {"missing relation", "\\ifnum 3 4 A\\else B\\fi", "B", "Missing = inserted for \\ifnum"},
        {"relation at the end", "\\ifnum 3", ""},
        {"registers", "\\count1=5 \\ifnum\\count1>4 A\\fi", "A"},
        {"odd", "\\ifodd 3 A\\else B\\fi", "A"},
        {"odd negative", "\\ifodd -3 A\\else B\\fi", "A"},
        {"even", "\\ifodd 4 A\\else B\\fi", "B"},
        {"true", "\\iftrue A\\else B\\fi", "A"},
        {"false", "\\iffalse A\\else B\\fi", "B"},
        {"void", "\\ifvoid 0 A\\else B\\fi", "A"},
    });
}

// Lengths count as equal when they differ by less than 1sp, which is 1/65536pt or about
// 0.000015pt. The difference of 0.00001pt in the first two cases is below that, so "less" is false
// and "equal" is true.
TEST(Conditionals, Dimensions)
{
    runEngineCases({
        {"within one sp is not less", "\\ifdim 1pt<1.00001pt A\\else B\\fi", "B"},
        {"within one sp is equal", "\\ifdim 1pt=1.00001pt A\\else B\\fi", "A"},
        {"em is ten points", "\\ifdim 1em=10pt A\\else B\\fi", "A"},
        {"greater", "\\ifdim 2pt>1pt A\\else B\\fi", "A"},
        {"register", "\\ifdim\\jot=3pt A\\else B\\fi", "A"},
    });
}

// Skipping reads tokens without expanding them but still counts inner conditionals, so the \else
// and \fi of a nested \ifnum do not end the outer skip. \fi is recognised by meaning, which is why
// \myfi works after \let.
TEST(Conditionals, NestingAndSkipping)
{
    runEngineCases({
        {"nested in skipped text", "\\iffalse \\ifnum1=1 x\\else y\\fi z\\else w\\fi", "w"},
        {"nested live", "\\iftrue \\iffalse a\\else b\\fi c\\else d\\fi", "bc"},
        {"noexpand fi does not end a skip", "\\def\\q{\\noexpand\\fi}\\iffalse \\expandafter\\q\\fi x", "x"},
        {"let fi counts as fi", "\\let\\myfi\\fi \\iffalse a\\myfi b", "b"},
        {"extra fi", "\\fi", "", "Extra \\fi"},
        {"extra else", "\\else", "", "Extra \\else"},
        {"extra or", "\\or", "", "Extra \\or"},
        {"unterminated", "\\iffalse a", ""},
    });
}

// An \or belongs to the innermost open \ifcase: in the nested case the outer number 1 selects the
// inner conditional, whose own 1 selects y. Negative numbers and numbers past the last branch take
// \else, or nothing if there is none.
TEST(Conditionals, Cases)
{
    runEngineCases({
        {"third", "\\ifcase 2 a\\or b\\or c\\else d\\fi", "c"},
        {"first", "\\ifcase 0 a\\or b\\else d\\fi", "a"},
        {"beyond", "\\ifcase 5 a\\or b\\else d\\fi", "d"},
        {"negative", "\\ifcase -1 a\\or b\\else d\\fi", "d"},
        {"nothing", "\\ifcase 7 a\\or b\\fi x", "x"},
        {"nested", "\\ifcase 1 a\\or \\ifcase 1 x\\or y\\fi\\or c\\fi", "y"},
    });
}

TEST(Conditionals, Unless)
{
    runEngineCases({
        {"negates", "\\unless\\ifnum 1<2 A\\else B\\fi", "B"},
        {"not a conditional", "\\unless\\relax", "\\relax", "\\unless must be followed by a conditional"},
        {"ifcase", "\\unless\\ifcase 0 a\\fi", "a", "\\unless must be followed by a conditional"},
        {"ifx", "\\unless\\ifx aa T\\else F\\fi", "F"},
    });
}

TEST(Conditionals, Modes)
{
    runEngineCases({
        {"math mode", "\\ifmmode M\\else T\\fi", "M"},
        {"horizontal", "\\ifhmode H\\else N\\fi", "N"},
        {"vertical", "\\ifvmode V\\else N\\fi", "N"},
        {"inner", "\\ifinner I\\else N\\fi", "N"},
    });
    // Built by hand because the mode has to be changed before the run; the cases above show that
    // the engine starts in math mode.
    TexEngine text("\\ifmmode M\\else T\\fi\\ifhmode H\\fi");
    text.expander.setMode(Mode::text);
    EXPECT_EQ(text.run(), "TH");
}

// \if expands first and compares characters; all unexpandable control sequences count as alike
// there and differ from any character. \ifcat compares categories, so a and b match but a and 1 do
// not. \ifx expands nothing and compares meanings: two macros match only if both parameters and
// body agree, and two undefined names match each other.
TEST(Conditionals, Tokens)
{
    runEngineCases({
        {"if equal characters", "\\if aa T\\else F\\fi", "T"},
        {"if control sequences", "\\if\\alpha\\beta T\\else F\\fi", "T"},
        {"if mixed", "\\if a\\alpha T\\else F\\fi", "F"},
        {"if expands", "\\def\\q{a}\\if\\q a T\\else F\\fi", "T"},
        {"ifcat letter digit", "\\ifcat a1 T\\else F\\fi", "F"},
        {"ifcat letters", "\\ifcat ab T\\else F\\fi", "T"},
        {"ifcat braces", "\\ifcat\\bgroup{ T\\else F\\fi", "T"},
        {"ifcat noexpand", "\\ifcat\\noexpand\\alpha\\relax T\\else F\\fi", "T"},
        {"ifx let character", "\\let\\a=b\\ifx\\a b T\\else F\\fi", "T"},
        {"ifx undefined", "\\ifx\\undefa\\undefb T\\else F\\fi", "T"},
        {"ifx same bodies", "\\def\\p{x}\\def\\q{x}\\ifx\\p\\q T\\else F\\fi", "T"},
        {"ifx other bodies", "\\def\\p{x}\\def\\q{y}\\ifx\\p\\q T\\else F\\fi", "F"},
        {"ifx parameters differ", "\\def\\p#1{x}\\def\\q{x}\\ifx\\p\\q T\\else F\\fi", "F"},
        {"ifx characters", "\\ifx aa T\\else F\\fi", "T"},
        {"ifx bgroup", "\\ifx\\bgroup{ T\\else F\\fi", "T"},
        {"ifx let of an undefined name", "\\let\\a\\undef \\let\\b\\undef \\ifx\\a\\b T\\else F\\fi", "T"},
        {"ifx parser command", "\\ifx\\alpha\\beta T\\else F\\fi", "F"},
        {"ifx same parser command", "\\ifx\\alpha\\alpha T\\else F\\fi", "T"},
        {"ifx registers", "\\let\\r\\jot \\ifx\\r\\jot T\\else F\\fi", "T"},
        {"ifx primitive", "\\let\\r\\ifnum \\ifx\\r\\ifnum T\\else F\\fi", "T"},
    });
}

// Commands known only to the parser, such as \alpha, count as defined although they are not
// macros.
TEST(Conditionals, Definedness)
{
    runEngineCases({
        {"character", "\\ifdefined x T\\else F\\fi", "T"},
        {"macro", "\\def\\q{}\\ifdefined\\q T\\else F\\fi", "T"},
        {"parser command", "\\ifdefined\\alpha T\\else F\\fi", "T"},
        {"register", "\\ifdefined\\jot T\\else F\\fi", "T"},
        {"undefined", "\\ifdefined\\nope T\\else F\\fi", "F"},
        {"at the end", "\\ifdefined", ""},
        {"csname known", "\\ifcsname alpha\\endcsname T\\else F\\fi", "T"},
        {"csname unknown", "\\ifcsname nope\\endcsname T\\else F\\fi", "F"},
        {"csname being typed", "\\ifcsname al", ""},
    });
}

// \newif\iffoo also creates \footrue and \foofalse, and the switch starts false. The definition is
// global, so it outlives the braces in the "global" case. The new name must count as a conditional
// while text is skipped: in the last case the first \fi closes \iffoo and the second closes
// \iffalse, leaving only y.
TEST(Conditionals, Newif)
{
    runEngineCases({
        {"true", "\\newif\\iffoo \\footrue \\iffoo T\\else F\\fi", "T"},
        {"false", "\\newif\\iffoo \\footrue\\foofalse \\iffoo T\\else F\\fi", "F"},
        {"starts false", "\\newif\\iffoo \\iffoo T\\else F\\fi", "F"},
        {"global", "{\\newif\\iffoo}\\footrue\\iffoo T\\fi", "{}T"},
        {"bad name", "\\newif\\bar", "", "\\newif needs a name starting with \\if"},
        {"skipped as a conditional", "\\newif\\iffoo \\iffalse \\iffoo\\fi x\\fi y", "y"},
    });
}
