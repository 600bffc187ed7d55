/*
 * Checks what the screens read from the local client: boards, tasks, comments, project lists and
 * users. The fixture creates the project SHOP, and its task helper creates a task through the
 * client, gives it a number as the server would and then moves its status. The tests for the
 * writer's thread first read in place, then start the writer, read again and compare the two as
 * text, while a step counter on the caller's database handle must stay at zero. The clock stands
 * still unless moved, so tests advance it where order by time matters.
 */
#include "local_orvane_fixture.h"

#include "_shared/local_read_sql.h"
#include "step_counter.h"

using namespace orvane;
using orvane::test::LocalOrvaneFixture;

namespace {

TaskData data(const char *title, std::optional<QString> performer = std::nullopt)
{
    TaskData d;
    d.title = QString::fromUtf8(title);
    d.performerId = std::move(performer);
    return d;
}

// Keeps the board's order, so comparing the result checks the sorting as well as the selection.
QStringList titles(const BoardState &board)
{
    QStringList out;
    for (const BoardTask &t : board.tasks)
        out.push_back(t->title);
    return out;
}

} // namespace

struct LocalOrvaneReads : LocalOrvaneFixture {
    QString shop;
    // Titles serve as keys, so a second task with the same title in one test would replace the
    // first one's id.
    std::map<QString, QString> ids; // title -> task id

    void SetUp() override
    {
        // Must run first: it opens the replica and makes the client that creates the project.
        LocalOrvaneFixture::SetUp();
        shop = run(client->createProject({{QStringLiteral("SHOP"), QStringLiteral("Shop")}, {}, {}}));
    }

    // A task numbered by the server.
    QString task(const char *title, std::optional<qint64> number, const QString &status = QStringLiteral("open"),
                 std::optional<QString> performer = std::nullopt, const QString &project = QString())
    {
        // Gives each task its own creation time, later than the one before.
        ++now;
        const QString id = run(client->newTask(project.isEmpty() ? shop : project, QString::fromUtf8(title),
                                               data(title, performer)));
        // A new task has no number until one is assigned from outside. Passing nullopt leaves it
        // in that state, as a task the server hasn't numbered yet.
        if (number)
            replica->applyAssignedOrders({{id, *number}});
        // A new task is open, so any other status is reached by a second operation. The performer
        // is passed again with it.
        if (status != QLatin1String("open"))
            run(client->updateStatus(id, status, performer));
        ids[QString::fromUtf8(title)] = id;
        return id;
    }
};

TEST_F(LocalOrvaneReads, BoardByKeyListsAndShowsTheAskedTask)
{
    // Created out of number order on purpose, so that sorting by number can be told from sorting
    // by creation.
    task("three", 3);
    task("one", 1);
    task("unnumbered", std::nullopt);
    task("closed-2", 2, QStringLiteral("closed"));
    task("declined-4", 4, QStringLiteral("declined"));

    BoardState full = run(client->getBoardByKey(QStringLiteral("SHOP"), std::nullopt, std::nullopt));
    // Without an archive filter all statuses are listed by number, and the task without a number
    // comes last.
    EXPECT_EQ(titles(full), (QStringList{"one", "closed-2", "three", "declined-4", "unnumbered"}));
    EXPECT_EQ(full.shownTaskId, std::nullopt);
    EXPECT_EQ(full.viewerId, owner);
    ASSERT_EQ(full.projects.size(), 1);
    // The three open tasks are "one", "three" and "unnumbered"; closed and declined ones don't
    // count.
    EXPECT_EQ(full.projects[0].viewerCounter(QStringLiteral("open")), 3);
    EXPECT_EQ(full.participants.size(), 1);
    EXPECT_EQ(full.participants[0].roleType, ProjectRoleType::lead);

    // The key names both the project and the task to show: SHOP-2 is the closed task with number
    // 2.
    const BoardState shown = run(client->getBoardByKey(QStringLiteral("SHOP-2"), std::nullopt, std::nullopt));
    EXPECT_EQ(shown.shownTaskId, ids["closed-2"]);
    // False leaves out closed and declined tasks. The asked task is one of them, so none is shown,
    // and the board is still returned without an error.
    const BoardState active = run(client->getBoardByKey(QStringLiteral("SHOP-2"), std::nullopt, false));
    EXPECT_EQ(titles(active), (QStringList{"one", "three", "unnumbered"}));
    EXPECT_EQ(active.shownTaskId, std::nullopt);
    const BoardState archive = run(client->getBoardByKey(QStringLiteral("SHOP"), std::nullopt, true));
    // The archive runs the other way, with number 4 before number 2.
    EXPECT_EQ(titles(archive), (QStringList{"declined-4", "closed-2"}));

    // A suffix that isn't a number is an error of format, distinct from a project that can't be
    // found.
    EXPECT_THROW(run(client->getBoardByKey(QStringLiteral("SHOP-x"), std::nullopt, std::nullopt)), FormatError);
    try {
        run(client->getBoardByKey(QStringLiteral("NONE-1"), std::nullopt, std::nullopt));
        ADD_FAILURE();
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Проект NONE"));
    }
    try {
        // The key exists but the given project id doesn't belong to it. Both must fit, and the
        // error names both.
        run(client->getBoardByKey(QStringLiteral("SHOP"), QStringLiteral("p-other"), std::nullopt));
        ADD_FAILURE();
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Проект SHOP/p-other"));
    }
}

TEST_F(LocalOrvaneReads, SharedKeyIsAmbiguousWithoutProjectId)
{
    // A second SHOP arrives from the server; the owner is in both.
    ProjectRow other;
    other.id = QStringLiteral("p-remote");
    other.key = QStringLiteral("SHOP");
    other.name = QStringLiteral("Other shop");
    other.createdAt = now + 100;
    other.setVersion(HlcVersion{now + 100, 0, QStringLiteral("dev-B")});
    ProjectMemberRow member;
    member.projectId = other.id;
    member.memberId = owner;
    member.role = QStringLiteral("employee");
    // Same millisecond as the project row, so the counter 1 places the membership after it.
    member.setVersion(HlcVersion{now + 100, 1, QStringLiteral("dev-B")});
    replica->applyRemote({other.toOp(QStringLiteral("upsert_project"), owner, QStringLiteral("op-p")),
                          member.toOp(QStringLiteral("set_project_member"), owner, QStringLiteral("op-m"))});
    // Goes into the local SHOP; the remote one has no task 7.
    task("seven", 7);

    try {
        run(client->getBoardByKey(QStringLiteral("SHOP-7"), std::nullopt, std::nullopt));
        ADD_FAILURE();
    } catch (const AmbiguousProjectKeyException &e) {
        EXPECT_EQ(e.candidates().size(), 2);
        EXPECT_STREQ(e.what(), "Ключ адресует 2 проекта(ов): Shop, Other shop");
        // Each candidate carries the title of its own task 7, which helps to choose between the
        // projects: "seven" for the local one, none for the other.
        for (const AmbiguousProjectCandidate &c : e.candidates())
            EXPECT_EQ(c.taskTitle, c.projectId == shop ? std::optional<QString>(QStringLiteral("seven")) : std::nullopt);
    }
    // The project id settles which SHOP is meant. The missing task 7 is no error here, the board
    // is just empty.
    const BoardState board = run(client->getBoardByKey(QStringLiteral("SHOP-7"), QStringLiteral("p-remote"), std::nullopt));
    EXPECT_TRUE(board.tasks.isEmpty());
    EXPECT_EQ(board.projects[0].id, QStringLiteral("p-remote"));
}

TEST_F(LocalOrvaneReads, TaskViewsCarryLikesCommentsAndAttachments)
{
    const QString id = task("t", 5);
    run(client->setTaskLike(TaskLike{id, true}));
    run(client->comment(id, QStringLiteral("a")));
    const QString gone = run(client->comment(id, QStringLiteral("b")));
    // Two comments were made and one is deleted, so the view must count 1.
    run(client->deleteComment(gone));
    client->attachUploaded(QStringLiteral("att-1"), id, std::nullopt, QStringLiteral("a.png"), QStringLiteral("image/png"),
                           10, std::nullopt);
    // Belongs to a comment, so it must not appear among the task's own attachments.
    client->attachUploaded(QStringLiteral("att-2"), id, QStringLiteral("c-1"), QStringLiteral("b.png"), std::nullopt, 20,
                           std::nullopt);
    // Rows of the outbox are files still waiting for upload. They are written by SQL to set up a
    // state in which one file is in both places.
    Statement outbox = replica->db().prepare(
        "INSERT INTO attachment_outbox (id, task_id, comment_id, name, mime, size, sha256, created_at, uploaded) "
        "VALUES (?, ?, NULL, ?, NULL, ?, NULL, ?, 0)");
    // "att-1" is also attached already and must be listed once, with the image/png of the attached
    // row and not the empty type of the outbox. "out-1" is just in the outbox and is listed with
    // its size of 3.
    for (const char *o : {"att-1", "out-1"}) {
        outbox.bindAll(QString::fromLatin1(o), id, QStringLiteral("pending.txt"), 3, now);
        outbox.run();
        // A statement that has run must be reset before SQLite accepts new values for it.
        outbox.reset();
    }

    const TaskView view = run(client->getTaskByKey(QStringLiteral("SHOP"), 5));
    EXPECT_EQ(view.taskId(), id);
    EXPECT_TRUE(view.viewerLiked);
    EXPECT_EQ(view.totalLikes, 1);
    EXPECT_EQ(view.totalComments, 1);
    EXPECT_EQ(view.author.id, owner);
    EXPECT_EQ(view.attachmentFileIds, (QStringList{"att-1", "out-1"}));
    EXPECT_EQ(view.attachments[0].mime, QStringLiteral("image/png"));
    EXPECT_EQ(view.attachments[1].size, 3);

    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), std::nullopt, owner);
    LocalOrvane botClient(*replica, bot);
    // The like belongs to the owner, so the bot sees the same task as not liked.
    EXPECT_FALSE(botClient.taskById(id)->viewerLiked);
    // A lookup by id answers an unknown task with an empty result, while the lookup by key further
    // down throws.
    EXPECT_FALSE(client->taskById(QStringLiteral("nope")));
    try {
        run(client->getTaskByKey(QStringLiteral("SHOP"), 6));
        ADD_FAILURE();
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Задача SHOP-6"));
    }
}

TEST_F(LocalOrvaneReads, CommentsNewestFirstWithViewerMark)
{
    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), std::nullopt, owner);
    LocalOrvane botClient(*replica, bot);
    // No task "t1" was created here; comments are written and read by the task id alone.
    run(client->comment(QStringLiteral("t1"), QStringLiteral("first")));
    // Makes the second comment newer, which the order checked below relies on.
    now += 10;
    const QString second = run(botClient.comment(QStringLiteral("t1"), QStringLiteral("second")));
    client->attachUploaded(QStringLiteral("a1"), QStringLiteral("t1"), second, QStringLiteral("x.txt"), std::nullopt, 1,
                           std::nullopt);

    const QList<CommentView> comments = run(client->getTaskComments(QStringLiteral("t1")));
    ASSERT_EQ(comments.size(), 2);
    EXPECT_EQ(comments[0].message, QStringLiteral("second"));
    // The viewer owns the bot that wrote this comment but still can't edit it; being its author is
    // what counts.
    EXPECT_FALSE(comments[0].viewerCanEdit);
    EXPECT_EQ(comments[0].attachments.size(), 1);
    EXPECT_TRUE(comments[1].viewerCanEdit);
    EXPECT_TRUE(run(client->getTaskComments(QStringLiteral("no-task"))).isEmpty());
}

TEST_F(LocalOrvaneReads, ProjectsByActivityAndMembersOffered)
{
    now += 1000;
    const QString art = run(client->createProject({{QStringLiteral("ART"), QStringLiteral("Art")}, {}, {}}));
    now += 1000;
    const QString zoo = run(client->createProject({{QStringLiteral("ZOO"), QStringLiteral("Zoo")}, {}, {}}));
    QStringList keys;
    for (const ProjectView &p : run(client->getProjects()))
        keys.push_back(p.data.key);
    // Without tasks, the time of creation decides, newest first.
    EXPECT_EQ(keys, (QStringList{"ZOO", "ART", "SHOP"}));
    now += 1000;
    // The new task is now the latest activity and lifts SHOP from the last place to the first.
    const QString id = task("fresh", 1);
    (void)id;
    keys.clear();
    for (const ProjectView &p : run(client->getProjects()))
        keys.push_back(p.data.key);
    EXPECT_EQ(keys, (QStringList{"SHOP", "ZOO", "ART"}));
    (void)art;
    (void)zoo;

    const QString mine = addMember(QStringLiteral("agent"), QStringLiteral("Mine"), std::nullopt, owner);
    const QString free = addMember(QStringLiteral("agent"), QStringLiteral("Free"), std::nullopt);
    addMember(QStringLiteral("agent"), QStringLiteral("Theirs"), std::nullopt, QStringLiteral("m-other"));
    addMember(QStringLiteral("human"), QStringLiteral("Human"), QStringLiteral("h@x"));
    QStringList offered;
    for (const OrvaneUser &u : run(client->getPossibleParticipants()))
        offered.push_back(u.id);
    // Left out are the bot of another owner and the human. The bot without an owner is offered
    // along with the viewer's own.
    EXPECT_EQ(offered, (QStringList{mine, free}));
    // "Mine" and "Free" both count, so a bot without an owner belongs to the account here too.
    EXPECT_EQ(run(client->getMyAgents()).agents.size(), 2);

    LocalOrvane botClient(*replica, mine);
    offered.clear();
    for (const OrvaneUser &u : run(botClient.getPossibleParticipants()))
        offered.push_back(u.id);
    // The bot isn't offered to itself.
    EXPECT_EQ(offered, (QStringList{free}));
}

// The projects page reads the list again after every change: on the
// replica's own thread where it has one, and there it says what it says when
// read here.
TEST_F(LocalOrvaneReads, TheProjectsListIsReadOnTheReplicasOwnThreadWhereItHasOne)
{
    now += 1000;
    run(client->createProject({{QStringLiteral("ART"), QStringLiteral("Art")}, {}, {}}));
    now += 1000;
    task("fresh", 1);
    // Turns each project into one line with its key and last activity, -1 where there is none, so
    // that two lists can be compared and a failure is readable.
    const auto described = [](const QList<ProjectView> &projects) {
        QStringList lines;
        for (const ProjectView &p : projects)
            lines << QStringLiteral("%1 %2").arg(p.data.key).arg(p.lastActivityMs.value_or(-1));
        return lines;
    };
    // Read before the writer starts and before the counter is attached, so these steps on the
    // caller's handle aren't counted.
    const QStringList here = described(run(client->getProjects()));
    ASSERT_EQ(here.size(), 2);
    // An empty optional means that nothing was read and the caller has to do it; an account
    // without projects would give an empty list instead.
    EXPECT_FALSE(run(client->projectsOnTheWritersThread())) << "no writer: the caller reads in place";

    replica->startWriter();
    orvane::test::StepCounter window(replica->db().handle());
    const std::optional<QList<ProjectView>> there = run(client->projectsOnTheWritersThread());
    ASSERT_TRUE(there);
    EXPECT_EQ(described(*there), here);
    // Zero steps on this handle show that the list came from the writer's thread and wasn't read
    // here after all.
    EXPECT_EQ(window.steps(), 0);
}

// A board screen reads its board again after every change: on the replica's
// own thread where it has one, where it says what it says when read here,
// its failures included.
TEST_F(LocalOrvaneReads, ABoardIsReadOnTheReplicasOwnThreadWhereItHasOne)
{
    task("one", 1);
    task("closed-2", 2, QStringLiteral("closed"));
    // Takes in titles, open counters, the shown task and the viewer, so a difference in any of
    // these between the two reads fails the test.
    const auto described = [](const BoardState &board) {
        QStringList lines = titles(board);
        for (const ProjectView &p : board.projects)
            lines << p.id + QLatin1Char(' ') + QString::number(p.viewerCounter(QStringLiteral("open")));
        lines << board.shownTaskId.value_or(QStringLiteral("(none shown)")) << board.viewerId;
        return lines;
    };
    // Names a closed task, so that the shown task is a real id in the comparison and not the text
    // for none.
    const QString key = QStringLiteral("SHOP-2");
    const QStringList here = described(run(client->getBoardByKey(key, std::nullopt, std::nullopt)));
    EXPECT_FALSE(run(client->boardOnTheWritersThread(key, std::nullopt, std::nullopt)))
        << "no writer: the caller reads in place";

    replica->startWriter();
    orvane::test::StepCounter window(replica->db().handle());
    const std::optional<BoardState> there = run(client->boardOnTheWritersThread(key, std::nullopt, std::nullopt));
    ASSERT_TRUE(there);
    EXPECT_EQ(described(*there), here);
    EXPECT_EQ(window.steps(), 0) << "nothing of the board is read on the caller's thread";
    // An exception raised on the writer's thread must reach the awaiting caller with its type and
    // detail intact.
    try {
        run(client->boardOnTheWritersThread(QStringLiteral("NONE-1"), std::nullopt, std::nullopt));
        ADD_FAILURE() << "an unknown key fails there as it fails here";
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Проект NONE"));
    }
    EXPECT_THROW(run(client->boardOnTheWritersThread(QStringLiteral("SHOP-x"), std::nullopt, std::nullopt)),
                 FormatError);
}

TEST_F(LocalOrvaneReads, PersonalAndBotsBoards)
{
    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), std::nullopt, owner);
    task("mine", 1, QStringLiteral("open"), owner);
    task("mine-closed", 2, QStringLiteral("closed"), owner);
    task("bots", 3, QStringLiteral("in_progress"), bot);
    task("nobody", 4);
    // Holds the viewer's own tasks without the closed one. The task nobody performs is on neither
    // this board nor the bots' board.
    EXPECT_EQ(titles(run(client->getPersonalBoard())), (QStringList{"mine"}));
    const BoardState bots = run(client->getBotsBoard());
    EXPECT_EQ(titles(bots), (QStringList{"bots"}));
    EXPECT_EQ(bots.projects.size(), 1);
    // The owner's project is found by its key, and a key that no project has gives false, not an
    // error.
    EXPECT_TRUE(client->accountHasProject(QStringLiteral("SHOP")));
    EXPECT_FALSE(client->accountHasProject(QStringLiteral("ART")));
}

namespace {

// A member row as a user is the same wherever the local client reads it: an
// empty e-mail or owner counts as none (the owner's e-mail, the account
// owner).
TEST_F(LocalOrvaneReads, AnEmptyEmailOrOwnerIsNone)
{
    // The value that stands in for an owner row whose own e-mail is empty.
    replica->setMeta(QString::fromLatin1(LocalOrvane::kOwnerEmailKey), QStringLiteral("owner@example.com"));
    struct Case {
        const char *name;
        const char *kind;
        std::optional<QString> email;
        std::optional<QString> ownerOfBot;
        bool isOwner;
        QString expectedEmail;
        std::optional<QString> expectedOwner;
    };
    // In the first two cases the optional holds a value, but that value is an empty string, so
    // checking just for presence would pass it on. The third shows that filled values stay as they
    // are.
    const Case cases[] = {
        {"owner_with_empty_email", "human", QString(), std::nullopt, true, QStringLiteral("owner@example.com"),
         std::nullopt},
        {"bot_with_empty_owner", "agent", std::nullopt, QString(), false, QString(), owner},
        {"bot_with_its_owner", "agent", QStringLiteral("bot@x"), QStringLiteral("m-other"), false,
         QStringLiteral("bot@x"), QStringLiteral("m-other")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row is converted straight from memory and never stored, so the cases can't affect
        // one another through the replica.
        MemberRow row;
        row.id = QStringLiteral("m-") + QString::fromLatin1(c.name);
        row.kind = QString::fromLatin1(c.kind);
        row.name = QStringLiteral("Имя");
        row.email = c.email;
        row.owner = c.ownerOfBot;
        row.isOwner = c.isOwner;
        // Two separate readers turn the same row into a user, the client and the user book, and
        // both must give the same answer for each case.
        for (const OrvaneUser &user : {client->userOf(row), reads::UserBook(*replica).userOf(row)}) {
            EXPECT_EQ(user.email, c.expectedEmail);
            EXPECT_EQ(user.ownerId, c.expectedOwner);
        }
    }
}

} // namespace
