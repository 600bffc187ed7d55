// Hostile and ordinary formulas laid out end to end: every one finishes,
// within the item budget, with finite numbers where its input was finite.

#include "layout/layout_util.h"
#include "support/testing/project_paths.h"

#include <QFile>

using namespace ivra::latex;
using namespace ivra::latex::test;

namespace {

// Rejects infinities and NaN in the three extents of the box. Large or negative values pass, and
// the items inside are not looked at.
bool finiteBox(const Box &b)
{
    return std::isfinite(b.width) && std::isfinite(b.height) && std::isfinite(b.depth);
}

// Runs a file of formulas, one to a line, through display layout and expects each to draw
// something.
TEST(LayoutRobustness, ParserCorpusLaysOutWithFiniteBoxes)
{
    QFile f(orvane::test::sourceDir() + QStringLiteral("/bench/tex/formulas.txt"));
    // Ends the test when the file cannot be opened, so the reason is not buried under a wrong
    // count.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int count = 0;
    // Empty lines, including the one after a final newline, are skipped and do not count.
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const auto layout = layoutOf(line, true);
        EXPECT_TRUE(finiteBox(layout->box)) << s(line);
        EXPECT_FALSE(layout->items().isEmpty()) << s(line);
        for (const DisplayItem &item : layout->items())
            EXPECT_TRUE(item.info.span.has_value()) << s(line) << ": every item knows its source";
        ++count;
    }
    // Catches a shortened file, which would otherwise pass with fewer formulas. The number has to
    // follow when formulas are added or removed.
    EXPECT_EQ(count, 500);
}

// Joins n copies end to end; with an opening command as the piece this gives n levels that are
// left unclosed.
QString repeated(const QString &piece, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

struct HostileCase {
    const char *name;
    QString latex;
};

class Hostile : public testing::TestWithParam<HostileCase> {};

// Reaching the checks at all is part of the test, since endless work or an exhausted call stack
// would stop it before them.
TEST_P(Hostile, FinishesWithinTheBudget)
{
    const auto layout = layoutOf(GetParam().latex);
    // Sources that ask for more items than the budget must be cut off, not laid out in full.
    EXPECT_LE(layout->items().size(), Engine::kMaxItems);
    EXPECT_TRUE(finiteBox(layout->box)) << s(layout->box.toString());
}

// The cases press on different limits: nesting, as in 5000 open braces; sheer length, as in 20000
// lines; and size, where 1000 kerns of 99999pt add up to about 1e8pt, still far inside the range
// of a double.
INSTANTIATE_TEST_SUITE_P(
    LayoutRobustness, Hostile,
    testing::Values(
        HostileCase{"many_unclosed_lefts", repeated(QStringLiteral("\\left("), 2000)},
        HostileCase{"deep_braces", repeated(QStringLiteral("{"), 5000) + QStringLiteral("x")},
        HostileCase{"many_Bigg", repeated(QStringLiteral("\\Bigg("), 20000)},
        HostileCase{"huge_raise_in_groups", repeated(QStringLiteral("\\left(\\raisebox{16000pt}{x}\\right)"), 300)},
        HostileCase{"many_lines", repeated(QStringLiteral("a\\\\"), 20000)},
        HostileCase{"huge_gaps", repeated(QStringLiteral("a\\\\[16000pt]"), 1000)},
        HostileCase{"huge_kerns", repeated(QStringLiteral("a\\kern 99999pt"), 1000)},
        HostileCase{"long_text", QStringLiteral("\\text{") + repeated(QStringLiteral("word "), 20000) + QStringLiteral("}")},
        HostileCase{"many_middles", QStringLiteral("\\left(") + repeated(QStringLiteral("x\\middle|"), 5000) + QStringLiteral("\\right)")},
        HostileCase{"sizes_and_styles", repeated(QStringLiteral("\\Huge\\scriptscriptstyle\\tiny\\displaystyle x"), 2000)},
        HostileCase{"invisible_and_combining", repeated(QStringLiteral("\u200B\u0301\uFE0F\u0338"), 5000)},
        HostileCase{"errors_everywhere", repeated(QStringLiteral("\\undefined{}}\\right)"), 3000)},
        HostileCase{"nested_roots_and_scripts", repeated(QStringLiteral("\\sqrt[x^{y_"), 60) + QStringLiteral("z")},
        HostileCase{"many_wide_accents", repeated(QStringLiteral("\\widehat{\\overbrace{\\xrightarrow{abc}}^{x}}"), 3000)},
        HostileCase{"huge_rules_and_labels", repeated(QStringLiteral("\\xrightarrow{\\rule{16000pt}{16000pt}}"), 500)},
        HostileCase{"fractions_of_huge_kerns", repeated(QStringLiteral("\\frac{\\kern99999pt}{\\sum\\limits^{a}}"), 2000)}),
    [](const testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

} // namespace
