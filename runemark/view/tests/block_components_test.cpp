// The block-level components of the pattern layer, through the layer's
// generate() with the block-level list.

#include "runemark/view/block_components.h"
#include "runemark/view/table.h"

#include "view_test_support.h"

using namespace runemark;

namespace {

// One row of the table below. Each string in present must occur somewhere in the dump of text, and
// no string in absent may. These are substring checks, so an expected fragment can stop before its
// closing brackets and leave the rest of the nesting open. absent defaults to empty, so a row with
// nothing to forbid ends after present.
struct BlockCase {
    const char *name;
    const char *text;
    std::vector<const char *> present;
    std::vector<const char *> absent = {};
};

class BlockComponentsTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockComponentsTest, Builds)
{
    const BlockCase &c = GetParam();
    const QString dump = test::generated(QString::fromUtf8(c.text), test::config(), true);
    // A failed part doesn't stop the loop, so one run lists the missing and the unexpected parts
    // together, each with the whole dump to compare against.
    for (const char *part : c.present)
        EXPECT_TRUE(dump.contains(QString::fromUtf8(part))) << "missing " << part << "\nin " << dump.toStdString();
    for (const char *part : c.absent)
        EXPECT_FALSE(dump.contains(QString::fromUtf8(part))) << "unexpected " << part << "\nin " << dump.toStdString();
}

// A dash with no space after it starts no list item, so the text stays one span in the black, size
// 14 base style.
const char *kPlainDash = R"((t "-item" {c=#FF000000 sz=14}))";

// The first field becomes the test name through the lambda at the end, so it has to be unique and
// use letters, digits and underscores. In the table row, the markers :-: and --: become center and
// center-right alignment for their columns, and the cell holding -- turns into an empty 0 by 0
// box. Six leading spaces give a gap of 4, not 6, while two give 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockComponentsTest,
    ::testing::Values(
        BlockCase{"ordered_item", "3. item", {R"((numbered "3." {c=#FF000000 sz=14 w=100} (md "item" blocks))"}},
        BlockCase{"unordered_dash", "- item", {R"((bullet dot=4.2 gap=10 lead=7 #FF000000 (md "item" blocks))"}},
        BlockCase{"unordered_star", "* item", {R"((bullet dot=4.2 gap=10 lead=7 #FF000000 (md "item" blocks))"}},
        BlockCase{"dash_then_letter_is_text", "-item", {kPlainDash}, {"(bullet"}},
        BlockCase{"dashes_after_text_are_a_rule", "x ---", {R"((t "x " {c=#FF000000 sz=14}) (ph)", "(divider"}},
        BlockCase{"dashes_then_text_are_text", "--- x", {R"((t "--- x" {c=#FF000000 sz=14}))"}, {"(divider"}},
        BlockCase{"long_dash_rule", "\u2E3B", {"(divider"}},
        BlockCase{"checked_box", "[x] done", {R"((custom-cb on gap=5 (md "done"))"}},
        BlockCase{"unchecked_box", "[ ] open", {R"((custom-cb off gap=5 (md "open"))"}},
        BlockCase{"capital_x_is_no_box", "[X] no", {R"((t "[X] no")"}, {"custom-cb"}},
        BlockCase{"selected_radio", "(x) pick", {R"((custom-rb on gap=5 (md "pick"))"}},
        BlockCase{"heading_level_1_has_rule", "# one", {R"((t "one" {c=#FF000000 sz=32}))", "(divider"}},
        BlockCase{"heading_level_6", "###### six", {R"((t "six" {c=#FF000000 sz=14 w=500}))"}, {"(divider"}},
        BlockCase{"seven_hashes_are_text", "####### seven", {R"((t "####### seven")"}, {"rich-text"}},
        BlockCase{"table_alignments_and_dash_cell", "| a | b |\n| :-: | --: |\n| 1 | -- |",
                  {R"((tr bg=#FFE6E0E9 (align center (pad [8 4 8 4] (md "a"))) (align center-right (pad [8 4 8 4] (md "b"))))",
                   R"((tr (align center (pad [8 4 8 4] (md "1"))) (box 0 0)))"},
                  {":-:"}},
        BlockCase{"table_needs_two_lines", "| a | b |", {R"((t "| a | b |")"}, {"(table"}},
        BlockCase{"warning_alert_hides_marker", "> [!WARNING]\n> careful",
                  {"warning_amber_rounded", R"((t "Warning"))", R"((t "careful")"}, {"[!WARNING]"}},
        BlockCase{"empty_quote_line_ends_quote", "> a\n>\n> b",
                  {R"((quotebar #FF49454F 3 (pad [8 0 0 0] (noscale (rich-text scale=1 (t "" (t "a")",
                   R"((t "\n>\n" {c=#FF000000 sz=14}))"}},
        BlockCase{"six_spaces_indent_like_four", "      deep", {R"((bullet dot=4 gap=4 lead=12 - (row)"}},
        BlockCase{"two_spaces_indent", "  near", {R"((bullet dot=4 gap=2 lead=12 - (row)"}},
        BlockCase{"display_formula_mid_line", "text \\[x\\] more",
                  {R"((t "text" {c=#FF000000 sz=14}) (ph baseline alphabetic (noscale (row (noscale (latex display "x")))))"}},
        BlockCase{"display_formula_over_lines", "\\[a\nb\\]", {R"((latex display "a\nb"))"}},
        BlockCase{"paragraph_breaks", "a\n\n\nb", {R"((t "a" {c=#FF000000 sz=14}) (t "\n\n" {c=#FF000000 sz=14 h=1.15}) (t "b")"}}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

TEST(BlockComponentsTest, ListIsInItsOrderAndNewOnEveryCall)
{
    const auto list = MarkdownComponent::globalComponents();
    QStringList names;
    for (const auto &c : list)
        names << c->name();
    // Joining the names lets one comparison cover both content and order: a component added,
    // dropped or moved fails here and has to be changed in this string too.
    EXPECT_EQ(names.join(u' '), "CodeBlockMd LatexMathMultiLine NewLines BlockQuote TableMd HTag UnOrderedList "
                                "OrderedList RadioButtonMd CheckBoxMd HrLine IndentMd");
    const auto again = MarkdownComponent::globalComponents();
    EXPECT_NE(&list, &again);
    // The table is also in the inline list, but not in link labels.
    const auto &inline_ = MarkdownComponent::inlineComponents();
    EXPECT_TRUE(std::any_of(inline_.begin(), inline_.end(), [](const auto &c) { return c->name() == "TableMd"; }));
    EXPECT_FALSE(blockComponent(QStringLiteral("TableMd"))->inScope(MarkdownScope::LinkLabel));
    EXPECT_TRUE(blockComponent(QStringLiteral("TableMd"))->inScope(MarkdownScope::TableCell));
}

TEST(BlockComponentsTest, UnclosedFenceRunsToTheEnd)
{
    RunemarkConfig cfg = test::config();
    // closed starts as true, so the first expectation of false can't pass unless the builder has
    // run.
    struct Seen {
        QString code, language;
        bool closed = true;
    };
    // The builder captures this pointer by value, so the record lives as long as any copy of the
    // config that holds the builder.
    auto seen = std::make_shared<Seen>();
    cfg.codeBuilder = [seen](const BuildContext &, const QString &code, const QString &language, bool closed) {
        *seen = {code, language, closed};
        return std::make_shared<SizedBox>(1, 1);
    };
    // The blank line inside the fence belongs to the code, so both newlines before y survive. The
    // language comes from the opening line, which is left out of the code.
    MarkdownComponent::generate(test::context(), QStringLiteral("```py\nx = 1\n\ny = 2"), cfg, true);
    EXPECT_EQ(seen->language, "py");
    EXPECT_EQ(seen->code, "x = 1\n\ny = 2");
    EXPECT_FALSE(seen->closed);
    // The same builder overwrites the record. Neither the closing fence nor the newline before it
    // reaches the code.
    MarkdownComponent::generate(test::context(), QStringLiteral("```sh\nls\n```"), cfg, true);
    EXPECT_EQ(seen->language, "sh");
    EXPECT_EQ(seen->code, "ls");
    EXPECT_TRUE(seen->closed);
}

TEST(BlockComponentsTest, TableCellsRenderInTheTableCellScope)
{
    // A mention pattern for content only: inside a cell it stays text.
    RunemarkConfig cfg = test::config();
    auto pattern = std::make_shared<InlinePattern>(
        orvane::EcmaRegex(QStringLiteral("@bob")),
        [](const BuildContext &, const orvane::RegexMatch &, const TextStyle &) { return textSpan(QStringLiteral("BOB")); },
        QSet<MarkdownScope>{MarkdownScope::Content});
    cfg.inlinePatterns = std::vector<InlinePatternPtr>{pattern};
    const auto spans = MarkdownComponent::generate(test::context(), QStringLiteral("| @bob | b |\n|---|---|"), cfg, true);
    // The whole table comes out as one placeholder span whose child is the widget to dump. ASSERT
    // ends the test here, because the lines below index and dereference the result.
    ASSERT_EQ(spans.size(), 1u);
    const auto *ph = dynamic_cast<const PlaceholderSpan *>(spans[0].get());
    ASSERT_TRUE(ph);
    const QString dump = ph->child->describe();
    EXPECT_TRUE(dump.contains(R"((md "@bob"))")) << dump.toStdString();
    EXPECT_EQ(dump.count(QStringLiteral("(tr")), 1) << "the alignment row is not shown";
}

} // namespace

namespace {

// Hostile nesting through items whose bodies are built when their boxes are
// made: the depth stays bounded, every level is laid out.
TEST(BlockComponentsTest, DeeplyNestedItemsStayBounded)
{
    struct Case {
        const char *name;
        QString text;
    };
    // The markers sit on a single line: 40000 characters for the bullets and the quotes, 60000 for
    // the numbers, then the final x.
    const Case cases[] = {
        {"nested bullets", QStringLiteral("- ").repeated(20000) + u'x'},
        {"nested numbers", QStringLiteral("1. ").repeated(20000) + u'x'},
        {"nested quotes", QStringLiteral("> ").repeated(20000) + u'x'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BuildContext context = test::context();
        const auto spans = MarkdownComponent::generate(context, c.text, test::config(), true);
        RenderBoxPtr box = test::config().getRich(textSpan(QString(), std::nullopt, spans))->createBox(context);
        box->layout(BoxConstraints::loose(400));
        int depth = 0;
        // This is a std::function because the lambda has to name itself to recurse. d counts boxes
        // from the root at 0, and depth keeps the largest value seen.
        std::function<void(RenderBox &, int)> walk = [&](RenderBox &b, int d) {
            depth = std::max(depth, d);
            b.visitChildren([&](RenderBox &child, QPointF) { walk(child, d + 1); });
        };
        walk(*box, 0);
        // A tree with no content would also be shallow, so the height shows that something was
        // laid out.
        EXPECT_GT(box->size().height(), 0);
        // The bound allows twelve boxes for each permitted component level. It grows with
        // kMaxComponentDepth and not with the 20000 markers, so a widget that wraps its body in
        // more boxes may need a larger factor.
        EXPECT_LE(depth, 12 * kMaxComponentDepth);
    }
}

} // namespace
