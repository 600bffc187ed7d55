/*
 * Tests TeX registers: the built-in ones with their starting values, assignment and grouping,
 * arithmetic, the commands that declare new ones, and lookup from C++. Most cases set a register
 * and print it with \the, so a failure can lie in reading or printing a value as well as in
 * storing it. A \relax in the expected text is the token that ended a value: reading stops there
 * and leaves it in the output.
 */
#include "engine_harness.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

TEST(Registers, BuiltinTable)
{
    const QStringList &names = builtinRegisterNames();
    ASSERT_EQ(names.size(), 68);
    EXPECT_EQ(names.first(), "\\arraycolsep");
    EXPECT_EQ(names.last(), "\\c@enumiv");
    EXPECT_EQ(builtinRegisters().size(), 68);
    // The stored name has no backslash, while the key of the table does.
    EXPECT_EQ(builtinRegisters().value("\\c@equation").name, "c@equation");
    EXPECT_EQ(builtinRegisters().value("\\jot").kind, RegisterKind::dimen);
}

TEST(Registers, InitialValues)
{
    // \maxdimen is 2^30 - 1 scaled points, which prints as 16383.99998pt. The date registers must
    // not follow the clock, since their expected values are constants. In "numbered" the space
    // after a register number ends the number and is swallowed, so the four zeros run together.
    runEngineCases({
        {"jot", "\\the\\jot", "3.0pt"},
        {"arraycolsep", "\\the\\arraycolsep", "5.0pt"},
        {"maxdimen", "\\the\\maxdimen", "16383.99998pt"},
        {"paperheight", "\\the\\paperheight", "794.96999pt"},
        {"parskip", "\\the\\parskip", "0.0pt plus 1.0pt"},
        {"smallskipamount", "\\the\\smallskipamount", "3.0pt plus 1.0pt minus 1.0pt"},
        {"bigskipamount", "\\the\\bigskipamount", "12.0pt plus 4.0pt minus 4.0pt"},
        {"fill", "\\the\\fill", "0.0pt plus 1.0fill"},
        {"thinmuskip", "\\the\\thinmuskip", "3.0mu"},
        {"medmuskip", "\\the\\medmuskip", "4.0mu plus 2.0mu minus 4.0mu"},
        {"thickmuskip", "\\the\\thickmuskip", "5.0mu plus 5.0mu"},
        {"fam", "\\the\\fam", "-1"},
        {"year", "\\the\\year", "2026"},
        {"month and day", "\\the\\month/\\the\\day", "1/1"},
        {"page counter", "\\the\\c@page", "1"},
        {"numbered", "\\the\\count0 \\the\\dimen9 \\the\\skip2 \\the\\muskip1", "00.0pt0.0pt0.0mu"},
        {"toks", "\\toks0={ab}\\the\\toks0", "ab"},
        {"toks from toks", "\\toks1={x}\\toks2=\\toks1 \\the\\toks2", "x"},
    });
}

TEST(Registers, AssignmentsFollowGroups)
{
    // The braces are passed on to the output, and the closing one brings \jot back to 3.0pt unless
    // the assignment was \global.
    runEngineCases({
        {"local", "{\\jot=5pt}\\the\\jot", "{}3.0pt"},
        {"inside the group", "{\\jot=5pt \\the\\jot}", "{5.0pt}"},
        {"global", "{\\global\\jot=5pt}\\the\\jot", "{}5.0pt"},
        {"equals optional", "\\jot 4pt\\relax\\the\\jot", "\\relax 4.0pt"},
        {"glue", "\\skip3=1pt plus 2fil\\relax\\the\\skip3", "\\relax 1.0pt plus 2.0fil"},
        {"count", "\\count3=-12 \\the\\count3", "-12"},
    });
    TexEngine e("\\c@equation=4");
    e.run();
    // Assigning to the equation counter also sets this state. The cast would throw if nothing had
    // been stored under the key.
    EXPECT_TRUE(std::any_cast<bool>(e.table.state("eqUser")));
    // A register counts as changed once it has been assigned to; \jot, not touched in this source,
    // does not.
    EXPECT_TRUE(registerChanged(e.table, *registerOf(e.table, "\\c@equation")));
    EXPECT_FALSE(registerChanged(e.table, *registerOf(e.table, "\\jot")));
}

TEST(Registers, Arithmetic)
{
    // A step that would overflow reports it and leaves the old value. Integers may reach
    // 2147483647, so 1 plus 2147483646 works and one more fails; lengths stop just below 16384pt.
    // Division by zero is reported in the same way. Quotients are cut towards zero, so -7 by 2
    // gives -3. In "nothing read" the missing number counts as 0, so x stays in the text and the
    // register keeps 3.
    runEngineCases({
        {"advance multiply", "\\count3=7 \\advance\\count3 by -2 \\multiply\\count3 3 \\the\\count3", "15"},
        {"divide", "\\count3=15 \\divide\\count3 by 2 \\the\\count3", "7"},
        {"divide negative truncates", "\\count3=-7 \\divide\\count3 2 \\the\\count3", "-3"},
        {"integer overflow", "\\count3=1 \\advance\\count3 2147483647 \\the\\count3", "1", "Arithmetic overflow"},
        {"largest integer", "\\count3=1 \\advance\\count3 2147483646 \\the\\count3", "2147483647"},
        {"negative overflow", "\\count3=-2147483647 \\advance\\count3 -1 \\the\\count3", "-2147483647",
         "Arithmetic overflow"},
        {"product overflow", "\\count3=65536 \\multiply\\count3 65536 \\the\\count3", "65536", "Arithmetic overflow"},
        {"dimension overflow", "\\advance\\dimen0 by 16384pt \\the\\dimen0", "0.0pt", "Arithmetic overflow"},
        {"largest dimension", "\\advance\\dimen0 by 16383.99998pt \\the\\dimen0", "16383.99998pt"},
        {"dimension product overflow", "\\dimen0=1pt \\multiply\\dimen0 by 20000 \\the\\dimen0", "1.0pt",
         "Arithmetic overflow"},
        {"glue divided by zero", "\\skip0=1pt plus 1fil\\relax\\divide\\skip0 by 0 \\the\\skip0", "\\relax 1.0pt plus 1.0fil",
         "Arithmetic overflow"},
        {"dimension doubled", "\\dimen0=1.5pt \\multiply\\dimen0 by 2 \\the\\dimen0", "3.0pt"},
        {"glue advanced", "\\skip0=1pt\\relax\\advance\\skip0 by 2pt plus 1fil\\relax\\the\\skip0", "\\relax \\relax 3.0pt plus 1.0fil"},
        {"mu advanced", "\\muskip0=1mu\\relax\\advance\\muskip0 2mu\\relax\\the\\muskip0", "\\relax \\relax 3.0mu"},
        {"glue halved", "\\skip0=3pt plus 2pt\\relax\\divide\\skip0 2 \\the\\skip0", "\\relax 1.5pt plus 1.0pt"},
        {"named register", "\\advance\\jot 1pt \\the\\jot", "4.0pt"},
        {"not a register", "\\advance x", "x", "You can't use x after \\advance"},
        {"at the end", "\\advance", ""},
        {"name being typed", "\\advance\\fo", "\\fo"},
        {"global", "{\\global\\advance\\count1 5}\\the\\count1", "{}5"},
        {"local", "{\\advance\\count1 5}\\the\\count1", "{}0"},
        {"nothing read", "\\count1=3 \\advance\\count1 by x\\the\\count1", "x3", "Missing number, treated as zero"},
        // Expressions do not test for overflow, but the register step does.
        {"huge expression", "\\count1=\\numexpr 2147483647*2147483647*2147483647\\relax \\advance\\count1 1 x",
         "x", "Arithmetic overflow"},
        {"divide by minus one", "\\count1=\\numexpr -2147483647*2147483647*2147483647*4\\relax"
                                "\\divide\\count1 -1 x", "x", "Arithmetic overflow"},
    });
}

// In "count before edef", running \edef while still looking for digits would store the old 0 in \x
// instead of 5. In "macro giving digits", \d does get expanded in the search, so 1 and 2 join to
// 12.
TEST(Registers, LookAheadStopsAtCommands)
{
    // Looking for more digits, a unit or "plus" and "minus" after a value
    // expands macros but runs no definition, assignment or message: the
    // assignment is over before they run.
    runEngineCases({
        {"glue before edef", "\\skip0=4pt \\edef\\x{\\the\\skip0}\\relax\\x", "\\relax 4.0pt"},
        {"glue before def", "\\def\\x{a}\\skip0=4pt \\def\\x{b}\\x", "b"},
        {"glue before advance", "\\skip0=4pt \\advance\\skip0 by 1pt\\relax\\the\\skip0", "\\relax 5.0pt"},
        {"dimen before setlength", "\\dimen0=3pt\\setlength\\jot{\\dimen0}\\the\\jot", "3.0pt"},
        {"count before edef", "\\count0=5\\edef\\x{\\the\\count0}\\x", "5"},
        {"count before let", "\\count0=5\\let\\y\\relax\\the\\count0", "5"},
        {"macro giving plus", "\\def\\p{plus 2pt}\\skip0=4pt\\p\\relax\\the\\skip0", "\\relax 4.0pt plus 2.0pt"},
        {"macro giving digits", "\\def\\d{2}\\count0=1\\d\\relax\\the\\count0", "\\relax 12"},
    });
}

TEST(Registers, Declarations)
{
    // A \chardef name is a constant: \a=3 assigns nothing, "=3" stays as text and \the\a is still
    // 65. Names from \countdef and its relatives are bound to a numbered register, so what is set
    // through \n can be read from \count5. \newlength refuses a name that is already defined,
    // built-in ones included.
    runEngineCases({
        {"chardef", "\\chardef\\a=65 \\the\\a \\a=3 \\the\\a", "65=3 65"},
        {"mathchardef", "\\mathchardef\\m=\"7161 \\the\\m", "29025"},
        {"countdef", "\\countdef\\n=5 \\n=9 \\the\\count5", "9"},
        {"dimendef", "\\dimendef\\d=2 \\d=2pt \\the\\dimen2", "2.0pt"},
        {"skipdef", "\\skipdef\\s=2 \\s=2pt plus 1pt\\relax\\the\\skip2", "\\relax 2.0pt plus 1.0pt"},
        {"muskipdef", "\\muskipdef\\s=2 \\s=2mu\\relax\\the\\muskip2", "\\relax 2.0mu"},
        {"toksdef", "\\toksdef\\t=2 \\t={ab}\\the\\toks2", "ab"},
        {"countdef without name", "\\countdef 5 x", "x"},
        {"newcount", "\\newcount\\c \\c=4 \\advance\\c 1 \\the\\c", "5"},
        {"newdimen", "\\newdimen\\d \\d=1em \\the\\d", "10.0pt"},
        {"newskip", "\\newskip\\s \\s=1pt minus 1fil\\relax\\the\\s", "\\relax 1.0pt minus 1.0fil"},
        {"newmuskip", "\\newmuskip\\m \\m=1mu\\relax\\the\\m", "\\relax 1.0mu"},
        {"newtoks", "\\newtoks\\t \\t={x y}\\the\\t", "x y"},
        {"newlength in braces", "\\newlength{\\w}\\w=2pt\\relax\\the\\w", "\\relax 2.0pt"},
        {"newlength twice", "\\newlength\\w\\newlength\\w", "", "\\w is already defined"},
        {"newlength of a builtin", "\\newlength\\jot", "", "\\jot is already defined"},
        {"declarations are global", "{\\newcount\\c}\\c=2 \\the\\c", "{}2"},
    });
}

TEST(Registers, AfterAssignment)
{
    // One token is held back and put out right after the next assignment, ahead of the text that
    // follows; a second \afterassignment replaces it. A division that fails still releases it.
    // \newcommand does not count as an assignment, so in the last case B comes first and A waits
    // for \count1=1.
    runEngineCases({
        {"after an assignment", "\\afterassignment\\x \\count1=2 y", "\\x y"},
        {"replaced", "\\afterassignment\\x \\afterassignment\\z \\count1=2 y", "\\z y"},
        {"after arithmetic", "\\afterassignment A\\advance\\count1 2 B", "AB"},
        {"after a failed division", "\\afterassignment A\\divide\\count1 0 B", "AB", "Arithmetic overflow"},
        {"after def", "\\afterassignment A\\def\\q{}B", "AB"},
        {"after let", "\\afterassignment A\\let\\q=xB", "AB"},
        {"after countdef", "\\afterassignment A\\countdef\\q=1 B", "AB"},
        {"after setlength", "\\afterassignment A\\setlength{\\jot}{1pt}B", "AB"},
        {"not after newcommand", "\\afterassignment A\\newcommand\\q{}B\\count1=1 C", "BAC"},
    });
}

TEST(Registers, BindingsAndLookups)
{
    TexEngine e("\\let\\x\\jot {\\let\\y\\jot} \\x=7pt");
    e.run();
    EXPECT_EQ(registerOf(e.table, "\\y")->name, "jot");  // bindings are global
    // The value was assigned through \x, so finding it under \jot shows that \let binds both names
    // to one register instead of copying it.
    EXPECT_EQ(asLength(e.value("\\jot")).toDimension(), Dimension(7, LengthUnit::pt));
    EXPECT_TRUE(isRegisterCommand(e.table, "\\x"));
    // Arithmetic commands count as register commands although they name no register themselves.
    EXPECT_TRUE(isRegisterCommand(e.table, "\\multiply"));
    EXPECT_FALSE(isRegisterCommand(e.table, "\\alpha"));
    // The number is not checked against a range but simply appended to the name, and a command
    // outside the known families gives a token list register.
    EXPECT_EQ(numberedRegister("\\dimen", -1).name, "dimen-1");
    EXPECT_EQ(numberedRegister("\\other", 3).kind, RegisterKind::toks);
}
