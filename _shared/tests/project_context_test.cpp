// The project context digest: layout, budgets and the replica read.

#include "reads_fixture.h"

#include "_shared/project_context.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Builds an open task with a fixed date and author and neither performer nor deadline. The title
// repeats the id, so "t1" gives "Задача t1" in the headers expected below.
ContextTask taskWith(const QString &id, const QString &description = QString(), QList<ContextComment> comments = {})
{
    ContextTask t;
    t.id = id;
    t.status = QStringLiteral("open");
    t.title = QStringLiteral("Задача ") + id;
    t.description = description;
    t.createdAt = QDateTime(QDate(2024, 5, 6), QTime(12, 0));
    t.authorName = QStringLiteral("Анна");
    t.comments = std::move(comments);
    return t;
}

TEST(ProjectContextTest, BudgetsPerTask)
{
    // Each budget is four fifths of the one before, rounded down (1024 to 819, 819 to 655), until
    // 300 is reached: the step after 335 would be 268 and is raised to 300.
    const std::vector<qint64> expected = {2000, 1600, 1280, 1024, 819, 655, 524, 419, 335, 300, 300, 300};
    for (int i = 0; i < int(expected.size()); ++i) {
        EXPECT_EQ(contextTaskCharBudget(i), expected[std::size_t(i)]) << i;
    }
    // A token is charged for each started group of three characters, so 3 cost one and 4 cost two.
    EXPECT_EQ(contextTokenCost(0), 0);
    EXPECT_EQ(contextTokenCost(1), 1);
    EXPECT_EQ(contextTokenCost(3), 1);
    EXPECT_EQ(contextTokenCost(4), 2);
}

TEST(ProjectContextTest, HeaderLine)
{
    ContextTask t = taskWith(QStringLiteral("t1"));
    // Title and bracket are joined without a space. A missing performer shows as a dash, while a
    // missing deadline leaves its whole part out.
    EXPECT_EQ(contextTaskHeader(t), QStringLiteral("- [open] 2024-05-06 Задача t1(id=t1, автор: Анна, исполнитель: —)"));
    t.performerName = QStringLiteral("Робот");
    t.deadline = QDateTime(QDate(2024, 6, 1), QTime(9, 0));
    t.authorName.reset();
    // The deadline loses its time of day, and a missing author becomes a dash just as a missing
    // performer does.
    EXPECT_EQ(contextTaskHeader(t),
              QStringLiteral("- [open] 2024-05-06 Задача t1(id=t1, автор: —, исполнитель: Робот, до: 2024-06-01)"));
}

TEST(ProjectContextTest, ThreadTail)
{
    const QList<ContextComment> thread = {{QStringLiteral("А"), QStringLiteral("один")},
                                          {QStringLiteral("Б"), QStringLiteral("два")},
                                          {QStringLiteral("В"), QStringLiteral("три\nстроки")}};
    // Entries: "А: один" (7), "Б: два" (6), "В: три\nстроки" (13).
    EXPECT_EQ(contextThreadTail(thread, 100), QStringLiteral("А: один\nБ: два\nВ: три\nстроки"));
    // Entries are kept from the newest back: 13 + 6 and the newline between them make 20, so the 7
    // of the oldest no longer fit. The note on hidden entries is not charged, as the result is
    // longer than 20.
    EXPECT_EQ(contextThreadTail(thread, 20), QStringLiteral("…(1 старых скрыто)\nБ: два\nВ: три\nстроки"));
    EXPECT_EQ(contextThreadTail(thread, 13), QStringLiteral("…(2 старых скрыто)\nВ: три\nстроки"));
    // When even the newest entry is over the limit there is no tail at all, neither a cut entry
    // nor the bare note.
    EXPECT_FALSE(contextThreadTail(thread, 12).has_value());
    EXPECT_FALSE(contextThreadTail({}, 100).has_value());
    EXPECT_FALSE(contextThreadTail(thread, 0).has_value());
}

TEST(ProjectContextTest, BodiesWithinBudgets)
{
    // One character over the budget of 2000, which drops the description but leaves the thread in
    // place.
    const QString longText(2001, QLatin1Char('x'));
    const QList<ContextComment> thread = {{QStringLiteral("А"), QStringLiteral("коммент")}};
    const ContextTask tooLong = taskWith(QStringLiteral("t1"), longText, thread);
    EXPECT_EQ(contextTaskBody(tooLong, 2000), QStringLiteral("А: коммент")) << "never cut, left out whole";

    const ContextTask both = taskWith(QStringLiteral("t2"), QStringLiteral("  описание \n"), thread);
    // The description is trimmed before use, and an empty line parts it from the thread.
    EXPECT_EQ(contextTaskBody(both, 2000), QStringLiteral("описание\n\nА: коммент"));

    // Every line of a body is indented by two spaces, the empty one included, so a task's text
    // cannot be taken for a header. A task without a body is its header alone.
    const QString digest = buildProjectContext({both, taskWith(QStringLiteral("t3"))});
    EXPECT_EQ(digest, contextTaskHeader(both) + QStringLiteral("\n  описание\n  \n  А: коммент\n")
                          + contextTaskHeader(taskWith(QStringLiteral("t3"))));

    // Headers are not charged to the total budget: with 0 tokens they all remain.
    EXPECT_EQ(buildProjectContext({both, taskWith(QStringLiteral("t3"))}, 0),
              contextTaskHeader(both) + QLatin1Char('\n') + contextTaskHeader(taskWith(QStringLiteral("t3"))));

    // A body too costly for what is left is dropped; a later smaller one
    // still fits.
    const ContextTask big = taskWith(QStringLiteral("big"), QString(30, QLatin1Char('b')));
    const ContextTask small = taskWith(QStringLiteral("small"), QStringLiteral("ccc"));
    // At three characters a token the 30 letters need about 10 of the 5 tokens, the 3 letters
    // about one.
    EXPECT_EQ(buildProjectContext({big, small}, 5),
              contextTaskHeader(big) + QLatin1Char('\n') + contextTaskHeader(small) + QStringLiteral("\n  ccc"));
}

TEST(ProjectContextTest, LaterTasksGetSmallerBodies)
{
    QList<ContextTask> tasks;
    for (int i = 0; i < 11; ++i) {
        tasks.push_back(taskWith(QString::number(i), QString(301, QLatin1Char('d'))));
    }
    // Only headers begin a line with "- [", so the split gives one entry per task and the index is
    // the task's position. The 301 characters fit the budget of 335 at index 8 but not the 300
    // from index 9 on.
    const QStringList entries = buildProjectContext(tasks).split(QStringLiteral("\n- ["));
    ASSERT_EQ(entries.size(), 11);
    EXPECT_TRUE(entries[8].contains(QStringLiteral("ddd"))) << "the ninth task has 335 characters";
    EXPECT_FALSE(entries[9].contains(QStringLiteral("ddd"))) << "the tenth has 300";
    EXPECT_FALSE(entries[10].contains(QStringLiteral("ddd")));
}

// TEST and TEST_F cannot share a suite name, so the tests that need a replica get a suite of their
// own.
struct ProjectContextReadTest : ReadsFixture {};

TEST_F(ProjectContextReadTest, DigestOfTheReplica)
{
    const QString p = project(QStringLiteral("CTX"));
    // A blank name makes the digest fall back to the email; the next member has neither and is
    // shown as "?".
    const QString ann = human(QStringLiteral("  "), QStringLiteral("ann@example.com"));
    const QString nobody = human(QStringLiteral(""));
    join(p, ann);
    TaskDraft first;
    first.title = QStringLiteral("старая");
    first.description = QStringLiteral("подробности");
    first.performer = ann;
    first.number = 1;
    const QString older = task(p, first);
    comment(older, QStringLiteral("первый"), ann);
    comment(older, QStringLiteral("второй"), nobody);
    comment(older, QStringLiteral("третий"), QStringLiteral("m-unknown"));
    const QString current = task(p, QStringLiteral("текущая"), 2);
    TaskDraft newest;
    newest.title = QStringLiteral("новая");
    newest.author = QStringLiteral("m-unknown");
    const QString fresh = task(p, newest);

    // The number in the key only rides along: the project is found by "CTX", and the task to leave
    // out is the one passed by id.
    const QString digest = run(client->getProjectContext(QStringLiteral("CTX-2"), std::nullopt, current));
    const QStringList lines = digest.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7) << digest.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("- [open] "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("новая(id=") + fresh + QStringLiteral(", автор: —, исполнитель: —)")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("старая(id=") + older
                                  + QStringLiteral(", автор: Я, исполнитель: ann@example.com)")));
    // Everything after the two headers is the body of the older task. An author without a member
    // row is a "?" here and does not fail the read.
    EXPECT_EQ(lines.mid(2), (QStringList{"  подробности", "  ", "  ann@example.com: первый", "  ?: второй", "  ?: третий"}));

    // Without a task to leave out all three are listed, as bare headers because the budget is 0.
    EXPECT_EQ(run(client->getProjectContext(QStringLiteral("CTX"), 0, std::nullopt)).split(QLatin1Char('\n')).size(), 3);

    const QString lonely = project(QStringLiteral("ONE"));
    const QString only = task(lonely, QStringLiteral("единственная"), 1);
    EXPECT_EQ(run(client->getProjectContext(QStringLiteral("ONE"), std::nullopt, only)), QString());
    // The error names the project part of the key, without the task number.
    try {
        run(client->getProjectContext(QStringLiteral("NOPE-1"), std::nullopt, std::nullopt));
        FAIL();
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Проект NOPE"));
    }
}

} // namespace
