/*
 * Renders parsed documents to spans and compares their dumps, mostly against a table kept in the
 * source tree, and then checks list numbers, checkbox builders and revealable headings one by one.
 * The later tests cover the steps below the renderer that work on plain text: finding autolinks,
 * expanding pattern tokens and building mention expressions. The table test has a second mode,
 * switched on by an environment variable, in which it rewrites the table instead of comparing with
 * it.
 */
#include "runemark/view/document_renderer.h"

#include "runemark/plusparse/block_parser.h"
#include "runemark/view/components.h"

#include "support/testing/project_paths.h"
#include "view_test_support.h"

#include <QFile>

using namespace runemark;

namespace {

QString rendered(const QString &markdown, RunemarkConfig cfg = test::config())
{
    return dumpSpans(PlusparseRenderer::renderDocument(test::context(), parseDocument(markdown), cfg));
}

// Reads the table's escapes in a single pass from left to right. An escaped backslash followed by
// an n therefore gives a backslash and an n, which separate replace calls could turn into a line
// break. A backslash before any other character is dropped, and one at the very end of the text is
// kept.
QString unescape(QString text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

QString escape(const QString &text)
{
    QString out = text;
    // Backslashes have to be doubled first. Done later, this step would also double the
    // backslashes that the other two replacements add.
    out.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t"));
    return out;
}

// Each line of the table: case name, markdown and the expected dump, separated
// by tabs, with "\n", "\t" and "\\" escaped.  ORVANE_UPDATE_REFERENCE=1
// rewrites the dumps.
TEST(DocumentRendererTest, Dumps)
{
    const QString path = orvane::test::sourceDir() + QStringLiteral("/runemark/view/tests/data/document_dumps.tsv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    file.close();
    QStringList updated;
    for (const QString &line : lines) {
        // Splitting at tabs works because tabs inside the markdown and the dump are written as
        // escapes.
        const QStringList fields = line.split(u'\t');
        // Two fields are enough here, so a new case can be added as name and markdown alone and
        // its dump filled in by an update run. A normal run insists on all three fields further
        // down.
        ASSERT_GE(fields.size(), 2) << line.toStdString();
        SCOPED_TRACE(fields[0].toStdString());
        const QString dump = rendered(unescape(fields[1]));
        // The name and markdown are copied over in their escaped form, so an update changes
        // nothing but the dump column.
        updated << fields[0] + u'\t' + fields[1] + u'\t' + escape(dump);
        if (!qEnvironmentVariableIsSet("ORVANE_UPDATE_REFERENCE")) {
            ASSERT_EQ(fields.size(), 3) << line.toStdString();
            EXPECT_EQ(dump, unescape(fields[2]));
        }
    }
    if (qEnvironmentVariableIsSet("ORVANE_UPDATE_REFERENCE")) {
        // The file is opened for writing only after all lines have been rendered. A malformed line
        // ends the test earlier through its ASSERT, which leaves the old table in place.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((updated.join(u'\n') + u'\n').toUtf8());
    }
}

TEST(DocumentRendererTest, ParagraphBreakUsesTheBaseFontSize)
{
    RunemarkConfig cfg = test::config();
    cfg.style.fontSize.reset();
    const auto spans = PlusparseRenderer::renderDocument(test::context(), parseDocument(QStringLiteral("a\n\nb")), cfg);
    // The three spans are "a", the break and "b". The ASSERT stops the test before spans[1] is
    // read if there are fewer.
    ASSERT_EQ(spans.size(), 3u);
    // The size was removed from the configured style, yet the break still has size 14, so it takes
    // the base size instead of going without one.
    EXPECT_EQ(dumpSpan(*spans[1]), "(t \"\\n\\n\" {c=#FF000000 sz=14 h=1.15})");
}

TEST(DocumentRendererTest, ListItemsAndNumbers)
{
    const auto spans =
        PlusparseRenderer::renderDocument(test::context(), parseDocument(QStringLiteral("3. a\n7. b\n")), test::config());
    ASSERT_EQ(spans.size(), 3u);
    const QString all = dumpSpans(spans);
    // Both numbers come from the source as written. Counting on from the first item would give
    // "4." for the second.
    EXPECT_TRUE(all.contains("\"3.\"")) << all.toStdString();
    EXPECT_TRUE(all.contains("\"7.\"")) << all.toStdString();
}

TEST(DocumentRendererTest, CheckboxBuilderAndRadio)
{
    RunemarkConfig cfg = test::config();
    int built = 0;
    // A builder without the position parameter is accepted as well.
    cfg.checkboxBuilder = [&](const BuildContext &, bool, const WidgetPtr &) {
        ++built;
        return std::make_shared<SizedBox>(3, 3);
    };
    const auto box = PlusparseRenderer::renderDocument(test::context(), parseDocument(QStringLiteral("- [x] done")), cfg);
    // The builder may run more than once for one checkbox, so the test asks for at least one call
    // and not an exact number.
    EXPECT_GE(built, 1);
    EXPECT_TRUE(dumpSpans(box).contains("sized 3 3") || dumpSpans(box).contains("(box 3 3")) << dumpSpans(box).toStdString();
}

TEST(DocumentRendererTest, RevealableRebuildKeepsSourceAndRule)
{
    const auto spans =
        PlusparseRenderer::renderDocument(test::context(), parseDocument(QStringLiteral("# Title")), test::config());
    ASSERT_EQ(spans.size(), 1u);
    const auto *heading = dynamic_cast<const RevealableSpan *>(spans[0].get());
    ASSERT_TRUE(heading);
    EXPECT_EQ(dumpSpans(heading->source).contains("Title"), true);
    // The function passed to rebuild receives the heading's source spans and returns what to show
    // in their place. Returning none removes the title, but the divider that belongs to the
    // heading is added again, and the source is carried along so that the title can come back.
    const auto empty = heading->rebuild([](const InlineSpanList &) { return InlineSpanList{}; });
    ASSERT_TRUE(empty);
    const QString dump = dumpSpans(empty->children);
    EXPECT_FALSE(dump.contains("Title")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("divider")) << dump.toStdString();
    EXPECT_EQ(dumpSpans(empty->source), dumpSpans(heading->source));
    // Rebuilds of rebuilds still work from the same source.
    EXPECT_TRUE(dumpSpans(empty->rebuild(identitySpans)->children).contains("Title"));
}

TEST(AutolinkScanTest, Candidates)
{
    struct Case {
        const char *name;
        const char *text;
        qsizetype pos;
        qsizetype end; // -1: none
        bool angle;
    };
    const Case cases[] = {
        {"scheme url", "see https://a.io/x.", 4, 19, false},
        {"www either case", "WWW.a.io", 0, 8, false},
        {"email three labels", "a.b+c@x.y.io", 0, 12, false},
        {"email without dot", "a@localhost", 0, -1, false},
        {"email ending in dot", "a@b.io.", 0, 6, false},
        {"angle mailto", "<mailto:a@b.io>", 0, 15, true},
        {"angle single label email", "<a@host>", 0, 8, true},
        {"angle dash label", "<a@-host.io>", 0, -1, true},
        {"angle space", "<http://a b>", 0, -1, true},
        {"angle scheme of 33", "<abcdefghijklmnopqrstuvwxyzabcdefg:x>", 0, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        qsizetype end;
        if (c.angle) {
            // The scheme form is tried first and the email form only if it fails, so "<a@host>" is
            // found by the second call.
            end = AutolinkScan::matchAngleScheme(text, c.pos, text.size());
            if (end < 0)
                end = AutolinkScan::matchAngleEmail(text, c.pos, text.size());
        } else {
            end = AutolinkScan::matchBare(text, c.pos, text.size());
        }
        EXPECT_EQ(end, c.end);
    }
}

TEST(AutolinkScanTest, Spans)
{
    struct Case {
        const char *name;
        const char *text;
        int links;
        const char *tail; // text of the last span when it is plain
    };
    // Characters that close the sentence or the parentheses go back into the text after the link,
    // hence the tails "." and ")". A URL directly after "word_" is not linked, and the text stays
    // in one piece.
    const Case cases[] = {
        {"url then full stop", "see https://a.io/x.", 1, "."},
        {"glued by underscore", "word_https://a.io", 0, "word_https://a.io"},
        {"url in parentheses", "(https://a.io/x)", 1, ")"},
        {"no link characters", "plain words", 0, "plain words"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto spans = autolinkSpans(test::context(), QString::fromUtf8(c.text), test::config());
        int links = 0;
        for (const auto &s : spans)
            links += s->kind() == SpanKind::Link;
        EXPECT_EQ(links, c.links) << dumpSpans(spans).toStdString();
        ASSERT_FALSE(spans.empty());
        // The tail is compared just when the last span is plain text. If a link comes last, the
        // link count is what checks the case.
        if (spans.back()->kind() == SpanKind::Text) {
            EXPECT_EQ(static_cast<const TextSpan &>(*spans.back()).text, QString::fromUtf8(c.tail));
        }
    }
}

TEST(InlinePatternTest, TokensExpandOnlyForValidIndexes)
{
    RunemarkConfig cfg = test::config();
    auto mention = std::make_shared<InlinePattern>(
        orvane::EcmaRegex(QStringLiteral("@\\w+")),
        [](const BuildContext &, const orvane::RegexMatch &m, const TextStyle &) {
            return textSpan(QStringLiteral("[") + m.text() + QStringLiteral("]"));
        },
        QSet<MarkdownScope>{MarkdownScope::Content});
    cfg.inlinePatterns = std::vector<InlinePatternPtr>{mention};
    // There is one pattern, so index 0 is valid and index 5 is out of range. The first token
    // becomes the span its builder returns. The second stays in the text as it is, which is why
    // the last piece starts with " and " and the token's opening character.
    const QString text = QStringLiteral("hi ") + patternToken(0, QStringLiteral("@ann")) + QStringLiteral(" and ") +
                         patternToken(5, QStringLiteral("@bob"));
    const auto spans = expandInlinePatterns(test::context(), text, *cfg.inlinePatterns, cfg,
                                            [&](const QString &piece) { return InlineSpanList{textSpan(piece)}; });
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(dumpSpan(*spans[1]), "(t \"[@ann]\")");
    EXPECT_TRUE(static_cast<const TextSpan &>(*spans[2]).text.startsWith(QStringLiteral(" and ") + QChar(0xE012)));
}

} // namespace

namespace {

TEST(InlinePatternTest, PrefixedMentions)
{
    // The list holds a name with spaces around it, an empty name and a duplicate, none of which
    // may disturb the matches below. The name "a.b" has to be taken literally.
    const orvane::EcmaRegex e = buildPrefixedPattern({QStringLiteral(" Ann "), QStringLiteral("Anna"), QString(),
                                                      QStringLiteral("Ann"), QStringLiteral("a.b")});
    struct Case {
        const char *name;
        const char *text;
        const char *match; // empty: none
    };
    const Case cases[] = {
        {"longer name wins", "hi @Anna, there", "@Anna"},
        {"after a letter", "x@Ann", ""},
        {"any case", "@ann", "@ann"},
        {"at the line end", "ask @Ann\nnext", "@Ann"},
        {"followed by a letter", "@Annx", ""},
        {"escaped dot", "@a.b!", "@a.b"},
        {"dot is not any character", "@axb!", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = e.exec(QString::fromUtf8(c.text));
        // No match gives a null string, which Qt treats as equal to the empty string in the table.
        EXPECT_EQ(m ? m->text() : QString(), QString::fromUtf8(c.match));
    }
    // When nothing but blanks is given, the result is still a usable expression, and it finds no
    // match in "x". An empty alternative would have matched there.
    EXPECT_FALSE(buildPrefixedPattern({QStringLiteral("  ")}).exec(QStringLiteral("x")));
    const auto pattern = prefixedPattern({}, {QStringLiteral("Ann")});
    EXPECT_TRUE(pattern->scopes.contains(MarkdownScope::Heading));
    EXPECT_FALSE(pattern->scopes.contains(MarkdownScope::LinkLabel));
}

} // namespace
