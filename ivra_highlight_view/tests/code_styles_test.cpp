/*
 * Checks the light and dark themes, the merging of styles, and the way CodeStyles and
 * documentSpans turn scopes into text formats. The expected colors are ARGB values taken from the
 * themes, so a changed theme color has to be changed here as well.
 */
#include "ivra_highlight_view/src/spans.h"

#include "ivra_highlight/languages/dsl.h"
#include "ivra_highlight/src/highlighter.h"

#include <QColor>

#include <gtest/gtest.h>

using namespace ivra::highlight;
using namespace ivra::highlight::dsl;

namespace {

QRgb foreground(const QTextCharFormat &f)
{
    return f.foreground().color().rgba();
}

} // namespace

TEST(Theme, BothThemesStyleTheSameScopes)
{
    for (const IvraTheme *t : {&IvraTheme::lightTheme(), &IvraTheme::darkTheme()}) {
        // This has to stop the test on failure, since the loop below reads 29 entries by index.
        ASSERT_EQ(t->scopes.size(), 29u);
        for (std::size_t i = 0; i < 29; ++i)
            EXPECT_EQ(t->scopes[i].first, themeScopeNames()[qsizetype(i)]);
    }
    EXPECT_EQ(*IvraTheme::lightTheme().find(QStringLiteral("keyword"))->foreground, 0xFFB0226Eu);
    EXPECT_EQ(*IvraTheme::darkTheme().find(QStringLiteral("deletion"))->background, 0xFF3D1F20u);
    EXPECT_TRUE(IvraTheme::darkTheme().dark);
    EXPECT_EQ(*IvraTheme::darkTheme().base.background, 0xFF16181Du);
}

TEST(Theme, MergeLaysOtherOver)
{
    Style a;
    a.foreground = 1;
    a.italic = true;
    Style b;
    b.foreground = 2;
    b.bold = false;
    // Both set the foreground and b's 2 wins; italic comes from a alone; bold comes from b, where
    // false is a value and not an absence.
    const Style m = a.merge(b);
    EXPECT_EQ(*m.foreground, 2u);
    EXPECT_EQ(*m.italic, true);
    EXPECT_EQ(*m.bold, false);
    EXPECT_EQ(a.merge(Style()), a);
    EXPECT_EQ(Style().merge(b), b);
    // Styles that compare equal must hash alike.
    EXPECT_EQ(qHash(m), qHash(a.merge(b)));
}

TEST(CodeStyles, ScopesResolveOverTheirParentsWithDottedFallback)
{
    auto table = std::make_shared<ScopeTable>();
    const int str = table->push(0, table->nameId(QStringLiteral("string")));
    const int esc = table->push(str, table->nameId(QStringLiteral("string.escape")));
    const int sym = table->push(0, table->nameId(QStringLiteral("literal.symbol")));
    const int cmt = table->push(0, table->nameId(QStringLiteral("comment")));
    const int bold = table->push(cmt, table->nameId(QStringLiteral("strong")));
    CodeStyles styles(IvraTheme::lightTheme());
    // sym was pushed after str and esc, so this first call resolves them too and the next two read
    // the cache. Its own color comes from dropping .symbol from the name.
    EXPECT_EQ(foreground(styles.of(table, sym)), 0xFF0B61B8u);  // literal
    EXPECT_EQ(foreground(styles.of(table, esc)), 0xFF0E7C86u);
    EXPECT_EQ(foreground(styles.of(table, str)), 0xFF1E7A3Au);
    // The weight comes from strong, while the color and the italics are inherited from comment.
    const QTextCharFormat &b = styles.of(table, bold);
    EXPECT_EQ(foreground(b), 0xFF687080u);  // from the comment around it
    EXPECT_TRUE(b.fontItalic());
    EXPECT_EQ(b.fontWeight(), 700);
    // The root scope sets no color at all, which lets the color of the view show through.
    EXPECT_FALSE(styles.of(table, 0).hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_TRUE(styles.of(table, str).hasProperty(QTextFormat::FontUnderline) == false);
}

TEST(CodeStyles, SpansPerSegmentAndLineBreaks)
{
    const GrammarPtr g = Grammar::make({.name = QStringLiteral("t"),
                                        .rules = {tok(QStringLiteral("\\d+"), QStringLiteral("number")),
                                                  tok(QStringLiteral("#.*$"), QStringLiteral("invalid"))}});
    Highlighter h;
    CodeStyles styles(IvraTheme::darkTheme());
    const QList<CodeSpan> spans = documentSpans(h.highlight(QStringLiteral("a 1\r\n\n#x"), *g), styles);
    QStringList texts;
    for (const CodeSpan &s : spans)
        texts << s.text;
    EXPECT_EQ(texts, QStringList({QStringLiteral("a "), QStringLiteral("1"), QStringLiteral("\n"), QStringLiteral("\n"), QStringLiteral("#x")}));
    EXPECT_FALSE(spans[0].style);
    EXPECT_EQ(foreground(*spans[1].style), 0xFFF0B46Au);
    EXPECT_TRUE(spans[4].style->fontUnderline());

    // Another result with another table: the cache is rebuilt.
    const QList<CodeSpan> again = documentSpans(h.highlight(QStringLiteral("#y 2"), *g), styles);
    // The rule for # takes the rest of the line, so the 2 is no number of its own. Formats kept
    // from the first table could show the color of a different scope under the same id.
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(foreground(*again[0].style), 0xFFFF9492u);
}
