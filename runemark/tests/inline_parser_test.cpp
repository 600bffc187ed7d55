#include "runemark/plusparse/dump.h"
#include "runemark/plusparse/inline_parser.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace runemark;

namespace {

struct InlineCase {
    const char16_t *input;
    const char *tree;
};

// A case shows as its text, so a failing one says which it was.
[[maybe_unused]] void PrintTo(const InlineCase &c, std::ostream *out)
{
    *out << '"' << QString::fromUtf16(c.input).toStdString() << '"';
}

class InlineCases : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineCases, ParsesToTree)
{
    const InlineCase &c = GetParam();
    EXPECT_EQ(dumpNodes(parseInline(QStringView(c.input))).toStdString(), c.tree)
        << QString::fromUtf16(c.input).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Plain, InlineCases, ::testing::Values(
    InlineCase{u"", ""},
    InlineCase{u"just words", R"~("just words")~"},
    InlineCase{u"$x$", R"~("$x$")~"},
    InlineCase{u"a \\| b", R"~("a | b")~"},
    InlineCase{u"\\*a*", R"~("\\" (i "a"))~"},
    InlineCase{u"<b>x</b>", R"~("<b>x</b>")~"},
    InlineCase{u"~~", R"~("~~")~"},
    InlineCase{u"~x~", R"~("~x~")~"},
    InlineCase{u"unicode ✓ \u0434\u0430", "\"unicode ✓ да\""}));

// Characters whose low byte is a trigger's ("\u012A" ends in the byte of
// "*", "\u2021" in that of "!", "\u7E7E" in that of "~", "\u8A5C" in that
// of the backslash) are plain, wherever a run of them ends.
INSTANTIATE_TEST_SUITE_P(LookAlikes, InlineCases, ::testing::Values(
    InlineCase{u"\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A\u012A*a*",
         "\"ĪĪĪĪĪĪĪĪĪĪĪĪĪĪĪĪ\" (i \"a\")"},
    InlineCase{u"\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021\u2021`c`",
         "\"‡‡‡‡‡‡‡‡‡‡‡‡‡‡‡\" (c \"c\")"},
    InlineCase{u"abcdefghijklmnopq\u7E7E~~s~~ \u7E7E", "\"abcdefghijklmnopq繾\" (s \"s\") \" 繾\""},
    InlineCase{u"\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C"
         u"\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\u8A5C\\(x\\)",
         "\"詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜詜\" (imath \"x\")"},
    InlineCase{u"\u012A\u2021\u7E7E\u8A5C \u0100\u00FF\uFFFF plain to the end of a long run",
         "\"Ī‡繾詜 Āÿ\uFFFF plain to the end of a long run\""}));

INSTANTIATE_TEST_SUITE_P(Emphasis, InlineCases, ::testing::Values(
    InlineCase{u"***x***", R"~((b (i "x")))~"},
    InlineCase{u"Price: 5*3*2", R"~("Price: 5" (i "3") "2")~"},
    InlineCase{u"**bold***", R"~((b "bold") "*")~"},
    InlineCase{u"*a **b** c*", R"~((i "a " (b "b") " c"))~"},
    InlineCase{u"** **", R"~("** **")~"},
    InlineCase{u"***a**", R"~("*" (b "a"))~"},
    InlineCase{u"*a", R"~("*a")~"},
    InlineCase{u"**a", R"~("**a")~"},
    InlineCase{u"*a**b*", R"~((i "a**b"))~"},
    InlineCase{u"~~~~", R"~((s))~"},
    InlineCase{u"~~gone~~ and ~~*it*~~", R"~((s "gone") " and " (s (i "it")))~"},
    InlineCase{u"<u>x</u>", R"~((u "x"))~"},
    InlineCase{u"<u>**x**</u> <u>open", R"~((u (b "x")) " <u>open")~"}));

INSTANTIATE_TEST_SUITE_P(CodeAndMath, InlineCases, ::testing::Values(
    InlineCase{u"a `b *c*` d", R"~("a " (c "b *c*") " d")~"},
    InlineCase{u"``", R"~((c ""))~"},
    InlineCase{u"` x `", R"~((c " x "))~"},
    InlineCase{u"`open", R"~("`open")~"},
    InlineCase{u"\\(x\\)", R"~((imath "x"))~"},
    InlineCase{u"\\( \\)", R"~((imath ""))~"},
    InlineCase{u"\\(x", R"~("\\(x")~"},
    InlineCase{u"see \\[ a*b*c \\] end", R"~("see " (math "a*b*c") " end")~"},
    InlineCase{u"\\(a `b\\) c`", R"~((imath "a `b") " c`")~"}));

INSTANTIATE_TEST_SUITE_P(LinksImagesTags, InlineCases, ::testing::Values(
    InlineCase{u"[a](docs/p_(1))", R"~((link "docs/p_(1)" "a"))~"},
    InlineCase{u"[a] (b)", R"~("[a] (b)")~"},
    InlineCase{u"[7]", R"~((tag "7"))~"},
    InlineCase{u"[7a]", R"~("[7a]")~"},
    InlineCase{u"[12](x)", R"~((link "x" "12"))~"},
    InlineCase{u"[**b** c]( u )", R"~((link "u" (b "b") " c"))~"},
    InlineCase{u"[a\\]b](u)", R"~((link "u" "a\\]b"))~"},
    InlineCase{u"[[x](y)](z)", R"~((link "z" (link "y" "x")))~"},
    InlineCase{u"![300x200](pic.png)", R"~((img "pic.png" "300x200" 300 200))~"},
    InlineCase{u"![x200](p)", R"~((img "p" "x200" - 200))~"},
    InlineCase{u"![ 64x ](p)", R"~((img "p" " 64x " 64 -))~"},
    InlineCase{u"![photo](p)", R"~((img "p" "photo"))~"},
    InlineCase{u"![*a*](p) !", R"~((img "p" "*a*") " !")~"},
    InlineCase{u"![a] x", R"~("![a] x")~"},
    InlineCase{u"[open(x", R"~("[open(x")~"}));

TEST(InlineParser, FindsConstructsAtEveryPositionOfShortAndLongTexts)
{
    // Emphasis and code after and before plain runs of every length up to
    // forty, the runs made of letters or of characters whose low byte is a
    // trigger's ("\u012A" and "*"): the scan finds each opener and closer
    // wherever it stands relative to the ends of the text.
    for (const char16_t filler : {u'a', u'\u012A'}) {
        for (int before = 0; before <= 40; ++before) {
            for (int after = 0; after <= 40; after += (after < 20 ? 1 : 7)) {
                for (const auto &[open, close, head] : {std::tuple{u"*", u"*", "i"}, std::tuple{u"`", u"`", "c"}}) {
                    const QString lead(before, QChar(filler)), tail(after, QChar(filler));
                    const QString text = lead + QString::fromUtf16(open) + u"x"_qs + QString::fromUtf16(close) + tail;
                    QString expected;
                    if (before > 0)
                        expected += u'"' + lead + u"\" "_qs;
                    expected += u'(' + QString::fromLatin1(head) + u" \"x\")"_qs;
                    if (after > 0)
                        expected += u" \""_qs + tail + u'"';
                    EXPECT_EQ(dumpNodes(parseInline(text)), expected) << text.toStdString();
                }
            }
        }
    }
}

TEST(InlineParser, MergesAdjacentPlainCharacters)
{
    // Failed openers, escapes and plain runs end up in one text node.
    const MdNodeList nodes = parseInline(u"a *b [c \\| d ~e <f");
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_TRUE(nodes[0]->as<MdText>());
    EXPECT_EQ(nodes[0]->as<MdText>()->text, u"a *b [c | d ~e <f");
}

TEST(InlineParser, DeepNestingIsCappedAsText)
{
    // 5000 nested links would recurse once per level; past the cap the
    // remaining text stays plain and nothing overflows.
    QString text;
    const int depth = 5000;
    for (int i = 0; i < depth; ++i)
        text += u"[";
    text += u"x";
    for (int i = 0; i < depth; ++i)
        text += u"](u)";
    MdNodeList nodes = parseInline(text);
    int levels = 0;
    const MdNode *n = nodes.front().get();
    while (const auto *link = n->as<MdLink>()) {
        ++levels;
        ASSERT_EQ(link->children.size(), 1u);
        n = link->children.front().get();
    }
    EXPECT_EQ(levels, kMaxInlineDepth);
    ASSERT_TRUE(n->as<MdText>());
    EXPECT_TRUE(n->as<MdText>()->text.startsWith(u"[[[["));

    QString stars = QString(20000, u'*') + QChar(u'x') + QString(20000, u'*');
    EXPECT_FALSE(parseInline(stars).empty());
    QString mixed;
    for (int i = 0; i < 3000; ++i)
        mixed += u"*~~<u>**";
    mixed += u"x";
    for (int i = 0; i < 3000; ++i)
        mixed += u"**</u>~~*";
    EXPECT_FALSE(parseInline(mixed).empty());
}

TEST(InlineParser, BracketPairsHoldAfterManyUnclosedOpeners)
{
    // A closer is first looked for by a scan from its opener; once such
    // scans have read a few times the text, the pairs come from a table of
    // the whole text.  After 300 unclosed openers the look-ups have switched,
    // and escapes, nesting and images pair as they do in a short text.
    const QString tail = uR"~([b](c) \[x](y) \\[z](w) [n[e]s](t (u)) ![i](j))~"_qs;
    const QString rest = uR"~( (link "w" "z") " " (link "t (u)" "n[e]s") " " (img "j" "i"))~"_qs;
    struct Prefix {
        const char *name;
        const char16_t *unit;
        int plainUnits; // units left as plain text
        const char16_t *middle;
    };
    const Prefix cases[] = {
        {"links without targets", u"[a](", 300, uR"~(" (link "c" "b") " \\[x](y) \\\\")~"},
        {"parentheses", u"(", 300, uR"~(" (link "c" "b") " \\[x](y) \\\\")~"},
        {"images without targets", u"![x](", 300, uR"~(" (link "c" "b") " \\[x](y) \\\\")~"},
        {"brackets, one closed by the tail", u"[", 299, uR"~(" (link "y" (link "c" "b") " \\[x") " \\\\")~"},
    };
    for (const Prefix &c : cases) {
        SCOPED_TRACE(c.name);
        QString text, plain;
        for (int i = 0; i < 300; ++i)
            text += QStringView(c.unit);
        for (int i = 0; i < c.plainUnits; ++i)
            plain += QStringView(c.unit);
        EXPECT_EQ(dumpNodes(parseInline(text + tail)).toStdString(),
                  (u"\""_qs + plain + QString::fromUtf16(c.middle) + rest).toStdString());
    }
}

TEST(InlineParser, ManyUnclosedOpenersStayCheap)
{
    // Each opener searches for its closer once; a failed search is not
    // repeated, so these finish at once instead of taking quadratic time.
    for (const char16_t *unit : {u"\\( ", u"\\[ ", u"<u> ", u"** ", u"*** ", u"[a]( ", u"![a]( "}) {
        QString text;
        for (int i = 0; i < 40000; ++i)
            text += QStringView(unit);
        const MdNodeList nodes = parseInline(text);
        ASSERT_EQ(nodes.size(), 1u) << QString::fromUtf16(unit).toStdString();
        EXPECT_EQ(nodes[0]->as<MdText>()->text, text);
    }
}

} // namespace
