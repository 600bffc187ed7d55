#include "runemark/plusparse/block_parser.h"
#include "runemark/plusparse/dump.h"
#include "runemark/plusparse/stream_segments.h"

#include <gtest/gtest.h>

using namespace runemark;

namespace {

struct SegmentCase {
    const char16_t *input;
    std::vector<const char16_t *> segments;
};

// A case shows as its text, so a failing one says which it was.
[[maybe_unused]] void PrintTo(const SegmentCase &c, std::ostream *out)
{
    *out << '"' << QString::fromUtf16(c.input).toStdString() << '"';
}

class SegmentCases : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentCases, Splits)
{
    const SegmentCase &c = GetParam();
    QStringList expected;
    for (const char16_t *s : c.segments)
        expected.append(QString::fromUtf16(s));
    EXPECT_EQ(splitStreamSegments(QString::fromUtf16(c.input)), expected)
        << QString::fromUtf16(c.input).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Splitter, SegmentCases, ::testing::Values(
    SegmentCase{u"", {}},
    SegmentCase{u"\n \n\t\n", {}},
    SegmentCase{u"a\n\n\nb", {u"a", u"b"}},
    SegmentCase{u"a\r\n\r\nb\rc", {u"a", u"b\nc"}},
    SegmentCase{u"  a\nb  \n \nc\n", {u"  a\nb  ", u"c"}},
    SegmentCase{u"```\nx\n\ny\n```\n\nz", {u"```\nx\n\ny\n```", u"z"}},
    SegmentCase{u"```\nx\n\n", {u"```\nx\n\n"}},
    SegmentCase{u"~~~\nx\n\n```\n\ny\n~~~\n\nz", {u"~~~\nx\n\n```\n\ny\n~~~", u"z"}},
    SegmentCase{u"\\[\na\n\nb\n\\]", {u"\\[\na\n\nb\n\\]"}},
    SegmentCase{u"\\[ a \\]\n\nb", {u"\\[ a \\]", u"b"}},
    SegmentCase{u"\\[\\[\n\nx\\] y\n\nz", {u"\\[\\[\n\nx\\] y", u"z"}},
    SegmentCase{u"text \\[\n\nx", {u"text \\[", u"x"}},
    // A formula opened on a list item line keeps its blank lines, as the
    // block parser reads it as one formula.
    SegmentCase{u"- \\[\n  a\n\n  b\n\\]\n\nnext", {u"- \\[\n  a\n\n  b\n\\]", u"next"}},
    SegmentCase{u"12. \\[ a\n\nb \\]", {u"12. \\[ a\n\nb \\]"}},
    SegmentCase{u"- \\[ a \\]\n\nb", {u"- \\[ a \\]", u"b"}},
    SegmentCase{u"-\\[\n\nb", {u"-\\[", u"b"}}));

TEST(SegmentSplitter, ListItemFormulaParsesTheSameWholeAndBySegment)
{
    // The parse of each segment must give the same formula as the parse of
    // the whole text.
    const QString text = u"- \\[\n  x\n\n  y\n\\]\n\nafter"_qs;
    const QStringList segments = splitStreamSegments(text);
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(dumpDocument(parseDocument(segments[0])), u"(ul (li (math \"x\\n\\n  y\")))"_qs);
    EXPECT_EQ(dumpDocument(parseDocument(text)), dumpDocument(parseDocument(segments[0])) + QStringLiteral(" (p \"after\")"));
}

TEST(SegmentCache, GrowthKeepsEarlierSegmentObjects)
{
    MarkdownSegmentCache cache;
    const QStringList first = cache.update(u"p1\n\np2"_qs);
    ASSERT_EQ(first, (QStringList{u"p1"_qs, u"p2"_qs}));
    const QStringList second = cache.update(u"p1\n\np2 more"_qs);
    ASSERT_EQ(second, (QStringList{u"p1"_qs, u"p2 more"_qs}));
    EXPECT_TRUE(second[0].isSharedWith(first[0]));

    // The same text again: the very same list.
    const QStringList again = cache.update(u"p1\n\np2 more"_qs);
    EXPECT_TRUE(again.isSharedWith(second));

    // Growth that closes a segment and starts another.
    const QStringList third = cache.update(u"p1\n\np2 more\n\n```\nc\n\n"_qs);
    EXPECT_EQ(third, (QStringList{u"p1"_qs, u"p2 more"_qs, u"```\nc\n\n"_qs}));
    EXPECT_TRUE(third[0].isSharedWith(first[0]));
}

TEST(SegmentCache, OtherChangesSplitEverythingAgain)
{
    const QStringList texts = {u"a\n\nb"_qs, u"a\n\nb\r\n\r\nc"_qs, u"a\n\nb\r\n\r\nc d"_qs, u"x\n\ny"_qs,
                               u"x\n\ny\n\n\n"_qs, u"x\n\ny\n\n\nz"_qs, u""_qs, u"q"_qs};
    MarkdownSegmentCache cache;
    for (const QString &text : texts)
        EXPECT_EQ(cache.update(text), splitStreamSegments(text)) << text.toStdString();
}

TEST(SegmentCache, GrowingCharacterByCharacterMatchesFullSplit)
{
    struct SegmentCase {
        const char *name;
        QString full;
    };
    const SegmentCase cases[] = {
        {"every block kind", u"# T\n\npara *one*\n\n```js\nx\n\ny\n```\n\n- \\[\n a\n\n b\n\\]\n\n> q\n\nend"_qs},
        // A last segment of one U+0000 must be found by its place, not by
        // searching for its text (a one-character "\0" search can match the
        // string's terminator).
        {"segment of one NUL", QString(QChar(0)) + u"a\n\n"_qs + QChar(0) + u"b"_qs},
        {"NULs and blank lines", QString(QChar(0)) + u"\n\n"_qs + QChar(0) + QChar(0) + u"\n\n\n"_qs + QChar(0)},
        {"repeated segment text", u"ab\n\nb\n\nb\n\nbb"_qs},
    };
    for (const SegmentCase &c : cases) {
        MarkdownSegmentCache cache;
        for (qsizetype n = 0; n <= c.full.size(); ++n) {
            const QString text = c.full.first(n);
            ASSERT_EQ(cache.update(text), splitStreamSegments(text)) << c.name << " at " << n;
            // Each segment's recorded start holds its text.
            ASSERT_EQ(cache.starts().size(), size_t(cache.segments().size())) << c.name << " at " << n;
            for (qsizetype i = 0; i < cache.segments().size(); ++i)
                ASSERT_EQ(text.mid(cache.starts()[size_t(i)], cache.segments()[i].size()), cache.segments()[i])
                    << c.name << " at " << n << " segment " << i;
        }
    }
}

TEST(SegmentCache, GrowthFromASingleNul)
{
    MarkdownSegmentCache cache;
    const QString nul(QChar(0));
    EXPECT_EQ(cache.update(nul), QStringList{nul});
    EXPECT_EQ(cache.update(nul + u"a"_qs), QStringList{nul + u"a"_qs});
}

} // namespace
