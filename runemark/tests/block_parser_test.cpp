/*
 * Checks the block parser and its line helpers by parsing texts and comparing the dumped trees
 * with expected strings. Tables of cases cover the syntax, and separate tests cover depth and work
 * limits, the lifetime of nodes, strings and lists after their document is gone, and the handling
 * of line ends. The lifetime tests share a pattern: take something out of a tree, drop the tree,
 * parse again so that freed memory is reused, then compare with what was there before. The line
 * end tests compare with simple reference versions written out here.
 */
#include "runemark/plusparse/block_parser.h"
#include "runemark/plusparse/dump.h"
#include "runemark/plusparse/inline_parser.h"
#include "runemark/plusparse/scanner.h"
#include "runemark/plusparse/stream_segments.h"

#include "support/testing/project_paths.h"

#include "checkbox_walk.h"

#include <gtest/gtest.h>

#include <QFile>

#include <random>
#include <thread>

using namespace runemark;

namespace {

// One text and the dump its tree must give; an empty tree string means that no block comes out.
struct BlockCase {
    const char16_t *input;
    const char *tree;
};

// GoogleTest finds this function by its parameter type and uses it to show a case, which would
// otherwise appear as raw bytes or pointers.
void PrintTo(const BlockCase &c, std::ostream *os)
{
    *os << QString::fromUtf16(c.input).toStdString();
}

class BlockCases : public ::testing::TestWithParam<BlockCase> {};

// A case is named by its position and the letters and digits of its input,
// so a failure says which text it was ("3_a_b_c" for "a\r\nb\rc").
std::string caseName(const ::testing::TestParamInfo<BlockCase> &info)
{
    // The index comes first because names within a suite must differ, and inputs without letters
    // or digits would otherwise share an empty one.
    std::string name = std::to_string(info.index);
    bool gap = true;
    for (const char16_t *p = info.param.input; *p && name.size() < 40; ++p) {
        const char16_t c = *p;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
            // GoogleTest accepts only letters, digits and underscores here, so a run of other
            // characters becomes one underscore: "# Title ##" at index 4 gives "4_Title".
            // Characters at the end of the input add nothing.
            if (gap)
                name += '_';
            name += static_cast<char>(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

// The whole tree is compared as one string, so an extra, missing or wrongly nested node fails the
// case as surely as a wrong text does.
TEST_P(BlockCases, ParsesToTree)
{
    const BlockCase &c = GetParam();
    EXPECT_EQ(dumpDocument(parseDocument(QString::fromUtf16(c.input))).toStdString(), c.tree)
        << QString::fromUtf16(c.input).toStdString();
}

// Near misses stand beside the forms they resemble: seven hashes, a hash without a space, mixed
// rule characters and a tab between dashes all stay paragraphs. Closing hashes are kept in a
// heading's text, and a line holding only a no-break space counts as blank.
INSTANTIATE_TEST_SUITE_P(Basics, BlockCases, ::testing::Values(
    BlockCase{u"", ""},
    BlockCase{u"\n  \n\t\n\u00a0\n", ""},
    BlockCase{u"one\ntwo\n\n  three", R"~((p "one\ntwo") (p "three"))~"},
    BlockCase{u"a\r\nb\rc", R"~((p "a\nb\nc"))~"},
    BlockCase{u"# Title ##", R"~((h1 "Title ##"))~"},
    BlockCase{u"###### six  ", R"~((h6 "six"))~"},
    BlockCase{u"#Title", R"~((p "#Title"))~"},
    BlockCase{u"####### x", R"~((p "####### x"))~"},
    BlockCase{u"para\n# head\nmore", R"~((p "para") (h1 "head") (p "more"))~"},
    BlockCase{u"text\n---", R"~((p "text") (hr))~"},
    BlockCase{u"- - -\n* * *\n___\n\u2E3B", "(hr) (hr) (hr) (hr)"},
    BlockCase{u"-*-", R"~((p "-*-"))~"},
    BlockCase{u"--\t-", "(p \"--\t-\")"},
    BlockCase{u"[x] done\n( ) maybe", R"~((check x "done") (radio _ "maybe"))~"},
    BlockCase{u"[ ]", R"~((p "[ ]"))~"},
    BlockCase{u"**a** `b`", R"~((p (b "a") " " (c "b")))~"}), caseName);

// A fence is closed by its own character only, and a line such as "```js" closes it as well, info
// text and all. An unclosed fence is marked "open" in the dump, while an unclosed formula looks
// like a closed one. Text after "\]" is dropped at the top level.
INSTANTIATE_TEST_SUITE_P(FencesAndMath, BlockCases, ::testing::Values(
    BlockCase{u"```js\n  let a;\n\n```", R"~((fence "js" "  let a;\n"))~"},
    BlockCase{u"``` text title\nx\n```js\nafter", R"~((fence "text title" "x") (p "after"))~"},
    BlockCase{u"```\nnever\n\nclosed", R"~((fence "" "never\n\nclosed" open))~"},
    BlockCase{u"```", R"~((fence "" "" open))~"},
    BlockCase{u"~~~py\nx\n```\n~~~", R"~((fence "py" "x\n```"))~"},
    BlockCase{u"```\n~~~\n```", R"~((fence "" "~~~"))~"},
    BlockCase{u"\\[ x^2 \\] tail", R"~((math "x^2"))~"},
    BlockCase{u"\\[\\[x\\]", R"~((math "x"))~"},
    BlockCase{u"\\[\na\n\nb\n\\]\nnext", R"~((math "a\n\nb") (p "next"))~"},
    BlockCase{u"\\[ a\n  b \\] dropped", R"~((math "a\n  b"))~"},
    BlockCase{u"\\[ open\nrest", R"~((math "open\nrest"))~"},
    BlockCase{u"para\n\\[x\\]", R"~((p "para") (math "x"))~"}), caseName);

// An alert quote holds its content twice: once as ordinary children, marker line included, and
// once under the alert without the marker. Unknown words such as "HINT" leave a plain quote. A
// line without ">" still belongs to the quote until a blank line ends it.
INSTANTIATE_TEST_SUITE_P(Quotes, BlockCases, ::testing::Values(
    BlockCase{u"> quote\n# not a heading", R"~((quote (p "quote") (h1 "not a heading")))~"},
    BlockCase{u"> a\nlazy\n\nout", R"~((quote (p "a\nlazy")) (p "out"))~"},
    BlockCase{u"> > x", R"~((quote (quote (p "x"))))~"},
    BlockCase{u">no space", R"~((quote (p "no space")))~"},
    BlockCase{u"> [!TIP]\n> Use it.",
         R"~((quote (p "[!TIP]\nUse it.") (alert tip (p "Use it."))))~"},
    BlockCase{u"> [!Warning]  ", R"~((quote (p "[!Warning]  ") (alert warning)))~"},
    BlockCase{u"> [!NOTE]\n> - a", R"~((quote (p "[!NOTE]") (ul (li "a")) (alert note (ul (li "a")))))~"},
    BlockCase{u"> [!HINT]\n> x", R"~((quote (p "[!HINT]\nx")))~"}), caseName);

// Unlike a quote, an item does not take an unindented following line. Changing between "-", "*"
// and "+" continues a list, but a change of indent or from bullets to numbers starts a new one. A
// number too large to hold falls back to 1. After a formula closed on the item line the rest is
// kept, where the top level drops it.
INSTANTIATE_TEST_SUITE_P(Lists, BlockCases, ::testing::Values(
    BlockCase{u"- [x] done", R"~((ul (li (check x "done"))))~"},
    BlockCase{u"- ( ) no\n- (X) yes", R"~((ul (li (radio _ "no")) (li (radio x "yes"))))~"},
    BlockCase{u"1. a\n\n2. b", R"~((ol 1 (li 1 "a") (li 2 "b")))~"},
    BlockCase{u"3) c", R"~((ol 3 (li 3 "c")))~"},
    BlockCase{u"99999999999999999999. big", R"~((ol 1 (li 1 "big")))~"},
    BlockCase{u"- a\n  - b", R"~((ul (li "a" (ul (li "b")))))~"},
    BlockCase{u"- a\nb", R"~((ul (li "a")) (p "b"))~"},
    BlockCase{u"- a\n\n  more\n- c", R"~((ul (li "a" (p "more")) (li "c")))~"},
    BlockCase{u"- a\n1. b", R"~((ul (li "a")) (ol 1 (li 1 "b")))~"},
    BlockCase{u"* a\n+ b", R"~((ul (li "a") (li "b")))~"},
    BlockCase{u"10. a\n    ```\n    x\n    ```", R"~((ol 10 (li 10 "a" (fence "" "x"))))~"},
    BlockCase{u"-\tx", "(p \"-\tx\")"},
    BlockCase{u"- ", R"~((ul (li)))~"},
    BlockCase{u"  - a\n- b", R"~((ul (li "a")) (ul (li "b")))~"},
    BlockCase{u"- \\[\n  a\n\nb\n\\]\n- next", R"~((ul (li (math "a\n\nb")) (li "next")))~"},
    BlockCase{u"- \\[ x \\] y", R"~((ul (li (math "x") " y")))~"},
    BlockCase{u"- \\[\\[ open", R"~((ul (li (math "open"))))~"}), caseName);

// A table cannot interrupt a paragraph, hence the first two cases differ only by a blank line.
// Rows keep the cells they have: they are neither padded nor cut to the header, and the delimiter
// row may have more columns than either. Pipes inside code, formulas or after a backslash do not
// split a cell.
INSTANTIATE_TEST_SUITE_P(Tables, BlockCases, ::testing::Values(
    BlockCase{u"Intro:\n| a | b |\n|---|---|\n| 1 | 2 |", R"~((p "Intro:\n| a | b |\n|---|---|\n| 1 | 2 |"))~"},
    BlockCase{u"Intro:\n\n| a | b |\n|---|---|\n| 1 | 2 |",
         R"~((p "Intro:") (table [- -] (tr (td "a") (td "b")) (tr (td "1") (td "2"))))~"},
    BlockCase{u"| a \\| b |\n|---|", R"~((table [-] (tr (td "a | b"))))~"},
    BlockCase{u"a|b\n|:--|:-:|--:|---|\nx", R"~((table [l c r -] (tr (td "a") (td "b"))) (p "x"))~"},
    BlockCase{u"| a |\n| - - |", R"~((p "| a |\n| - - |"))~"},
    BlockCase{u"| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |",
         R"~((table [- -] (tr (td "a") (td "b")) (tr (td "1")) (tr (td "1") (td "2") (td "3"))))~"},
    BlockCase{u"| `a|b` | \\(x|y\\) |\n|-|-|", R"~((table [- -] (tr (td (c "a|b")) (td (imath "x|y")))))~"},
    BlockCase{u"| **b** | [l](u) |\n|--|--|\n\n- x", R"~((table [- -] (tr (td (b "b")) (td (link "u" "l")))) (ul (li "x")))~"},
    BlockCase{u"x | y\n--|--\n- a | b", R"~((table [- -] (tr (td "x") (td "y")) (tr (td "- a") (td "b"))))~"},
    BlockCase{u"| a `b |\n|-|", R"~((table [-] (tr (td "a `b"))))~"}), caseName);

TEST(BlockParser, ParagraphLinesAreJoinedWithLineFeeds)
{
    // Lines handed in as views next to each other in one buffer, separated
    // by something other than a line feed, still join with line feeds.
    for (const QString &buffer : {u"a b c"_qs, u"a\rb\rc"_qs, u"a|b|c"_qs}) {
        const QStringView all(buffer);
        // Offsets 0, 2 and 4 leave the separators at 1 and 3 out of the views. A join that took
        // one stretch of the buffer instead of three lines would bring them back in.
        const std::vector<QStringView> lines{all.sliced(0, 1), all.sliced(2, 1), all.sliced(4, 1)};
        EXPECT_EQ(dumpNodes(parseBlocks(lines)), u"(p \"a\\nb\\nc\")"_qs) << buffer.toStdString();
    }
}

TEST(LineScanners, RecogniseMarkers)
{
    // A tab adds four columns wherever it stands: 2 + 4 + 1 = 7, not the 5 that tab stops would
    // give.
    EXPECT_EQ(indentWidth(u"  \t x"), 7);
    // A no-break space is not indentation and ends the count at once.
    EXPECT_EQ(indentWidth(u"\u00a0 x"), 0);
    // A tab is removed whole even when only two columns are asked for; the second tab stays.
    EXPECT_EQ(stripIndent(u"\t\tx", 2), u"\tx");
    EXPECT_EQ(stripIndent(u"     x", 3), u"  x");
    // With less indentation than asked for, only what is there goes and the text is left alone.
    EXPECT_EQ(stripIndent(u" x", 5), u"x");
    EXPECT_EQ(orderedMarker(u"12) x")->number, 12);
    EXPECT_FALSE(orderedMarker(u"12.x"));
    EXPECT_FALSE(orderedMarker(u". x"));
    // The bullet needs its space, so a lone "-" is no item while "- " is an empty one.
    EXPECT_FALSE(unorderedMarker(u"-"));
    EXPECT_EQ(*unorderedMarker(u"- "), u"");
    EXPECT_FALSE(checkboxMarker(u"[y] a"));
    EXPECT_TRUE(checkboxMarker(u"[X] a")->checked);
    EXPECT_FALSE(radioMarker(u"( ) a")->checked);
    EXPECT_FALSE(isHeading(u"#\tx"));
    EXPECT_EQ(isHeading(u"## ")->text, u"");
    // Trailing spaces are allowed after a rule, but a trailing tab is not.
    EXPECT_TRUE(isHr(u"- - -   "));
    EXPECT_FALSE(isHr(u"- - -\t"));
    EXPECT_FALSE(isHr(u"--"));
}

// White space around the marker is accepted, but not inside the brackets, and the word must match
// in full: "TIPS" is not read as "TIP". Further text on the line makes it ordinary.
TEST(AlertMarker, MatchesFiveWordsInAnyAsciiCase)
{
    EXPECT_EQ(fromMarker(u"[!NOTE]"), MarkdownAlertType::Note);
    EXPECT_EQ(fromMarker(u"  [!caution]\t"), MarkdownAlertType::Caution);
    EXPECT_EQ(fromMarker(u"[!ImPortant]"), MarkdownAlertType::Important);
    EXPECT_FALSE(fromMarker(u"[!NOTE] x"));
    EXPECT_FALSE(fromMarker(u"[! NOTE]"));
    EXPECT_FALSE(fromMarker(u"[!TIPS]"));
    EXPECT_EQ(alertTypeName(MarkdownAlertType::Warning), u"warning");
}

TEST(BlockParser, RulesShareOneNodeAndTreesAreWhole)
{
    const MdDocument doc = parseDocument(u"---\n\n***"_qs);
    ASSERT_EQ(doc.blocks.size(), 2u);
    // This compares pointers, not contents: both rules must be the one shared instance, although
    // they were written differently.
    EXPECT_EQ(doc.blocks[0], doc.blocks[1]);
    EXPECT_EQ(doc.blocks[0], MdHorizontalRule::instance());

    const MdDocument list = parseDocument(u"7. a\n8. b"_qs);
    const auto *ol = list.blocks.at(0)->as<MdOrderedList>();
    ASSERT_TRUE(ol);
    EXPECT_EQ(ol->start, 7);
    // Each item carries its own number in addition to the list's start, while a bullet item has
    // none, as the last check shows.
    EXPECT_EQ(ol->items.at(1).number, 8);
    const MdDocument ul = parseDocument(u"- a"_qs);
    EXPECT_FALSE(ul.blocks.at(0)->as<MdUnorderedList>()->items.at(0).number);
}

// Depth of quotes nested in quotes, as the parser built them.
int quoteDepth(const MdNodeList &blocks)
{
    // Follows only the first block of each level, which is enough for quotes opened by a single
    // run of ">". A loop rather than recursion keeps a very deep tree from using up the stack of
    // the test itself.
    int depth = 0;
    const MdNodeList *level = &blocks;
    while (!level->empty()) {
        const auto *q = level->front()->as<MdBlockQuote>();
        if (!q)
            break;
        ++depth;
        level = &q->children;
    }
    return depth;
}

TEST(BlockParser, DeepQuotesAndListsAreCappedAsText)
{
    // Far more levels than the cap, so a parser recursing once per ">" without a limit would risk
    // running out of stack.
    const int deep = 20000;
    const MdDocument quotes = parseDocument(QString(deep, u'>') + QStringLiteral(" x"));
    EXPECT_EQ(quoteDepth(quotes.blocks), kMaxBlockDepth);

    // Each line is indented two spaces more than the one before, which opens a list inside the
    // previous item.
    QString lists;
    for (int i = 0; i < 300; ++i)
        lists += QString(i * 2, u' ') + QStringLiteral("- item\n");
    const MdDocument nested = parseDocument(lists);
    int depth = 0;
    const MdNode *n = nested.blocks.at(0).get();
    // Goes down through the last child of the last item, where the next list sits. The walk ends
    // at the first node that is no list; this must be a paragraph, showing that the text beyond
    // the cap is kept and not dropped.
    while (const auto *ul = n->as<MdUnorderedList>()) {
        ++depth;
        const MdNodeList &children = ul->items.back().children;
        n = children.back().get();
    }
    EXPECT_EQ(depth, kMaxBlockDepth);
    EXPECT_TRUE(n->as<MdParagraph>());
}

TEST(BlockParser, NestedAlertsDoNotDoubleWithoutBound)
{
    // A quote with an alert parses its lines twice; 200 nested alert
    // quotes would take 2^32 parses without the work budget.
    QString text;
    // Line i has i markers, so every depth starts with an alert line of its own and each level
    // would be parsed twice.
    for (int i = 1; i <= 200; ++i)
        text += QString(i, u'>') + QStringLiteral(" [!NOTE]\n");
    text += QString(200, u'>') + QStringLiteral(" end");
    const MdDocument doc = parseDocument(text);
    ASSERT_EQ(doc.blocks.size(), 1u);
    // Only the outermost quote is checked: it must still get its alert. How far down the inner
    // alerts reach is left open.
    const auto *q = doc.blocks[0]->as<MdBlockQuote>();
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->alert);
    EXPECT_EQ(q->alert->type, MarkdownAlertType::Note);
}

} // namespace

namespace {

TEST(BlockParser, TableRowsFullOfUnclosedFormulasStayCheap)
{
    // Every "\(" of a cell looks for its "\)" once at most; without that a
    // long row would take quadratic time.
    const QString row = u"| "_qs + QStringLiteral("\\( ` ").repeated(30000) + u"|"_qs;
    const MdDocument doc = parseDocument(row + u"\n|-|\n"_qs + row);
    ASSERT_EQ(doc.blocks.size(), 1u);
    const auto *table = doc.blocks[0]->as<MdTable>();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 1u);
    // The many backticks and openers must not produce extra cells: the row has only its two outer
    // pipes.
    EXPECT_EQ(table->rows[0].cells.size(), 1u);
}

TEST(BlockParser, NodesOutliveTheirDocument)
{
    // Nodes share one allocation area per parse; a node kept after its
    // document is gone must stay whole.
    MdNodePtr kept;
    // Both are declared outside the inner block so that they outlive the document. One keeps a
    // single node, the other a copy of a child list from deep inside a quote.
    MdNodeList inl;
    {
        const MdDocument doc = parseDocument(u"> para *x* [l](u)\n\n| a |\n|-|\n| `b` |"_qs);
        kept = doc.blocks.at(1);
        const auto *quote = doc.blocks.at(0)->as<MdBlockQuote>();
        inl = quote->children.at(0)->as<MdParagraph>()->children;
    }
    EXPECT_EQ(dumpNode(*kept), u"(table [-] (tr (td \"a\")) (tr (td (c \"b\"))))"_qs);
    EXPECT_EQ(dumpNodes(inl), u"\"para \" (i \"x\") \" \" (link \"u\" \"l\")"_qs);
    // Inline parsing on its own has no document to hold the memory, so the returned list alone
    // must keep its nodes alive.
    const MdNodeList standalone = parseInline(u"**s**");
    EXPECT_EQ(dumpNodes(standalone), u"(b \"s\")"_qs);
}

// Every node of a list and of the lists below it, in document order.
void collectNodes(const MdNodeList &nodes, std::vector<MdNodePtr> &out)
{
    // Puts each node before its children. The pointers in out share ownership, so every collected
    // node keeps its memory alive by itself.
    for (const MdNodePtr &node : nodes) {
        out.push_back(node);
        switch (node->kind()) {
        case MdNodeKind::Paragraph:
            collectNodes(node->as<MdParagraph>()->children, out);
            break;
        case MdNodeKind::Heading:
            collectNodes(node->as<MdHeading>()->children, out);
            break;
        case MdNodeKind::BlockQuote: {
            const auto *quote = node->as<MdBlockQuote>();
            collectNodes(quote->children, out);
            // The alert's children are nodes apart from the quote's own and need collecting too.
            if (quote->alert)
                collectNodes(quote->alert->children, out);
            break;
        }
        case MdNodeKind::OrderedList:
            for (const MdListItem &item : node->as<MdOrderedList>()->items)
                collectNodes(item.children, out);
            break;
        case MdNodeKind::UnorderedList:
            for (const MdListItem &item : node->as<MdUnorderedList>()->items)
                collectNodes(item.children, out);
            break;
        case MdNodeKind::Checkbox:
            collectNodes(node->as<MdCheckbox>()->children, out);
            break;
        case MdNodeKind::Radio:
            collectNodes(node->as<MdRadio>()->children, out);
            break;
        case MdNodeKind::Table: {
            const auto *table = node->as<MdTable>();
            // The header row is stored apart from the body rows, so it is visited first to keep
            // document order.
            for (const MdTableCell &cell : table->header.cells)
                collectNodes(cell.children, out);
            for (const MdTableRow &row : table->rows)
                for (const MdTableCell &cell : row.cells)
                    collectNodes(cell.children, out);
            break;
        }
        case MdNodeKind::Bold:
            collectNodes(node->as<MdBold>()->children, out);
            break;
        case MdNodeKind::Italic:
            collectNodes(node->as<MdItalic>()->children, out);
            break;
        case MdNodeKind::Strike:
            collectNodes(node->as<MdStrike>()->children, out);
            break;
        case MdNodeKind::Underline:
            collectNodes(node->as<MdUnderline>()->children, out);
            break;
        case MdNodeKind::Link:
            collectNodes(node->as<MdLink>()->children, out);
            break;
        // Other kinds are recorded without descending. A new kind with children needs a case
        // above, or its children would silently go untested.
        default:
            break;
        }
    }
}

TEST(BlockParser, EveryNodeTakenFromATreeKeepsItWhole)
{
    // A node pointer taken from any depth of a tree holds the tree's memory
    // once the document is gone, however deep the node stood; the memory
    // goes back only with the last pointer (parses that follow reuse what
    // is given back).
    struct Document {
        const char *name;
        QString text;
    };
    // Between them the texts place nodes in nested inlines, list items, quotes, alerts and table
    // cells. The last one is repeated 300 times so that a tree with many blocks is covered too.
    const std::vector<Document> documents = {
        {"nested inlines", u"a **b *c ~~d <u>e [f `g`](h)</u>~~* i** j \\(x\\) ![3x4](p.png) [7]"_qs},
        {"lists and tasks", u"- a\n  1. b *c*\n  2. d\n     - [x] e\n- ( ) f **g**\n\n3) h\n"_qs},
        {"quotes and alerts", u"> [!TIP]\n> a *b*\n>> c\n\n> plain `d`\n"_qs},
        {"table, code and formulas", u"| a | *b* |\n|:-|-:|\n| `c|d` | \\(e\\) |\n\n```py\nx = 1\n```\n\n\\[\ny\n\\]\n---\n"_qs},
        {"long document", u"# H *i*\n\npara [l](u) and **b**\n\n- x\n- y\n\n| t |\n|-|\n| u |\n\n"_qs.repeated(300)},
    };
    for (const Document &document : documents) {
        SCOPED_TRACE(document.name);
        std::vector<MdNodePtr> kept;
        std::vector<QString> dumps;
        {
            const MdDocument doc = parseDocument(document.text);
            collectNodes(doc.blocks, kept);
            // Dumped while the document still exists; dumps[i] belongs to kept[i].
            for (const MdNodePtr &node : kept)
                dumps.push_back(dumpNode(*node));
        }
        ASSERT_FALSE(kept.empty());
        // Nodes go in an order of their own: the deepest first.
        for (int round = 0; round < 2; ++round) {
            // The result is dropped at once. Its only purpose is to write over memory that was
            // given back too early, which the comparisons below would then notice.
            parseDocument(document.text + u"\n\nother *words* to reuse memory"_qs);
            for (size_t i = kept.size(); i-- > 0;) {
                // The first round checks and frees the even indices, the second the odd ones.
                // After the first round the remaining nodes must hold up without the neighbours
                // that were just released.
                if ((i % 2 == 0) != (round == 0))
                    continue;
                EXPECT_EQ(dumpNode(*kept[i]), dumps[i]) << "node " << i;
                kept[i].reset();
            }
        }
    }
}

TEST(BlockParser, LongTextsKeepTheirOwnMemory)
{
    // A text longer than a string block gets a block of its own, which is
    // kept for later parses once no string holds it: a kept string of it
    // stays whole while later long texts of other sizes come and go.
    auto formula = [](QChar letter, int lines) {
        // The formula is never closed, so its body runs to the end of the text. 2000 lines of 41
        // characters make 82,000.
        return u"\\[\n"_qs + (QString(40, letter) + u'\n').repeated(lines);
    };
    auto texOf = [](const MdDocument &doc) {
        return doc.blocks.at(0)->as<MdBlockLatex>()->tex;
    };
    QString kept = texOf(parseDocument(formula(u'a', 2000)));
    // The last line feed is not part of the formula's text, hence chopped(1).
    const QString expected = (QString(40, u'a') + u'\n').repeated(2000).chopped(1);
    EXPECT_EQ(kept, expected);
    // One text longer than the kept one, one shorter and one of equal size, so that taking over
    // the kept string's block by mistake would show in either comparison.
    for (const auto &[letter, lines] : {std::pair{u'b', 3000}, std::pair{u'c', 1000}, std::pair{u'd', 2000}}) {
        const MdDocument doc = parseDocument(formula(QChar(letter), lines));
        EXPECT_EQ(texOf(doc), (QString(40, QChar(letter)) + u'\n').repeated(lines).chopped(1)) << char(letter);
        EXPECT_EQ(kept, expected) << char(letter);
    }
    // Releases the last holder of the first block. The parses that follow may now use it, again
    // with sizes above and below the first.
    kept.clear();
    for (const auto &[letter, lines] : {std::pair{u'e', 2500}, std::pair{u'f', 900}, std::pair{u'g', 2500}})
        EXPECT_EQ(texOf(parseDocument(formula(QChar(letter), lines))),
                  (QString(40, QChar(letter)) + u'\n').repeated(lines).chopped(1))
            << char(letter);
}

TEST(BlockParser, TreesMayBeDroppedOnAnotherThread)
{
    // A tree's arena and string blocks go back for reuse when its last node
    // is dropped, whichever thread drops it; the next parses reuse them.
    const QString text = u"- a *b* [c](d)\n- e\n\n| x | y |\n|---|---|\n| `z` | w |\n\n"_qs.repeated(400);
    const QString expected = dumpDocument(parseDocument(text));
    for (int round = 0; round < 3; ++round) {
        MdDocument doc = parseDocument(text);
        // The last block keeps the tree's memory in use after the document itself is dropped on
        // the other thread.
        MdNodePtr kept = doc.blocks.back();
        // The join makes the drop finish before the next parse, so what is tested is release on a
        // foreign thread, not simultaneous use.
        std::thread([tree = std::move(doc)]() mutable { tree = MdDocument(); }).join();
        EXPECT_EQ(dumpDocument(parseDocument(text)), expected);
        // Only here does the last pointer go, again on another thread, which lets the next round
        // start with memory freed there.
        std::thread([node = std::move(kept)]() mutable { node.reset(); }).join();
    }
}

TEST(BlockParser, StringsAndListsTakenFromATreeAreTheTakersOwn)
{
    // The strings of one parse share blocks and its lists live beside its
    // nodes; what a consumer takes out must behave as its own once the tree
    // is gone: strings end in U+0000, grow without touching each other, and
    // copied lists can grow.
    QString first, second, code;
    // copied starts empty and assigned starts with a node, so that assignment is tried both into
    // an empty list and over existing content.
    MdNodeList copied, assigned{detail::listOf(MdHorizontalRule::instance())};
    {
        const MdDocument doc = parseDocument(u"alpha *beta* gamma\n\n```\nint x;\n```"_qs);
        const auto &inlines = doc.blocks.at(0)->as<MdParagraph>()->children;
        first = inlines.at(0)->as<MdText>()->text;
        second = inlines.at(2)->as<MdText>()->text;
        code = doc.blocks.at(1)->as<MdCodeBlock>()->code;
        copied = inlines;
        assigned = inlines;
    }
    // Reuses whatever the dropped tree gave back, before the strings and lists taken from it are
    // looked at.
    parseDocument(u"other words *to reuse* the memory\n\n- a\n- b"_qs);
    EXPECT_EQ(first, u"alpha "_qs);
    // Reads one position past the text, where code that takes a bare pointer expects the
    // terminator.
    EXPECT_EQ(first.utf16()[first.size()], 0);
    EXPECT_EQ(code.utf16()[code.size()], 0);
    // The strings came from shared blocks, so growing this one in place could run into its
    // neighbours; second and code are checked afterwards for that.
    first.append(u"grown beyond its place");
    EXPECT_EQ(first, u"alpha grown beyond its place"_qs);
    EXPECT_EQ(second, u" gamma"_qs);
    EXPECT_EQ(code, u"int x;"_qs);
    // Writing through the index must change this string alone and leave its length as it was.
    second[0] = u'_';
    EXPECT_EQ(second, u"_gamma"_qs);
    copied.push_back(MdHorizontalRule::instance());
    assigned.push_back(MdHorizontalRule::instance());
    EXPECT_EQ(dumpNodes(copied), u"\"alpha \" (i \"beta\") \" gamma\" (hr)"_qs);
    EXPECT_EQ(dumpNodes(assigned), dumpNodes(copied));
}

// Line ends as the old normalisation wrote them: every "\r\n", then every
// other "\r", replaced by "\n".
QString normalisedByReplace(QString text)
{
    // Pairs go first, otherwise each "\r\n" would become two line feeds. "a\r\r\nb" first turns
    // into "a\r\nb" and then "a\n\nb": two line ends.
    return text.replace(u"\r\n"_qs, u"\n"_qs).replace(u'\r', u'\n');
}

// What a text parses to, check box offsets included.
std::pair<QString, std::vector<std::pair<qsizetype, bool>>> treeOf(const QString &text)
{
    const MdDocument doc = parseDocument(text);
    std::vector<std::pair<qsizetype, bool>> boxes;
    // The boxes are compared beside the dump so that a wrong offset fails even when the two trees
    // look alike.
    test::collectCheckboxes(doc.blocks, boxes);
    return {dumpDocument(doc), boxes};
}

// Texts made of every kind of line the parsers treat apart (fences and
// formulas over blank lines, quotes, nested items, check boxes, tables,
// indented and white-space-only lines), joined by line feeds, "\r\n", lone
// carriage returns and "\r\r\n" at random.
std::vector<QString> mixedLineEndTexts(int count)
{
    const QStringList pieces{
        u"# Heading"_qs, u"plain words and *emphasis*"_qs, u"  indented continuation"_qs, u""_qs, u"   "_qs,
        u"\t"_qs, u"- item"_qs, u"- [x] done"_qs, u"  - [ ] nested task"_qs, u"1. first"_qs, u"2) second"_qs,
        u"> quoted"_qs, u"> [ ] quoted task"_qs, u"> [!NOTE]"_qs, u"[x] top task"_qs, u"(x) radio"_qs, u"```js"_qs,
        u"```"_qs, u"~~~"_qs, u"\\["_qs, u"\\]"_qs, u"x^2 \\] after"_qs, u"- \\[ a"_qs, u"| a | b |"_qs,
        u"|---|:-:|"_qs, u"| `x|y` | \\(z\\) |"_qs, u"---"_qs, u"text with a [link](u) and `code`"_qs,
        u"\u00a0"_qs, u"**bold\u2028**"_qs};
    const QStringList ends{u"\n"_qs, u"\r\n"_qs, u"\r"_qs, u"\r\r\n"_qs, u"\n\r"_qs};
    // The seed is fixed, and the standard fixes the generator's sequence, so every run with the
    // same library calls tests the same texts.
    std::mt19937 random(55);
    std::vector<QString> texts;
    for (int t = 0; t < count; ++t) {
        QString text;
        const int lines = 1 + int(random() % 24);
        for (int l = 0; l < lines; ++l) {
            text += pieces[qsizetype(random() % pieces.size())];
            // Between lines an end is always added; after the last one only about half the time,
            // so texts with and without a final line end both occur.
            if (l + 1 < lines || random() % 2)
                text += ends[qsizetype(random() % ends.size())];
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(LineEnds, TextsWithCarriageReturnsParseAsTheirNormalisedForm)
{
    for (const QString &text : mixedLineEndTexts(4000)) {
        const QString normalised = normalisedByReplace(text);
        // Carriage returns and line feeds are written out as visible escapes, since a failure
        // message would otherwise hide the very characters that matter.
        SCOPED_TRACE(QString(text).replace(u'\r', u"\\r"_qs).replace(u'\n', u"\\n"_qs).toStdString());
        ASSERT_EQ(normalizeLineEnds(text), normalised);
        // Equal offsets here mean that check box positions are counted in the normalised text, not
        // in the text as passed in.
        ASSERT_EQ(treeOf(text), treeOf(normalised));
        ASSERT_EQ(splitStreamSegments(text), splitStreamSegments(normalised));
    }
}

// The lines of a text split one character at a time.
std::vector<QString> linesSplitOneByOne(const QString &text)
{
    // Starts with one empty line, so an empty text has one line and a text that ends in a line end
    // has an empty last line. "\r\r\n" makes two line ends: the lone carriage return, then the
    // pair.
    std::vector<QString> lines{QString()};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue; // the line feed ends it
        if (text[i] == u'\n' || text[i] == u'\r')
            lines.emplace_back();
        else
            lines.back() += text[i];
    }
    return lines;
}

// Every line end at every position of texts up to three scan widths long,
// so that pairs straddle the edges of the scan's runs, with and without
// other carriage returns before them.
TEST(LineEnds, LinesAreSplitAtEveryPositionOfEveryLineEnd)
{
    for (const QString &end : {u"\n"_qs, u"\r\n"_qs, u"\r"_qs, u"\r\r\n"_qs, u"\n\r"_qs, u"\r\r"_qs}) {
        // With a carriage return in front, an inserted line feed at position 0 joins it to form a
        // pair, so that case is covered as well.
        for (const QString &before : {QString(), u"\r"_qs}) {
            for (qsizetype length = 0; length <= 50; ++length) {
                // Lengths 0 to 50 with every position give 1326 texts; six line ends and two
                // beginnings make 15,912 in all.
                for (qsizetype at = 0; at <= length; ++at) {
                    QString text = before + QString(length, u'a');
                    text.insert(before.size() + at, end);
                    std::vector<QString> lines;
                    // The lines are views into text, so they are copied to strings for the
                    // comparison and text has to stay unchanged meanwhile.
                    for (QStringView line : splitLines(text))
                        lines.push_back(line.toString());
                    ASSERT_EQ(lines, linesSplitOneByOne(text))
                        << QString(text).replace(u'\r', u"\\r"_qs).replace(u'\n', u"\\n"_qs).toStdString();
                }
            }
        }
    }
}

TEST(LineEnds, DocumentsWithWindowsAndOldMacLineEndsParseAsWithLineFeeds)
{
    QFile file(orvane::test::sourceDir() + u"/bench/markdown/data/realworld.md"_qs);
    // Without the sample the rest would compare empty documents, so the test stops here when it
    // cannot be opened.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString realworld = QString::fromUtf8(file.readAll());
    // Adds check boxes in lists, nested lists, quotes and at the top level. Offsets counted with
    // carriage returns would drift by one per line: the box on the third line would already be off
    // by two.
    const QString tasks = u"- [x] a\n- [ ] b\n  - [x] c\n\n> [ ] d\n\n[x] e\n"_qs.repeated(50);
    for (const QString &text : {realworld, tasks}) {
        const auto expected = treeOf(text);
        EXPECT_EQ(treeOf(QString(text).replace(u'\n', u"\r\n"_qs)), expected);
        EXPECT_EQ(treeOf(QString(text).replace(u'\n', u'\r')), expected);
    }
}

} // namespace
