/*
 * Runs short formulas through a TexEngine and compares the expanded text and the joined
 * diagnostics with what counters and lengths should give. The table-driven cases go through
 * runEngineCases, which builds a new engine per case, so a value set in one case can't leak into
 * the next. Checks on state that never shows in the output build an engine by hand and must call
 * run() before they look into its macro table, because commands take effect as tokens are pulled.
 * Two larger inputs are generated in loops to test how a reset spreads through linked counters.
 */
#include "engine_harness.h"

#include "ivra_latex/src/macros/primitives.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace ivra::latex;
using ivra::latex::test::TexEngine;
using ivra::latex::test::EngineCase;
using ivra::latex::test::runEngineCases;

TEST(Counters, StepAndReset)
{
    // Braces are tokens of the output too, so "{}1" means that the step made inside the group
    // survived its end: counters are global, unlike the lengths further down. Bad input still
    // leaves a usable value: text sets the counter to 0, and \value of an unknown counter yields
    // 0, so a number being read around it stays complete. Input cut off at the end reports
    // nothing.
    runEngineCases({
        {"initial", "\\arabic{section}", "0"},
        {"stepped", "\\stepcounter{section}\\arabic{section}", "1"},
        {"refstep", "\\refstepcounter{section}\\arabic{section}", "1"},
        {"resets the chain",
         "\\setcounter{subsection}{3}\\setcounter{subsubsection}{2}\\setcounter{paragraph}{4}"
         "\\setcounter{subparagraph}{5}\\stepcounter{section}"
         "\\arabic{subsection}\\arabic{subsubsection}\\arabic{paragraph}\\arabic{subparagraph}",
         "0000"},
        {"global", "{\\stepcounter{figure}}\\arabic{figure}", "{}1"},
        {"add", "\\addtocounter{equation}{2}\\arabic{equation}", "2"},
        {"set with expression", "\\setcounter{page}{\\numexpr 2*3\\relax}\\arabic{page}", "6"},
        {"set to text", "\\setcounter{equation}{x}\\arabic{equation}", "0",
         "Missing number, treated as zero | Invalid value 'x'"},
        {"unknown", "\\stepcounter{nope}", "", "No counter 'nope' defined"},
        {"empty name", "\\stepcounter{}", ""},
        {"at the end", "\\setcounter{page}{", ""},
        {"within", "\\newcounter{foo}[section]\\stepcounter{foo}\\stepcounter{section}\\arabic{foo}\\thefoo", "00"},
        {"declared twice", "\\newcounter{foo}\\newcounter{foo}", "", "Counter 'foo' already defined"},
        {"value", "\\setcounter{page}{4}\\count1=\\value{page}\\the\\count1", "4"},
        {"value unknown", "\\value{nope}", "0", "No counter 'nope' defined"},
    });
    // Changing the equation counter by hand also raises a flag in the table. The any_cast throws
    // if nothing was stored, so a missing flag fails the test as well.
    TexEngine e("\\addtocounter{equation}{2}");
    e.run();
    EXPECT_TRUE(std::any_cast<bool>(e.table.state("eqUser")));
}

TEST(Counters, Styles)
{
    // A value outside a style's range prints nothing and reports nothing; the trailing x shows
    // that expansion goes on. Letters stop at 26, and fnsymbol stops at 9, where 9 is the doubled
    // form of 3. The page counter starts at 1, the others shown here at 0. In the enumeration case
    // the counters 0, 1, 4, 2 print as 0, a, iv, B, which run together as "0aivB".
    runEngineCases({
        {"roman", "\\setcounter{page}{5}\\roman{page}", "v"},
        {"Roman", "\\setcounter{page}{5}\\Roman{page}", "V"},
        {"alph", "\\setcounter{page}{3}\\alph{page}", "c"},
        {"Alph", "\\setcounter{page}{26}\\Alph{page}", "Z"},
        {"alph beyond", "\\setcounter{page}{27}\\alph{page}x", "x"},
        {"fnsymbol math", "\\setcounter{footnote}{2}\\fnsymbol{footnote}", "\\dagger"},
        {"fnsymbol math pair", "\\setcounter{footnote}{9}\\fnsymbol{footnote}", "\\ddagger \\ddagger"},
        {"fnsymbol beyond", "\\setcounter{footnote}{10}\\fnsymbol{footnote}x", "x"},
        {"unknown", "\\roman{nope}", "", "No counter 'nope' defined"},
        {"thesubsection", "\\stepcounter{section}\\stepcounter{subsection}\\thesubsection", "1.1"},
        {"theparagraph", "\\theparagraph", "0.0.0.0"},
        {"thesubparagraph", "\\thesubparagraph", "0.0.0.0.0"},
        {"thepart", "\\setcounter{part}{4}\\thepart", "IV"},
        {"thepage", "\\thepage", "1"},
        {"theequation", "\\theequation", "0"},
        {"thechapter thefigure thetable thefootnote", "\\thechapter\\thefigure\\thetable\\thefootnote", "0000"},
        {"thempfootnote", "\\setcounter{mpfootnote}{2}\\thempfootnote", "b"},
        {"enumerations", "\\setcounter{enumii}{1}\\setcounter{enumiii}{4}\\setcounter{enumiv}{2}"
                         "\\theenumi\\theenumii\\theenumiii\\theenumiv", "0aivB"},
    });
    // With false as the last argument the symbol comes back as a character, where the cases above
    // get control words: 2 gives U+2020 here and \dagger there.
    EXPECT_EQ(tokensText(formatCounter(2, "fnsymbol", {}, false)), "\u2020");
    EXPECT_EQ(tokensText(formatCounter(6, "fnsymbol", {}, false)), "\u2016");
}

TEST(Counters, NumberWithin)
{
    // The expected "1.12.0" is two outputs side by side: "1.1" after both counters step, then
    // "2.0", because the second section step puts equation back to 0.
    runEngineCases({
        {"equation within section",
         "\\numberwithin{equation}{section}\\stepcounter{section}\\stepcounter{equation}\\theequation"
         "\\stepcounter{section}\\theequation",
         "1.12.0"},
        {"roman format", "\\numberwithin[\\roman]{equation}{section}\\setcounter{equation}{4}\\theequation", "0.iv"},
    });
    TexEngine e("\\numberwithin{equation}{section}");
    e.run();
    EXPECT_TRUE(std::any_cast<bool>(e.table.state("eqUser")));
}

// Counters reset within one another: each reset happens once per step, so
// a dense web of such counters costs little, with the same result.
TEST(Counters, ResetWithinEachOtherIsCheap)
{
    // The step adds first and resets afterwards: a goes from 5 to 6, its reset clears b, and b's
    // reset comes round to clear a. So even the stepped counter ends at 0.
    runEngineCases({
        {"cycle", "\\newcounter{a}\\newcounter{b}[a]\\numberwithin{a}{b}\\setcounter{a}{5}\\setcounter{b}{6}"
                  "\\stepcounter{a}\\arabic{a}\\arabic{b}",
         "00"},
    });
    QString source;
    const int n = 30;
    for (int i = 0; i < n; ++i)
        source += QStringLiteral("\\newcounter{c%1}").arg(i);
    for (int i = 0; i < n; ++i) {
        // Links every ordered pair of different counters, 30 * 29 = 870 in all, so each counter
        // resets the other 29. The counters are declared in a loop of their own beforehand, so
        // both names exist when a link is made.
        for (int j = 0; j < n; ++j) {
            if (i != j)
                source += QStringLiteral("\\numberwithin{c%1}{c%2}").arg(i).arg(j);
        }
    }
    // c0 becomes 1 and is then cleared through any counter that links back to it; c5 drops from 3
    // to 0. Hence "00".
    source += "\\setcounter{c5}{3}\\stepcounter{c0}\\arabic{c0}\\arabic{c5}";
    TexEngine e(source);
    // Taken after the source and the engine are built, so that the limit covers expansion alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.run(), "00");
    // The walk that visits by path would take 29^17 steps here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Counters, ResetDepthIsKept)
{
    // A chain of 20 counters: stepping the first resets the next 17 of the 19.
    QString source;
    for (int i = 0; i < 20; ++i)
        source += QStringLiteral("\\newcounter{k%1}").arg(i);
    // QString::arg replaces all places of the lowest marker, so the first call fills both %1 and
    // the second fills %2. For i = 1 this links k1 to k0 and sets k1 to 1.
    for (int i = 1; i < 20; ++i)
        source += QStringLiteral("\\numberwithin{k%1}{k%2}\\setcounter{k%1}{1}").arg(i).arg(i - 1);
    source += "\\stepcounter{k0}";
    // Prints k1 to k19 without separators: 17 zeros for k1 to k17, then "11" for k18 and k19,
    // which lie too deep to be reset.
    for (int i = 1; i < 20; ++i)
        source += QStringLiteral("\\arabic{k%1}").arg(i);
    TexEngine e(source);
    EXPECT_EQ(e.run(), "0000000000000000011");
}

TEST(Counters, Lengths)
{
    // Lengths are local: after the group \jot is back at 3pt. Text is measured by a fixed estimate
    // of 5pt per character, a space included, so "abc" and "a b" both give 15pt, while x^2 counts
    // two characters and gives 10pt. Height and depth come out as 7pt and 2pt, and the total as
    // their sum. When the target is rejected after \count1 has been read, the rest of the input,
    // "}{3}", stays as ordinary tokens.
    runEngineCases({
        {"setlength", "\\setlength{\\jot}{2pt}\\the\\jot", "2.0pt"},
        {"local", "{\\setlength{\\jot}{2pt}}\\the\\jot", "{}3.0pt"},
        {"addtolength", "\\setlength{\\jot}{2pt}\\addtolength{\\jot}{1pt}\\the\\jot", "3.0pt"},
        {"not a length", "\\setlength{\\foo}{1pt}", "", "\\foo is not a length; define it with \\newlength"},
        {"left over", "\\setlength{\\jot}{2pt x}\\the\\jot", "2.0pt", "Invalid value '2pt x'"},
        {"glue", "\\newlength\\w\\setlength\\w{1pt plus 1fil}\\the\\w", "1.0pt plus 1.0fil"},
        {"count", "\\setlength{\\count1}{3}\\the\\count1", "}{3}0",
         "\\count is not a length; define it with \\newlength"},
        {"mu", "\\setlength\\thinmuskip{2mu}\\the\\thinmuskip", "2.0mu"},
        {"at the end", "\\setlength{\\jot}{2", ""},
        {"settowidth", "\\settowidth{\\jot}{abc}\\the\\jot", "15.0pt"},
        {"settowidth space", "\\settowidth{\\jot}{a b}\\the\\jot", "15.0pt"},
        {"settowidth script", "\\settowidth{\\jot}{x^2}\\the\\jot", "10.0pt"},
        {"settoheight", "\\settoheight{\\jot}{anything}\\the\\jot", "7.0pt"},
        {"settodepth", "\\settodepth{\\jot}{g}\\the\\jot", "2.0pt"},
        {"settototalheight", "\\settototalheight{\\jot}{g}\\the\\jot", "9.0pt"},
        {"settowidth glue", "\\newlength\\w\\settowidth{\\w}{ab}\\the\\w", "10.0pt"},
        {"settowidth unknown", "\\settowidth{\\foo}{abc}", ""},
    });
    // The width is stored in em, 0.5 per character, and not in the points that \the prints: 3 *
    // 0.5em = 1.5em, shown above as 15.0pt.
    TexEngine e("\\settowidth{\\jot}{abc}");
    e.run();
    EXPECT_EQ(asLength(e.value("\\jot")).toDimension(), Dimension(1.5, LengthUnit::em));
}
