// Intervals, colour definitions and mleftright: commands that keep state in
// the parse's macro table for the rest of their group.

#include "ivra_latex/src/macros/extensions/more_packages.h"
#include "ivra_latex/src/macros/extensions/packages.h"

#include "extension_cases.h"

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::extensions;

namespace {

// The whole input expanded with the package table as fallbacks, braces
// opening and closing groups as the parser's do.
struct PackageExpansion {
    // The constructor runs the whole expansion, so once it returns, output holds every token
    // produced and h.table the macro state left at the end of the input. Tests inspect both
    // afterwards.
    explicit PackageExpansion(const QString &input) : h(input)
    {
        h.table.setFallbacks(packageMacros().map);
        // This group is not closed again, so definitions made outside any braces are still in the
        // table when a test looks them up after the run.
        h.table.beginGroup();
        // Groups must open and close between one pop and the next, because the next pop may expand
        // a command that reads or stores state. In {\intervalconfig{open}}\interval{0}{1} the
        // brace ends the group before \interval is expanded, which therefore gets closed fences
        // again.
        for (Token t = h.expander.pop(); !t.isEof(); t = h.expander.pop()) {
            // Braces coming out of an expansion pass through here too, so they nest like those of
            // the input. A noexpand brace is output without changing the group depth.
            if (t.isChar(u'{') && !t.noexpand) h.table.beginGroup();
            else if (t.isChar(u'}') && !t.noexpand) h.table.endGroup();
            output.append(t);
        }
    }
    // Qualified because this member hides the toolkit's free function of the same name.
    QString text() const { return extensions::text(output); }

    test::Harness h;
    TokenList output;
};

using Case = test::OutputCase;

class StatefulOutput : public testing::TestWithParam<Case> {};

TEST_P(StatefulOutput, ExpandsToText)
{
    const Case &c = GetParam();
    PackageExpansion run(QString::fromUtf8(c.input));
    EXPECT_EQ(run.text().toStdString(), std::string(c.output)) << c.input;
    // This holds for the cut-off inputs too: they give shortened output without a report.
    EXPECT_TRUE(run.h.diagnostics.empty());
}

// An open side is drawn with the reversed bracket, so \linterval gives ]0,1], and with a
// parenthesis once soft open fences is set. Giving left open fence no value empties that fence. An
// option's value does not switch open off, so open=false still opens. When the input ends inside
// an argument, the output stops there: \interval{0 leaves the opening fence and the 0, with no
// comma or closing fence.
INSTANTIATE_TEST_SUITE_P(
    Intervals, StatefulOutput,
    testing::Values(
        Case{"Closed", R"(\interval{0}{1})", R"(\mathopen{[}0,1\mathclose{]})"},
        Case{"OpenOption", R"(\interval[open]{0}{1})", R"(\mathopen{]}0,1\mathclose{[})"},
        Case{"Ointerval", R"(\ointerval{0}{1})", R"(\mathopen{]}0,1\mathclose{[})"},
        Case{"Linterval", R"(\linterval{0}{1})", R"(\mathopen{]}0,1\mathclose{]})"},
        Case{"Rinterval", R"(\rinterval{0}{1})", R"(\mathopen{[}0,1\mathclose{[})"},
        Case{"SoftOpen", R"(\interval[soft open fences, open]{0}{1})", R"(\mathopen{(}0,1\mathclose{)})"},
        Case{"ScaledAuto", R"(\interval[scaled]{0}{1})", R"(\mathopen{}\mathclose{\left[ 0,1\right]})"},
        Case{"ScaledBig", R"(\interval[scaled=\big]{0}{1})", R"(\mathopen{\big[}0,1\mathclose{\big]})"},
        Case{"Colorize", R"(\interval[colorize=\color{red}]{0}{1})", R"({\color{red} \mathopen{[}0,1\mathclose{]}})"},
        Case{"ConfigHolds", R"(\intervalconfig{soft open fences}\linterval{0}{1})", R"(\mathopen{(}0,1\mathclose{]})"},
        Case{"ConfigEndsWithGroup", R"({\intervalconfig{open}}\interval{0}{1})", R"({}\mathopen{[}0,1\mathclose{]})"},
        Case{"ConfigsAccumulate", R"(\intervalconfig{open}\intervalconfig{soft open fences}\interval{0}{1})",
             R"(\mathopen{(}0,1\mathclose{)})"},
        Case{"OpenFalseStillOpens", R"(\interval[open=false]{0}{1})", R"(\mathopen{]}0,1\mathclose{[})"},
        Case{"EmptiedFence", R"(\interval[left open fence, open left]{0}{1})", R"(\mathopen{}0,1\mathclose{]})"},
        Case{"OptionsCutOff", R"(\interval[open)", R"({)"},
        Case{"FirstEndpointCutOff", R"(\interval{0)", R"(\mathopen{[}0)"}),
    test::caseName);

// The \mathopen{}\mathclose{ wrapper needs the matching \mright, so an unclosed \mleft falls back
// to a plain \left. After \mleftright an ordinary \left is treated the same way, at each nesting
// level, until \mleftrightrestoredefault.
INSTANTIATE_TEST_SUITE_P(
    Mleftright, StatefulOutput,
    testing::Values(Case{"Pair", R"(\mleft( x \mright))", R"(\mathopen{}\mathclose{\left( x \right)})"},
                    Case{"Unclosed", R"(\mleft( x)", R"(\left( x)"},
                    Case{"NestedPairs", R"(\mleft( \mleft[ x \mright] \mright))",
                         R"(\mathopen{}\mathclose{\left( \mathopen{}\mathclose{\left[ x \right]} \right)})"},
                    Case{"WrapsEveryLeft", R"(\mleftright\left( \left[ x \right] \right))",
                         R"(\mathopen{}\mathclose{\left( \mathopen{}\mathclose{\left[ x \right]} \right)})"},
                    Case{"Restored", R"(\mleftright\mleftrightrestoredefault\left( x \right))", R"(\left( x \right))"}),
    test::caseName);

TEST(ColourDefinitions, StoreRgbaAndMix)
{
    PackageExpansion run(QStringLiteral("\\definecolor{mine}{rgb}{1,0.5,0}\\colorlet{pale}{mine!30}"));
    EXPECT_TRUE(run.output.isEmpty());
    // The value is laid out as alpha, red, green, blue: 1 becomes FF, 0.5 is 127.5 and rounds up
    // to 80, 0 becomes 00, and alpha is FF.
    EXPECT_EQ(definedColor(run.h.table, QStringLiteral("mine")), LatexColor{0xFFFF8000});
    EXPECT_EQ(definedColor(run.h.table, QStringLiteral(" mine ")), LatexColor{0xFFFF8000});
    // The expected mix comes from parseColor with a resolver that knows just mine. The check is
    // that \colorlet finds its base colour through the table, not what the mixed value is.
    EXPECT_EQ(definedColor(run.h.table, QStringLiteral("pale")), parseColor(QStringLiteral("mine!30"), [](const QString &n) {
                  return n == u"mine" ? std::optional<LatexColor>(LatexColor{0xFFFF8000}) : std::nullopt;
              }));
    const MacroPtr stored = run.h.table.lookup(QStringLiteral("\\color@mine"));
    ASSERT_TRUE(stored);
    // The macro body keeps the colour as hex digits with alpha last, so 0xFFFF8000 is stored as
    // ff8000ff. The cast is unchecked and relies on colours being stored as token macros.
    EXPECT_EQ(text(static_cast<const TokenMacro &>(*stored).body()).toStdString(), "ff8000ff");
    EXPECT_FALSE(definedColor(run.h.table, QStringLiteral("never")));
}

TEST(ColourDefinitions, InvalidColoursAreReported)
{
    // The first input has a component above 1, the second an unknown model. The message quotes the
    // specification in both cases, not the model name.
    for (const auto &[input, spec] : std::vector<std::pair<const char *, const char *>>{
             {R"(\definecolor{x}{rgb}{2,0,0})", "2,0,0"}, {R"(\definecolor{x}{nosuchmodel}{1})", "1"}}) {
        SCOPED_TRACE(input);
        PackageExpansion run(QString::fromLatin1(input));
        ASSERT_EQ(run.h.diagnostics.size(), 1u);
        EXPECT_EQ(run.h.diagnostics[0].code, QStringLiteral("invalidColor"));
        EXPECT_EQ(run.h.diagnostics[0].message, QStringLiteral("Invalid colour '%1'").arg(QString::fromLatin1(spec)));
        // A rejected definition leaves the name undefined.
        EXPECT_FALSE(definedColor(run.h.table, QStringLiteral("x")));
    }
}

TEST(ColourDefinitions, EndWithTheirGroupAndNeedANameAndASpecification)
{
    PackageExpansion grouped(QStringLiteral("{\\definecolor{mine}{HTML}{FF8000}}"));
    EXPECT_FALSE(definedColor(grouped.h.table, QStringLiteral("mine")));
    // An empty name and a specification cut off by the end of the input are both passed over
    // without a diagnostic.
    PackageExpansion unnamed(QStringLiteral("\\definecolor{}{rgb}{1,0,0}"));
    EXPECT_TRUE(unnamed.h.diagnostics.empty());
    PackageExpansion cut(QStringLiteral("\\definecolor{x}{rgb}{1,0"));
    EXPECT_TRUE(cut.h.diagnostics.empty());
    EXPECT_FALSE(definedColor(cut.h.table, QStringLiteral("x")));
}

TEST(OptionLists, KeyvalsAndUnbrace)
{
    EXPECT_EQ(unbrace(QStringLiteral("{a}")), QStringLiteral("a"));
    // The first and last characters are braces here but do not match each other, so nothing is
    // stripped.
    EXPECT_EQ(unbrace(QStringLiteral("{a}{b}")), QStringLiteral("{a}{b}"));
    // Commas inside braces do not split, empty items are dropped, and each item is trimmed before
    // its braces go.
    EXPECT_EQ(clist(QStringLiteral(" a, {b,c} ,, d ")), (QStringList{"a", "b,c", "d"}));
    const auto pairs = keyvals(QStringLiteral("x = {1,2}, =y, flag"));
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].first, QStringLiteral("x"));
    EXPECT_EQ(pairs[0].second, QStringLiteral("1,2"));
    // An item with nothing before its equals sign is kept whole as a key without a value.
    EXPECT_EQ(pairs[1].first, QStringLiteral("=y"));
    EXPECT_FALSE(pairs[1].second);
    EXPECT_FALSE(pairs[2].second);
}

} // namespace
