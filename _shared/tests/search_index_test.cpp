// The search index and the unread state against the plain search and the
// plain unread count on seeded random replicas, and their own life: rows
// written by another program, a write cut short, derived data that disagrees
// with the tables.

#include "board_outcome.h"
#include "replica_fixture.h"

#include "_shared/local_reads.h"
#include "_shared/replica/turns.h"
#include "_shared/task_search.h"
#include "_shared/unread_queries.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include <sched.h>


using namespace orvane;
using namespace orvane::test;

namespace {

const QStringList kWords = {
    QStringLiteral("Кот"),     QStringLiteral("кошка"),   QStringLiteral("СОБАКА"), QStringLiteral("ёжик"),
    QStringLiteral("Ёлка"),    QStringLiteral("мышь"),    QStringLiteral("release"), QStringLiteral("Build"),
    QStringLiteral("CRASH"),   QStringLiteral("fix"),     QStringLiteral("50%"),     QStringLiteral("a_b"),
    QStringLiteral("x*y"),     QStringLiteral("[draft]"), QStringLiteral("why?"),    QStringLiteral("back\\slash"),
    QStringLiteral("İstanbul"), QStringLiteral("Straße"), QStringLiteral("ΣΊΣΥΦΟΣ"), QStringLiteral("K"),
    QStringLiteral("😀emoji"), QStringLiteral("\"quoted\""), QStringLiteral("код"),  QStringLiteral("ошибка"),
    QStringLiteral("@кот"),    QStringLiteral("/user/m2"), QStringLiteral("@Мышь,"),
};

struct Generator {
    QRandomGenerator random;
    explicit Generator(quint32 seed) : random(seed) {}

    int below(int n) { return int(random.bounded(n)); }
    QString text(int maxWords)
    {
        QStringList words;
        const int n = below(maxWords + 1);
        for (int i = 0; i < n; ++i) {
            QString w = kWords[below(int(kWords.size()))];
            if (below(4) == 0) {
                w = w.toUpper();
            }
            words << w;
        }
        return words.join(below(3) == 0 ? QStringLiteral(", ") : QStringLiteral(" "));
    }
};

// Turns of the event loop until the catch-up has no turn left to take (it
// asks for another while rows wait or merges are due) and no row waits.  A
// catch-up that finds the log wanting quiet (the checkpoint thread behind,
// as on a loaded machine) asks again from a timer instead: then the loop
// waits for the timer's event.
void catchUpFromTheEventLoop(Replica &replica)
{
    QDeadlineTimer limit(std::chrono::seconds(60));
    bool timerDue = false;
    while (!limit.hasExpired()) {
        if (turns::waiting() > 0) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        } else if (replica.catchUpSearchIndex(0) > 0 || replica.db().logWantsQuiet() || timerDue) {
            // The catch-up's timer is due within its short wait once the
            // log is quiet; its turn is then queued.
            timerDue = replica.db().logWantsQuiet();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        } else {
            break;
        }
    }
    EXPECT_EQ(turns::waiting(), 0) << "the catch-up did not settle";
}

struct SearchIndexTest : ReplicaFixture {
    qint64 ms = 1000;
    int ops = 0;

    HlcVersion next(const QString &device = QStringLiteral("dev-r")) { return {++ms, 0, device}; }
    QString opId() { return QStringLiteral("op-%1").arg(++ops); }

    ProjectRow projectRow(const QString &id, const QString &key)
    {
        ProjectRow p;
        p.id = id;
        p.key = key;
        p.name = key;
        p.createdAt = 1;
        p.setVersion(next());
        return p;
    }

    CommentRow commentRow(const QString &id, const QString &taskId, const QString &message)
    {
        CommentRow c;
        c.id = id;
        c.taskId = taskId;
        c.authorId = ms % 2 == 0 ? QStringLiteral("m1") : ms % 5 == 0 ? QStringLiteral("m2") : QStringLiteral("m3");
        c.message = message;
        c.createdAt = 1;
        c.setVersion(next(ms % 3 == 0 ? QStringLiteral("dev-a") : QStringLiteral("dev-b")));
        return c;
    }

    // The index and the plain search agree on every query given.
    void expectAgreement(const QStringList &queries, const std::optional<QString> &projectId = std::nullopt)
    {
        for (const QString &query : queries) {
            const QString q = query.trimmed().toLower();
            if (q.isEmpty()) {
                continue;
            }
            SCOPED_TRACE(query.toStdString());
            const std::vector<TaskSearchHit> plain = searchTasksWith(*replica, q, projectId, SearchRows::Plain);
            EXPECT_EQ(searchTasksWith(*replica, q, projectId, SearchRows::Indexed), plain);
            EXPECT_EQ(searchTasksWith(*replica, q, projectId, SearchRows::NewestFirst), plain);
        }
    }

    // The unread state and the plain count agree for every viewer, in every
    // project and in all, with and without a status filter.
    void expectUnreadAgreement(const HlcVersion &epoch)
    {
        const std::vector<std::optional<QString>> projects = {std::nullopt, QStringLiteral("p1"),
                                                              QStringLiteral("p2"), QStringLiteral("p9")};
        const QStringList archived = {QStringLiteral("closed"), QStringLiteral("declined")};
        for (const QString &viewer : {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}) {
            for (const auto &project : projects) {
                for (const QStringList &statuses : {QStringList{}, archived}) {
                    SCOPED_TRACE((viewer + QLatin1Char(' ') + project.value_or(QStringLiteral("all"))
                                  + QLatin1Char(' ') + statuses.join(QLatin1Char(',')))
                                     .toStdString());
                    EXPECT_EQ(unreadTaskCountWith(*replica, viewer, epoch, project, statuses, true),
                              unreadTaskCountWith(*replica, viewer, epoch, project, statuses, false));
                }
                EXPECT_EQ(unreadMentionTasksWith(*replica, viewer, epoch, project, QStringLiteral("Кот"), true),
                          unreadMentionTasksWith(*replica, viewer, epoch, project, QStringLiteral("Кот"), false));
                EXPECT_EQ(unreadMentionTasksWith(*replica, viewer, epoch, project, QStringLiteral("мышь"), true),
                          unreadMentionTasksWith(*replica, viewer, epoch, project, QStringLiteral("мышь"), false));
                if (project) {
                    const QHash<QString, UnreadPair> plain = unreadByTaskWith(*replica, *project, viewer, epoch, false);
                    EXPECT_EQ(unreadByTaskWith(*replica, *project, viewer, epoch, true), plain);
                    QHash<QString, UnreadPair> unread;
                    for (auto it = plain.cbegin(); it != plain.cend(); ++it) {
                        if (it.value() != UnreadPair{}) {
                            unread.insert(it.key(), it.value());
                        }
                    }
                    EXPECT_EQ(unreadPairs(*replica, *project, viewer, epoch), unread);
                }
            }
        }
        // Boards read through the state are those of the plain reads.
        for (const QString &viewer : {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}) {
            LocalReads reads(*replica, viewer);
            for (const auto &[id, key] : {std::pair{QStringLiteral("p1"), QStringLiteral("ALPHA")},
                                          std::pair{QStringLiteral("p2"), QStringLiteral("BETA")}}) {
                for (const std::optional<bool> archive : {std::optional<bool>(), std::optional<bool>(false),
                                                          std::optional<bool>(true)}) {
                    SCOPED_TRACE((viewer + QLatin1Char(' ') + key).toStdString());
                    const QString taskKey = key + QStringLiteral("-3");
                    EXPECT_TRUE(boardOutcome([&] { return reads.getBoardByKey(taskKey, id, archive); })
                                == boardOutcome([&] { return reads.plainBoardByKey(taskKey, id, archive); }));
                }
            }
        }
        // The comment counts boards show from the state.
        Statement counts = replica->db().prepare(
            "SELECT count(*) FROM task t LEFT JOIN unread_state s ON s.task_id = t.id WHERE t.deleted = 0 "
            "AND s.live_comments IS NOT (SELECT count(*) FROM comment c WHERE c.task_id = t.id AND c.deleted = 0)");
        ASSERT_TRUE(counts.step());
        EXPECT_EQ(counts.int64(0), 0) << "tasks whose live comment count is off";
    }

    qint64 waiting() { return replica->catchUpSearchIndex(0); }
};

} // namespace

TEST_F(SearchIndexTest, AgreesWithThePlainSearchOnRandomReplicas)
{
    constexpr int kSeeds = 200;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(seed);
        Generator g{quint32(seed)};
        // One file for all seeds: its rows are removed between them (which
        // the index must follow too).
        replica->db().exec("BEGIN; DELETE FROM project; DELETE FROM task; DELETE FROM comment; DELETE FROM project_member; DELETE FROM task_read; "
                           "DELETE FROM op_log; COMMIT");
        const qint64 start = ms;

        std::vector<Op> batch;
        // The viewers' member rows, for the boards.
        for (const QString &member : {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}) {
            MemberRow m;
            m.id = member;
            m.kind = QStringLiteral("human");
            m.name = member;
            m.setVersion({1, 0, QStringLiteral("dev-r")});
            batch.push_back(opOf(m, "set_member", opId()));
        }
        const QStringList projects = {QStringLiteral("p1"), QStringLiteral("p2")};
        batch.push_back(opOf(projectRow("p1", "ALPHA"), "upsert_project", opId()));
        batch.push_back(opOf(projectRow("p2", "BETA"), "upsert_project", opId()));
        // The viewers m2 and m3 joined p1 and p2 at some point.
        for (const QString &member : {QStringLiteral("m2"), QStringLiteral("m3")}) {
            for (const QString &project : projects) {
                if (g.below(2) == 0) {
                    ProjectMemberRow pm;
                    pm.projectId = project;
                    pm.memberId = member;
                    pm.role = QStringLiteral("employee");
                    pm.deleted = g.below(4) == 0;
                    pm.setVersion({start + g.below(150), g.below(2), QStringLiteral("dev-r")});
                    batch.push_back(opOf(pm, "set_project_member", opId()));
                }
            }
        }
        std::vector<TaskRow> tasks;
        const int taskCount = 5 + g.below(40);
        for (int i = 0; i < taskCount; ++i) {
            TaskRow t = sampleTask(QStringLiteral("t%1").arg(i), next(), g.text(4));
            t.projectId = projects[g.below(2)];
            t.authorId = QStringLiteral("m%1").arg(1 + g.below(3));
            t.createdAt = ms - g.below(40);
            t.status = g.below(4) == 0 ? QStringLiteral("closed") : g.below(5) == 0 ? QStringLiteral("declined")
                                                                                    : QStringLiteral("open");
            t.description = g.text(8);
            if (g.below(6) != 0) {
                t.projectOrder = i + 1;
            }
            t.deleted = g.below(10) == 0;
            tasks.push_back(t);
            batch.push_back(opOf(t, "upsert_task", opId()));
        }
        std::vector<CommentRow> comments;
        const int commentCount = g.below(120);
        for (int i = 0; i < commentCount; ++i) {
            CommentRow c = commentRow(QStringLiteral("c%1").arg(i), tasks[std::size_t(g.below(taskCount))].id,
                                      g.text(10));
            if (g.below(4) == 0) {
                // Written on a device whose clock was behind: created
                // before comments written earlier.
                c.createdHlcMs = c.hlcMs - g.below(60);
                c.createdHlcCounter = g.below(2);
                c.createdDeviceId = g.below(2) == 0 ? QStringLiteral("dev-a") : QStringLiteral("dev-z");
            }
            comments.push_back(c);
            batch.push_back(opOf(c, "upsert_comment", opId()));
        }
        replica->applyRemote(std::move(batch));

        // Queries: parts of stored texts in other cases, whole words,
        // wildcards of LIKE and GLOB, and texts found nowhere.
        QStringList queries = {QStringLiteral("%"),   QStringLiteral("_"),     QStringLiteral("*"),
                               QStringLiteral("?"),   QStringLiteral("[д"),    QStringLiteral("a_b"),
                               QStringLiteral("50%"), QStringLiteral("ЁЖ"),    QStringLiteral("нигде нет"),
                               QStringLiteral("i̇s"),  QStringLiteral("σίσυφος"), QStringLiteral("\"quo"),
                               QStringLiteral("k")};
        for (int i = 0; i < 12; ++i) {
            const QString source = g.below(2) == 0 ? tasks[std::size_t(g.below(taskCount))].description
                                                   : (commentCount > 0 ? comments[std::size_t(g.below(commentCount))].message
                                                                       : QString());
            if (source.size() < 2) {
                continue;
            }
            const int from = g.below(int(source.size()) - 1);
            QString part = source.mid(from, 1 + g.below(12));
            queries << (g.below(2) == 0 ? part.toUpper() : part);
        }
        for (int i = 0; i < 4; ++i) {
            queries << kWords[g.below(int(kWords.size()))];
        }
        // Queries of one or two characters (the index of short queries):
        // parts of stored texts, a character pair, half of it, the mark the
        // index puts between characters, and characters found nowhere.
        queries << QStringLiteral("😀") << QString(QChar(0xD83D)) << QStringLiteral("😀e") << QStringLiteral("\u0001")
                << QStringLiteral("щъ") << QStringLiteral("\"") << QStringLiteral("s") << QStringLiteral("ẞ");
        for (int i = 0; i < 8; ++i) {
            const QString source = g.below(2) == 0 ? tasks[std::size_t(g.below(taskCount))].title
                                                   : (commentCount > 0 ? comments[std::size_t(g.below(commentCount))].message
                                                                       : QString());
            if (!source.isEmpty()) {
                const QString part = source.mid(g.below(int(source.size())), 1 + g.below(2));
                queries << (g.below(2) == 0 ? part.toUpper() : part);
            }
        }
        expectAgreement(queries);
        expectAgreement(queries.mid(0, 6), QStringLiteral("p1"));
        expectAgreement(queries.mid(queries.size() - 8), QStringLiteral("p1"));
        EXPECT_EQ(waiting(), 0);
        const HlcVersion firstEpoch{start + g.below(150), 0, QStringLiteral("dev-r")};
        expectUnreadAgreement(firstEpoch);

        // Edits, deletions and eviction, then the same questions again.
        std::vector<Op> edits;
        for (int i = 0; i < 10 && commentCount > 0; ++i) {
            CommentRow c = comments[std::size_t(g.below(commentCount))];
            c.message = g.text(6);
            c.deleted = g.below(5) == 0;
            if (g.below(6) == 0) {
                c.authorId = QStringLiteral("m%1").arg(1 + g.below(3));
            }
            if (g.below(6) == 0) {
                c.taskId = tasks[std::size_t(g.below(taskCount))].id;
            }
            c.setVersion(next());
            comments.push_back(c);
            edits.push_back(opOf(c, g.below(2) == 0 ? "upsert_comment" : "delete_comment", opId()));
        }
        for (int i = 0; i < 6; ++i) {
            TaskRow t = tasks[std::size_t(g.below(taskCount))];
            t.title = g.text(3);
            t.description = g.below(2) == 0 ? t.description : g.text(5);
            t.deleted = g.below(6) == 0;
            if (g.below(3) == 0) {
                t.status = g.below(2) == 0 ? QStringLiteral("closed") : QStringLiteral("open");
            }
            if (g.below(8) == 0) {
                t.projectId = projects[g.below(2)];
            }
            t.setVersion(next());
            edits.push_back(opOf(t, "upsert_task", opId()));
        }
        replica->applyRemote(std::move(edits));
        expectUnreadAgreement(firstEpoch);
        if (g.below(3) == 0) {
            replica->evictProjectData({projects[g.below(2)]}, 0);
        }
        expectAgreement(queries);
        expectUnreadAgreement(firstEpoch);

        // One task's unread state is the one the project's pairs give it.
        std::vector<Op> marks;
        for (int i = 0; i < 8; ++i) {
            TaskReadRow mark;
            mark.taskId = tasks[std::size_t(g.below(taskCount))].id;
            if (g.below(2) == 0) {
                mark.taskId = commentsReadId(mark.taskId);
            }
            mark.setVersion(next());
            marks.push_back(opOf(mark, "mark_task_read", opId()));
        }
        replica->applyRemote(std::move(marks));
        const HlcVersion epoch{start - 50 + g.below(300), 0, QStringLiteral("dev-r")};
        expectUnreadAgreement(epoch);
        expectUnreadAgreement(firstEpoch);
        for (const QString &project : projects) {
            const QHash<QString, UnreadPair> pairs = unreadByTask(*replica, project, QStringLiteral("m2"), epoch);
            for (const TaskRow &t : tasks) {
                SCOPED_TRACE(t.id.toStdString());
                EXPECT_EQ(unreadOfTask(*replica, project, t.id, QStringLiteral("m2"), epoch),
                          pairs.contains(t.id) ? std::optional<UnreadPair>(pairs.value(t.id)) : std::nullopt);
                EXPECT_EQ(unreadFlagsOfTask(*replica, project, t.id, QStringLiteral("m2"), epoch),
                          pairs.contains(t.id) ? std::optional<UnreadFlags>(UnreadFlags{
                              pairs.value(t.id).neverOpened, pairs.value(t.id).unreadComments > 0})
                                               : std::nullopt);
            }
        }
        if (seed % 50 == 0) {
            // Reopening keeps the index (nothing to rebuild).
            reopen();
            EXPECT_EQ(waiting(), 0);
            expectAgreement(queries);
            expectUnreadAgreement(epoch);
        }
    }
}

// A replica large enough that the scan of the newest rows gives up on a
// text they do not hold: common texts (read by the scan alone), texts of the
// newest rows only, of the oldest rows only (the index asked, and its count
// choosing the index or the scan), rare ones and texts found nowhere,
// prefixes, other cases and short queries, in all projects and in one.
// Every way of reading the rows gives the plain search's hits.
TEST_F(SearchIndexTest, EveryWayOfReadingTheRowsFindsThePlainSearchsHits)
{
    constexpr int kTasks = 3000;
    constexpr int kCommentsPerTask = 2;
    Generator g{7};
    std::vector<Op> batch;
    batch.push_back(opOf(projectRow("p1", "ALPHA"), "upsert_project", opId()));
    batch.push_back(opOf(projectRow("p2", "BETA"), "upsert_project", opId()));
    for (int i = 0; i < kTasks; ++i) {
        QStringList title{g.text(3)};
        QStringList description{g.text(6), QStringLiteral("повсюду")};
        if (i >= kTasks - 100) {
            title << QStringLiteral("Свежий");
        }
        if (i < 100) {
            description << QStringLiteral("старинный");
        }
        if (i % 3 == 0) {
            description << QStringLiteral("середина");
        }
        TaskRow t = sampleTask(QStringLiteral("t%1").arg(i), next(), title.join(QLatin1Char(' ')));
        t.projectId = i % 4 == 0 ? QStringLiteral("p2") : QStringLiteral("p1");
        t.projectOrder = i + 1;
        t.description = description.join(QLatin1Char(' '));
        batch.push_back(opOf(t, "upsert_task", opId()));
        for (int c = 0; c < kCommentsPerTask; ++c) {
            QString message = g.text(8) + QStringLiteral(" повсюду");
            if (i == 7 && c == 1) {
                message += QStringLiteral(" редкость");
            }
            batch.push_back(opOf(commentRow(QStringLiteral("c%1-%2").arg(i).arg(c), t.id, message), "upsert_comment",
                                 opId()));
        }
    }
    replica->applyRemote(std::move(batch));
    catchUpFromTheEventLoop(*replica);
    ASSERT_EQ(waiting(), 0);

    const QStringList queries = {
        QStringLiteral("повсюду"),  QStringLiteral("ПОВСЮДУ"), QStringLiteral("пов"),      QStringLiteral("свежий"),
        QStringLiteral("све"),      QStringLiteral("старинный"), QStringLiteral("стар"),   QStringLiteral("середина"),
        QStringLiteral("серед"),    QStringLiteral("редкость"), QStringLiteral("редк"),    QStringLiteral("нигде"),
        QStringLiteral("zzq"),      QStringLiteral("кот"),      QStringLiteral("ё"),       QStringLiteral("св"),
        QStringLiteral("щъ"),       QStringLiteral("%"),        QStringLiteral("дук"),     QStringLiteral("ый ст"),
    };
    expectAgreement(queries);
    expectAgreement(queries, QStringLiteral("p2"));
}

TEST_F(SearchIndexTest, RowsWrittenByAnotherProgramOrCutShortAreSeenRight)
{
    replica->applyRemote({opOf(projectRow("p1", "ALPHA"), "upsert_project", opId()),
                          opOf(sampleTask("t1", next(), QStringLiteral("Первая")), "upsert_task", opId())});
    TaskRow numbered = sampleTask("t1", next(), QStringLiteral("Первая"));
    numbered.projectOrder = 1;
    replica->applyRemote({opOf(numbered, "upsert_task", opId())});
    const QStringList queries = {QStringLiteral("чужой"), QStringLiteral("оборвалось"), QStringLiteral("Первая")};
    expectAgreement(queries);

    {
        // Another program writes a comment (without this program's code).
        Database other = Database::open(path());
        other.setBusyTimeout(5000);
        other.exec("INSERT INTO comment (id, task_id, author_id, message, created_at, hlc_ms, hlc_counter, "
                   "device_id, created_hlc_ms, created_hlc_counter, created_device_id) VALUES "
                   "('x1', 't1', 'm1', 'Чужой комментарий', 1, 90000, 0, 'dev-x', 90000, 0, 'dev-x')");
        // A write cut short: the transaction never commits.
        other.exec("BEGIN");
        other.exec("INSERT INTO comment (id, task_id, author_id, message, created_at, hlc_ms, hlc_counter, "
                   "device_id, created_hlc_ms, created_hlc_counter, created_device_id) VALUES "
                   "('x2', 't1', 'm1', 'Оборвалось на полуслове', 1, 90001, 0, 'dev-x', 90001, 0, 'dev-x')");
    } // closed without a commit, as a crash leaves it
    expectAgreement(queries);
    const auto hits = searchTasks(*replica, QStringLiteral("чужой"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].commentId, QStringLiteral("x1"));
    EXPECT_TRUE(searchTasks(*replica, QStringLiteral("оборвалось")).empty());
}

TEST_F(SearchIndexTest, AnIndexThatDisagreesIsRebuiltOnOpen)
{
    replica->applyRemote({opOf(projectRow("p1", "ALPHA"), "upsert_project", opId())});
    std::vector<Op> batch;
    for (int i = 0; i < 30; ++i) {
        TaskRow t = sampleTask(QStringLiteral("t%1").arg(i), next(), QStringLiteral("Задача %1 про ёжика").arg(i));
        t.projectOrder = i + 1;
        batch.push_back(opOf(t, "upsert_task", opId()));
        batch.push_back(opOf(commentRow(QStringLiteral("c%1").arg(i), t.id, QStringLiteral("ответ %1").arg(i)),
                             "upsert_comment", opId()));
    }
    replica->applyRemote(std::move(batch));
    const QStringList queries = {QStringLiteral("ёжика"), QStringLiteral("ответ 7"), QStringLiteral("задача 2"),
                                 QStringLiteral("7"),     QStringLiteral("ёж"),      QStringLiteral("т 1")};
    expectAgreement(queries);
    EXPECT_EQ(waiting(), 0);

    const struct {
        const char *name;
        const char *sql;
    } damages[] = {
        {"index rows lost", "DELETE FROM search_comment_fts WHERE rowid IN (SELECT rowid FROM comment LIMIT 5)"},
        {"short index rows lost", "DELETE FROM search_task_short WHERE rowid IN (SELECT rowid FROM task LIMIT 5)"},
        {"short index gone", "DROP TABLE search_comment_short"},
        {"a trigger lost", "DROP TRIGGER search_comment_insert"},
        {"another lower-casing", "UPDATE derived_state SET value = 'old' WHERE key = 'search'"},
        {"index tables gone", "DROP TABLE search_task_fts; DROP TABLE search_pending"},
    };
    for (const auto &damage : damages) {
        SCOPED_TRACE(damage.name);
        replica->db().exec(damage.sql);
        reopen();
        EXPECT_GT(waiting(), 0) << "rebuilt from the tables";
        expectAgreement(queries);
        while (replica->catchUpSearchIndex(7) > 0) {
        }
        expectAgreement(queries);
        ASSERT_EQ(searchTasks(*replica, QStringLiteral("ответ 7")).size(), 1u);
        ASSERT_EQ(searchTasks(*replica, QStringLiteral("ёж")).size(), 30u);
    }
}

TEST_F(SearchIndexTest, TriggersOfAnEarlierTextAreMadeAnewAndTheIndexKept)
{
    TaskRow task = sampleTask("t1", next(), QStringLiteral("Первая"));
    task.projectOrder = 1;
    replica->applyRemote({opOf(projectRow("p1", "ALPHA"), "upsert_project", opId()), opOf(task, "upsert_task", opId())});
    EXPECT_EQ(replica->catchUpSearchIndex(100), 0);
    // The text an earlier version wrote: the same rows noted, another way.
    replica->db().exec("DROP TRIGGER search_comment_insert; CREATE TRIGGER search_comment_insert AFTER INSERT ON "
                       "comment BEGIN INSERT INTO search_pending (kind, src) SELECT 1, new.rowid WHERE NOT EXISTS "
                       "(SELECT 1 FROM search_pending WHERE kind = 1 AND src = new.rowid); END");
    reopen();
    EXPECT_EQ(waiting(), 0) << "nothing indexed anew";
    Statement text = replica->db().prepare("SELECT sql FROM sqlite_master WHERE name = 'search_comment_insert'");
    ASSERT_TRUE(text.step());
    EXPECT_FALSE(text.text(0).contains(QStringLiteral("NOT EXISTS"))) << text.text(0).toStdString();

    // The new trigger notes a comment once, also when its row is noted already
    // and the write that fires it fails on a conflict of its own.
    replica->applyRemote({opOf(commentRow("c1", "t1", QStringLiteral("Ответ про ёжика")), "upsert_comment", opId())});
    replica->db().exec("INSERT OR FAIL INTO search_pending (kind, src) SELECT 1, rowid + 1 FROM comment");
    replica->db().exec("INSERT OR FAIL INTO comment (id, task_id, author_id, message, created_at, hlc_ms, "
                       "hlc_counter, device_id, created_hlc_ms, created_hlc_counter, created_device_id) SELECT 'x2', "
                       "'t1', 'm1', 'Чужой ёжик', 1, 90000, 0, 'dev-x', 90000, 0, 'dev-x'");
    EXPECT_EQ(count("SELECT count(*) FROM search_pending WHERE kind = 1"), 2);
    EXPECT_EQ(replica->catchUpSearchIndex(100), 0);
    expectAgreement({QStringLiteral("ёжик"), QStringLiteral("Первая"), QStringLiteral("чужой")});
    EXPECT_EQ(searchTasks(*replica, QStringLiteral("чужой ёжик")).size(), 1u);
}

TEST_F(SearchIndexTest, UnreadStateFollowsAnotherProgramAndIsRebuiltWhenItDisagrees)
{
    std::vector<Op> batch{opOf(projectRow("p1", "ALPHA"), "upsert_project", opId())};
    for (int i = 0; i < 6; ++i) {
        TaskRow t = sampleTask(QStringLiteral("t%1").arg(i), next(), QStringLiteral("Задача %1").arg(i));
        t.authorId = QStringLiteral("m3");
        batch.push_back(opOf(t, "upsert_task", opId()));
        for (int c = 0; c < 3; ++c) {
            batch.push_back(opOf(commentRow(QStringLiteral("c%1-%2").arg(i).arg(c), t.id, QStringLiteral("ответ")),
                                 "upsert_comment", opId()));
        }
    }
    replica->applyRemote(std::move(batch));
    // Everything after the epoch: every task with a comment by someone else
    // is unread.
    const HlcVersion epoch{1, 0, QStringLiteral("dev-r")};
    expectUnreadAgreement(epoch);

    {
        // Another program's writes: a new comment, a comment replaced in
        // place by another author, a comment removed, and a write cut short.
        Database other = Database::open(path());
        other.setBusyTimeout(5000);
        const char *writes[] = {
            "INSERT INTO comment (id, task_id, author_id, message, created_at, hlc_ms, hlc_counter, device_id, "
            "created_hlc_ms, created_hlc_counter, created_device_id) VALUES "
            "('x1', 't1', 'm2', 'чужой', 1, 90000, 0, 'dev-x', 90000, 0, 'dev-x')",
            "INSERT OR REPLACE INTO comment (id, task_id, author_id, message, created_at, hlc_ms, hlc_counter, "
            "device_id, created_hlc_ms, created_hlc_counter, created_device_id) "
            "SELECT id, task_id, 'm2', message, created_at, hlc_ms, hlc_counter, device_id, created_hlc_ms, "
            "created_hlc_counter, created_device_id FROM comment WHERE task_id = 't2' "
            "ORDER BY created_hlc_ms DESC LIMIT 1",
            "DELETE FROM comment WHERE id IN (SELECT id FROM comment WHERE task_id = 't3' "
            "ORDER BY created_hlc_ms DESC LIMIT 1)",
            "UPDATE comment SET deleted = 1 WHERE task_id = 't4'",
        };
        for (const char *sql : writes) {
            other.exec(sql);
        }
        other.exec("BEGIN");
        other.exec("INSERT INTO comment (id, task_id, author_id, message, created_at, hlc_ms, hlc_counter, "
                   "device_id, created_hlc_ms, created_hlc_counter, created_device_id) VALUES "
                   "('x2', 't5', 'm2', 'оборвалось', 1, 90001, 0, 'dev-x', 90001, 0, 'dev-x')");
    } // closed without a commit, as a crash leaves it
    expectUnreadAgreement(epoch);

    const struct {
        const char *name;
        const char *sql;
    } damages[] = {
        {"rows lost", "DELETE FROM unread_state WHERE task_id IN ('t1', 't2')"},
        {"a row left over", "INSERT INTO unread_state (project_id, task_id, status, author_id, created_at, opened) "
                            "VALUES ('p1', 'ghost', 'open', 'm3', 900, 0)"},
        {"a trigger lost", "DROP TRIGGER unread_comment_insert"},
        {"another form", "UPDATE derived_state SET value = 'old' WHERE key = 'unread'"},
        {"table gone", "DROP TABLE unread_state"},
        {"the index of fresh tasks gone", "DROP INDEX unread_state_fresh"},
        {"an index of unread comments of another form",
         "DROP INDEX unread_state_unseen; CREATE INDEX unread_state_unseen ON unread_state (project_id) "
         "WHERE opened = 1"},
    };
    for (const auto &damage : damages) {
        SCOPED_TRACE(damage.name);
        replica->db().exec(damage.sql);
        reopen();
        expectUnreadAgreement(epoch);
        EXPECT_EQ(unreadTaskCountWith(*replica, QStringLiteral("m1"), epoch, std::nullopt, {}, true),
                  unreadTaskCountWith(*replica, QStringLiteral("m1"), epoch, std::nullopt, {}, false));
    }
}

TEST_F(SearchIndexTest, WaitingRowsAreIndexedFromTheEventLoopInSlices)
{
    std::vector<Op> batch{opOf(projectRow("p1", "ALPHA"), "upsert_project", opId())};
    constexpr int kTasks = 3 * Replica::kSearchCatchUpSlice / 2;
    for (int i = 0; i < kTasks; ++i) {
        TaskRow t = sampleTask(QStringLiteral("t%1").arg(i), next(), QStringLiteral("Задача %1 про ёжика").arg(i));
        t.projectOrder = i + 1;
        batch.push_back(opOf(t, "upsert_task", opId()));
    }
    replica->applyRemote(std::move(batch));
    ASSERT_EQ(waiting(), kTasks);

    // A slice per turn of the event loop (never all at once), and no search
    // needed.
    for (int pass = 0; pass < 10 && waiting() == kTasks; ++pass) {
        QCoreApplication::sendPostedEvents(replica.get(), QEvent::MetaCall);
    }
    EXPECT_LT(waiting(), kTasks);
    EXPECT_GE(waiting(), kTasks - Replica::kSearchCatchUpSlice);
    catchUpFromTheEventLoop(*replica);
    EXPECT_EQ(waiting(), 0);
    expectAgreement({QStringLiteral("ёжика"), QStringLiteral("12"), QStringLiteral("задача 7")});

    // Another program's write is caught up after this replica's next commit.
    {
        Database other = Database::open(path());
        other.setBusyTimeout(5000);
        other.exec("UPDATE task SET title = 'Чужая правка' WHERE id = 't3'");
    }
    EXPECT_EQ(waiting(), 1);
    replica->applyRemote({opOf(commentRow(QStringLiteral("c1"), QStringLiteral("t1"), QStringLiteral("ответ")),
                               "upsert_comment", opId())});
    catchUpFromTheEventLoop(*replica);
    EXPECT_EQ(waiting(), 0);
    expectAgreement({QStringLiteral("чужая"), QStringLiteral("ответ")});
}

namespace {

constexpr std::array<const char *, 4> kIndexes = {"search_task_fts", "search_comment_fts", "search_task_short",
                                                  "search_comment_short"};

// An index's record of its segments, which every merge rewrites.
QByteArray segmentRecord(Database &db, const std::string &index)
{
    Statement record = db.prepare("SELECT block FROM " + index + "_data WHERE id = 10");
    return record.step() ? record.blob(0) : QByteArray();
}

// The index's setting of merging inside its own commits (4 when not set).
qint64 automerge(Database &db, const std::string &index)
{
    Statement setting = db.prepare("SELECT v FROM " + index + "_config WHERE k = 'automerge'");
    return setting.step() ? setting.int64(0) : 4;
}

// How the waiting rows are taken in.
struct CatchUp {
    const char *label;
    void (*run)(Replica &replica);
};

void PrintTo(const CatchUp &c, std::ostream *os) { *os << c.label; }

std::string catchUpLabel(const ::testing::TestParamInfo<CatchUp> &info) { return info.param.label; }

void fromTheEventLoop(Replica &replica) { catchUpFromTheEventLoop(replica); }

void bySearches(Replica &replica)
{
    while (replica.catchUpSearchIndex(100) > 0) {
    }
}

struct IndexCatchingUp : SearchIndexTest, ::testing::WithParamInterface<CatchUp> {
};

} // namespace

TEST_P(IndexCatchingUp, LeavesNothingToMergeAndFindsEveryRow)
{
    // Pages of comments, each taken in before the next (as during a pull),
    // make segments enough for merges at more than one level.
    replica->applyRemote({opOf(projectRow("p1", "ALPHA"), "upsert_project", opId()),
                          opOf(sampleTask(QStringLiteral("t1"), next(), QStringLiteral("Задача")), "upsert_task",
                               opId())});
    for (int page = 0; page < 60; ++page) {
        std::vector<Op> batch;
        for (int i = 0; i < 40; ++i) {
            batch.push_back(opOf(commentRow(QStringLiteral("c%1-%2").arg(page).arg(i), QStringLiteral("t1"),
                                            QStringLiteral("ответ %1 на страницу %2, про ёжика").arg(i).arg(page)),
                                 "upsert_comment", opId()));
        }
        replica->applyRemote(std::move(batch));
        GetParam().run(*replica);
    }
    EXPECT_EQ(waiting(), 0);
    Database &db = replica->db();
    for (const char *index : kIndexes) {
        SCOPED_TRACE(index);
        // The index leaves merging to the catch-up, which has done it all:
        // a merge asked for now finds no level to merge.
        EXPECT_EQ(automerge(db, index), 0);
        const QByteArray settled = segmentRecord(db, index);
        db.exec(std::string("INSERT INTO ") + index + " (" + index + ", rank) VALUES ('merge', 1000)");
        EXPECT_EQ(segmentRecord(db, index), settled) << "segments left unmerged";
    }
    expectAgreement({QStringLiteral("ёжика"), QStringLiteral("страницу 17"), QStringLiteral("ответ 39"),
                     QStringLiteral("на"), QStringLiteral("ё")});
    EXPECT_EQ(count("SELECT count(*) FROM search_comment_fts"), 60 * 40);
    EXPECT_EQ(count("SELECT count(*) FROM search_comment_short"), 60 * 40);
}

INSTANTIATE_TEST_SUITE_P(Ways, IndexCatchingUp,
                         ::testing::Values(CatchUp{"from_the_event_loop", fromTheEventLoop},
                                           CatchUp{"by_searches", bySearches}),
                         catchUpLabel);

namespace {

// What the commits of a connection wrote, as its hooks see them: a commit
// that takes rows into an index writes their texts beside it (its content
// table), and only a merge of segments removes pages of one (its data
// table).
struct IndexCommits {
    sqlite3 *db;
    bool rowsIn = false;
    bool pagesOut = false;
    int merging = 0; // commits that removed pages
    int indexingAndMerging = 0;

    explicit IndexCommits(sqlite3 *connection) : db(connection)
    {
        sqlite3_update_hook(
            db,
            [](void *self, int op, const char *, const char *table, sqlite3_int64) {
                auto *c = static_cast<IndexCommits *>(self);
                const QByteArray name(table);
                if (!name.startsWith("search_")) {
                    return;
                }
                c->rowsIn = c->rowsIn || (op == SQLITE_INSERT && name.endsWith("_content"));
                c->pagesOut = c->pagesOut || (op == SQLITE_DELETE && name.endsWith("_data"));
            },
            this);
        sqlite3_commit_hook(
            db,
            [](void *self) {
                auto *c = static_cast<IndexCommits *>(self);
                c->merging += c->pagesOut ? 1 : 0;
                c->indexingAndMerging += c->rowsIn && c->pagesOut ? 1 : 0;
                c->rowsIn = c->pagesOut = false;
                return 0;
            },
            this);
        sqlite3_rollback_hook(
            db,
            [](void *self) {
                auto *c = static_cast<IndexCommits *>(self);
                c->rowsIn = c->pagesOut = false;
            },
            this);
    }
    ~IndexCommits()
    {
        sqlite3_update_hook(db, nullptr, nullptr);
        sqlite3_commit_hook(db, nullptr, nullptr);
        sqlite3_rollback_hook(db, nullptr, nullptr);
    }
    IndexCommits(const IndexCommits &) = delete;
    IndexCommits &operator=(const IndexCommits &) = delete;
};

// The comments of a pull: their text, their number (in pages of 200).
struct PulledComments {
    const char *label;
    QString (*text)(Generator &random, int n);
    int pages;
};

void PrintTo(const PulledComments &p, std::ostream *os) { *os << p.label; }

std::string pulledLabel(const ::testing::TestParamInfo<PulledComments> &info) { return info.param.label; }

// Comments alike but for their number, as a team's often are.
QString alikeComment(Generator &, int n)
{
    return QStringLiteral("A comment of ordinary length, number %1, with some words in it.").arg(n);
}

// Long comments of words seldom met twice: every slice of rows makes an
// index segment of many pages.
QString variedComment(Generator &random, int n)
{
    QStringList words{QString::number(n)};
    for (int i = 0; i < 60; ++i) {
        words << QString::number(random.random.generate(), 36);
    }
    return words.join(QLatin1Char(' '));
}

// While it lives, this thread shares its processor with another that never
// waits, as on a loaded machine: the work of a turn takes twice as long by
// the clock as by the processor, and budgets of time run out early.
class BusyProcessor {
public:
    BusyProcessor()
    {
        sched_getaffinity(0, sizeof m_before, &m_before);
        const int cpu = sched_getcpu();
        CPU_ZERO(&m_one);
        CPU_SET(cpu < 0 ? 0 : cpu, &m_one);
        sched_setaffinity(0, sizeof m_one, &m_one);
        m_spinner = std::thread([this] {
            sched_setaffinity(0, sizeof m_one, &m_one);
            while (!m_stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~BusyProcessor()
    {
        m_stop.store(true);
        m_spinner.join();
        sched_setaffinity(0, sizeof m_before, &m_before);
    }
    BusyProcessor(const BusyProcessor &) = delete;
    BusyProcessor &operator=(const BusyProcessor &) = delete;

private:
    cpu_set_t m_before{};
    cpu_set_t m_one{};
    std::atomic<bool> m_stop{false};
    std::thread m_spinner;
};

struct PulledRowsTakenIn : SearchIndexTest, ::testing::WithParamInterface<PulledComments> {
};

} // namespace

TEST_P(PulledRowsTakenIn, ByCommitsThatNeverMergeALevelWhole)
{
    // The pages of a first sync go in while the catch-up waits, as a pull
    // has it; the catch-up then takes their rows in from the event loop,
    // each slice a commit of its own that adds a segment to an index.  A
    // commit that adds one to a level already full merges that level whole
    // (and the levels it fills in turn): a stretch of work no turn's budget
    // bounds.  The catch-up merges in steps of its own before a level fills,
    // so no commit both takes rows in and merges, however short of the
    // processor it is (a loaded machine makes its steps fewer and smaller).
    const PulledComments &pulled = GetParam();
    replica->applyRemote({opOf(projectRow("p1", "ALPHA"), "upsert_project", opId()),
                          opOf(sampleTask(QStringLiteral("t1"), next(), QStringLiteral("Задача")), "upsert_task",
                               opId())});
    Generator random(7);
    constexpr int kPerPage = 200;
    {
        const Replica::SearchCatchUpHold pulling(*replica);
        for (int page = 0; page < pulled.pages; ++page) {
            std::vector<Op> batch;
            for (int i = 0; i < kPerPage; ++i) {
                batch.push_back(opOf(commentRow(QStringLiteral("c%1-%2").arg(page).arg(i), QStringLiteral("t1"),
                                                pulled.text(random, page * kPerPage + i)),
                                     "upsert_comment", opId()));
            }
            replica->applyRemote(std::move(batch));
        }
    }
    IndexCommits commits(replica->db().handle());
    {
        const BusyProcessor loaded;
        catchUpFromTheEventLoop(*replica);
    }
    EXPECT_EQ(waiting(), 0);
    EXPECT_GT(commits.merging, 0) << "the catch-up merged nothing";
    EXPECT_EQ(commits.indexingAndMerging, 0);
    EXPECT_EQ(count("SELECT count(*) FROM search_comment_short"), pulled.pages * kPerPage);
    expectAgreement({QStringLiteral("1234 "), QStringLiteral("number 1234,"), QStringLiteral("ordinary"),
                     QStringLiteral("1")});
}

INSTANTIATE_TEST_SUITE_P(Comments, PulledRowsTakenIn,
                         ::testing::Values(PulledComments{"alike", alikeComment, 30},
                                           PulledComments{"long_and_varied", variedComment, 10}),
                         pulledLabel);

TEST_F(SearchIndexTest, AFileWhoseIndexesMergeInsideCommitsHasThemLeftToTheCatchUp)
{
    replica->applyRemote({opOf(projectRow("p1", "ALPHA"), "upsert_project", opId()),
                          opOf(sampleTask(QStringLiteral("t1"), next(), QStringLiteral("Задача про ёжика")),
                               "upsert_task", opId()),
                          opOf(commentRow(QStringLiteral("c1"), QStringLiteral("t1"), QStringLiteral("ответ")),
                               "upsert_comment", opId())});
    bySearches(*replica);
    replica->close();
    {
        // As a file of an earlier version has them.
        Database other = Database::open(path());
        for (const char *index : kIndexes) {
            other.exec(std::string("INSERT INTO ") + index + " (" + index + ", rank) VALUES ('automerge', 4)");
        }
    }
    reopen();
    EXPECT_EQ(waiting(), 0) << "the index is kept";
    for (const char *index : kIndexes) {
        EXPECT_EQ(automerge(replica->db(), index), 0) << index;
    }
    expectAgreement({QStringLiteral("ёжика"), QStringLiteral("ответ")});
}

namespace {

// The virtual machine steps of SQLite, in hundreds, that opening the file on
// a connection of its own takes.
qint64 openingSteps(const QString &path)
{
    Database connection = Database::open(path);
    qint64 steps = 0;
    sqlite3 *handle = connection.handle();
    sqlite3_progress_handler(
        handle, 100,
        [](void *counted) {
            ++*static_cast<qint64 *>(counted);
            return 0;
        },
        &steps);
    std::unique_ptr<Replica> opened = Replica::opened(std::move(connection), path, QStringLiteral("dev-other"));
    sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    opened->close();
    return steps;
}

} // namespace

TEST_F(SearchIndexTest, OpeningACurrentFileReadsNoMoreOfALargeOneThanOfASmallOne)
{
    auto fill = [&](int from, int to) {
        std::vector<Op> batch;
        for (int i = from; i < to; ++i) {
            TaskRow t = sampleTask(QStringLiteral("t%1").arg(i), next(), QStringLiteral("Задача %1").arg(i));
            batch.push_back(opOf(t, "upsert_task", opId()));
            for (int c = 0; c < 5; ++c) {
                batch.push_back(opOf(commentRow(QStringLiteral("c%1-%2").arg(i).arg(c), t.id,
                                                QStringLiteral("ответ %1 на %2").arg(c).arg(i)),
                                     "upsert_comment", opId()));
            }
        }
        replica->applyRemote(std::move(batch));
        while (replica->catchUpSearchIndex(1000) > 0) {
        }
    };
    replica->applyRemote({opOf(projectRow("p1", "ALPHA"), "upsert_project", opId())});
    fill(0, 3);
    const qint64 small = openingSteps(path());
    fill(3, 800);
    const qint64 large = openingSteps(path());
    EXPECT_LE(large, small + 3) << "small " << small << ", large " << large;

    // The same open reads the tables once the derived data disagrees with
    // them, and shows in the count of steps.
    replica->db().exec("DELETE FROM search_comment_fts WHERE rowid = 7");
    EXPECT_GT(openingSteps(path()), large + 100);
    EXPECT_LE(openingSteps(path()), large + 3) << "current again";
}

namespace {

// Writes another connection makes around the triggers of the derived data.
// The newest rows: a new task and a new comment.  Rows in the middle: a
// comment removed, a task deleted, a title changed.
void writeNewestRows(Database &other)
{
    other.exec("INSERT INTO task (id, project_id, project_order, status, author_id, title, description, created_at, "
               "hlc_ms, hlc_counter, device_id) VALUES ('x1', 'p1', 9, 'open', 'm2', 'Чужая задача', 'про енота', 1, "
               "90000, 0, 'dev-x'); "
               "INSERT INTO comment (id, task_id, author_id, message, created_at, hlc_ms, hlc_counter, device_id, "
               "created_hlc_ms, created_hlc_counter, created_device_id) VALUES ('x2', 't1', 'm2', 'Чужой енот', 1, "
               "90001, 0, 'dev-x', 90001, 0, 'dev-x')");
}

void writeRowsInTheMiddle(Database &other)
{
    other.exec("DELETE FROM comment WHERE id = 'c0-0'; UPDATE task SET deleted = 1 WHERE id = 't2'; "
               "UPDATE task SET title = 'Переименована' WHERE id = 't1'");
}

void writeBoth(Database &other)
{
    writeNewestRows(other);
    writeRowsInTheMiddle(other);
}

// The triggers the file holds, by name and statement.
std::vector<std::pair<QString, QString>> storedTriggers(Database &db)
{
    std::vector<std::pair<QString, QString>> triggers;
    Statement stored = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
    while (stored.step()) {
        triggers.emplace_back(stored.text(0), stored.text(1));
    }
    return triggers;
}

void dropTriggers(Database &db)
{
    for (const auto &[name, sql] : storedTriggers(db)) {
        db.exec(("DROP TRIGGER " + name).toStdString());
    }
}

void droppedAndMadeAgain(Database &other, void (*write)(Database &))
{
    const auto triggers = storedTriggers(other);
    dropTriggers(other);
    write(other);
    for (const auto &[name, sql] : triggers) {
        other.exec(sql.toStdString());
    }
}

void droppedAndLeftSo(Database &other, void (*write)(Database &))
{
    dropTriggers(other);
    write(other);
}

void switchedOff(Database &other, void (*write)(Database &))
{
    int enabled = -1;
    sqlite3_db_config(other.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled);
    ASSERT_EQ(enabled, 0);
    write(other);
}

struct WriteAround {
    const char *label;
    void (*around)(Database &other, void (*write)(Database &));
    void (*write)(Database &other);
};

void PrintTo(const WriteAround &w, std::ostream *os) { *os << w.label; }

std::string writeLabel(const ::testing::TestParamInfo<WriteAround> &info) { return info.param.label; }

// (A connection with its triggers switched off that changes rows in the
// middle only is not seen: nothing but reading the tables would show it.)
const std::vector<WriteAround> &writesAround()
{
    static const std::vector<WriteAround> cases = {
        {"triggers_dropped_and_made_again_around_rows_in_the_middle", droppedAndMadeAgain, writeRowsInTheMiddle},
        {"triggers_dropped_and_made_again_around_the_newest_rows", droppedAndMadeAgain, writeNewestRows},
        {"triggers_dropped_and_left_so", droppedAndLeftSo, writeBoth},
        {"triggers_switched_off_for_the_newest_rows", switchedOff, writeNewestRows},
    };
    return cases;
}

struct DerivedDataWrittenAround : SearchIndexTest, ::testing::WithParamInterface<WriteAround> {
};

} // namespace

TEST_P(DerivedDataWrittenAround, IsPutRightAtTheNextOpen)
{
    std::vector<Op> batch{opOf(projectRow("p1", "ALPHA"), "upsert_project", opId())};
    for (int i = 0; i < 4; ++i) {
        TaskRow t = sampleTask(QStringLiteral("t%1").arg(i), next(), QStringLiteral("Задача %1").arg(i));
        t.authorId = QStringLiteral("m3");
        t.projectOrder = i + 1;
        batch.push_back(opOf(t, "upsert_task", opId()));
        for (int c = 0; c < 2; ++c) {
            batch.push_back(opOf(commentRow(QStringLiteral("c%1-%2").arg(i).arg(c), t.id,
                                            i + c == 0 ? QStringLiteral("прощальный ответ") : QStringLiteral("ответ")),
                                 "upsert_comment", opId()));
        }
    }
    replica->applyRemote(std::move(batch));
    while (replica->catchUpSearchIndex(100) > 0) {
    }
    reopen();
    const HlcVersion epoch{1, 0, QStringLiteral("dev-r")};
    const QStringList queries = {QStringLiteral("енот"),  QStringLiteral("прощальный"), QStringLiteral("задача"),
                                 QStringLiteral("ответ"), QStringLiteral("ен"),         QStringLiteral("переименована")};
    ASSERT_EQ(searchTasks(*replica, QStringLiteral("прощальный")).size(), 1u);
    {
        Database other = Database::open(path());
        other.setBusyTimeout(5000);
        GetParam().around(other, GetParam().write);
    }
    reopen();
    while (replica->catchUpSearchIndex(100) > 0) {
    }
    expectAgreement(queries);
    expectUnreadAgreement(epoch);

    // Made right, the derived data follows this program's writes again.
    replica->applyRemote({opOf(commentRow(QStringLiteral("c9"), QStringLiteral("t3"), QStringLiteral("енот снова")),
                               "upsert_comment", opId())});
    while (replica->catchUpSearchIndex(100) > 0) {
    }
    reopen();
    expectAgreement(queries);
    expectUnreadAgreement(epoch);
}

INSTANTIATE_TEST_SUITE_P(Writes, DerivedDataWrittenAround, ::testing::ValuesIn(writesAround()), writeLabel);
