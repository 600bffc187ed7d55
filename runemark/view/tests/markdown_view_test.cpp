#include "runemark/view/markdown_view.h"

#include "runemark/view/document_renderer.h"

#include "view_test_support.h"

using namespace runemark;

namespace {

InlinePatternPtr mentionPattern()
{
    return std::make_shared<InlinePattern>(
        orvane::EcmaRegex(QStringLiteral("@ann")),
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &) {
            return textSpan(QStringLiteral("<") + m.text() + QStringLiteral(">"));
        },
        QSet<MarkdownScope>{MarkdownScope::Content, MarkdownScope::Heading, MarkdownScope::TableCell});
}

TEST(MaskTest, OpaqueRegionsAndShownText)
{
    const std::vector<InlinePatternPtr> patterns{mentionPattern()};
    const QString token = patternToken(0, QStringLiteral("@ann"));
    struct Case {
        const char *name;
        const char *text;
        bool masked;
    };
    const Case cases[] = {
        {"plain text", "hi @ann", true},
        {"backtick fence", "```\n@ann\n```", false},
        {"tilde fence", "~~~\n@ann\n~~~", false},
        {"open fence", "```\n@ann", false},
        {"tilde line inside a backtick fence", "```\n~~~\n@ann\n```", false},
        {"after a tilde fence", "~~~\nx\n~~~\n@ann", true},
        {"display formula on its own line", "\\[\n@ann\n\\]", false},
        {"inline code", "see `@ann` here", false},
        {"double backtick code", "see `` x @ann ` `` here", false},
        {"inline formula", "see \\(@ann\\) here", false},
        {"one-line display formula", "see \\[@ann\\] here", false},
        {"after inline code", "`x` @ann", true},
        {"unclosed backtick", "` @ann", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString masked = maskInlinePatterns(QString::fromUtf8(c.text), patterns);
        EXPECT_EQ(masked.contains(token), c.masked) << masked.toStdString();
    }
}

TEST(MaskTest, EarlierPatternWinsAtTheSameStart)
{
    auto other = std::make_shared<InlinePattern>(orvane::EcmaRegex(QStringLiteral("@an")), InlinePattern::Builder{},
                                                 QSet<MarkdownScope>{});
    const QString masked = maskInlinePatterns(QStringLiteral("@ann"), {mentionPattern(), other});
    EXPECT_EQ(masked, patternToken(0, QStringLiteral("@ann")));
    EXPECT_EQ(maskInlinePatterns(QStringLiteral("@ann"), {other, mentionPattern()}),
              patternToken(0, QStringLiteral("@an")) + u'n');
}

TEST(MarkdownViewTest, NormalisesLineEnds)
{
    IncrementalMdView view;
    view.update(normalizeMarkdownSource(QStringLiteral("a\r\n\r\nb  ")).text, test::config());
    view.build(test::context());
    EXPECT_EQ(view.segments(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(MarkdownViewTest, SameTextCostsNothing)
{
    IncrementalMdView view;
    view.update(QStringLiteral("a\n\nb"), test::config());
    const auto first = view.build(test::context());
    view.resetCounters();
    view.update(QStringLiteral("a\n\nb"), test::config());
    const auto second = view.build(test::context());
    EXPECT_EQ(view.counters().preparations, 0);
    EXPECT_EQ(view.counters().renders, 0);
    EXPECT_EQ(describeWidget(first), describeWidget(second));
}

TEST(MarkdownViewTest, TildeFenceIsOneSegment)
{
    IncrementalMdView view;
    view.update(QStringLiteral("~~~\na\n\nb\n~~~\n\nafter"), test::config());
    view.build(test::context());
    EXPECT_EQ(view.segments(), (QStringList{QStringLiteral("~~~\na\n\nb\n~~~"), QStringLiteral("after")}));
}

TEST(MarkdownViewTest, LoneCodeBlockIsShownDirectly)
{
    IncrementalMdView view;
    view.update(QStringLiteral("```\nx\n```"), test::config());
    const QString d = describeWidget(view.build(test::context()));
    EXPECT_FALSE(d.contains("paragraph")) << d.toStdString();
}

TEST(MarkdownViewTest, OpenMathIsCompletedWhileGrowing)
{
    IncrementalMdView view;
    view.update(QStringLiteral("a"), test::config());
    view.build(test::context());
    view.update(QStringLiteral("a \\(x+"), test::config());
    view.build(test::context());
    ASSERT_FALSE(view.segments().isEmpty());
    EXPECT_EQ(view.segments().back(), QStringLiteral("a \\(x+ \\)"));
}

QString sampleComment(int size)
{
    const QStringList blocks = {
        QStringLiteral("## Notes on the change"),
        QStringLiteral("The **parser** now keeps `offsets` for *every* node, see https://example.com/docs."),
        QStringLiteral("- first item\n- second item with `code`\n- third"),
        QStringLiteral("```cpp\nint main() { return 0; }\n```"),
        QStringLiteral("> A quoted remark\n> over two lines"),
        QStringLiteral("1. one\n2. two"),
        QStringLiteral("A formula \\(a^2+b^2\\) inline, and a ~~struck~~ word."),
    };
    QString out;
    for (int i = 0; out.size() < size; ++i)
        out += blocks[i % blocks.size()] + QStringLiteral("\n\n");
    return out.trimmed();
}

TEST(MarkdownViewTest, GrowingRebuildsOnlyTheLastSegment)
{
    const QString full = sampleComment(50 * 1024);
    const BuildContext context = test::context();
    IncrementalMdView view;
    qsizetype length = full.size() - 3000;
    view.update(full.left(length), test::config());
    view.build(context);
    int checkpoints = 0;
    for (++length; length <= full.size(); ++length) {
        view.resetCounters();
        view.update(full.left(length), test::config());
        const WidgetPtr built = view.build(context);
        // A character appended re-renders at most the segment it lands in
        // (and a new one when it starts one).
        ASSERT_LE(view.counters().renders, 2) << "at length " << length;
        ASSERT_LE(view.counters().parses, 2) << "at length " << length;
        if (length % 997 == 0 || length == full.size()) {
            ++checkpoints;
            IncrementalMdView fresh;
            fresh.update(full.left(length), test::config());
            const WidgetPtr expected = fresh.build(context);
            ASSERT_EQ(view.segments(), fresh.segments()) << "at length " << length;
            ASSERT_EQ(view.segmentSpans().size(), fresh.segmentSpans().size());
            for (size_t i = 0; i < view.segmentSpans().size(); ++i)
                ASSERT_EQ(dumpSpans(view.segmentSpans()[i]), dumpSpans(fresh.segmentSpans()[i]))
                    << "segment " << i << " at length " << length;
        }
    }
    EXPECT_GE(checkpoints, 2);
}

TEST(MarkdownViewTest, ConfigurationChangeRerendersEverySegment)
{
    IncrementalMdView view;
    view.update(QStringLiteral("a\n\nb\n\nc"), test::config());
    view.build(test::context());
    view.resetCounters();
    RunemarkConfig bigger = test::config();
    bigger.style.fontSize = 20;
    view.update(QStringLiteral("a\n\nb\n\nc"), bigger);
    view.build(test::context());
    EXPECT_EQ(view.counters().renders, 3);
    EXPECT_EQ(view.counters().parses, 0);
}

TEST(MarkdownViewTest, MentionsRenderThroughTheirBuilder)
{
    RunemarkConfig cfg = test::config();
    cfg.inlinePatterns = std::vector<InlinePatternPtr>{mentionPattern()};
    IncrementalMdView view;
    view.update(QStringLiteral("hi @ann and `@ann`"), cfg);
    view.build(test::context());
    ASSERT_EQ(view.segmentSpans().size(), 1u);
    const QString dump = dumpSpans(view.segmentSpans()[0]);
    EXPECT_TRUE(dump.contains("<@ann>")) << dump.toStdString();
    EXPECT_FALSE(dump.contains(QChar(0xE012))) << dump.toStdString();
}

TEST(MarkdownViewTest, WidgetShowsText)
{
    MarkdownView widget;
    widget.setBuildContext(test::context());
    widget.setMarkdown(QStringLiteral("# Title\n\nbody"), test::config());
    widget.resize(400, 200);
    EXPECT_GT(widget.heightForWidth(400), 20);
}

} // namespace

namespace {

// The child boxes of the view's column, in order (through the
// accessibility container that wraps it while text arrives).
std::vector<RenderBox *> segmentBoxes(RenderBox &root)
{
    std::vector<RenderBox *> out;
    root.visitChildren([&](RenderBox &child, QPointF) { out.push_back(&child); });
    if (out.size() == 1 && out[0] != &root)
        return segmentBoxes(*out[0]);
    return out;
}

TEST(MarkdownViewTest, GrowingTextKeepsTheBoxesOfUnchangedSegments)
{
    MarkdownView widget;
    widget.resize(300, 200);
    widget.setBuildContext(test::context());
    widget.setMarkdown(QStringLiteral("first paragraph\n\nsecond"), test::config());
    const auto before = segmentBoxes(*widget.box());
    ASSERT_EQ(before.size(), 3u);  // two segments and the gap between them
    widget.setMarkdown(QStringLiteral("first paragraph\n\nsecond, grown"), test::config());
    const auto after = segmentBoxes(*widget.box());
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]) << "the unchanged segment keeps its box";
    EXPECT_NE(after[2], before[2]);
    // New inherited values build every box anew.
    widget.setBuildContext(test::context(true));
    EXPECT_NE(segmentBoxes(*widget.box())[0], before[0]);
}

class CountingLayouts final : public RenderBox {
public:
    void paint(QPainter &, QPointF) override {}
    int layouts = 0;

protected:
    void performLayout(const BoxConstraints &c) override
    {
        ++layouts;
        size_ = c.constrain(QSizeF(10, 10));
    }
};

TEST(MarkdownViewTest, LayoutIsSkippedUntilSomeBoxAsksForOne)
{
    CountingLayouts box, other;
    box.layout(BoxConstraints::loose(100));
    box.layout(BoxConstraints::loose(100));
    EXPECT_EQ(box.layouts, 1);
    box.layout(BoxConstraints::loose(90));
    EXPECT_EQ(box.layouts, 2);
    other.requestLayout();  // any box's request makes every box lay out again
    box.layout(BoxConstraints::loose(90));
    EXPECT_EQ(box.layouts, 3);
}

} // namespace
