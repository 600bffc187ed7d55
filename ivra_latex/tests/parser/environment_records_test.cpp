/*
 * Parses short LaTeX sources and checks the records the parser leaves in the tree, together with
 * the environment table and the list label helpers. The usual path is parseLatex, then a search of
 * the root's direct children for an array, diagram or proof tree, then comparisons on its fields
 * and on how often a diagnostic code occurs. Case tables drive the checks of rules, arrows, labels
 * and separations, and print the source fragment on failure. Other tests feed in deep, wide,
 * repeated or random input and expect a bounded tree with diagnostics in place of an exception.
 */
#include "parser_util.h"

#include "ivra_latex/src/ast/diagrams.h"
#include "ivra_latex/src/output/speech.h"
#include "ivra_latex/src/parser/commands.h"
#include "ivra_latex/src/parser/environments.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace ivra::latex;
using namespace ivra::latex::test;

// What the dump does not show: the records behind rules, arrows, labels and
// proof steps, the environment table, and the limits on hostile input.

namespace {

// Looks only at the root's direct children, so an array inside a group or another array is not
// found and the result is null. The pointer does not own the node: callers keep the ParseResult in
// a local variable for as long as they use it.
const ArrayNode *firstArray(const ParseResult &r)
{
    for (const NodePtr &n : r.root()->nodes) {
        if (const auto *a = nodeAs<ArrayNode>(n))
            return a;
    }
    return nullptr;
}

// The same top-level search as firstArray for a node type of the caller's choice. T appears only
// in the return type, so it has to be written out, as in firstOf<DiagramNode>(r).
template <typename T>
const T *firstOf(const ParseResult &r)
{
    for (const NodePtr &n : r.root()->nodes) {
        if (const auto *a = nodeAs<T>(n))
            return a;
    }
    return nullptr;
}

// A column list mixes alignment columns with separators and spacers. Only the first kind is
// counted here, so for "c|c" the result is 2 while the list itself is longer.
int alignedCount(const ColumnList &cols)
{
    return int(std::count_if(cols.begin(), cols.end(), [](const ColumnPtr &c) {
        return dynamic_cast<const AlignColumn *>(c.get()) != nullptr;
    }));
}

} // namespace

TEST(EnvironmentTable, NamesRecordsAndLookups)
{
    // Adding or removing an environment changes both counts. The comparison of the two name lists
    // also covers their order, not just their contents.
    EXPECT_EQ(environmentTableNames().size(), 88);
    EXPECT_EQ(environments().size(), 88);
    EXPECT_EQ(environmentNames(), environmentTableNames());
    // Lookup respects case: CD is an environment and cd is not, and bmatrix and Bmatrix must lead
    // to records with different left delimiters. The lines below dereference the result directly,
    // so a name missing from the table ends the test program instead of failing one check.
    EXPECT_TRUE(findEnvironment(QStringLiteral("CD")));
    EXPECT_FALSE(findEnvironment(QStringLiteral("cd")));
    EXPECT_NE(findEnvironment(QStringLiteral("bmatrix"))->left, findEnvironment(QStringLiteral("Bmatrix"))->left);
    const EnvSpec *split = findEnvironment(QStringLiteral("split"));
    const EnvSpec *alignStar = findEnvironment(QStringLiteral("align*"));
    EXPECT_EQ(split->numbered, alignStar->numbered);
    EXPECT_EQ(split->argument, alignStar->argument);
    // The name written in the source and the name given to the node can differ: tabularx is looked
    // up by its own name but yields a node called tabular.
    EXPECT_EQ(findEnvironment(QStringLiteral("tabularx"))->nodeName, QStringLiteral("tabular"));
    EXPECT_EQ(findEnvironment(QStringLiteral("enumerate"))->listKind, ListKind::number);
    EXPECT_TRUE(findEnvironment(QStringLiteral("multline"))->numberLastRow);
    // Columns are counted from zero here, so 1 is the second column, the one that cases* sets as
    // text.
    EXPECT_TRUE(findEnvironment(QStringLiteral("cases*"))->textColumns.contains(1));
}

// Nested repetitions are bounded in total, not only per "*".
TEST(ColumnSpecification, NestedRepetitionsStopAtTheColumnLimit)
{
    // 100 * 100 gives 10,000 columns, exactly the limit. This must pass without a diagnostic, so
    // the check has to refuse the column after the limit and not the one that reaches it.
    const ParseResult ok = parseLatex(QStringLiteral("\\begin{array}{*{100}{*{100}{c}}}a\\end{array}"));
    ASSERT_TRUE(firstArray(ok));
    EXPECT_EQ(alignedCount(firstArray(ok)->f.cols), env::kMaxColumns);
    EXPECT_EQ(countCode(ok, "tooManyColumns"), 0);

    // The four specifications ask for 1,000,000, 100,000,000, 10,001 and again 1,000,000 entries.
    // The third exceeds the limit by a single plain column after the repetition, and the last
    // consists of separators only.
    for (const char *spec : {"*{100}{*{100}{*{100}{c}}}", "*{100}{*{100}{*{100}{*{100}{c}}}}", "*{100}{*{100}{c}}c",
                             "*{100}{*{100}{*{100}{|}}}"}) {
        const ParseResult r =
            parseLatex(QStringLiteral("\\begin{array}{") + QLatin1String(spec) + QStringLiteral("}a\\end{array}"));
        ASSERT_TRUE(firstArray(r)) << spec;
        // This uses the size of the whole list and not alignedCount, because separators take up
        // room as well and must fall under the same limit.
        EXPECT_LE(firstArray(r)->f.cols.size(), env::kMaxColumns) << spec;
        // One report for the whole specification: expansion has to stop in the outer repetitions
        // too, or each further round would add its own diagnostic.
        EXPECT_EQ(countCode(r, "tooManyColumns"), 1) << spec;
    }
}

TEST(ColumnSpecification, CodesWidthsAndSpacers)
{
    // Code in >{...} and <{...} belongs to a neighbouring column and makes no entry of its own.
    // The five entries are therefore l, the bar, X, the empty @{} and r.
    const ParseResult r = parseLatex(QStringLiteral("\\begin{tabularx}{9cm}{>{\\bf}l|X@{}r<{x}}a\\end{tabularx}"));
    const ArrayNode *a = firstArray(r);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->f.cols.size(), 5);
    const auto *l = dynamic_cast<const AlignColumn *>(a->f.cols[0].get());
    const auto *x = dynamic_cast<const AlignColumn *>(a->f.cols[2].get());
    const auto *spacer = dynamic_cast<const SpacerColumn *>(a->f.cols[3].get());
    const auto *rcol = dynamic_cast<const AlignColumn *>(a->f.cols[4].get());
    // All four casts are checked before use, since an entry of another kind at one of these
    // positions would give a null pointer.
    ASSERT_TRUE(l && x && spacer && rcol);
    // Column code is kept as source text, not as parsed nodes; it still has to be read again in
    // the cells it applies to.
    EXPECT_EQ(l->before, QStringLiteral("\\bf"));
    EXPECT_EQ(x->type, QStringLiteral("p"));
    // X becomes a paragraph column of type p with a computed width. The expected 3cm is the 9cm
    // argument divided by three, the number of alignment columns l, X and r.
    EXPECT_EQ(x->width->toString(), QStringLiteral("3cm"));
    // An empty @{} still leaves a spacer in the list, with a content row that has no nodes.
    // Dropping it would lose the difference between "Xr" and "X@{}r".
    EXPECT_TRUE(spacer->content->nodes.isEmpty());
    EXPECT_EQ(rcol->after, QStringLiteral("x"));
    EXPECT_TRUE(dynamic_cast<const SeparatorColumn *>(a->f.cols[1].get()));
}

TEST(ArrayRules, RecordsOfEveryRule)
{
    // The gaps above and below and the weight are plain numbers, not lengths with units. Unset
    // from and to mean that the rule is not limited to a range of columns.
    struct Case {
        const char *rules;
        LineStyle style;
        double weight, above, below;
        std::optional<int> from, to;
    };
    // Vertical space is recorded as a rule of weight 0 whose size lies in above. The values for
    // 5pt and 1em are 0.5 and 1, so 10pt count as one em. An unreadable length, as in \kern x,
    // leaves a record of size 0 instead of none. \cline{3 - 2} accepts the spaces and keeps its
    // reversed range as written, so code that reads from and to cannot rely on from being the
    // smaller.
    const Case cases[] = {
        {"\\hline", LineStyle::solid, 1, 0, 0, {}, {}},
        {"\\hdashline", LineStyle::dashed, 1, 0, 0, {}, {}},
        {"\\toprule", LineStyle::solid, 2, 0, 0.15, {}, {}},
        {"\\bottomrule", LineStyle::solid, 2, 0.15, 0, {}, {}},
        {"\\midrule[3pt]", LineStyle::solid, 1.25, 0.15, 0.15, {}, {}},
        {"\\addlinespace", LineStyle::solid, 0, 0.25, 0, {}, {}},
        {"\\cmidrule(lr){1-2}", LineStyle::solid, 0.75, 0.1, 0.1, 1, 2},
        {"\\cline{3 - 2}", LineStyle::solid, 1, 0, 0, 3, 2},
        {"\\noalign{\\hrule height 2pt}", LineStyle::solid, 1, 0, 0, {}, {}},
        {"\\noalign{\\smallskip}", LineStyle::solid, 0, 0.3, 0, {}, {}},
        {"\\noalign{\\medskip}", LineStyle::solid, 0, 0.6, 0, {}, {}},
        {"\\noalign{\\bigskip}", LineStyle::solid, 0, 1.2, 0, {}, {}},
        {"\\noalign{\\vskip 5pt}", LineStyle::solid, 0, 0.5, 0, {}, {}},
        {"\\noalign{\\vspace{1em}}", LineStyle::solid, 0, 1, 0, {}, {}},
        {"\\noalign{\\kern x}", LineStyle::solid, 0, 0, 0, {}, {}},
    };
    for (const Case &c : cases) {
        const ParseResult r = parseLatex(QStringLiteral("\\begin{array}{c}") + QLatin1String(c.rules) +
                                         QStringLiteral(" a\\end{array}"));
        const ArrayNode *a = firstArray(r);
        // The rule stands before the only cell, so it must attach to row 0 and must not open a row
        // of its own.
        ASSERT_TRUE(a && a->f.rows.size() == 1) << c.rules;
        ASSERT_EQ(a->f.rows[0].hlines.size(), 1) << c.rules;
        const HLine &h = a->f.rows[0].hlines[0];
        EXPECT_EQ(h.style, c.style) << c.rules;
        EXPECT_DOUBLE_EQ(h.weight, c.weight) << c.rules;
        // A gap in above may come from a converted length such as 5pt, so it is compared with a
        // tolerance that leaves room for rounding.
        EXPECT_NEAR(h.above, c.above, 1e-9) << c.rules;
        EXPECT_DOUBLE_EQ(h.below, c.below) << c.rules;
        EXPECT_EQ(h.from, c.from) << c.rules;
        EXPECT_EQ(h.to, c.to) << c.rules;
    }
}

// With the counter taken over, the empty row after a closing \\ takes no
// number: the next environment goes on from the last real row.
TEST(EquationNumbers, TrailingRowTakesNoNumberAfterSetcounter)
{
    const ParseResult r = parseLatex(QStringLiteral(
        "\\setcounter{equation}{4}\\begin{align}a\\\\b\\\\\\end{align}\\begin{equation}c\\end{equation}"));
    ASSERT_EQ(r.root()->nodes.size(), 2);
    const auto *align = nodeAs<ArrayNode>(r.root()->nodes[0]);
    const auto *equation = nodeAs<ArrayNode>(r.root()->nodes[1]);
    ASSERT_TRUE(align && equation);
    ASSERT_EQ(align->f.rows.size(), 2);
    EXPECT_EQ(s(align->f.rows[0].tag->dump()), R"((tag (row (text text="5"))))");
    EXPECT_EQ(s(align->f.rows[1].tag->dump()), R"((tag (row (text text="6"))))");
    EXPECT_EQ(s(equation->f.rows[0].tag->dump()), R"((tag (row (text text="7"))))");
    // After \setcounter the number is stored as an explicit tag and the flag is off. Code that
    // counts numbered rows would otherwise give this row a second number.
    EXPECT_FALSE(align->f.rows[0].numbered);
}

TEST(EquationNumbers, RowsWithoutCounterAreMarked)
{
    const ParseResult r = parseLatex(QStringLiteral("\\begin{align}a\\\\b\\notag\\\\c\\tag{t}\\\\\\end{align}"));
    const ArrayNode *a = firstArray(r);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->f.rows.size(), 3);
    EXPECT_TRUE(a->f.rows[0].numbered);
    EXPECT_FALSE(a->f.rows[1].numbered);
    EXPECT_FALSE(a->f.rows[2].numbered);
    // The flag alone does not tell whether something is printed beside a row: here it is off, yet
    // the row carries a tag.
    EXPECT_TRUE(a->f.rows[2].tag);
}

TEST(TagForms, StoredAndChosen)
{
    // The optional argument is kept as the source text of a command, while the two delimiters are
    // stored as parsed rows.
    const ParseResult r = parseLatex(QStringLiteral("\\newtagform{br}[\\textbf]{[}{]}\\usetagform{br} x"));
    ASSERT_TRUE(r.tagForm());
    EXPECT_EQ(r.tagForm()->format, QStringLiteral("\\textbf"));
    EXPECT_EQ(s(r.tagForm()->left->dump()), R"((row braced (text text="[")))");
    // The unknown command \foo costs the form only its format; the form itself is still defined
    // and chosen, so tagForm() stays set.
    const ParseResult bad = parseLatex(QStringLiteral("\\newtagform{br}[\\foo]{[}{]}\\usetagform{br} x"));
    ASSERT_TRUE(bad.tagForm());
    EXPECT_FALSE(bad.tagForm()->format);
    // Choosing default after br clears the choice, and the absence of a form is how the default is
    // represented.
    EXPECT_FALSE(parseLatex(QStringLiteral("\\newtagform{br}{(}{)}\\usetagform{br}\\usetagform{default}")).tagForm());
}

// Links, attributes and images never keep their target: whatever the
// strictness, each reports one warning and the tree holds no link node.
TEST(Trust, LinkCommandsAreAlwaysRefused)
{
    const char *inputs[] = {"\\href{https://example.com}{y}", "\\url{https://example.com}",
                            "\\htmlClass{c}{x}", "\\htmlId{i}{x}", "\\htmlStyle{s}{x}", "\\htmlData{d}{x}",
                            "\\class{c}{x}", "\\cssId{i}{x}", "\\style{s}{x}",
                            "\\includegraphics{https://example.com/a.png}"};
    for (const char *input : inputs) {
        // The strictness setting must change neither the number of reports nor their severity:
        // ignore does not silence the warning, and error does not raise it or end the parse.
        for (Strict strict : {Strict::ignore, Strict::warn, Strict::error}) {
            ParseOptions o;
            o.strict = strict;
            const ParseResult r = parseLatex(QString::fromUtf8(input), o);
            // An assertion and not an expectation, because the next two checks read element 0.
            ASSERT_EQ(r.diagnostics().size(), 1) << input;
            EXPECT_EQ(r.diagnostics()[0].code, QStringLiteral("untrusted")) << input;
            EXPECT_EQ(r.diagnostics()[0].severity, Severity::warning) << input;
            // Only \url shows its address, as typewriter text; an image
            // stands as an error node holding its source text.
            const bool showsAddress = QByteArray(input).startsWith("\\url") || QByteArray(input).startsWith("\\include");
            EXPECT_EQ(r.root()->dump().contains(QLatin1String("example.com")), showsAddress) << input;
            EXPECT_FALSE(r.root()->dump().contains(QLatin1String("(link")) ||
                         r.root()->dump().contains(QLatin1String("(html")) ||
                         r.root()->dump().contains(QLatin1String("(graphics")))
                << input;
        }
    }
}

TEST(Lists, NumberingStyles)
{
    // 1994 is split as 1000 + 900 + 90 + 4, giving m, cm, xc and iv. Above 3999 the m is simply
    // repeated, and 0 has no numeral, so the result is empty.
    EXPECT_EQ(env::roman(1994), QStringLiteral("mcmxciv"));
    EXPECT_EQ(env::roman(4000), QStringLiteral("mmmm"));
    EXPECT_EQ(env::roman(0), QString());
    // The letters count without a zero digit, as spreadsheet columns do. 52 is 1 * 26 + 26, hence
    // "az", and 53 is 2 * 26 + 1, hence "ba". 702 is 26 * 26 + 26, the last two-letter label, and
    // 703 starts the three-letter ones. A plain base 26 conversion would go wrong at the multiples
    // of 26.
    EXPECT_EQ(env::alpha(1), QStringLiteral("a"));
    EXPECT_EQ(env::alpha(26), QStringLiteral("z"));
    EXPECT_EQ(env::alpha(27), QStringLiteral("aa"));
    EXPECT_EQ(env::alpha(28), QStringLiteral("ab"));
    EXPECT_EQ(env::alpha(52), QStringLiteral("az"));
    EXPECT_EQ(env::alpha(53), QStringLiteral("ba"));
    EXPECT_EQ(env::alpha(702), QStringLiteral("zz"));
    EXPECT_EQ(env::alpha(703), QStringLiteral("aaa"));
    EXPECT_EQ(env::alpha(0), QString());
    // The second argument is the item's number and the third the nesting depth counted from zero.
    // Depth 3 gives the capital letter of LaTeX's fourth level; depth 5 gives the "(c)" form of
    // its second, so deeper lists go through the forms again.
    EXPECT_EQ(env::listLabel(ListKind::number, 3, 3), QStringLiteral("C."));
    EXPECT_EQ(env::listLabel(ListKind::number, 3, 5), QStringLiteral("(c)"));
    EXPECT_EQ(env::listLabel(ListKind::bullet, 1, 1), QStringLiteral("\u2013"));
    EXPECT_EQ(env::listLabel(ListKind::bullet, 1, 2), QStringLiteral("\u2217"));
    EXPECT_EQ(env::listLabel(ListKind::bullet, 1, 3), QStringLiteral("\u00B7"));
    // An item of a description list has no generated label, so the result is empty whatever number
    // it is given.
    EXPECT_EQ(env::listLabel(ListKind::description, 1, 0), QString());
}

TEST(Diagrams, ArrowRecords)
{
    // Tail, head, line style and doubling are separate fields, because options may set them
    // independently: "hook, two heads" changes both ends, and "Rightarrow, dashed" combines a
    // double line with a dash pattern.
    struct Case {
        const char *options;
        DiagramTip tail, head;
        bool doubleLine;
        DiagramLine line;
        bool drawn;
        double bend;
        const char *shift;  // text form, or "" for none
        std::optional<uint32_t> color;
        bool crossingOver;
    };
    // Signs carry the side: bend right is -30 and shift right=2pt is stored as "-2pt", so there is
    // one field and not one per direction. A bend without a value means 30, but an unreadable
    // value gives 0 and not that default. phantom and draw=none clear drawn and leave the tips
    // alone, while draw=red sets the colour. An unknown colour name leaves the colour unset.
    const Case cases[] = {
        {"r", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, Rightarrow", DiagramTip::none, DiagramTip::arrow, true, DiagramLine::solid, true, 0, "", {}, false},
        {"r, Rightarrow, dashed", DiagramTip::none, DiagramTip::arrow, true, DiagramLine::dashed, true, 0, "", {}, false},
        {"r, equal", DiagramTip::none, DiagramTip::none, true, DiagramLine::solid, true, 0, "", {}, false},
        {"r, <->", DiagramTip::arrow, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, mapsto", DiagramTip::bar, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, |->", DiagramTip::bar, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, <-|", DiagramTip::arrow, DiagramTip::bar, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, hook, two heads", DiagramTip::hook, DiagramTip::twoHeads, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, hook'", DiagramTip::hookOpposite, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, >->", DiagramTip::tail, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, harpoon'", DiagramTip::none, DiagramTip::harpoonOpposite, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, dashrightarrow", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::dashed, true, 0, "", {}, false},
        {"r, dotted", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::dotted, true, 0, "", {}, false},
        {"r, bend right", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, -30, "", {}, false},
        {"r, bend left=45", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 45, "", {}, false},
        {"r, bend left=x", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, shift left", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "0.56ex", {}, false},
        {"r, shift right=2pt", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "-2pt", {}, false},
        {"r, phantom", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, false, 0, "", {}, false},
        {"r, draw=none", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, false, 0, "", {}, false},
        {"r, blue", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", 0xFF0000FFu, false},
        {"r, Blue", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", 0xFF0000FFu, false},
        {"r, color=nosuch", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, false},
        {"r, draw=red", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", 0xFFFF0000u, false},
        {"r, crossing over", DiagramTip::none, DiagramTip::arrow, false, DiagramLine::solid, true, 0, "", {}, true},
    };
    for (const Case &c : cases) {
        // The arrow is written in the first cell and B gives it a target one column to the right,
        // which is where the expected toColumn of 1 comes from.
        const ParseResult r = parseLatex(QStringLiteral("\\begin{tikzcd}A \\arrow[") + QLatin1String(c.options) +
                                         QStringLiteral("] & B\\end{tikzcd}"));
        const auto *d = firstOf<DiagramNode>(r);
        ASSERT_TRUE(d && d->f.arrows.size() == 1) << c.options;
        const DiagramArrow &a = d->f.arrows[0];
        EXPECT_EQ(a.tailTip, c.tail) << c.options;
        EXPECT_EQ(a.headTip, c.head) << c.options;
        EXPECT_EQ(a.doubleLine, c.doubleLine) << c.options;
        EXPECT_EQ(a.line, c.line) << c.options;
        EXPECT_EQ(a.drawn, c.drawn) << c.options;
        EXPECT_DOUBLE_EQ(a.bend, c.bend) << c.options;
        // An absent shift is compared as an empty string, so a shift that is stored but zero would
        // not pass for none.
        EXPECT_EQ(a.shift ? s(a.shift->toString()) : std::string(), c.shift) << c.options;
        EXPECT_EQ(a.color ? std::optional<uint32_t>(a.color->argb) : std::nullopt, c.color) << c.options;
        EXPECT_EQ(a.crossingOver, c.crossingOver) << c.options;
        EXPECT_EQ(a.fromRow, 0);
        EXPECT_EQ(a.toColumn, 1) << c.options;
    }
}

TEST(Diagrams, LabelRecords)
{
    struct Case {
        const char *options;
        bool swap;
        double position;
        DiagramLabelPlacement placement;
        std::optional<uint32_t> color;
    };
    // A prime toggles the side instead of setting it, so together with the swap option it returns
    // to false. Positions are clamped to the range 0 to 1: 1.5 becomes 1 and -2 becomes 0. The two
    // ways of hiding an arrow differ for its label, since phantom centres it and draw=none keeps
    // the automatic placement. Options in braces after the text, as in {red, below}, apply to the
    // label.
    const Case cases[] = {
        {"r, \"f\"", false, 0.5, DiagramLabelPlacement::autoPlacement, {}},
        {"r, \"f\"'", true, 0.5, DiagramLabelPlacement::autoPlacement, {}},
        {"r, swap, \"f\"'", false, 0.5, DiagramLabelPlacement::autoPlacement, {}},
        {"r, \"f\" description", false, 0.5, DiagramLabelPlacement::description, {}},
        {"r, \"f\" near start", false, 0.25, DiagramLabelPlacement::autoPlacement, {}},
        {"r, \"f\" very near end", false, 0.875, DiagramLabelPlacement::autoPlacement, {}},
        {"r, \"f\", pos=1.5", false, 1, DiagramLabelPlacement::autoPlacement, {}},
        {"r, \"f\", pos=-2", false, 0, DiagramLabelPlacement::autoPlacement, {}},
        {"r, \"f\", at end", false, 1, DiagramLabelPlacement::autoPlacement, {}},
        {"r, phantom, \"f\"", false, 0.5, DiagramLabelPlacement::center, {}},
        {"r, draw=none, \"f\"", false, 0.5, DiagramLabelPlacement::autoPlacement, {}},
        {"r, \"f\"{red, below}", false, 0.5, DiagramLabelPlacement::below, 0xFFFF0000u},
        {"r, \"f\" color=blue", false, 0.5, DiagramLabelPlacement::autoPlacement, 0xFF0000FFu},
    };
    for (const Case &c : cases) {
        const ParseResult r = parseLatex(QStringLiteral("\\begin{tikzcd}A \\arrow[") + QLatin1String(c.options) +
                                         QStringLiteral("] & B\\end{tikzcd}"));
        const auto *d = firstOf<DiagramNode>(r);
        // The order of the conditions matters: the label list is read only once the single arrow
        // is known to exist.
        ASSERT_TRUE(d && d->f.arrows.size() == 1 && d->f.arrows[0].labels.size() == 1) << c.options;
        const DiagramLabel &l = d->f.arrows[0].labels[0];
        EXPECT_EQ(l.swap, c.swap) << c.options;
        EXPECT_DOUBLE_EQ(l.position, c.position) << c.options;
        EXPECT_EQ(l.placement, c.placement) << c.options;
        EXPECT_EQ(l.color ? std::optional<uint32_t>(l.color->argb) : std::nullopt, c.color) << c.options;
    }
    // labels={...} on the environment supplies options for labels that do not set them, so this
    // label is swapped although its arrow says nothing about it.
    const ParseResult labels = parseLatex(QStringLiteral("\\begin{tikzcd}[labels={swap}]A \\arrow[r, \"f\"] & B\\end{tikzcd}"));
    EXPECT_TRUE(firstOf<DiagramNode>(labels)->f.arrows[0].labels[0].swap);
}

TEST(Diagrams, SeparationsAndGrid)
{
    struct Case {
        const char *options;
        const char *rowSep, *columnSep;
        bool rowOrigins;
    };
    // sep=small sets both directions, but to different lengths: 0.9em between rows and 1.2em
    // between columns. In the last case the unknown word wide also clears the earlier huge, so the
    // later option wins even when it has no usable value.
    const Case cases[] = {
        {"row sep=huge", "3.6em", "", false},
        {"column sep=2em", "", "2em", false},
        {"sep=small", "0.9em", "1.2em", false},
        {"row sep={1cm, between origins}", "1cm", "", true},
        {"row sep=wide", "", "", false},
        {"row sep=huge, row sep=wide", "", "", false},
    };
    for (const Case &c : cases) {
        const ParseResult r = parseLatex(QStringLiteral("\\begin{tikzcd}[") + QLatin1String(c.options) +
                                         QStringLiteral("]A\\end{tikzcd}"));
        const auto *d = firstOf<DiagramNode>(r);
        ASSERT_TRUE(d) << c.options;
        EXPECT_EQ(d->f.rowSep ? s(d->f.rowSep->toString()) : std::string(), c.rowSep) << c.options;
        EXPECT_EQ(d->f.columnSep ? s(d->f.columnSep->toString()) : std::string(), c.columnSep) << c.options;
        EXPECT_EQ(d->f.rowSepBetweenOrigins, c.rowOrigins) << c.options;
    }
    // The rows hold three, one and two cells. The column count follows the widest row, but slots
    // exist only for cells that were written, so there is no r1c1. Code that walks the grid by
    // columnCount() must check the length of each row.
    const ParseResult ragged = parseLatex(QStringLiteral("\\begin{tikzcd}A&B&C\\\\D\\\\E&F\\end{tikzcd}"));
    const auto *d = firstOf<DiagramNode>(ragged);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->columnCount(), 3);
    QStringList names;
    for (const auto &[name, child] : d->nodeSlots())
        names << name;
    EXPECT_EQ(s(names.join(u' ')), "r0c0 r0c1 r0c2 r1c0 r2c0 r2c1");
    // A diagram without rows must report 0 columns and not look for a widest row.
    EXPECT_EQ(DiagramNode(SourceSpan(0, 0), {}).columnCount(), 0);
    // The printed names are not always the C++ ones: auto and double are keywords, so the
    // enumerators are called autoPlacement and doubleRule while their text form keeps the short
    // word.
    EXPECT_EQ(toString(DiagramTip::twoHeads), QStringLiteral("DiagramTip.twoHeads"));
    EXPECT_EQ(toString(DiagramLabelPlacement::autoPlacement), QStringLiteral("DiagramLabelPlacement.auto"));
    EXPECT_EQ(toString(ProofRule::doubleRule), QStringLiteral("ProofRule.double"));
}

TEST(ProofTrees, StepsAndSlots)
{
    // The binary inference takes both axioms as premises and leaves one tree, and the final \Axiom
    // starts another. This makes two roots out of four steps. \LeftLabel is no step; it waits for
    // the next inference.
    const ParseResult r = parseLatex(QStringLiteral(
        "\\begin{prooftree}\\AxiomC{A}\\AxiomC{B}\\LeftLabel{L}\\BinaryInfC{C}\\Axiom$\\Gamma\\fCenter D$\\end{prooftree}"));
    const auto *t = firstOf<ProofTreeNode>(r);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->roots.size(), 2);
    QStringList commands;
    // steps() gives premises before the conclusion drawn from them and goes through the roots in
    // order. The slot names below number the steps in this same order.
    for (const ProofStep *step : t->steps())
        commands << step->command;
    EXPECT_EQ(s(commands.join(u' ')), "\\AxiomC \\AxiomC \\BinaryInfC \\Axiom");
    QStringList filled;
    for (const auto &[name, child] : t->nodeSlots()) {
        if (child)
            filled << name;
    }
    // Step 2 has a left label, which comes before its conclusion. Step 3 is split at \fCenter,
    // with \Gamma in s3before and D in s3. Unused slots are listed with a null child, which is why
    // the loop filters them; the six that remain match children().
    EXPECT_EQ(s(filled.join(u' ')), "s0 s1 s2left s2 s3before s3");
    EXPECT_EQ(t->children().size(), 6);
}

// A chain of inferences is as deep as the nesting limit allows.
TEST(ProofTrees, DeepChainsMeetTheNestingLimit)
{
    QString source = QStringLiteral("\\begin{prooftree}\\AxiomC{A}");
    // Each inference takes the tree built so far as its premise, so the source asks for 5000
    // levels, although its text contains no nested braces of that depth.
    for (int i = 0; i < 5000; ++i)
        source += QStringLiteral("\\UIC{B}");
    const ParseResult r = parseLatex(source + QStringLiteral("\\end{prooftree}"));
    // One report is expected however many steps follow the limit. The dump and the speech text are
    // then made from the same tree to show that its remaining depth can be walked.
    EXPECT_EQ(countCode(r, "maxNesting"), 1);
    (void)r.root()->dump();
    (void)toSpeech(r);
}

TEST(EnvironmentLimits, HostileInputStaysBounded)
{
    // The environments are opened and not closed, so the limit must act on the way down and cannot
    // wait for a matching \end.
    QString nested;
    for (int i = 0; i < 20000; ++i)
        nested += QStringLiteral("\\begin{matrix}");
    const ParseResult deep = parseLatex(nested);
    EXPECT_EQ(countCode(deep, "maxNesting"), 1);

    // 120,000 separators make 120,001 empty cells in a single row. There is no depth here, so only
    // the count of nodes can stop it, and empty cells have to be included in that count.
    QString cells = QStringLiteral("\\begin{matrix}");
    for (int i = 0; i < 120000; ++i)
        cells += QStringLiteral("&");
    const ParseResult wide = parseLatex(cells + QStringLiteral("\\end{matrix}"));
    EXPECT_EQ(countCode(wide, "maxNodes"), 1);

    QString lists;
    for (int i = 0; i < 20000; ++i)
        lists += QStringLiteral("\\begin{itemize}\\item ");
    EXPECT_EQ(countCode(parseLatex(lists), "maxNesting"), 1);

    // The same question for rows: a diagram made only of line breaks has no content, but its rows
    // must still use up the node limit.
    QString diagram = QStringLiteral("\\begin{tikzcd}");
    for (int i = 0; i < 120000; ++i)
        diagram += QStringLiteral("\\\\");
    EXPECT_EQ(countCode(parseLatex(diagram), "maxNodes"), 1);

    // Each expansion of Y yields two more, so without a bound the replacement would not end. The
    // number of reports is left open and only their presence is checked.
    const ParseResult selfType =
        parseLatex(QStringLiteral("\\newcolumntype{Y}{YY}\\begin{array}{Y}a\\end{array}"));
    EXPECT_GE(countCode(selfType, "invalidColumnSpec"), 1);
}

// Random environment material gives diagnostics, never an exception, and
// every tree dumps and speaks.
TEST(EnvironmentRobustness, SeededRandomInput)
{
    // Many pieces open a brace, bracket or environment without closing it, so random sequences cut
    // across the structures the parser expects. A new piece changes what the fixed seed produces
    // in all rounds.
    const QStringList pieces = {
        QStringLiteral("\\begin{matrix}"), QStringLiteral("\\end{matrix}"), QStringLiteral("\\begin{align}"),
        QStringLiteral("\\end{align}"), QStringLiteral("\\begin{array}{"), QStringLiteral("c"), QStringLiteral("|"),
        QStringLiteral("*{3}{"), QStringLiteral(">{\\bf}"), QStringLiteral("<{x}"), QStringLiteral("p{1cm}"),
        QStringLiteral("@{"), QStringLiteral("}"), QStringLiteral("{"), QStringLiteral("&"), QStringLiteral("\\\\"),
        QStringLiteral("\\hline"), QStringLiteral("\\cline{1-2}"), QStringLiteral("\\noalign{"), QStringLiteral("\\tag{"),
        QStringLiteral("\\label{a}"), QStringLiteral("\\notag"), QStringLiteral("\\eqno"), QStringLiteral("\\begin{tikzcd}"),
        QStringLiteral("\\arrow["), QStringLiteral("\"f\""), QStringLiteral("r"), QStringLiteral("]"),
        QStringLiteral("\\end{tikzcd}"), QStringLiteral("\\begin{prooftree}"), QStringLiteral("\\AxiomC{"),
        QStringLiteral("\\UIC{"), QStringLiteral("\\BIC{"), QStringLiteral("\\end{prooftree}"), QStringLiteral("$"),
        QStringLiteral("\\fCenter"), QStringLiteral("\\begin{itemize}"), QStringLiteral("\\item"),
        QStringLiteral("\\end{itemize}"), QStringLiteral("\\begin{CD}"), QStringLiteral("@>"), QStringLiteral(">"),
        QStringLiteral("\\multicolumn{2}{c}{"), QStringLiteral("\\hdotsfor{3}"), QStringLiteral("\\begin{empheq}["),
        QStringLiteral("box=\\fbox]{align}"), QStringLiteral("\\fbox{"), QStringLiteral("\\bbox["),
        QStringLiteral("\\enclose{circle}"), QStringLiteral("\\cellcolor{red}"), QStringLiteral("\\begin{proof}"),
        QStringLiteral("\\setcounter{equation}{3}"), QStringLiteral("x"), QStringLiteral("1"), QStringLiteral(" "),
        QStringLiteral("\\oalign{"), QStringLiteral("\\ooalign{"), QStringLiteral("\\cr"), QStringLiteral("\\begingroup"),
    };
    // The fixed seed makes a failing round repeatable. That also depends on the order of the draws
    // below: length, pieces, then the partial flag.
    QRandomGenerator random(20261218);
    for (int round = 0; round < 2000; ++round) {
        QString source;
        // The upper bound is exclusive, so the first 1950 rounds use 1 to 39 pieces and the last
        // 50 up to 1999. Short inputs give variety, and the few long ones give depth and size at a
        // bearable cost.
        const int length = int(random.bounded(1, round < 1950 ? 40 : 2000));
        for (int i = 0; i < length; ++i)
            source += pieces[int(random.bounded(qsizetype(pieces.size())))];
        ParseOptions o;
        o.partial = random.bounded(2) == 0;
        try {
            const ParseResult r = parseLatex(source, o);
            (void)r.root()->dump();
            (void)r.idOf(r.root());
            (void)toSpeech(r);
        } catch (const std::exception &e) {
            // The exception is caught here so that the message can show the generated source,
            // which an exception leaving the test would not do.
            FAIL() << "input " << s(source) << " threw " << e.what();
        }
    }
}

// Every specification of a formula shares one budget, so many large ones
// cannot add up to millions of columns.
TEST(ColumnSpecification, ParseWideBudget)
{
    // 200 arrays of 10,000 columns each ask for 2,000,000. Each one alone keeps within the limit
    // of a single specification, so only a total kept across the formula can refuse them.
    QString source;
    for (int i = 0; i < 200; ++i)
        source += QStringLiteral("\\begin{array}{*{100}{*{100}{c}}}a\\end{array}");
    const ParseResult r = parseLatex(source);
    qint64 columns = 0;
    for (const NodePtr &n : r.root()->nodes) {
        if (const auto *a = nodeAs<ArrayNode>(n))
            columns += a->f.cols.size();
    }
    EXPECT_LE(columns, env::kMaxParseColumns);
    EXPECT_GE(countCode(r, "tooManyColumns"), 1);

    // Each of the 300 cells asks for a million separators. All of them must be reported, so
    // refusing one specification must not silence the report for the next.
    QString repeats;
    for (int i = 0; i < 300; ++i)
        repeats += QStringLiteral("\\multicolumn{1}{*{100}{*{100}{*{100}{|}}}}{x}");
    EXPECT_GE(countCode(parseLatex(repeats), "tooManyColumns"), 300);

    // "<" after many separators finds its column at once.
    const ParseResult after =
        parseLatex(QStringLiteral("\\begin{array}{c*{100}{*{99}{|}}*{100}{<{x}}}a\\end{array}"));
    // 100 * 99 = 9,900 separators follow the c, and then come 100 uses of <{x}. Searching back
    // each time would mean about 990,000 steps. The expected code is a single x, so a repeated "<"
    // replaces the earlier code instead of adding to it.
    const auto *a = firstArray(after);
    ASSERT_TRUE(a);
    EXPECT_EQ(dynamic_cast<const AlignColumn *>(a->f.cols[0].get())->after, QStringLiteral("x"));
}

// A global copy of an arrow command outlives its diagram: it expands to
// nothing afterwards and in labels, instead of reaching the ended
// environment.
TEST(Diagrams, ArrowCommandsCopiedOutOfTheEnvironment)
{
    // \global\let gives \x the meaning of \arrow beyond the group of the environment. The use
    // after \end{tikzcd} must not add an arrow to the finished diagram, and the y behind it must
    // still be parsed.
    const ParseResult after = parseLatex(
        QStringLiteral("\\begin{tikzcd}A\\global\\let\\x\\arrow & B\\end{tikzcd} \\x[r] y \\begin{tikzcd}C\\end{tikzcd}"));
    const auto *first = firstOf<DiagramNode>(after);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->f.arrows.isEmpty());
    EXPECT_TRUE(after.root()->dump().contains(QLatin1String("(sym text=\"y\"")));
    // Here the copy is used inside a label while the diagram is still open. Only the arrow that
    // carries the label may be recorded, so the count is 1 and not 2.
    const ParseResult inLabel = parseLatex(QStringLiteral(
        "\\begin{tikzcd}A\\global\\let\\x\\arrow \\arrow[r, \"\\x[d]\"] & B\\end{tikzcd}"));
    const auto *d = firstOf<DiagramNode>(inLabel);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->f.arrows.size(), 1);
}

// Tags that hold tagged arrays, nested: every node gets one identifier and
// the walk stays linear.
TEST(NodeIdentifiers, NestedTaggedArraysAreWalkedOnce)
{
    // Each level puts an array into the tag of the one around it. Visiting a tag twice per level
    // would mean 2^40 visits at this depth, and the test would not finish.
    QString source;
    for (int i = 0; i < 40; ++i)
        source += QStringLiteral("\\begin{align}x\\tag{");
    const ParseResult r = parseLatex(source);
    EXPECT_EQ(r.idOf(r.root()), QStringLiteral("row@0:0"));
    const auto *array = nodeAs<ArrayNode>(r.root()->nodes[0]);
    ASSERT_TRUE(array && array->f.rows[0].tag);
    // The 14 is the offset of \tag in the source: \begin{align} takes 13 characters and x takes
    // one.
    EXPECT_EQ(r.idOf(array->f.rows[0].tag), QStringLiteral("tag@14:2"));
}

// Column code that ends its own cell would put its tokens into row after
// row; the tokens put in are bounded.
TEST(EnvironmentLimits, ColumnCodeIsBounded)
{
    QString code;
    for (int i = 0; i < 2000; ++i)
        code += QStringLiteral("x");
    const ParseResult r =
        parseLatex(QStringLiteral("\\begin{array}{>{\\\\") + code + QStringLiteral("}c}a\\end{array}"));
    // Either limit may be reached first, so the sum is checked: exactly one of the two is
    // reported, and once.
    EXPECT_EQ(countCode(r, "maxTokens") + countCode(r, "maxNodes"), 1);
    // Here the inserted code is only the row break and the environment is not closed. The rounds
    // are as small as they can be, and the input ends right after the specification.
    const ParseResult rows = parseLatex(QStringLiteral("\\begin{tabular}{>{\\\\}r}"));
    EXPECT_EQ(countCode(rows, "maxTokens") + countCode(rows, "maxNodes"), 1);
}
