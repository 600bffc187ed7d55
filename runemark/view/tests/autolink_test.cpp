/*
 * Checks the autolink functions against tables of inputs, then whole generated output against a
 * data file. The first three tests call the bare, angle-bracket and domain functions directly. The
 * last runs each row of the file through MarkdownComponent::generate with one inline component
 * enabled, flattens the spans to text with shown and compares that with the row's expected text.
 */
#include "runemark/view/inline_components.h"

#include "support/testing/project_paths.h"

#include "view_test_support.h"

#include <QFile>

using namespace runemark;

namespace {

TEST(AutolinkParserTest, Bare)
{
    struct Case {
        const char *name;
        const char *text;
        std::optional<Autolink> expected;
    };
    const Case cases[] = {
        {"full stop and unmatched parenthesis", "https://a.io/x.)", Autolink{"https://a.io/x", "https://a.io/x", ".)"}},
        {"balanced parentheses", "https://a.io/p_(1)", Autolink{"https://a.io/p_(1)", "https://a.io/p_(1)", ""}},
        {"entity reference", "https://a.io/?q=1&amp;", Autolink{"https://a.io/?q=1", "https://a.io/?q=1", "&amp;"}},
        {"entity then punctuation", "https://a.io/x&lt;.", Autolink{"https://a.io/x", "https://a.io/x", "&lt;."}},
        {"bare www", "www.a.io", Autolink{"http://www.a.io", "www.a.io", ""}},
        {"bare email", "me@a.io", Autolink{"mailto:me@a.io", "me@a.io", ""}},
        {"ftp refused", "ftp://a.io/f", std::nullopt},
        {"mailto without at", "mailto:someone", Autolink{"mailto:someone", "mailto:someone", ""}},
        {"xmpp without at", "xmpp:room", Autolink{"xmpp:room", "xmpp:room", ""}},
        {"http without domain", "http://localhost", std::nullopt},
        {"http with user", "http://u@a.io", Autolink{"http://u@a.io", "http://u@a.io", ""}},
        {"scheme only", "https://", std::nullopt},
        {"only punctuation", "?!.", std::nullopt},
        {"capital scheme", "HTTPS://A.IO", Autolink{"HTTPS://A.IO", "HTTPS://A.IO", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(autolink::parseBare(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(AutolinkParserTest, Angle)
{
    EXPECT_EQ(autolink::parseAngle(QStringLiteral("<me@a.io>")), (Autolink{"mailto:me@a.io", "me@a.io", ""}));
    EXPECT_EQ(autolink::parseAngle(QStringLiteral("<ab:x>")), (Autolink{"ab:x", "ab:x", ""}));
    const QString longScheme = QStringLiteral("<") + QString(32, u'a') + QStringLiteral(":x>");
    // A scheme of 32 letters is still accepted, so the target is everything between the angle
    // brackets.
    EXPECT_EQ(autolink::parseAngle(longScheme)->url, longScheme.mid(1, longScheme.size() - 2));
    const QString tooLong = QStringLiteral("<") + QString(33, u'a') + QStringLiteral(":x>");
    // With 33 letters the content no longer counts as having a scheme and is taken as an address,
    // hence the mailto prefix.
    EXPECT_EQ(autolink::parseAngle(tooLong)->url, QStringLiteral("mailto:") + tooLong.mid(1, tooLong.size() - 2));
    EXPECT_FALSE(autolink::parseAngle(QStringLiteral("<>")));
    EXPECT_FALSE(autolink::parseAngle(QStringLiteral("<a")));
}

TEST(AutolinkParserTest, Domains)
{
    struct Case {
        const char *text;
        bool valid;
    };
    // An underscore is refused in the last two segments but not before them: "a_b.c.io" passes,
    // while "a.b_c.io" and "a.io_x" fail. What follows a slash is not checked, so "a.io/x_y?z#w"
    // passes.
    const Case cases[] = {
        {"a.io", true},          {"localhost", false},     {"1.2.3.4", true},      {"a_b.c.io", true},
        {"a.b_c.io", false},     {"a.io_x", false},        {"a..io", false},       {"a.io/x_y?z#w", true},
        {"-a.io", true},         {"a.io:80", false},       {"ä.io", false},        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(autolink::isValidDomain(QString::fromUtf8(c.text)), c.valid);
    }
}

// A text in the comparison form: links as [label](url), other text as shown.
QString shown(const InlineSpanList &spans)
{
    QString out;
    // A std::function, because the lambda calls itself for nested spans.
    std::function<void(const InlineSpan &)> walk = [&](const InlineSpan &s) {
        if (s.isPlaceholder()) {
            out += QChar(0xFFFC);
            return;
        }
        const auto &t = static_cast<const TextSpan &>(s);
        if (s.kind() == SpanKind::Link) {
            QString label = t.text;
            for (const auto &c : t.children)
                label += plainText(*c);
            out += u'[' + label + QStringLiteral("](") + static_cast<const LinkTextSpan &>(s).url + u')';
            return;
        }
        out += t.text;
        for (const auto &c : t.children)
            walk(*c);
    };
    for (const auto &s : spans)
        walk(*s);
    return out;
}

TEST(AutolinkCompareTest, AgainstCmarkGfmAutolinkExtension)
{
    QFile file(orvane::test::sourceDir() + QStringLiteral("/runemark/view/tests/data/autolink_cases.tsv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    RunemarkConfig cfg = test::config();
    // With a single component enabled, no other inline syntax can change the output being
    // compared.
    cfg.inlineComponents = std::vector{inlineComponent(QStringLiteral("AutolinkMd"))};
    int rows = 0, differences = 0;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        QStringList cols = line.split(u'\t');
        // Rows may leave out their trailing columns; padding to five keeps the indexing below in
        // range.
        while (cols.size() < 5)
            cols << QString();
        ++rows;
        // The fourth column is filled only where the output is meant to differ from the reference
        // in the third; it then replaces it as the expected text, and the fifth must give the
        // reason.
        const bool differs = !cols[3].isEmpty();
        differences += differs;
        if (differs) {
            EXPECT_FALSE(cols[4].isEmpty()) << cols[0].toStdString() << ": a difference needs its reason";
        }
        const QString expected = differs ? cols[3] : cols[2];
        EXPECT_EQ(shown(MarkdownComponent::generate(test::context(), cols[1], cfg, false)), expected)
            << cols[0].toStdString();
    }
    // A nearly empty file would otherwise pass unnoticed.
    EXPECT_GT(rows, 40);
    // Integer division: 41 rows allow at most 12 differences.
    EXPECT_LT(differences, rows / 3);
}

} // namespace
