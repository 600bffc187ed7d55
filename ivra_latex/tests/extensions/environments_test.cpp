// Environments defined inside a formula: \newcases and \newgathered, and
// the replacement \begin that serves them.

#include "ivra_latex/src/macros/extensions/environments.h"
#include "ivra_latex/src/macros/extensions/packages.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// Everything after expansion, as text; tokens marked not to be expanded are
// shown with a "!" in front, braces open and close groups.
QString environmentExpanded(const QString &input)
{
    test::Harness h(input);
    h.table.setFallbacks(packageMacros().map);
    h.table.beginGroup();
    TokenList output;
    // pop() expands as it reads, unlike the popRaw() loop in expandOnce, so definitions take
    // effect on the way and what arrives here is finished output.
    for (Token t = h.expander.pop(); !t.isEof(); t = h.expander.pop()) {
        // A brace marked noexpand is output but opens no group; the closing test mirrors this so
        // that groups stay paired.
        if (t.isChar(u'{') && !t.noexpand) h.table.beginGroup();
        else if (t.isChar(u'}') && !t.noexpand) h.table.endGroup();
        // The mark would be lost once the tokens become text, so it is written into the name of
        // this copy.
        if (t.noexpand && t.isControl()) t.text = u'!' + t.text;
        output.append(t);
    }
    return text(output);
}

using Case = test::OutputCase;

class UserEnvironment : public testing::TestWithParam<Case> {};

TEST_P(UserEnvironment, ExpandsToText)
{
    const Case &c = GetParam();
    EXPECT_EQ(environmentExpanded(QString::fromUtf8(c.input)).toStdString(), std::string(c.output)) << c.input;
}

// The arguments are the name, the separator, the templates of the left and right column, and the
// two delimiters. Adjacent string literals join, so a case continues this definition with its own
// input.
#define MYCASES R"(\newcases{mycases}{\quad}{$##$\hfil}{$##$\hfil}{\lbrace}{.})"

INSTANTIATE_TEST_SUITE_P(
    Cases, UserEnvironment,
    testing::Values(
        Case{"TwoRows", MYCASES R"(\begin{mycases} a & b \\ c & d \end{mycases})",
             R"(\left\lbrace!\begin{array}{@{}l@{\text{\quad}}l@{}}{ a }&{ b }\\{ c }&{ d }!\end{array}\right.)"},
        Case{"TrailingSeparatorMakesNoRow", MYCASES R"(\begin{mycases} a & b \\ \end{mycases})",
             R"(\left\lbrace!\begin{array}{@{}l@{\text{\quad}}l@{}}{ a }&{ b }!\end{array}\right.)"},
        Case{"CutOffLeavesTheEnvironmentOpen", MYCASES R"(\begin{mycases} a & b)",
             R"(\left\lbrace!\begin{array}{@{}l@{\text{\quad}}l@{}}{ a }&{ b })"},
        Case{"UnknownNamePassesOn", MYCASES R"(\begin{matrix}x\end{matrix})", R"(!\begin{matrix}x\end{matrix})"},
        Case{"NoMarkRightAligned", R"(\newcases{c2}{,}{\hfil}{\hfil#\hfil}{(}{)}\begin{c2}x&y\end{c2})",
             R"(\left(!\begin{array}{@{}r@{\text{,}}c@{}}x&\text{y}!\end{array}\right))"},
        Case{"SeparatorWithStarAndSkip", MYCASES R"(\begin{mycases}a\\*[2pt]b\end{mycases})",
             R"(\left\lbrace!\begin{array}{@{}l@{\text{\quad}}l@{}}{ a }\\*[2pt]{ b }!\end{array}\right.)"},
        Case{"BracedSeparatorDoesNotSplit", MYCASES R"(\begin{mycases}{a\\b}\end{mycases})",
             R"(\left\lbrace!\begin{array}{@{}l@{\text{\quad}}l@{}}{ {a\\b} }!\end{array}\right.)"},
        Case{"ForgottenAfterItsGroup", R"({\newcases{x}{}{#}{#}{}{}}\begin{x}a\end{x})", R"({}\begin{x}a\end{x})"}),
    test::caseName);

#undef MYCASES

// The fills on the two sides choose the environment: both give gathered, a right one alone
// lgathered, a left one alone rgathered. What else stands in the left template becomes a \text
// prefix, so \hss= leaves the = inside the environment, while the after text follows \end.
INSTANTIATE_TEST_SUITE_P(
    Gathered, UserEnvironment,
    testing::Values(Case{"Centred", R"(\newgathered{mg}{\hfil}{\hfil}{}\begin{mg}a\\b\end{mg})",
                         R"(!\begin{gathered}a\\b!\end{gathered})"},
                    Case{"LeftWithAfterText", R"(\newgathered{mg}{}{\hfill}{.}\begin{mg}a\end{mg})",
                         R"(!\begin{lgathered}a!\end{lgathered}.)"},
                    Case{"RightWithPrefix", R"(\newgathered{mg}{\hss=}{}{}\begin{mg}a\end{mg})",
                         R"(!\begin{rgathered}\text{=}a!\end{rgathered})"}),
    test::caseName);

// A new arrow that names one of the parser's arrows stands for its command
// token, which the parser reads itself (so it is not expanded: "!").
INSTANTIATE_TEST_SUITE_P(
    ExtensibleArrows, UserEnvironment,
    testing::Values(Case{"NewextarrowNamesAnArrow", R"(\newextarrow{\xfoo}{5,5,0,0}{\Rightarrow}\xfoo)", R"(!\xRightarrow)"},
                    Case{"MapstocharMakesMapsto", R"(\newextarrow{\xmt}{0,0,0,0}{\mapstochar\rightarrow}\xmt)",
                         R"(!\xmapsto)"},
                    Case{"RelbarsMakeLongEqual", R"(\newextarrow{\xeq}{0,0,0,0}{\Relbar\Relbar}\xeq)", R"(!\xlongequal)"},
                    Case{"CodePoint", R"(\Newextarrow{\xfoo}{5,10}{0x21D0}\xfoo)", R"(!\xLeftarrow)"},
                    Case{"FirstCommandOfARepeatedCharacter", R"(\Newextarrow{\xfoo}{5,10}{0x21CC}\xfoo)",
                         R"(!\xrightleftharpoons)"},
                    Case{"ToFrom", R"(\Newextarrow{\xfoo}{5,10}{0x21C4}\xfoo)", R"(!\xtofrom)"},
                    Case{"CharacterTheTableLacks", R"(\Newextarrow{\xbar}{5,10}{0x27F6}\xbar[b]{a})",
                         "\\mathrel{\\overset{a}{\\underset{b}{⟶}}}"},
                    Case{"CodeBelowSpaceDefinesNothing", R"(\Newextarrow{\xbar}{5,10}{31}\xbar)", R"(\xbar)"},
                    Case{"TwoArrowsGiveTheGenericForm", R"(\newextarrow{\xlr}{0,0,0,0}{\leftarrow\rightarrow}\xlr{a})",
                         R"(\mathrel{\overset{a}{\underset{}{\leftarrow\rightarrow}}})"}),
    test::caseName);

TEST(UserEnvironments, TrimmedAndBlank)
{
    // The outer spaces go and the one between the letters stays.
    const TokenList tokens = test::lex(QStringLiteral("  a b  "));
    EXPECT_EQ(text(trimmedTokens(tokens)).toStdString(), "a b");
    // A list with no tokens counts as blank just like one of spaces.
    EXPECT_TRUE(blank(test::lex(QStringLiteral("   "))));
    EXPECT_TRUE(blank({}));
    // With nothing but spaces, trimming from both ends has to stop at an empty list.
    EXPECT_TRUE(trimmedTokens(test::lex(QStringLiteral("   "))).isEmpty());
}

} // namespace
