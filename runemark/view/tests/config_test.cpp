/*
 * Checks what the inline components rely on from the configuration: when two configurations count
 * as the same, how a pattern match travels through text as a token, how widgets are wrapped into
 * spans, and how tap callbacks are reached. Most checks build a value, pass it through one
 * function and compare either the dump or the pointer itself. Pointer comparisons matter here,
 * because returning the same object is part of the expected result.
 */
#include "runemark/view/config.h"

#include "view_test_support.h"

using namespace runemark;

namespace {

// Returns a new object on every call. The comparison test needs that, since patterns are compared
// by identity and not by their expression.
InlinePatternPtr boldMentionPattern()
{
    return std::make_shared<InlinePattern>(
        orvane::EcmaRegex(QStringLiteral("@(?:Ann|Bob)")),
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &style) {
            return textSpan(m.text(), style.withWeight(600));
        },
        QSet<MarkdownScope>{MarkdownScope::Content});
}

TEST(ConfigTest, IsSameIgnoresCallbacks)
{
    RunemarkConfig a = test::config();
    RunemarkConfig b = a;
    b.onLinkTap = LinkTapSlot::make([](const QString &, const QString &) {});
    b.linkBuilder = [](const LinkBuildDetails &) { return InlineSpanPtr(); };
    EXPECT_TRUE(a.isSame(b));
    EXPECT_TRUE(a.isSame(a.copyWith()));

    // Two mention patterns made from the same names are different objects.
    RunemarkConfig m1 = a, m2 = a;
    m1.inlinePatterns = std::vector{boldMentionPattern()};
    m2.inlinePatterns = std::vector{boldMentionPattern()};
    EXPECT_FALSE(m1.isSame(m2));
    // A copy shares the pattern pointers of its source, so it still counts as the same.
    EXPECT_TRUE(m1.isSame(m1.copyWith()));
    EXPECT_FALSE(m1.isSame(a));

    struct Case {
        const char *name;
        RunemarkConfig::Changes changes;
    };
    TextStyle bigger = a.style.withSize(20);
    // Each entry changes one field alone, so a failure names the field that isSame leaves out.
    const Case differing[] = {
        {"style", {.style = bigger}},
        {"blocks render directly", {.blocksRenderDirectly = true}},
        {"scope", {.scope = MarkdownScope::Heading}},
        {"components", {.inlineComponents = std::vector<MarkdownComponentPtr>{}}},
    };
    for (const Case &c : differing) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(a.isSame(a.copyWith(c.changes)));
    }
}

TEST(ConfigTest, PatternTokenRoundTrip)
{
    // A token is a private-use opening character, the pattern's index, a colon, the match as
    // base64 of its UTF-8 bytes, and a closing character. "@" takes one byte and the four Cyrillic
    // letters two each, so 9 bytes become 12 characters.
    const QString token = patternToken(3, QStringLiteral("@Анна"));
    EXPECT_EQ(token, QChar(0xE012) + QStringLiteral("3:QNCQ0L3QvdCw") + QChar(0xE013));
    qsizetype length = 0;
    const auto back = readPatternToken(token + QStringLiteral("tail"), &length);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->index, 3);
    EXPECT_EQ(back->match, "@Анна");
    // The length covers the token alone and not "tail", so a caller can go on reading right behind
    // it.
    EXPECT_EQ(length, token.size());
    // A token without an index is refused, and so is the next one, which lacks its closing
    // character.
    EXPECT_FALSE(readPatternToken(QChar(0xE012) + QStringLiteral(":abc") + QChar(0xE013)));
    EXPECT_FALSE(readPatternToken(QChar(0xE012) + QStringLiteral("1:abc")));
}

TEST(ConfigTest, SpanForms)
{
    auto component = std::make_shared<SizedBox>(10, 4);
    EXPECT_EQ(dumpSpan(*blockSpan(component)), "(blockph baseline alphabetic (row (noscale (box 10 4))))");
    EXPECT_EQ(dumpSpan(*blockSpanOf(component)), "(t \"\" (blockph bottom alphabetic (noscale (box 10 4))))");
    EXPECT_EQ(dumpSpan(*scaledWidgetSpan(component)), "(ph baseline alphabetic (noscale (box 10 4)))");
    EXPECT_EQ(dumpSpan(*scaledWidgetSpan(component, PlaceholderAlignment::Middle, std::nullopt)),
              "(ph middle - (noscale (box 10 4)))");
    EXPECT_EQ(MarkdownTextScaling::wrap(component, true), component);
    EXPECT_EQ(MarkdownTextScaling::wrap(component, false)->describe(), "(noscale (box 10 4))");
    BuildContext c = test::context();
    c.textScale = 1.5;
    EXPECT_DOUBLE_EQ(MarkdownTextScaling::fontSize(c, 14), 21);
}

TEST(ConfigTest, ScaleInlineSpanWidgets)
{
    auto ph = std::make_shared<PlaceholderSpan>(std::make_shared<SizedBox>(1, 1), PlaceholderAlignment::Middle,
                                                std::nullopt);
    TextStyle s;
    s.fontWeight = 700;
    // The placeholder sits inside a tappable span inside a text span. The rebuild has to reach it
    // there and still keep the tappable's text, style, tap and hover.
    auto tap = std::make_shared<TappableTextSpan>(QStringLiteral("@a"), s, InlineSpanList{ph}, [] {}, TextStyle{});
    const auto out = scaleInlineSpanWidgets(textSpan(QStringLiteral("x"), std::nullopt, {tap}));
    EXPECT_EQ(dumpSpan(*out),
              "(t \"x\" (tap \"@a\" {w=700} tap hover{} (ph middle - (noscale (box 1 1)))))");
    auto leaf = textSpan(QStringLiteral("y"));
    // A span with nothing to wrap comes back as the same object, not as a copy.
    EXPECT_EQ(scaleInlineSpanWidgets(leaf), leaf);
}

TEST(CallbackSlotTest, CachedActionNeverOutlivesItsOwner)
{
    QStringList calls;
    auto slot = LinkTapSlot::make([&](const QString &url, const QString &label) { calls << url + u'|' + label; });
    const TapAction action = LinkTapSlot::weakAction(slot, QStringLiteral("https://a"), QStringLiteral("A"));
    action();
    // The owner puts a new callback in: cached actions reach the new one.
    slot->set([&](const QString &url, const QString &) { calls << QStringLiteral("new ") + url; });
    action();
    // This drops the test's own hold on the slot. The action refers to the slot weakly, so the
    // third call finds nothing to run and calls keeps two entries.
    slot.reset();
    action();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("https://a|A"), QStringLiteral("new https://a")}));
}

} // namespace
