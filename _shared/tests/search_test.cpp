// The task search over the replica.

#include "reads_fixture.h"

#include "_shared/task_search.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Fills a replica with tasks and comments through the fixture, then checks which texts a search
// returns, in what order and where it stops. The base set-up has to run before the project is
// created, and the tests put their tasks in that project unless they make another. Searches go
// through the fixture's client, either directly when whole hits matter or reduced to their matched
// texts. The last test needs no replica: it checks the pattern built from a query.
struct SearchTest : ReadsFixture {
    QString p;
    void SetUp() override
    {
        ReadsFixture::SetUp();
        p = project(QStringLiteral("SRCH"));
    }

    // Passing no number stores a task without one, which the search is expected to leave out. The
    // returned id is what comments are attached to.
    QString described(const QString &title, const QString &description, std::optional<qint64> n)
    {
        TaskDraft draft;
        draft.title = title;
        draft.description = description;
        draft.number = n;
        return task(p, draft);
    }

    // Keeps the order of the hits, so a caller that cares only about which texts match has to
    // sort. Without a project the search covers all of them.
    QStringList matched(const QString &query, const std::optional<QString> &projectId = std::nullopt)
    {
        QStringList list;
        for (const TaskSearchHit &hit : client->searchTasks(query, projectId)) {
            list.push_back(hit.matched);
        }
        return list;
    }
};

TEST_F(SearchTest, TitlesThenDescriptionsThenComments)
{
    described(QStringLiteral("Описание про кота"), QStringLiteral("просто текст"), 1);
    described(QStringLiteral("Собака"), QStringLiteral("здесь КОТ спит"), 2);
    // Matches by title and, below, by comment, yet must give a single hit: the title's.
    const QString both = described(QStringLiteral("Кот и мышь"), QString(), 3);
    comment(both, QStringLiteral("и снова кот"));
    const QString other = described(QStringLiteral("Без зверей"), QString(), 4);
    const QString c = comment(other, QStringLiteral("котлеты к обеду"));
    comment(other, QStringLiteral("старый кот"), QString()); // the newer comment wins for this task
    described(QStringLiteral("кот без номера"), QString(), std::nullopt);

    const std::vector<TaskSearchHit> hits = client->searchTasks(QStringLiteral("  КоТ "), std::nullopt);
    // Five tasks contain the text, but the one without a number is left out. Stopping here on
    // another size keeps the indexing below in range.
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].matched, QStringLiteral("Кот и мышь")) << "titles, most recently written first";
    EXPECT_EQ(hits[1].matched, QStringLiteral("Описание про кота"));
    EXPECT_EQ(hits[2].matched, QStringLiteral("здесь КОТ спит"));
    EXPECT_EQ(hits[2].title, QStringLiteral("Собака"));
    EXPECT_EQ(hits[3].matched, QStringLiteral("старый кот"));
    EXPECT_EQ(hits[3].projectOrder, 4);
    EXPECT_EQ(hits[3].projectKey, QStringLiteral("SRCH"));
    ASSERT_TRUE(hits[3].commentId.has_value());
    EXPECT_EQ(hits[3].link(), QStringLiteral("/SRCH-4?comment_id=") + *hits[3].commentId);
    EXPECT_EQ(hits[0].link(), QStringLiteral("/SRCH-3"));
    EXPECT_NE(*hits[3].commentId, c);

    // A query of spaces alone finds nothing, rather than everything.
    EXPECT_TRUE(client->searchTasks(QStringLiteral("   "), std::nullopt).empty());
    const QString q = project(QStringLiteral("SRCB"));
    task(q, QStringLiteral("кот в другом проекте"), 1);
    EXPECT_EQ(matched(QStringLiteral("кот"), q), QStringList{QStringLiteral("кот в другом проекте")});
    // The four earlier hits plus the one in the second project.
    EXPECT_EQ(matched(QStringLiteral("кот")).size(), 5);
}

TEST_F(SearchTest, FiftyTitleHitsEndTheSearch)
{
    for (int i = 1; i <= 55; ++i) {
        const QString t = task(p, QStringLiteral("задача ") + QString::number(i), i);
        // Task 1 has the oldest title, so it falls outside the fifty newest (55 down to 6). Its
        // comment would therefore show up as a hit of its own if comments were still searched.
        if (i == 1) {
            comment(t, QStringLiteral("задача в комментарии"));
        }
    }
    // Written last and matching only by description, so it would appear if the search went on past
    // the titles.
    described(QStringLiteral("другое"), QStringLiteral("задача в описании"), 60);
    const std::vector<TaskSearchHit> hits = client->searchTasks(QStringLiteral("задача"), std::nullopt);
    ASSERT_EQ(hits.size(), 50u);
    for (const TaskSearchHit &hit : hits) {
        EXPECT_EQ(hit.matched, hit.title);
        EXPECT_FALSE(hit.commentId.has_value());
    }
    EXPECT_EQ(hits.front().projectOrder, 55);
}

// User text is never a pattern: the wildcards of LIKE and GLOB match only
// themselves, and the narrowing never loses a text that contains the query
// after Unicode lower-casing.
TEST_F(SearchTest, QueryCharactersMatchOnlyThemselves)
{
    // Some texts are near misses: "axb" would match the query "a_b" if the underscore were a
    // wildcard. The Kelvin sign lower-cases to a plain "k", which folding ASCII letters alone
    // would miss.
    const QStringList texts = {
        QStringLiteral("100% готово"), QStringLiteral("a_b"),         QStringLiteral("axb"),
        QStringLiteral("путь C:\\tmp"), QStringLiteral("звезда*"),     QStringLiteral("вопрос?"),
        QStringLiteral("скобка [x]"),  QStringLiteral("ЁЛКА"),        QStringLiteral("Привет Мир"),
        QStringLiteral("\u212A - кельвин"), QStringLiteral("İstanbul"), QStringLiteral("ΣΊΣΥΦΟΣ"),
        QStringLiteral("эмодзи 😀 тут"), QStringLiteral("обычный текст"),
    };
    qint64 n = 1;
    for (const QString &t : texts) {
        task(p, t, n++);
    }
    const QStringList queries = {
        QStringLiteral("%"),     QStringLiteral("_"),  QStringLiteral("a_b"),   QStringLiteral("\\"),
        QStringLiteral("*"),     QStringLiteral("?"),  QStringLiteral("[x]"),   QStringLiteral("[")  ,
        QStringLiteral("ёлка"),  QStringLiteral("мир"), QStringLiteral("k"),    QStringLiteral("i"),
        QStringLiteral("σίσυφος"), QStringLiteral("😀"), QStringLiteral("т"),   QStringLiteral("ПРИ*"),
        QStringLiteral("100%"),  QStringLiteral("c:\\t"),
    };
    for (const QString &query : queries) {
        QStringList expected;
        for (const QString &t : texts) {
            // The expected result comes from a plain substring test on lower-cased text, with no
            // pattern involved, so it is independent of how the search narrows its rows.
            if (t.toLower().contains(query.toLower())) {
                expected.push_back(t);
            }
        }
        QStringList found = matched(query);
        // Hits come newest first while the expected texts are in list order; sorting both compares
        // only the contents, and a repeated hit still fails.
        found.sort();
        expected.sort();
        EXPECT_EQ(found, expected) << "query " << query.toStdString();
    }
}

TEST(SearchPatternTest, WildcardsAreEscaped)
{
    // The outer percent signs make it a substring match; the percent, underscore and backslash of
    // the query each gain a backslash.
    EXPECT_EQ(searchPatternOf(QStringLiteral("50%_\\x")).pattern, QStringLiteral("%50\\%\\_\\\\x%"));
    EXPECT_FALSE(searchPatternOf(QStringLiteral("abc")).glob);
    // SQLite's LIKE ignores case only for ASCII letters, so a Cyrillic query uses GLOB, with the
    // other case of the letter written into the pattern. A star in brackets stands for itself
    // there.
    const SearchPattern cyr = searchPatternOf(QStringLiteral("ё*"));
    EXPECT_TRUE(cyr.glob);
    EXPECT_TRUE(cyr.pattern.contains(QStringLiteral("[*]")));
    EXPECT_TRUE(cyr.pattern.contains(QStringLiteral("Ё")));
}

} // namespace
