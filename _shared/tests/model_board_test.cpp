/*
 * Checks the lookups, the list of performers and the in-place edits of a board against one small
 * board held in memory. The builders below make its users, full tasks and plain cards, and board()
 * puts them together anew on each call, so an edit in one test can't reach another. A board task
 * holds either a full view or a plain card, and several checks turn on that difference. The
 * expected counts and positions follow from the fixture, so a task or participant added there can
 * change results in more than one test.
 */
#include "_shared/model.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

OrvaneUser user(const char *id, const char *name)
{
    OrvaneUser u;
    u.id = QString::fromLatin1(id);
    u.email = QString::fromLatin1(id) + QStringLiteral("@example.com");
    u.name = QString::fromUtf8(name);
    u.registered = true;
    return u;
}

// Without an order the task has no number yet, and without a performer it is unassigned; both
// cases are used by the lookups below.
TaskView view(const char *id, const char *project, std::optional<qint64> order, const QString &status,
              std::optional<QString> performer = std::nullopt)
{
    TaskView t;
    t.id = QString::fromLatin1(id);
    t.projectId = QString::fromLatin1(project);
    t.projectOrder = order;
    t.status = status;
    t.performerId = std::move(performer);
    t.title = QStringLiteral("Task ") + QString::fromLatin1(id);
    return t;
}

// A card is known by its idempotency key instead of a task id. It has no performer, which is why
// it turns up among the unassigned open tasks.
TaskThumbnailView card(const char *idem, const char *project)
{
    TaskThumbnailView c;
    c.idempotencyKey = QString::fromLatin1(idem);
    c.projectId = QString::fromLatin1(project);
    c.status = task_status::open;
    return c;
}

// Board of project SHOP (id p1) viewed by "me" (named Zed so he sorts last by
// name) with the participants ann and bob.
BoardState board()
{
    BoardState b;
    b.viewerId = QStringLiteral("me");
    b.projects = {ProjectView{QStringLiteral("p1"), {QStringLiteral("SHOP"), QStringLiteral("Shop")}, {}, {}, {}},
                  ProjectView{QStringLiteral("p2"), {QStringLiteral("ART"), QStringLiteral("Art")}, {}, {}, {}}};
    // The participants are deliberately not in name order, so that a sorted result can be told
    // from one that merely keeps this order.
    b.participants = {UserRole{QStringLiteral("p1"), user("bob", "Bob"), ProjectRoleType::employee},
                      UserRole{QStringLiteral("p1"), user("me", "Zed"), ProjectRoleType::lead},
                      UserRole{QStringLiteral("p1"), user("ann", "Ann"), ProjectRoleType::employee},
                      UserRole{QStringLiteral("p1"), user("eve", "Eve"), ProjectRoleType::employee},
                      UserRole{QStringLiteral("p2"), user("ann", "Ann"), ProjectRoleType::lead}};
    // Positions matter: the edit test reaches t1 at index 0 and the card at index 1. t1 and t5
    // share the number 42 in different projects, so a key lookup that ignored the project would
    // return the wrong task.
    b.tasks = {BoardTask(view("t1", "p1", 42, task_status::open, QStringLiteral("bob"))),
               BoardTask(card("idem-1", "p1")),
               BoardTask(view("t2", "p1", 7, task_status::solved, QStringLiteral("me"))),
               BoardTask(view("t3", "p1", std::nullopt, task_status::backlog, QStringLiteral("eve"))),
               BoardTask(view("t4", "p1", 8, task_status::inProgress, QStringLiteral("ann"))),
               BoardTask(view("t5", "p2", 42, task_status::solved)),
               BoardTask(view("t6", "p1", 9, task_status::closed, QStringLiteral("eve")))};
    return b;
}

} // namespace

TEST(ModelBoard, Queries)
{
    const BoardState b = board();
    EXPECT_EQ(b.getTask(QStringLiteral("t4")).value()->title, QStringLiteral("Task t4"));
    EXPECT_FALSE(b.getTask(QStringLiteral("nope")));

    BoardState shown = b;
    EXPECT_FALSE(shown.getShowTask());
    shown.shownTaskId = QStringLiteral("t2");
    EXPECT_EQ(shown.getShowTask()->taskId(), QStringLiteral("t2"));

    EXPECT_EQ(b.findTaskByKey(QStringLiteral("SHOP-42"))->taskId(), QStringLiteral("t1"));
    EXPECT_EQ(b.findTaskByKey(QStringLiteral("ART-42"))->taskId(), QStringLiteral("t5"));
    // An unknown project and an unused number both give an empty result; it takes a malformed
    // number, as in "SHOP-x" below, to make the lookup throw.
    EXPECT_FALSE(b.findTaskByKey(QStringLiteral("NOPE-42")));
    EXPECT_FALSE(b.findTaskByKey(QStringLiteral("SHOP-5")));
    // A key without number matches the task without number, never a plain card.
    EXPECT_EQ(b.findTaskByKey(QStringLiteral("SHOP"))->taskId(), QStringLiteral("t3"));
    EXPECT_THROW(b.findTaskByKey(QStringLiteral("SHOP-x")), FormatError);

    EXPECT_EQ(b.getProject(QStringLiteral("p2")).data.key, QStringLiteral("ART"));
    // Caught by hand because the text of the message is checked too; ADD_FAILURE reports the case
    // where nothing is thrown.
    try {
        b.getProject(QStringLiteral("p9"));
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("there is no project p9"));
    }
    try {
        b.getUser(QStringLiteral("zoe"));
        ADD_FAILURE();
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("user zoe is not in participants"));
    }
    EXPECT_EQ(b.getViewer().name, QStringLiteral("Zed"));
    EXPECT_EQ(b.getParticipants(QStringLiteral("p2")).size(), 1);
    EXPECT_EQ(b.findViewerRole(QStringLiteral("p1")), ProjectRoleType::lead);
    // The viewer takes no part in p2, which gives no role and not an error.
    EXPECT_EQ(b.findViewerRole(QStringLiteral("p2")), std::nullopt);

    EXPECT_EQ(b.getUserTasks(QStringLiteral("p1"), QStringLiteral("bob"), task_status::open).size(), 1);
    // No performer here means "unassigned", not "any performer": the latter would count bob's t1
    // as well and give 2.
    EXPECT_EQ(b.getUserTasks(QStringLiteral("p1"), std::nullopt, task_status::open).size(), 1); // the plain card
    // This filter spans projects: t2 is in p1 and t5 in p2.
    EXPECT_EQ(b.getFilterTasks(task_status::solved).size(), 2);
}

TEST(ModelBoard, PerformersListViewerFirstAndOnlyActiveWork)
{
    // eve performs only backlog and closed tasks; ann is in p2 too but has
    // work only in p1; the viewer sorts last by name yet comes first.
    QStringList rows;
    for (const ProjectPerformer &p : board().getPerformers())
        rows.push_back(p.projectId + QLatin1Char(':') + p.user->id);
    // The viewer's one task is solved, so solved still counts as active work. t5 is solved too but
    // has no performer, so p2 adds no row. Ann precedes Bob by name although bob comes first among
    // the participants.
    EXPECT_EQ(rows, (QStringList{"p1:me", "p1:ann", "p1:bob"}));
}

TEST(ModelBoard, EditsKeepKindPositionAndUntouchedFields)
{
    BoardState b = board();
    TaskView t1 = *b.tasks[0].view();
    // These fields are no part of a status change, so they show whether the edit keeps what it
    // wasn't asked to change.
    t1.unreadMention = true;
    t1.unreadComments = 3;
    AttachmentView a1{QStringLiteral("f1"), std::nullopt, QStringLiteral("a"), {}, {}};
    AttachmentView a2{QStringLiteral("f2"), std::nullopt, QStringLiteral("b"), {}, {}};
    t1.setAttachments({a1, a2});
    b.tasks[0] = BoardTask(t1);

    // The performer is replaced along with the status, so passing none takes the task away from
    // bob.
    b.updateStatus(QStringLiteral("t1"), task_status::inProgress, std::nullopt);
    const TaskView *after = b.tasks[0].view();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->status, task_status::inProgress);
    EXPECT_EQ(after->performerId, std::nullopt);
    EXPECT_TRUE(after->unreadMention);
    EXPECT_EQ(after->unreadComments, 3);

    TaskData data;
    data.title = QStringLiteral("Renamed");
    data.performerId = QStringLiteral("ann");
    b.editTask(QStringLiteral("t1"), data);
    // Fetched again after the edit, so the check doesn't depend on the earlier pointer still
    // leading to the stored task.
    after = b.tasks[0].view();
    EXPECT_EQ(after->title, QStringLiteral("Renamed"));
    EXPECT_EQ(after->attachments.size(), 2);
    // The edit data names no files, yet both ids stay: an edit does not take its empty file list
    // as an order to drop the attachments.
    EXPECT_EQ(after->attachmentFileIds, (QStringList{"f1", "f2"}));
    EXPECT_EQ(after->projectOrder, 42);

    // An unknown id or key must be a silent no-op, so the whole board is compared with this copy.
    const BoardState before = b;
    b.updateStatus(QStringLiteral("missing"), task_status::closed, std::nullopt);
    b.editTask(QStringLiteral("missing"), data);
    b.removeTask(QStringLiteral("no-such-key"));
    EXPECT_EQ(b, before);

    // A plain card is removed by its idempotency key. The full task t2 then moves up from index 2
    // to 1, so the order of the rest is kept.
    b.removeTask(QStringLiteral("idem-1"));
    EXPECT_EQ(b.tasks.size(), before.tasks.size() - 1);
    EXPECT_TRUE(b.tasks[1].isView());

    b.moveSolvedToClosed();
    EXPECT_TRUE(b.getFilterTasks(task_status::solved).isEmpty());
    const BoardState noSolved = b;
    // With nothing left to move, a second call must change nothing.
    b.moveSolvedToClosed();
    EXPECT_EQ(b, noSolved);
}
