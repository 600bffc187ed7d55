// Boards, project lists, threads and members read by the local client.

#include "board_outcome.h"
#include "reads_fixture.h"

#include "_shared/local_orvane.h"
#include "_shared/local_read_sql.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Because the comparison with the plain reads runs in TearDown, the rows that any test leaves
// behind are also its input. A test widens the coverage just by writing more kinds of data.
struct ReadsBoardTest : ReadsFixture {
    // A project of the account that the server delivered (another device
    // created it), so its key may repeat a local project's key.
    QString remoteProject(const QString &id, const QString &key, const QString &name, qint64 createdAt)
    {
        ProjectRow p;
        p.id = id;
        p.key = key;
        p.name = name;
        p.createdAt = createdAt;
        p.setVersion(HlcVersion{createdAt, 0, QStringLiteral("dev-B")});
        ProjectMemberRow pm;
        pm.projectId = id;
        // The membership row is what puts the project among the account's projects. A project
        // delivered without one is not found by its key, as AmbiguousKeyListsTheCandidates shows.
        pm.memberId = owner;
        pm.role = QStringLiteral("lead");
        // Same millisecond as the project but counter 1, so the membership is ordered after the
        // project it refers to.
        pm.setVersion(HlcVersion{createdAt, 1, QStringLiteral("dev-B")});
        replica->applyRemote({p.toOp(QStringLiteral("upsert_project"), owner, QStringLiteral("op-p-") + id),
                              pm.toOp(QStringLiteral("set_project_member"), owner, QStringLiteral("op-pm-") + id)});
        settle();
        return id;
    }

    QDateTime at(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms); }

    // Every test's replica at its end: each account project's boards (all,
    // active and archived, by project key and by a task key) as every
    // viewer reads them are those of the plain reads, failures included.
    void TearDown() override
    {
        // The comparison reads the replica, so it must come before the base TearDown and is
        // skipped when a test leaves no open replica.
        if (replica && replica->isOpen()) {
            QStringList viewers{owner};
            for (const auto &other : others) {
                viewers << other->actingMemberId();
            }
            for (const QString &viewer : viewers) {
                expectBoardsOfThePlainReads(viewer);
            }
        }
        ReadsFixture::TearDown();
    }

    void expectBoardsOfThePlainReads(const QString &viewer)
    {
        LocalReads reads(*replica, viewer);
        for (const ProjectRow &p : reads::accountProjects(*replica, viewer)) {
            // The second key addresses task number 1, so the choice of the shown task is compared
            // too, whether or not the project has such a task.
            for (const QString &key : {p.key, p.key + QStringLiteral("-1")}) {
                for (const std::optional<bool> archive : {std::optional<bool>(), std::optional<bool>(false),
                                                          std::optional<bool>(true)}) {
                    // The checks sit in four nested loops, and a mismatch could not be placed
                    // without the viewer, key and filter in the trace.
                    SCOPED_TRACE((viewer + QLatin1Char(' ') + key + QLatin1Char(' ')
                                  + (archive ? QString::number(*archive) : QStringLiteral("all")))
                                     .toStdString());
                    // Passing the project id keeps a key shared by two projects from ending both
                    // reads in an ambiguity error, so the boards themselves get compared.
                    const BoardOutcome derived = boardOutcome([&] { return reads.getBoardByKey(key, p.id, archive); });
                    const BoardOutcome plain =
                        boardOutcome([&] { return reads.plainBoardByKey(key, p.id, archive); });
                    EXPECT_TRUE(derived == plain) << "a board other than the plain reads' board";
                }
            }
        }
    }
};

TEST_F(ReadsBoardTest, BoardOrdersTasksAndPicksTheShownTask)
{
    const QString p = project(QStringLiteral("SHOP"));
    TaskDraft late;
    late.title = QStringLiteral("срок 9");
    late.deadline = at(now + 9'000'000);
    late.number = 1;
    task(p, late);
    // A copy of the first draft, so title, deadline and number must all be replaced. The nearer
    // deadline gets the higher number and is created later, which shows that the deadline outranks
    // both.
    TaskDraft soon = late;
    soon.title = QStringLiteral("срок 5");
    soon.deadline = at(now + 5'000'000);
    soon.number = 2;
    task(p, soon);
    task(p, QStringLiteral("без номера"), std::nullopt);
    task(p, QStringLiteral("номер 4"), 4);
    // Created after number 4, so the order of creation cannot produce the expected order by
    // number.
    const QString three = task(p, QStringLiteral("номер 3"), 3);
    const QString closed = task(p, QStringLiteral("закрыта"), 5);
    status(closed, QStringLiteral("closed"));
    const QString declined = task(p, QStringLiteral("отклонена"), 6);
    status(declined, QStringLiteral("declined"));
    status(closed, QStringLiteral("closed")); // written last

    const BoardState full = run(client->getBoardByKey(QStringLiteral("SHOP-3"), std::nullopt, std::nullopt));
    // Deadlines come first, nearest on top, then numbers ascending, then the unnumbered task.
    // Status plays no part in the full list: the closed and declined tasks stand at their numbers
    // 5 and 6.
    EXPECT_EQ(titles(full), (QStringList{"срок 5", "срок 9", "номер 3", "номер 4", "закрыта", "отклонена", "без номера"}));
    EXPECT_EQ(full.shownTaskId, three);
    EXPECT_EQ(full.viewerId, owner);
    ASSERT_EQ(full.projects.size(), 1);
    // Two tasks with deadlines, numbers 3 and 4 and the unnumbered one make five; the declined
    // task is counted under its own status.
    EXPECT_EQ(full.projects[0].viewerCounter(QStringLiteral("open")), 5);
    EXPECT_EQ(full.projects[0].viewerCounter(QStringLiteral("closed")), 1);
    // A board leaves the last activity unset; the project list is the read that fills it.
    EXPECT_FALSE(full.projects[0].lastActivityMs.has_value());
    ASSERT_EQ(full.participants.size(), 1);
    EXPECT_EQ(full.participants[0].user.id, owner);
    EXPECT_EQ(full.participants[0].roleType, ProjectRoleType::lead);

    const BoardState active = run(client->getBoardByKey(QStringLiteral("SHOP-5"), std::nullopt, false));
    EXPECT_EQ(titles(active), (QStringList{"срок 5", "срок 9", "номер 3", "номер 4", "без номера"}));
    EXPECT_FALSE(active.shownTaskId.has_value()) << "a closed task is not on the active list";

    const BoardState archive = run(client->getBoardByKey(QStringLiteral("SHOP-5"), std::nullopt, true));
    // The archive holds declined tasks as well as closed ones and puts the latest change first,
    // which is why the closed status was written again after the decline.
    EXPECT_EQ(titles(archive), (QStringList{"закрыта", "отклонена"}));
    EXPECT_EQ(archive.shownTaskId, closed);

    // Without a filter the same key finds its closed task again, so the filter alone decided the
    // missing one above.
    const BoardState withClosed = run(client->getBoardByKey(QStringLiteral("SHOP-5"), std::nullopt, std::nullopt));
    EXPECT_EQ(withClosed.shownTaskId, closed);

    const BoardState plain = run(client->getBoardByKey(QStringLiteral("SHOP"), std::nullopt, std::nullopt));
    EXPECT_FALSE(plain.shownTaskId.has_value());

    // A suffix that is not a number is a format error; it is neither looked up as a project key
    // nor ignored.
    EXPECT_THROW(run(client->getBoardByKey(QStringLiteral("SHOP-x"), std::nullopt, std::nullopt)), FormatError);
}

TEST_F(ReadsBoardTest, CountersOfTheFullListAreTheStoredCountsInTheStoredOrder)
{
    // Status texts are not checked: any text is counted, and the counters
    // follow the order in which the replica sorts texts (their UTF-8 bytes,
    // where a character beyond the 16-bit range comes after U+FFFD).
    const QString p = project(QStringLiteral("SHOP"));
    // Nine tasks but eight distinct texts, because "open" occurs twice. "Open" differs by case and
    // counts apart, and so does the empty status.
    const QStringList statuses = {QStringLiteral("open"),   QStringLiteral("Open"), QStringLiteral("ёж"),
                                  QStringLiteral("😀"),     QStringLiteral("\uFFFD"), QStringLiteral("open"),
                                  QStringLiteral("closed"), QStringLiteral("a b"),  QStringLiteral("")};
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        const QString t = task(p, QStringLiteral("задача %1").arg(i), i + 1);
        status(t, statuses[i]);
    }
    const StatusCounters stored = reads::statusCounters(*replica, p);
    EXPECT_EQ(stored.size(), 8u);
    // In UTF-8 the emoji starts with byte F0 and U+FFFD with EF, so the emoji is last. Comparing
    // QString values would reverse the two, as the emoji's first UTF-16 unit is D83D.
    EXPECT_EQ(stored.back().first, QStringLiteral("😀"));
    // The counters describe the whole project, so they must be equal for all three filters even
    // though the task lists differ.
    for (const std::optional<bool> archive : {std::optional<bool>(), std::optional<bool>(false),
                                              std::optional<bool>(true)}) {
        SCOPED_TRACE(archive ? int(*archive) : -1);
        const BoardState board = run(client->getBoardByKey(QStringLiteral("SHOP"), std::nullopt, archive));
        ASSERT_EQ(board.projects.size(), 1);
        EXPECT_EQ(board.projects[0].viewerCounters, stored);
    }
}

// A board of more than a handful of tasks is read per project: its list is
// put in order by the client, and its likes, files and comment counts are
// read from whichever side is smaller (the project's tasks or the table's
// rows).  Two projects, one with more tasks than those tables have rows and
// one with fewer, with tasks delivered out of order, ties that only the id
// breaks (ids whose UTF-16 order is not their stored order), unnumbered and
// deleted tasks, statuses of every kind, likes, files, pending uploads,
// comments and read marks; TearDown compares every board of every viewer
// with the plain reads.
TEST_F(ReadsBoardTest, BoardsOfManyTasksAreThoseOfThePlainReads)
{
    const QString big = remoteProject(QStringLiteral("pr-big"), QStringLiteral("BIG"), QStringLiteral("Большой"), now);
    const QString small =
        remoteProject(QStringLiteral("pr-small"), QStringLiteral("SMALL"), QStringLiteral("Малый"), now + 1);
    const QString ann = human(QStringLiteral("Анна"), QStringLiteral("ann@example.com"));
    join(big, ann);
    join(small, ann);

    const QStringList statuses = {QStringLiteral("open"),        QStringLiteral("closed"), QStringLiteral("declined"),
                                  QStringLiteral("in_progress"), QStringLiteral("ёж"),     QStringLiteral("😀"),
                                  QStringLiteral("\uFFFD"),      QStringLiteral("open")};
    std::vector<Op> ops;
    QStringList bigTasks;
    QStringList smallTasks;
    qint64 ms = now;
    // Makes a row and notes its id, but does not queue it: the caller changes the row first and
    // then calls push. The number of queued operations serves as the running index, giving every
    // third task to Анна and spacing the creation times by 10 ms, so each row must be pushed
    // before the next is made.
    auto remoteTask = [&](const QString &projectId, const QString &id, const QString &title) {
        TaskRow row;
        row.id = id;
        row.projectId = projectId;
        row.title = title;
        row.status = QStringLiteral("open");
        row.authorId = ops.size() % 3 == 0 ? ann : owner;
        row.createdAt = now + qint64(ops.size()) * 10;
        row.setVersion(HlcVersion{++ms, 0, QStringLiteral("dev-B")});
        (projectId == big ? bigTasks : smallTasks).push_back(id);
        return row;
    };
    auto push = [&](const TaskRow &row) {
        ops.push_back(row.toOp(QStringLiteral("upsert_task"), owner, QStringLiteral("op-t-") + row.id));
    };
    for (int i = 0; i < 30; ++i) {
        TaskRow t = remoteTask(big, QStringLiteral("big-%1").arg(i), QStringLiteral("большая %1").arg(i));
        // Numbered backwards, a few unnumbered, some with a deadline (two
        // alike), one deleted.
        if (i % 7 != 3) {
            // Leaves tasks 3, 10, 17 and 24 without a number; the others run from 100 downwards,
            // so a later task sorts before an earlier one.
            t.projectOrder = 100 - i;
        }
        if (i % 6 == 1) {
            // Tasks 1, 13 and 25 fall due after one day, 7 and 19 after two, so the order within
            // an equal deadline is tested as well.
            t.deadline = now + 86'400'000 * (i % 12 == 1 ? 1 : 2);
        }
        t.status = statuses[i % statuses.size()];
        // The deleted task keeps its place in bigTasks, so the indexes used further down still
        // match the loop variable.
        t.deleted = i == 17;
        push(t);
    }
    // Unnumbered, without deadline, created at once: the id orders them, by
    // its UTF-8 bytes ("a" < U+E000 < U+FFFD < U+1F600), active and archived.
    const QStringList tieIds = {QStringLiteral("tie-😀"), QStringLiteral("tie-\uFFFD"), QStringLiteral("tie-a"),
                                QStringLiteral("tie-\uE000")};
    for (const QString &status : {QStringLiteral("open"), QStringLiteral("closed")}) {
        for (const QString &id : tieIds) {
            // The status is part of the id, as the same four ids are used twice and would
            // otherwise overwrite each other.
            TaskRow t = remoteTask(big, id + status, id + QLatin1Char(' ') + status);
            // Replaces the staggered creation time from remoteTask; with it the ids would never be
            // needed to break a tie.
            t.createdAt = now;
            t.status = status;
            if (status == QLatin1String("closed")) {
                // One version, newer than every other task's.
                t.setVersion(HlcVersion{now + 500'000, 7, QStringLiteral("dev-B")});
            }
            push(t);
        }
    }
    for (int i = 0; i < 12; ++i) {
        TaskRow t = remoteTask(small, QStringLiteral("small-%1").arg(i), QStringLiteral("малая %1").arg(i));
        // Tasks 0, 4 and 8 have no number, the rest count down from 50.
        t.projectOrder = i % 4 == 0 ? std::nullopt : std::optional<qint64>(50 - i);
        // The shift by three starts the cycle at another status than in the big project, so equal
        // positions in the two projects differ in status.
        t.status = statuses[(i + 3) % statuses.size()];
        push(t);
    }
    // The operations are moved away here. As remoteTask derives authors and times from their
    // count, no row may be made after this point.
    replica->applyRemote(std::move(ops));
    settle();

    // Between 12 and 30 rows in each of the tables of comments, likes and
    // files: the big project is read from the tables' rows, the small one
    // from its tasks.
    for (int i = 0; i < 30; i += 2) {
        const QString &t = bigTasks[i];
        comment(t, QStringLiteral("комментарий %1").arg(i), i % 4 == 0 ? ann : QString());
        tick();
        run(client->setTaskLike(TaskLike{t, true}));
        if (i % 4 == 0) {
            run(as(ann).setTaskLike(TaskLike{t, true}));
        }
        // Анна likes every fourth task and takes every second of those likes back: task 4 ends
        // with two likes, task 8 with the owner's alone.
        if (i % 8 == 0) {
            run(as(ann).setTaskLike(TaskLike{t, false}));
        }
        if (i % 3 == 0) {
            client->attachUploaded(QStringLiteral("file-%1").arg(i), t, std::nullopt, QStringLiteral("план.pdf"),
                                   QStringLiteral("application/pdf"), 100 + i, std::nullopt);
        }
        // Read marks go to tasks 0, 10 and 20 and only for the owner, so the two viewers of this
        // project have different marks.
        if (i % 5 == 0) {
            client->markTaskRead(big, t);
        }
    }
    // Task 3 has no other comment, so a deleted one that was still counted would show as one
    // instead of none.
    const QString gone = comment(bigTasks[3], QStringLiteral("удалённый"));
    run(client->deleteComment(gone));
    // Task 5 has no file of its own. The file of its comment must not turn up among the task's
    // files.
    const QString onComment = comment(bigTasks[5], QStringLiteral("с файлом"), ann);
    client->attachUploaded(QStringLiteral("file-c"), bigTasks[5], onComment, QStringLiteral("снимок.png"),
                           std::nullopt, 10, std::nullopt);
    for (const int i : {1, 2, 5}) {
        comment(smallTasks[i], QStringLiteral("малый комментарий"), ann);
        tick();
        run(as(ann).setTaskLike(TaskLike{smallTasks[i], true}));
        client->attachUploaded(QStringLiteral("small-file-%1").arg(i), smallTasks[i], std::nullopt,
                               QStringLiteral("схема.png"), std::nullopt, 5, std::nullopt);
    }
    // The fourth big task comes twice to have two pending uploads on one task. Their ids differ
    // only by the time in them, so the tick between the inserts is needed to keep them apart.
    for (const QString &t : {bigTasks[4], smallTasks[2], bigTasks[4]}) {
        AttachmentOutboxRow pending;
        pending.id = QStringLiteral("up-") + t + QString::number(now);
        pending.taskId = t;
        pending.name = QStringLiteral("загрузка.bin");
        pending.size = 7;
        pending.createdAt = now;
        tick();
        replica->outboxInsert(pending);
    }

    const BoardState board = run(client->getBoardByKey(QStringLiteral("BIG"), std::nullopt, std::nullopt));
    // Thirty numbered rows less the deleted one, and four tied ids in two statuses each.
    ASSERT_EQ(board.tasks.size(), 29 + 8);
    QStringList ties;
    for (const BoardTask &t : board.tasks) {
        if (t->title.startsWith(QLatin1String("tie-"))) {
            ties.push_back(t->title);
        }
    }
    // The full list ignores status and version, so each pair stands together: the ids end in
    // "closed" and "open", and "c" sorts before "o".
    EXPECT_EQ(ties, (QStringList{"tie-a closed", "tie-a open", "tie-\uE000 closed", "tie-\uE000 open",
                                 "tie-\uFFFD closed", "tie-\uFFFD open", "tie-😀 closed", "tie-😀 open"}));
    const BoardState archive = run(client->getBoardByKey(QStringLiteral("BIG"), std::nullopt, true));
    // Other closed and declined tasks follow, so only the first four places are fixed. The four
    // ties share a version 500 seconds ahead, while the rest were written within milliseconds of
    // the start.
    ASSERT_GE(archive.tasks.size(), 4);
    EXPECT_EQ(archive.tasks[0]->title, QStringLiteral("tie-a closed")) << "the newest version first, then by id";
    EXPECT_EQ(archive.tasks[3]->title, QStringLiteral("tie-😀 closed"));
}

TEST_F(ReadsBoardTest, TaskViewsCarryAuthorLikesCommentsAndAttachments)
{
    const QString p = project(QStringLiteral("SHOP"));
    const QString ann = human(QStringLiteral("Анна"), QStringLiteral("ann@example.com"));
    join(p, ann);
    TaskDraft draft;
    draft.title = QStringLiteral("с вложением");
    draft.author = ann;
    draft.number = 1;
    const QString t = task(p, draft);
    comment(t, QStringLiteral("раз"));
    const QString gone = comment(t, QStringLiteral("два"));
    run(client->deleteComment(gone));
    run(client->setTaskLike(TaskLike{t, true}));
    run(as(ann).setTaskLike(TaskLike{t, true}));
    // Taking a like back must lower the total, so a count of the like rows alone would not do.
    run(as(ann).setTaskLike(TaskLike{t, false}));
    client->attachUploaded(QStringLiteral("f1"), t, std::nullopt, QStringLiteral("plan.pdf"),
                           QStringLiteral("application/pdf"), 1234, std::nullopt);
    const QString c = comment(t, QStringLiteral("с файлом"));
    client->attachUploaded(QStringLiteral("f2"), t, c, QStringLiteral("shot.png"), std::nullopt, 10, std::nullopt);

    const BoardState board = run(client->getBoardByKey(QStringLiteral("SHOP-1"), std::nullopt, std::nullopt));
    ASSERT_EQ(board.tasks.size(), 1);
    const TaskView *v = board.tasks[0].view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->author.id, ann);
    EXPECT_EQ(v->author.email, QStringLiteral("ann@example.com"));
    // Only the owner's like is left, and it is also what makes the task liked for this viewer.
    EXPECT_EQ(v->totalLikes, 1);
    EXPECT_TRUE(v->viewerLiked);
    // Three comments were written and the deleted one does not count; the thread below has the
    // same two.
    EXPECT_EQ(v->totalComments, 2);
    ASSERT_EQ(v->attachments.size(), 1) << "the comment's file is not the task's";
    EXPECT_EQ(v->attachments[0].originalFileName, QStringLiteral("plan.pdf"));
    EXPECT_EQ(v->attachments[0].size, 1234);
    EXPECT_EQ(v->attachmentFileIds, QStringList{QStringLiteral("f1")});
    EXPECT_EQ(v->projectOrder, 1);

    const QList<CommentView> thread = run(client->getTaskComments(t));
    ASSERT_EQ(thread.size(), 2);
    // Threads are read newest first, so the comment written last, the one with the file, is at the
    // top.
    EXPECT_EQ(thread[0].message, QStringLiteral("с файлом"));
    EXPECT_TRUE(thread[0].viewerCanEdit);
    ASSERT_EQ(thread[0].attachments.size(), 1);
    EXPECT_EQ(thread[0].attachments[0].id, QStringLiteral("f2"));
    EXPECT_EQ(thread[1].message, QStringLiteral("раз"));
    // The right to edit belongs to the viewer: the comment that the owner may edit above is
    // read-only for Анна.
    EXPECT_FALSE(run(as(ann).getTaskComments(t))[0].viewerCanEdit);
    // An unknown task gives an empty thread, where lookups by key throw.
    EXPECT_TRUE(run(client->getTaskComments(QStringLiteral("нет-такой"))).isEmpty());
}

TEST_F(ReadsBoardTest, AmbiguousKeyListsTheCandidates)
{
    const QString mine = project(QStringLiteral("DUP"), QStringLiteral("Первый"));
    task(mine, QStringLiteral("седьмая у первого"), 7);
    // Created five seconds ahead of the local project, so it is listed second among the
    // candidates.
    const QString theirs = remoteProject(QStringLiteral("p-remote"), QStringLiteral("DUP"), QStringLiteral("Второй"), now + 5000);
    // Moves the clock beyond the remote project's time, so that what follows is not dated before
    // it.
    tick(10'000);
    // A project with the key outside the account projects: not a candidate.
    ProjectRow foreign;
    foreign.id = QStringLiteral("p-foreign");
    foreign.key = QStringLiteral("FOREIGN");
    foreign.name = QStringLiteral("Чужой");
    foreign.createdAt = now;
    foreign.setVersion(HlcVersion{now, 0, QStringLiteral("dev-B")});
    // No membership comes with this project, so it is in the replica without belonging to the
    // account.
    replica->applyRemote({foreign.toOp(QStringLiteral("upsert_project"), QStringLiteral("x"), QStringLiteral("op-f"))});

    try {
        run(client->getBoardByKey(QStringLiteral("DUP-7"), std::nullopt, std::nullopt));
        FAIL() << "no ambiguity reported";
    } catch (const AmbiguousProjectKeyException &e) {
        ASSERT_EQ(e.candidates().size(), 2);
        EXPECT_EQ(e.candidates()[0], (AmbiguousProjectCandidate{mine, QStringLiteral("Первый"), QStringLiteral("седьмая у первого")}));
        // The second project has no task 7 and so no title to offer, yet it is still a candidate:
        // the ambiguity lies in the project key, not in the task.
        EXPECT_EQ(e.candidates()[1], (AmbiguousProjectCandidate{theirs, QStringLiteral("Второй"), std::nullopt}));
        EXPECT_EQ(e.message(), QStringLiteral("Ключ адресует 2 проекта(ов): Первый, Второй"));
    }
    try {
        run(client->getBoardByKey(QStringLiteral("DUP"), std::nullopt, std::nullopt));
        FAIL();
    } catch (const AmbiguousProjectKeyException &e) {
        // A key without a number addresses no task, so no candidate has a title, not even the
        // project that has tasks.
        EXPECT_FALSE(e.candidates()[0].taskTitle.has_value());
    }

    // The project id settles the ambiguity, and the number is then looked up in that project only.
    // Task 7 belongs to the other one, so nothing is shown and no error is raised.
    const BoardState chosen = run(client->getBoardByKey(QStringLiteral("DUP-7"), theirs, std::nullopt));
    EXPECT_EQ(chosen.projects[0].id, theirs);
    EXPECT_FALSE(chosen.shownTaskId.has_value());

    try {
        run(client->getBoardByKey(QStringLiteral("DUP"), QStringLiteral("p-other"), std::nullopt));
        FAIL();
    } catch (const NotFoundException &e) {
        // When an id was given, the message carries it after the key, as the key by itself does
        // exist.
        EXPECT_EQ(e.detail(), QStringLiteral("Проект DUP/p-other"));
    }
    try {
        run(client->getBoardByKey(QStringLiteral("FOREIGN-1"), std::nullopt, std::nullopt));
        FAIL();
    } catch (const NotFoundException &e) {
        // To the caller a project outside the account looks like one that does not exist.
        EXPECT_EQ(e.detail(), QStringLiteral("Проект FOREIGN"));
    }
    EXPECT_TRUE(client->accountHasProject(QStringLiteral("DUP")));
    EXPECT_FALSE(client->accountHasProject(QStringLiteral("FOREIGN")));
}

TEST_F(ReadsBoardTest, ProjectsAreListedByLastActivity)
{
    const QString older = project(QStringLiteral("OLD"));
    const QString t = task(older, QStringLiteral("старая"), 1);
    const QString busy = project(QStringLiteral("BUSY"));
    task(busy, QStringLiteral("занятая"), 1);
    const QString empty1 = project(QStringLiteral("EMPA"));
    const QString empty2 = project(QStringLiteral("EMPB"));

    QList<ProjectView> list = run(client->getProjects());
    QStringList keys;
    for (const ProjectView &v : list) {
        keys.push_back(v.data.key);
    }
    // Projects without tasks are not put last: they are placed by their creation, so the order is
    // simply the newest first.
    EXPECT_EQ(keys, (QStringList{"EMPB", "EMPA", "BUSY", "OLD"}));

    // A comment counts as activity of its project and lifts the oldest one to the top; the others
    // keep their order.
    comment(t, QStringLiteral("свежий комментарий"));
    list = run(client->getProjects());
    EXPECT_EQ(list[0].id, older);
    EXPECT_EQ(list[0].lastActivityMs, now);
    EXPECT_EQ(list[1].id, empty2);
    (void)empty1;

    const Project p = run(client->getProject(busy));
    EXPECT_EQ(p.view.data.key, QStringLiteral("BUSY"));
    // The creator is a member from the start, which gives a new project its one role.
    EXPECT_EQ(p.roles.size(), 1);
    EXPECT_THROW(run(client->getProject(QStringLiteral("нет"))), NotFoundException);
}

TEST_F(ReadsBoardTest, PersonalAndBotsBoards)
{
    const QString a = project(QStringLiteral("AAA"));
    const QString b = project(QStringLiteral("BBB"));
    const QString robot1 = bot(QStringLiteral("Робот"));
    join(b, robot1);
    TaskDraft mine;
    mine.title = QStringLiteral("моя");
    mine.performer = owner;
    mine.number = 1;
    task(b, mine);
    // Everything but title and number stays equal to the open task, so only the status can keep
    // this one off the personal board.
    TaskDraft done = mine;
    done.title = QStringLiteral("моя закрытая");
    done.number = 2;
    status(task(b, done), QStringLiteral("closed"));
    TaskDraft robot = mine;
    robot.title = QStringLiteral("роботу");
    robot.performer = robot1;
    robot.number = 3;
    task(b, robot);
    task(a, QStringLiteral("ничья"), 1);

    const BoardState personal = run(client->getPersonalBoard());
    // The robot's task, the unassigned one and the closed one are left out. Projects without a
    // listed task are dropped as well, so "AAA" is absent.
    EXPECT_EQ(titles(personal), QStringList{QStringLiteral("моя")});
    ASSERT_EQ(personal.projects.size(), 1);
    EXPECT_EQ(personal.projects[0].id, b);
    // The participants are those of the project, not just the performers of the listed tasks: the
    // robot has none here and is still included.
    EXPECT_EQ(personal.participants.size(), 2);
    EXPECT_FALSE(personal.shownTaskId.has_value());

    const BoardState bots = run(client->getBotsBoard());
    // The counterpart of the personal board: tasks given to the owner's bots, without those of the
    // owner.
    EXPECT_EQ(titles(bots), QStringList{QStringLiteral("роботу")});
    ASSERT_EQ(client->ownedBots().size(), 1u);
}

TEST_F(ReadsBoardTest, MembersAndTaskLookups)
{
    const QString p = project(QStringLiteral("KEYS"));
    const QString helper = bot(QStringLiteral("Помощник"));
    // A bot without an owner is open to every viewer, while an owned one is offered to its owner
    // only; the counts below depend on it.
    const QString ownerless = addMember(QStringLiteral("agent"), QStringLiteral("Ничей"), std::nullopt);
    const QString t = task(p, QStringLiteral("третья"), 3);

    const QList<OrvaneUser> offered = run(client->getPossibleParticipants());
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].id, helper);
    EXPECT_EQ(offered[1].id, ownerless);
    EXPECT_EQ(offered[1].ownerId, owner) << "an ownerless bot is shown with the account owner";
    EXPECT_EQ(run(as(helper).getPossibleParticipants()).size(), 1) << "only the ownerless bot";
    EXPECT_EQ(run(client->getMyAgents()).agents.size(), 2);

    const OrvaneUser me = run(client->whoami());
    EXPECT_TRUE(me.isAdmin);
    EXPECT_EQ(me.email, QStringLiteral("owner@example.com"));
    EXPECT_FALSE(run(as(helper).whoami()).isAdmin);
    // Acting as a member that has no row is accepted at first; it is the read that throws.
    EXPECT_THROW(run(as(QStringLiteral("никто")).whoami()), NotFoundException);

    EXPECT_EQ(run(client->getTaskByKey(QStringLiteral("KEYS"), 3)).taskId(), t);
    try {
        run(client->getTaskByKey(QStringLiteral("KEYS"), 4));
        FAIL();
    } catch (const NotFoundException &e) {
        // The project exists here, so the message speaks of the task by its full key.
        EXPECT_EQ(e.detail(), QStringLiteral("Задача KEYS-4"));
    }
    EXPECT_THROW(run(client->getTaskByKey(QStringLiteral("NONE"), 1)), NotFoundException);
    EXPECT_EQ(client->taskById(t)->title, QStringLiteral("третья"));
    // Lookups by id report a miss as an empty value, so callers must check it before use, unlike
    // the reads by key that throw.
    EXPECT_FALSE(client->taskById(QStringLiteral("нет")).has_value());
    EXPECT_EQ(client->memberById(helper)->name, QStringLiteral("Помощник"));
    EXPECT_FALSE(client->memberById(QStringLiteral("нет")).has_value());
}

TEST_F(ReadsBoardTest, MissingMemberFailsTheWholeThread)
{
    const QString p = project(QStringLiteral("GHOST"));
    const QString t = task(p, QStringLiteral("т"), 1);
    // The comment is stored although its author has no member row. The gap comes out on reading,
    // where the thread is refused as a whole, while the project context digest prints "?" for such
    // an author.
    comment(t, QStringLiteral("от призрака"), QStringLiteral("m-ghost"));
    try {
        run(client->getTaskComments(t));
        FAIL();
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Участник m-ghost"));
    }
}

TEST_F(ReadsBoardTest, PendingUploadsShowOnceWithTheirCommentAndTask)
{
    const QString p = project(QStringLiteral("UPL"));
    const QString t = task(p, QStringLiteral("загрузка"), 1);
    const QString c = comment(t, QStringLiteral("прикрепляю"));
    AttachmentOutboxRow pending;
    pending.id = QStringLiteral("up-1");
    pending.taskId = t;
    pending.commentId = c;
    pending.name = QStringLiteral("видео.mp4");
    pending.size = 99;
    pending.createdAt = now;
    replica->outboxInsert(pending);
    // A copy with the comment removed, which makes it a file of the task itself. It needs its own
    // id, as the id is what identifies an upload.
    AttachmentOutboxRow own = pending;
    own.id = QStringLiteral("up-2");
    own.commentId.reset();
    own.name = QStringLiteral("схема.png");
    replica->outboxInsert(own);

    // Reads the thread anew on each call, so the same check serves before and after the uploads
    // are recorded. It relies on the task having exactly one comment.
    auto commentFiles = [&] {
        QStringList names;
        const QList<CommentView> thread = run(client->getTaskComments(t));
        for (const AttachmentView &a : thread[0].attachments) {
            names.push_back(a.originalFileName);
        }
        return names;
    };
    EXPECT_EQ(commentFiles(), QStringList{QStringLiteral("видео.mp4")});
    // A pending upload already counts as a file of the task under its outbox id; the comment's
    // file stays out of this list.
    EXPECT_EQ(client->taskById(t)->attachmentFileIds, QStringList{QStringLiteral("up-2")});

    tick();
    // Both files are recorded under the ids of their outbox rows. The shared id is what lets a
    // file appear once instead of as a pending and a finished one.
    client->attachUploaded(QStringLiteral("up-1"), t, c, QStringLiteral("видео.mp4"), std::nullopt, 99, std::nullopt);
    client->attachUploaded(QStringLiteral("up-2"), t, std::nullopt, QStringLiteral("схема.png"), std::nullopt, 99,
                           std::nullopt);
    EXPECT_EQ(commentFiles(), QStringList{QStringLiteral("видео.mp4")}) << "once, after the upload is recorded";
    const BoardState board = run(client->getBoardByKey(QStringLiteral("UPL"), std::nullopt, std::nullopt));
    EXPECT_EQ(board.tasks[0].view()->attachmentFileIds, QStringList{QStringLiteral("up-2")});
}

} // namespace
