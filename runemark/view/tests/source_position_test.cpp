// Task check boxes report where they stand in the caller's text, through
// normalisation, mention masking and segment caching.

#include "runemark/plusparse/block_parser.h"
#include "runemark/view/markdown_view.h"

#include "view_test_support.h"

using namespace runemark;

namespace {

// Matches an @ followed by lowercase ASCII letters and hands the matched text back as a plain
// span, so a mention keeps its wording on the way through the view. The pattern applies in the
// Content scope.
InlinePatternPtr mention()
{
    return std::make_shared<InlinePattern>(
        orvane::EcmaRegex(QStringLiteral("@[a-z]+")),
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &) { return textSpan(m.text()); },
        QSet<MarkdownScope>{MarkdownScope::Content});
}

// A view whose check-box builder records every box it is asked for.
struct Boxes {
    struct Seen {
        bool checked;
        SourcePosition position;
    };
    std::vector<Seen> seen;
    IncrementalMdView view;
    RunemarkConfig config = test::config();

    explicit Boxes(bool mentions)
    {
        // The callback holds this object's address, so a Boxes must stay where it was built for as
        // long as its config or view may call the builder.
        config.checkboxBuilder = [this](const BuildContext &, bool checked, const WidgetPtr &body,
                                        const SourcePosition &position) {
            seen.push_back({checked, position});
            return body;
        };
        if (mentions)
            config.inlinePatterns = std::vector<InlinePatternPtr>{mention()};
    }
    // Normalises first, since a position has to lead from the normalised text back to raw. The
    // entries in seen are not cleared, so boxes built by a second call are added to those of the
    // first.
    void show(const QString &raw)
    {
        view.update(normalizeMarkdownSource(raw), config);
        view.build(test::context());
    }
    // The text at each recorded box, read from the caller's text.
    QStringList marks(const QString &raw) const
    {
        QStringList out;
        for (const auto &s : seen) {
            // Resolved on reading, not on recording, so a position kept from an earlier show()
            // answers for the text shown last.
            const qsizetype at = s.position.resolve();
            out << (at < 0 ? QStringLiteral("?") : raw.mid(at, 3));
        }
        return out;
    }
};

struct PositionCase {
    const char *name;
    const char *raw;
    bool mentions;
    // One three-character mark per box, in the order the builder is called. Whole lists are
    // compared, so a missing or extra box fails too.
    std::vector<const char *> expected;
};

class CheckboxPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(CheckboxPositionTest, PointsAtTheBoxInTheTextAsGiven)
{
    const PositionCase &c = GetParam();
    Boxes boxes(c.mentions);
    const QString raw = QString::fromUtf8(c.raw);
    boxes.show(raw);
    QStringList expected;
    for (const char *e : c.expected)
        expected << QString::fromUtf8(e);
    EXPECT_EQ(boxes.marks(raw), expected);
}

// In carriage_returns the first box stands at 8 in the normalised text but at 10 in raw, because
// two "\r" are dropped before it. An unmapped 8 would read "- [" and fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckboxPositionTest,
    ::testing::Values(
        PositionCase{"top_level", "[ ] a\n\n[x] b", false, {"[ ]", "[x]"}},
        PositionCase{"list_items", "- [ ] a\n- [x] b\n  - [ ] nested", false, {"[ ]", "[x]", "[ ]"}},
        PositionCase{"ordered_item", "1. [x] a", false, {"[x]"}},
        PositionCase{"in_a_quote", "> [x] quoted\n> [ ] too", false, {"[x]", "[ ]"}},
        PositionCase{"in_an_alert", "> [!NOTE]\n> [x] noted", false, {"[x]"}},
        PositionCase{"leading_white_space", "\n\n   \n- [x] a", false, {"[x]"}},
        PositionCase{"carriage_returns", "text\r\n\r\n- [ ] a\r\n- [x] b", false, {"[ ]", "[x]"}},
        PositionCase{"old_mac_line_ends", "text\r\r- [x] b", false, {"[x]"}},
        PositionCase{"mentions_before", "@ann @bo\n\n- [ ] @cy first\n- [x] second", true, {"[ ]", "[x]"}},
        PositionCase{"mentions_and_returns", "  @ann\r\n- [x] @bo b\r\n- [ ] c", true, {"[x]", "[ ]"}}),
    [](const ::testing::TestParamInfo<PositionCase> &info) { return std::string(info.param.name); });

TEST(CheckboxPositionTest, CachedSegmentFollowsEarlierEdits)
{
    Boxes boxes(true);
    QString raw = QStringLiteral("intro\n\n- [ ] task");
    boxes.show(raw);
    ASSERT_EQ(boxes.seen.size(), 1u);
    // A longer first segment: the box's segment is not rendered again, yet
    // its position moves with it.
    boxes.view.resetCounters();
    raw = QStringLiteral("a much longer intro with @someone\n\n- [ ] task");
    boxes.show(raw);
    // The one render is the changed intro. The size of seen stays 1 because the builder is not
    // called again, so the entry checked below dates from the first show().
    EXPECT_EQ(boxes.view.counters().renders, 1);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.marks(raw), QStringList{QStringLiteral("[ ]")});
    // The bracket has moved from 9 to 37. A position frozen at 9 would read "nge" from the new
    // text.
    EXPECT_EQ(boxes.seen[0].position.resolve(), raw.indexOf(u'['));
}

TEST(CheckboxPositionTest, ParserRecordsOffsetsOnlyForItsOwnText)
{
    const QString text = QStringLiteral("x\n\n- [x] a");
    const MdDocument doc = parseDocument(text);
    ASSERT_EQ(doc.blocks.size(), 2u);
    const auto *list = doc.blocks[1]->as<MdUnorderedList>();
    ASSERT_TRUE(list);
    const auto *box = list->items[0].children[0]->as<MdCheckbox>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->sourceOffset, text.indexOf(u'['));
    // Lines from elsewhere have no place in the source.
    const QString other = QStringLiteral("[ ] b");
    const auto blocks = parseBlocks({QStringView(other)}, QStringView(text));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->as<MdCheckbox>()->sourceOffset, -1);
    // A position that was never filled in gives the same -1, which marks() shows as "?".
    EXPECT_EQ(SourcePosition{}.resolve(), -1);
}

TEST(NormalizeTest, OffsetsMapBackToTheTextAsGiven)
{
    const QString raw = QStringLiteral(" \r\n a\r\nb\rc\r\n");
    // The blank first line and the space before "a" are trimmed, so "a" maps to 4, "b" to 7 and
    // "c" to 9. The second line break maps to the lone "\r" at 8.
    const NormalizedSource n = normalizeMarkdownSource(raw);
    EXPECT_EQ(n.text, "a\nb\nc");
    for (qsizetype i = 0; i < n.text.size(); ++i) {
        const QChar at = raw[n.toOriginal(i)];
        if (n.text[i] == u'\n')
            EXPECT_TRUE(at == u'\n' || at == u'\r') << i;  // a lone "\r" became "\n"
        else
            EXPECT_EQ(at, n.text[i]) << i;
    }
    EXPECT_EQ(n.toOriginal(0), 4);
    EXPECT_EQ(n.toOriginal(2), 7);  // "b"
}

} // namespace
