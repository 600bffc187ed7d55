/*
 * Turns short markdown strings into spans with the inline layer, dumps the spans as text and
 * compares the dump with an exact string. A test starts from test::config(), may replace its
 * inlineComponents, inlinePatterns or scope, and then mostly goes through test::generated. The
 * regex alternation that joins expressions with different flags is also driven directly, and the
 * nesting test walks the span tree itself. Some tests touch state that outlives them, namely the
 * regex match limit, the cache of combined expressions and the global components factory, so they
 * save, clear or reset it around their work.
 */
#include "runemark/view/component_layer.h"
#include "runemark/view/inline_components.h"

#include "view_test_support.h"

using namespace runemark;
using orvane::EcmaRegex;

namespace {

// Dump of the style that test::config() gives plain text. The expected strings below repeat its
// colour and size, so a change to the base style there has to be made here and in those strings
// too.
const QString kBase = QStringLiteral("{c=#FF000000 sz=14}");

// Expected dump of one plain text span. The text goes in without escaping, so a line break must be
// passed the way the dump shows it, as a backslash and an n. Both values are filled in by a single
// arg call, so a percent sign with a digit inside the text is not taken for a placeholder.
QString t(const QString &text, const QString &style = kBase)
{
    return QStringLiteral("(t \"%1\" %2)").arg(text, style);
}

struct Case {
    const char *name;
    QString text;
    QString expected;
};

TEST(ComponentLayerTest, InlineList)
{
    const QString link = QStringLiteral("{c=#FF2196F3 sz=14 dec=underline dc=#FF2196F3}");
    const QString linkTail = QStringLiteral("notap hover{c=#FFF44336 dc=#FFF44336} <c=#FF2196F3 hover=#FFF44336 dec=1>");
    const Case cases[] = {
        {"empty text", QString(), QString()},
        {"plain text", QStringLiteral("just words"), t(QStringLiteral("just words"))},
        {"bold", QStringLiteral("a **b** c"),
         t("a ") + " (t \"\" {c=#FF000000 sz=14 w=700} (t \"b\" {c=#FF000000 sz=14 w=700})) " + t(" c")},
        {"bold wins over italic", QStringLiteral("**b**"),
         "(t \"\" {c=#FF000000 sz=14 w=700} (t \"b\" {c=#FF000000 sz=14 w=700}))"},
        {"italic", QStringLiteral("*i*"), "(t \"\" {c=#FF000000 sz=14 italic} (t \"i\" {c=#FF000000 sz=14 italic}))"},
        {"closing after white space closes nothing", QStringLiteral("a *b * c"), t("a *b * c")},
        {"strike", QStringLiteral("~~s~~"),
         "(t \"\" {c=#FF000000 sz=14 dec=through dc=#FF000000} (t \"s\" {c=#FF000000 sz=14 dec=through dc=#FF000000}))"},
        {"underline closed", QStringLiteral("<u>x</u>y"),
         "(t \"\" {c=#FF000000 sz=14 dec=underline dc=#FF000000} (t \"x\" {c=#FF000000 sz=14 dec=underline dc=#FF000000})) " + t("y")},
        {"underline to the end of the line", QStringLiteral("<u>x y\nz"),
         "(t \"\" {c=#FF000000 sz=14 dec=underline dc=#FF000000} (t \"x y\" {c=#FF000000 sz=14 dec=underline dc=#FF000000})) " + t("\\nz")},
        {"capital underline tag stays text", QStringLiteral("<U>x</U>"), t("<U>x</U>")},
        {"inline code", QStringLiteral("`a`"),
         "(code \"a\" {c=#FF1D1B20 sz=13.16 font=\"packages/runemark/JetBrainsMono\"} <bg=#1A1D1B20 border=#471D1B20 bw=1 r=4 pad=[0 1 0 1]>)"},
        {"double back-quotes are not code", QStringLiteral("``a``"), t("``a``")},
        {"code across a line break stays text", QStringLiteral("`a\nb`"), t("`a\\nb`")},
        {"link with balanced parentheses and rest", QStringLiteral("[t](https://a.io/p_(1)) x"),
         QStringLiteral("(t \"\" (link \"https://a.io/p_(1)\" %1 %2 (t \"t\" %1))) ").arg(link, linkTail) + t(" x")},
        {"link with text the expression also took", QStringLiteral("[t](https://a.io)z)"),
         QStringLiteral("(t \"\" (link \"https://a.io\" %1 %2 (t \"t\" %1)) %3)").arg(link, linkTail, t("z)"))},
        {"empty link target", QStringLiteral("[t]()"), t("[t]()")},
        {"unbalanced label", QStringLiteral("[a[b](https://a.io)"), t("[a[b](https://a.io)")},
        {"image with width and height", QStringLiteral("![300x200](https://a.io/i.png)"),
         "(ph bottom - (noscale (image \"https://a.io/i.png\" 300 200)))"},
        {"image with height only", QStringLiteral("![x150](https://a.io/i.png)"),
         "(ph bottom - (noscale (image \"https://a.io/i.png\" - 150)))"},
        {"image with words", QStringLiteral("![a cat](https://a.io/i.png)"),
         "(ph bottom - (noscale (image \"https://a.io/i.png\" - -)))"},
        {"inline formula", QStringLiteral("\\(x^2\\)"), "(ph baseline alphabetic (noscale (noscale (latex inline \"x^2\"))))"},
        {"display formula mid-line", QStringLiteral("a \\[y\\] b"),
         t("a") + " (ph baseline alphabetic (noscale (row (noscale (latex display \"y\"))))) " + t(" b")},
        {"source tag", QStringLiteral("see [12]"),
         t("see ") + " (ph middle - (noscale (pad [2 2 2 2] (tagdisc \"12\" #FFF5EFF7 20 circle))))"},
        {"directive shown unchanged", QChar(0xE010) + QStringLiteral("1:KiphKio=") + QChar(0xE011),
         t(QChar(0xE010) + QStringLiteral("1:KiphKio=") + QChar(0xE011))},
        {"bare autolink with trailing text", QStringLiteral("go www.a.io."),
         t("go ") + QStringLiteral(" (t \"\" (link \"http://www.a.io\" %1 %2 (t \"www.a.io\" %1)) %3)").arg(link, linkTail, t("."))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::generated(c.text), c.expected);
    }
}

// With an empty component list, even empty text yields one empty text span, whereas the default
// components in the list above yield no span at all for it. Markup such as "**x**" then comes out
// unchanged as plain text.
TEST(ComponentLayerTest, NoComponentInScope)
{
    RunemarkConfig cfg = test::config();
    cfg.inlineComponents = std::vector<MarkdownComponentPtr>{};
    EXPECT_EQ(test::generated(QString(), cfg), t(""));
    EXPECT_EQ(test::generated(QStringLiteral("**x**"), cfg), t("**x**"));
}

// Matches "#" followed by word characters and returns an unstyled span with "TAG " in front. The
// prefix and the missing style braces in the dump show that this component, not the plain text
// path, made the span.
class ContentOnly final : public MarkdownComponent {
public:
    const EcmaRegex &exp() const override
    {
        // exp() hands out a reference, so the expression has to outlive the call. The
        // function-local static also means it is compiled once.
        static const EcmaRegex e(QStringLiteral("#\\w+"));
        return e;
    }
    bool inScope(MarkdownScope s) const override { return s != MarkdownScope::LinkLabel; }
    InlineSpanPtr span(const BuildContext &, const QString &text, const RunemarkConfig &) const override
    {
        return textSpan(QStringLiteral("TAG ") + text);
    }
    QString name() const override { return QStringLiteral("ContentOnly"); }
};

TEST(ComponentLayerTest, ScopesFilterComponents)
{
    RunemarkConfig cfg = test::config();
    cfg.inlineComponents = std::vector<MarkdownComponentPtr>{std::make_shared<ContentOnly>()};
    EXPECT_EQ(test::generated(QStringLiteral("#x"), cfg), "(t \"TAG #x\")");
    // The same text is run again with nothing changed but the scope. inScope refuses LinkLabel, so
    // the component drops out and "#x" falls back to a plain span in the base style.
    cfg.scope = MarkdownScope::LinkLabel;
    EXPECT_EQ(test::generated(QStringLiteral("#x"), cfg), t("#x"));
}

// Builds a pattern whose matches are easy to spot in a dump, because they get "@" in front and
// weight 600. Despite the name, the argument is a regular expression and is not escaped, so
// callers escape characters such as the dot themselves. The scope set is left empty on purpose,
// since a later check relies on that.
InlinePatternPtr literalPattern(const QString &pattern, const QString &flags = {})
{
    return std::make_shared<InlinePattern>(
        EcmaRegex(pattern, flags),
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &style) {
            return textSpan(QStringLiteral("@") + m.text(), style.withWeight(600));
        },
        QSet<MarkdownScope>{});
}

TEST(ComponentLayerTest, InlinePatternsComeFirst)
{
    RunemarkConfig cfg = test::config();
    cfg.inlinePatterns = std::vector{literalPattern(QStringLiteral("bob@team\\.io"))};
    // The autolink expression would take the address too.
    EXPECT_EQ(test::generated(QStringLiteral("hi bob@team.io"), cfg),
              t("hi ") + " (t \"@bob@team.io\" {c=#FF000000 sz=14 w=600})");
    // Inline patterns apply in every scope, whatever their own scope set.
    cfg.scope = MarkdownScope::LinkLabel;
    EXPECT_EQ(test::generated(QStringLiteral("bob@team.io"), cfg), "(t \"@bob@team.io\" {c=#FF000000 sz=14 w=600})");
}

TEST(ComponentLayerTest, StepLimitLeavesPlainText)
{
    // The limit is set through static functions and not on one expression, so it would carry over
    // into later tests. It is saved here and put back straight after the text is generated, before
    // the result is compared.
    const auto saved = EcmaRegex::matchLimit();
    EcmaRegex::setMatchLimit(2000);
    RunemarkConfig cfg = test::config();
    // Nested repeats over a run of x with no y make a backtracking matcher try a number of splits
    // that grows exponentially with the run. Forty x are therefore far more than 2000 steps can
    // cover.
    cfg.inlinePatterns = std::vector{literalPattern(QStringLiteral("(x+x+)+y"))};
    const QString hostile = QStringLiteral("**ok** ") + QString(40, u'x');
    const QString out = test::generated(hostile, cfg);
    EcmaRegex::setMatchLimit(saved);
    // The bold text before the stretch where the search ran out is built;
    // the rest stays plain.
    EXPECT_EQ(out, "(t \"\" {c=#FF000000 sz=14 w=700} (t \"ok\" {c=#FF000000 sz=14 w=700})) " + t(hostile.mid(6)));
}

// Checks how the cache behaves at its bound of 64. Going one past it drops all entries and then
// stores the new one, so the size falls from 64 to 1 instead of staying at 64.
TEST(ComponentLayerTest, CombinedCacheEmptiesWhenFull)
{
    RunemarkConfig cfg = test::config();
    // Earlier tests in the same process may have left entries behind, and the exact counts below
    // need an empty start.
    layer_detail::clearCaches();
    for (int i = 0; i < 64; ++i) {
        // The patterns "k0" to "k63" all differ, so each round needs its own combined expression
        // and adds one entry. The text "x" matches none of them and is there just to start a
        // search.
        cfg.inlinePatterns = std::vector{literalPattern(QStringLiteral("k%1").arg(i))};
        test::generated(QStringLiteral("x"), cfg);
    }
    EXPECT_EQ(layer_detail::combinedCacheSize(), 64u);
    cfg.inlinePatterns = std::vector{literalPattern(QStringLiteral("k64"))};
    test::generated(QStringLiteral("x"), cfg);
    EXPECT_EQ(layer_detail::combinedCacheSize(), 1u);
}

TEST(ComponentLayerTest, MixedFlagAlternation)
{
    RunemarkConfig cfg = test::config();
    cfg.inlineComponents = std::vector<MarkdownComponentPtr>{inlineComponent(QStringLiteral("BoldMd"))};
    cfg.inlinePatterns = std::vector{literalPattern(QStringLiteral("\\u{1F600}|(?=c)"), QStringLiteral("u"))};
    const QString out = test::generated(QStringLiteral("a\U0001F600**b**c"), cfg);
    // The unicode pattern comes first.  Its empty match before "c" is
    // offered whole (as the empty text), which the anchored form refuses, so
    // it becomes an empty text span and the search moves on by one unit.
    EXPECT_EQ(out, t("a") + " (t \"@\U0001F600\" {c=#FF000000 sz=14 w=600}) "
                       "(t \"\" {c=#FF000000 sz=14 w=700} (t \"b\" {c=#FF000000 sz=14 w=700})) "
                       + t("") + " " + t("c"));

    // Here the alternation is used on its own. The expressions are passed by pointer and are
    // declared before alt, so they outlive it.
    const EcmaRegex a(QStringLiteral("b+")), u(QStringLiteral("\\u{61}"), QStringLiteral("u"));
    MixedFlagAlternation alt({&a, &u}, true);
    QStringList found;
    for (const auto &m : alt.allMatches(QStringLiteral("abba a")))
        found << m.text();
    // The match that starts earliest wins, whatever its place in the list: the first "a" comes
    // from the second expression although "b+" is listed first. The space matches neither and is
    // skipped.
    EXPECT_EQ(found, (QStringList{"a", "bb", "a", "a"}));
    EXPECT_EQ(alt.matchAsPrefix(QStringLiteral("xbb"), 1)->text(), "bb");
    // At position 0 there is an "x", and the call does not search ahead to the "bb" at position 1.
    // A prefix match has to begin exactly at the given position.
    EXPECT_FALSE(alt.matchAsPrefix(QStringLiteral("xbb"), 0));
}

// The last argument of test::generated brings in the global components, here just Rule. The
// stretches between their matches must still be read as inline markdown, so "*a*" turns italic.
TEST(ComponentLayerTest, BlockListStretchesAreInline)
{
    struct Rule final : public MarkdownComponent {
        const EcmaRegex &exp() const override
        {
            // With the m flag "^" and "$" match at line breaks inside the text. The breaks
            // themselves are not part of the match, so they stay with the neighbouring stretches
            // and show up as "\n" and "\nb" in the dump.
            static const EcmaRegex e(QStringLiteral("^---$"), QStringLiteral("m"));
            return e;
        }
        InlineSpanPtr span(const BuildContext &, const QString &, const RunemarkConfig &) const override
        {
            return textSpan(QStringLiteral("RULE"));
        }
        QString name() const override { return QStringLiteral("Rule"); }
    };
    MarkdownComponent::setGlobalComponentsFactory([] { return std::vector<MarkdownComponentPtr>{std::make_shared<Rule>()}; });
    EXPECT_EQ(test::generated(QStringLiteral("*a*\n---\nb"), test::config(), true),
              "(t \"\" {c=#FF000000 sz=14 italic} (t \"a\" {c=#FF000000 sz=14 italic})) " + t("\\n") + " (t \"RULE\") " + t("\\nb"));
    // The factory is global, so an empty one is set at the end to keep Rule out of the tests that
    // run later.
    MarkdownComponent::setGlobalComponentsFactory({});
}

} // namespace

namespace {

// Counts levels from this span down to its deepest child. A leaf counts 1, and so does a
// placeholder, whose widget is not entered; an empty outer span around one text child gives 2. The
// cast relies on spans that are not placeholders being TextSpans. The function recurses once per
// level, so it suits trees whose depth is bounded.
int spanDepth(const InlineSpan &span)
{
    if (span.isPlaceholder())
        return 1;
    int d = 0;
    for (const auto &c : static_cast<const TextSpan &>(span).children)
        d = std::max(d, spanDepth(*c));
    return d + 1;
}

TEST(ComponentLayerTest, DeepNestingStaysBounded)
{
    struct Case {
        const char *name;
        QString text;
    };
    // Thousands of openings are nested in each text, so code that recursed once per opening would
    // go that deep. The underline case has no closing tags at all and so nests through the run to
    // the end of the line.
    const Case cases[] = {
        {"nested link labels", QString(20000, u'[') + QStringLiteral("x") + QStringLiteral("](https://a.io)").repeated(20000)},
        {"nested underline", QStringLiteral("<u>").repeated(20000) + QStringLiteral("x")},
        {"nested emphasis", QStringLiteral("**a ").repeated(5000) + QStringLiteral("b") + QStringLiteral(" c**").repeated(5000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto spans = MarkdownComponent::generate(test::context(), c.text, test::config(), false);
        int depth = 0;
        for (const auto &s : spans)
            depth = std::max(depth, spanDepth(*s));
        // The bound is tied to kMaxComponentDepth, so it moves along when that constant changes.
        // It leaves room for three span levels per component level and three more on top.
        EXPECT_LE(depth, 3 * kMaxComponentDepth + 3);
    }
}

} // namespace
