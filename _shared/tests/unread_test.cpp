// Unread marks, unread counts and mentions of the local client.

#include "_shared/tests/step_counter.h"
#include "reads_fixture.h"

#include "_shared/replica/ulid.h"
#include "_shared/unread_queries.h"
#include "_shared/utils.h"

using namespace orvane;
using namespace orvane::test;

namespace {

struct UnreadTest : ReadsFixture {
    QString p;
    QString ann;

    void SetUp() override
    {
        ReadsFixture::SetUp();
        p = project(QStringLiteral("UNR"));
        ann = human(QStringLiteral("Анна"), QStringLiteral("ann@example.com"));
        join(p, ann);
        client->unreadEpoch();
        tick();
    }

    QString annTask(const QString &title, qint64 n)
    {
        TaskDraft draft;
        draft.title = title;
        draft.author = ann;
        draft.number = n;
        return task(p, draft);
    }

    // A comment that another device wrote with the given version.
    void remoteComment(const QString &id, const QString &taskId, const QString &author, HlcVersion v)
    {
        CommentRow c;
        c.id = id;
        c.taskId = taskId;
        c.authorId = author;
        c.message = QStringLiteral("с другого устройства");
        c.createdAt = v.ms;
        c.setVersion(v);
        replica->applyRemote({c.toOp(QStringLiteral("upsert_comment"), author, newUlid())});
        settle();
    }
};

struct UnreadEpochTest : ReadsFixture {};

TEST_F(UnreadEpochTest, FirstBadgeRefreshSetsTheEpochOnce)
{
    // Everything written before the first unread read never counts.
    const QString q = project(QStringLiteral("EPO"));
    const QString ann = human(QStringLiteral("Анна"));
    join(q, ann);
    TaskDraft draft;
    draft.author = ann;
    draft.number = 1;
    const QString before = task(q, draft);
    comment(before, QStringLiteral("старый"), ann);
    ASSERT_FALSE(taskReadVersion(*replica).has_value());

    const qint64 seq = lastSeq();
    tick();
    EXPECT_EQ(client->unreadTotal(), 0);
    const std::vector<Op> marks = opsOfType(seq, op_type::kMarkTaskRead);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].entityId, QString());
    EXPECT_EQ(client->unreadTotal(), 0);
    EXPECT_EQ(opsOfType(seq, op_type::kMarkTaskRead).size(), 1u);

    tick();
    comment(before, QStringLiteral("новый"), ann);
    EXPECT_EQ(client->unreadTotal(), 1);
}

// The dock's badge counts again after every change: on the replica's own
// thread where it has one, the viewer's read epoch set first where missing
// (a write, which that thread's replica never makes).
TEST_F(UnreadEpochTest, TheTotalIsCountedOnTheReplicasOwnThreadOnceTheEpochIsSet)
{
    const QString q = project(QStringLiteral("EPO"));
    const QString ann = human(QStringLiteral("Анна"));
    join(q, ann);
    EXPECT_FALSE(run(client->unreadTotalOnTheWritersThread())) << "no writer: the caller counts in place";
    ASSERT_FALSE(taskReadVersion(*replica));
    replica->startWriter();
    EXPECT_EQ(run(client->unreadTotalOnTheWritersThread()), std::optional<qint64>(0));
    EXPECT_TRUE(taskReadVersion(*replica)) << "the epoch is set before the count";

    tick();
    TaskDraft draft;
    draft.author = ann;
    draft.number = 1;
    task(q, draft);
    ASSERT_EQ(client->unreadTotal(), 1);
    qint64 lookup = 0; // of the epoch, the one read left here
    {
        orvane::test::StepCounter window(replica->db().handle());
        ASSERT_TRUE(taskReadVersion(*replica));
        lookup = window.steps();
    }
    orvane::test::StepCounter window(replica->db().handle());
    EXPECT_EQ(run(client->unreadTotalOnTheWritersThread()), std::optional<qint64>(1));
    EXPECT_EQ(window.steps(), lookup) << "nothing is counted on the caller's thread";
}

// The projects page reads its list on the replica's own thread; the first
// rows' marks come with it there, as the window would count them, and
// without the viewer's epoch none come (that thread writes none).
TEST_F(UnreadEpochTest, NoMarksComeWithTheListBeforeTheViewersEpoch)
{
    const QString q = project(QStringLiteral("EPO"));
    const QString ann = human(QStringLiteral("Анна"));
    join(q, ann);
    replica->startWriter();
    const std::optional<QList<ProjectView>> early = run(client->projectsOnTheWritersThread(10));
    ASSERT_TRUE(early);
    ASSERT_FALSE(early->isEmpty());
    for (const ProjectView &view : *early)
        EXPECT_FALSE(view.marks) << view.data.key.toStdString();
    EXPECT_FALSE(taskReadVersion(*replica)) << "no epoch is written there";
}

TEST_F(UnreadTest, TheListsFirstProjectsComeWithTheMarksTheWindowWouldCount)
{
    const QString q = project(QStringLiteral("SEC"));
    join(q, ann);
    annTask(QStringLiteral("от Анны"), 1);
    TaskDraft draft;
    draft.author = ann;
    draft.number = 1;
    comment(task(q, draft), QStringLiteral("@Я глянь"), ann);
    ASSERT_EQ(client->unreadTaskCount(p), 1);
    ASSERT_GT(client->unreadMentionCount(q), 0);

    replica->startWriter();
    const auto markedAs = [&](const QString &id) {
        return ProjectMarks{client->unreadTaskCount(id), client->unreadMentionCount(id) > 0};
    };
    const std::optional<QList<ProjectView>> all = run(client->projectsOnTheWritersThread(10));
    ASSERT_TRUE(all);
    ASSERT_GE(all->size(), 2);
    for (const ProjectView &view : *all) {
        ASSERT_TRUE(view.marks) << view.data.key.toStdString();
        EXPECT_EQ(*view.marks, markedAs(view.id)) << view.data.key.toStdString();
    }
    const std::optional<QList<ProjectView>> first = run(client->projectsOnTheWritersThread(1));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), all->size());
    EXPECT_TRUE(first->front().marks);
    for (qsizetype i = 1; i < first->size(); ++i)
        EXPECT_FALSE(first->at(i).marks) << "only the first is marked there";
}

TEST_F(UnreadTest, FreshTasksAndTheOpenedMark)
{
    const QString mine = task(p, QStringLiteral("моя"), 1);
    const QString theirs = annTask(QStringLiteral("от Анны"), 2);
    EXPECT_EQ(client->unreadTaskCount(p), 1) << "a task the viewer wrote is never fresh";
    EXPECT_EQ(client->unreadTotal(), 1);

    const BoardState board = run(client->getBoardByKey(QStringLiteral("UNR"), std::nullopt, std::nullopt));
    ASSERT_EQ(board.tasks.size(), 2);
    EXPECT_FALSE(board.tasks[0]->neverOpened);
    EXPECT_TRUE(board.tasks[1]->neverOpened);

    const qint64 seq = lastSeq();
    client->markTaskRead(p, mine);
    EXPECT_EQ(lastSeq(), seq) << "a task that is not fresh gets no mark";
    client->markTaskRead(p, theirs);
    client->markTaskRead(p, theirs);
    const std::vector<Op> marks = opsOfType(seq, op_type::kMarkTaskRead);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].entityId, theirs);
    EXPECT_EQ(client->unreadTaskCount(p), 0);
}

TEST_F(UnreadTest, UnreadCommentsAndTheCommentsReadMark)
{
    const QString t = task(p, QStringLiteral("обсуждение"), 1);
    comment(t, QStringLiteral("моё"));
    EXPECT_EQ(client->unreadTaskCount(p), 0) << "the viewer's own comment is never unread";
    comment(t, QStringLiteral("раз"), ann);
    const QString removed = comment(t, QStringLiteral("два"), ann);
    comment(t, QStringLiteral("три"), ann);
    run(as(ann).deleteComment(removed));
    EXPECT_EQ(client->unreadCommentsOf(p, t), 2);
    EXPECT_EQ(client->unreadTaskCount(p), 1);
    EXPECT_EQ(client->unreadCommentsOf(QStringLiteral("other"), t), 0);

    const qint64 seq = lastSeq();
    tick();
    client->markTaskCommentsRead(p, t);
    ASSERT_EQ(opsOfType(seq, op_type::kMarkTaskRead).size(), 1u);
    EXPECT_EQ(opsOfType(seq, op_type::kMarkTaskRead)[0].entityId, t + QStringLiteral("#c"));
    EXPECT_EQ(client->unreadCommentsOf(p, t), 0);
    client->markTaskCommentsRead(p, t);
    EXPECT_EQ(opsOfType(seq, op_type::kMarkTaskRead).size(), 1u) << "nothing unread, nothing marked";

    // Another device's comment older than the mark stays read; a newer one
    // is unread.
    remoteComment(QStringLiteral("c-old"), t, ann, HlcVersion{now - 500, 0, QStringLiteral("dev-B")});
    EXPECT_EQ(client->unreadCommentsOf(p, t), 0);
    remoteComment(QStringLiteral("c-new"), t, ann, HlcVersion{now + 500, 0, QStringLiteral("dev-B")});
    EXPECT_EQ(client->unreadCommentsOf(p, t), 1);

    // An edit keeps the creation version: an edited read comment stays read.
    tick(2000);
    client->markTaskCommentsRead(p, t);
    tick();
    run(as(ann).editComment(QStringLiteral("c-new"), QStringLiteral("исправлено")));
    EXPECT_EQ(client->unreadCommentsOf(p, t), 0);
}

// A comment from outside whose creation is later than its own version: the
// board's count (which reads the comments) and the badge's (which reads the
// unread state) agree on it.
TEST_F(UnreadTest, ACreationAfterTheCommentsOwnVersionCountsAlikeEverywhere)
{
    const QString t = task(p, QStringLiteral("обсуждение"), 1);
    comment(t, QStringLiteral("раз"), ann);
    tick();
    client->markTaskCommentsRead(p, t);
    tick();
    CommentRow c;
    c.id = QStringLiteral("c-odd");
    c.taskId = t;
    c.authorId = ann;
    c.message = QStringLiteral("создан позже своей версии");
    c.createdAt = now;
    c.setVersion(HlcVersion{now - 5000, 0, QStringLiteral("dev-B")});
    c.createdHlcMs = now + 5000;
    c.createdHlcCounter = 0;
    c.createdDeviceId = QStringLiteral("dev-B");
    replica->applyRemote({c.toOp(QStringLiteral("upsert_comment"), ann, newUlid())});
    settle();
    const HlcVersion epoch = *taskReadVersion(*replica);
    const QString me = client->actingMemberId();
    EXPECT_EQ(unreadTaskCountWith(*replica, me, epoch, p, {}, true),
              unreadTaskCountWith(*replica, me, epoch, p, {}, false));
    EXPECT_EQ(unreadByTaskWith(*replica, p, me, epoch, true), unreadByTaskWith(*replica, p, me, epoch, false));
    EXPECT_EQ(client->unreadCommentsOf(p, t), 0) << "read as created at its own version, before the mark";
}

TEST_F(UnreadTest, AMemberDoesNotSeeWhatCameBeforeJoining)
{
    const QString t = annTask(QStringLiteral("до прихода"), 1);
    comment(t, QStringLiteral("старое"), ann);
    const QString bob = human(QStringLiteral("Борис"));
    join(p, bob);
    EXPECT_EQ(as(bob).unreadTaskCount(p), 0);
    comment(t, QStringLiteral("новое"), ann);
    EXPECT_EQ(as(bob).unreadCommentsOf(p, t), 1);
    EXPECT_EQ(as(bob).unreadTaskCount(p), 1);
}

TEST_F(UnreadTest, ArchiveCountsOnlyClosedAndDeclined)
{
    const QString open = annTask(QStringLiteral("открыта"), 1);
    const QString closed = annTask(QStringLiteral("закрыта"), 2);
    const QString declined = annTask(QStringLiteral("отклонена"), 3);
    const QString solved = annTask(QStringLiteral("решена"), 4);
    status(closed, QStringLiteral("closed"), ann);
    status(declined, QStringLiteral("declined"), ann);
    status(solved, QStringLiteral("solved"), ann);
    (void)open;
    EXPECT_EQ(client->unreadTaskCount(p), 4);
    EXPECT_EQ(client->unreadArchiveCount(p), 2);
}

TEST_F(UnreadTest, MentionsOfTheViewer)
{
    const QString owner = this->owner;
    // The owner member is named "Я"; give the viewer a longer name.
    const QString vera = human(QStringLiteral("Вера"), QStringLiteral("vera@example.com"));
    join(p, vera);
    LocalOrvane &v = as(vera);
    struct Case {
        QString text;
        bool mention;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("привет @вера, глянь"), true},
        {QStringLiteral("@ВЕРА"), true},
        {QStringLiteral("почта a@Вера"), false},
        {QStringLiteral("@Веработ тут"), false},
        {QStringLiteral("[@Вера](") + trackerWebBaseUrl() + QStringLiteral("/user/") + vera + QStringLiteral(")"), true},
        {QStringLiteral("без упоминаний"), false},
    };
    qint64 n = 1;
    for (const Case &c : cases) {
        const QString t = annTask(QStringLiteral("задача ") + QString::number(n), n);
        ++n;
        comment(t, c.text, ann);
        EXPECT_EQ(v.hasUnreadMention(p, t), c.mention) << c.text.toStdString();
    }
    EXPECT_EQ(v.unreadMentionCount(p), 3);
    EXPECT_EQ(v.unreadMentionCount(std::nullopt), 3);

    // A mention that the viewer reads is no longer unread.
    const QString first = v.unreadMentionTasks(p).keys().first();
    tick();
    v.markTaskCommentsRead(p, first);
    EXPECT_EQ(v.unreadMentionCount(p), 2);

    // A project in the replica that is not the viewer's own: ignored
    // without a project id, counted when asked for it.
    const QString other = project(QStringLiteral("OTH"));
    const QString t = task(other, QStringLiteral("чужая"), 1);
    comment(t, QStringLiteral("@Вера смотри"), ann);
    EXPECT_EQ(v.unreadMentionCount(std::nullopt), 2);
    EXPECT_EQ(v.unreadMentionCount(other), 1);

    const BoardState board = run(v.getBoardByKey(QStringLiteral("UNR-1"), std::nullopt, std::nullopt));
    qint64 marked = 0;
    for (const BoardTask &bt : board.tasks) {
        marked += bt->unreadMention ? 1 : 0;
    }
    EXPECT_EQ(marked, 2);
    (void)owner;
}

} // namespace
