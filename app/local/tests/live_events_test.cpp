// Local live events: the mapping of replica changes to events.

#include "app/local/live_events.h"
#include "local_fixture.h"
#include "support/testing/run_task.h"

using namespace orvane;
using orvane::test::runTask;
using orvane::test::waitUntil;

namespace {

// Turns writes to a local replica into live events and checks the fields that come out. SetUp
// opens and completes a bootstrap and creates one project with the key ABC; eventsOf then
// subscribes to the stream, runs one write and hands back what arrived. Where an operation comes
// from another device or carries a special payload, the case builds it by hand and passes it
// straight to opToEvent, so the stream plays no part. The last case closes local mode first and
// looks only at how the stream ends.
class LiveEventsTest : public orvane::test::LocalFixture {
protected:
    void SetUp() override
    {
        orvane::test::LocalFixture::SetUp();
        runTask(LocalMode::openForBootstrap("me@example.test"));
        runTask(LocalMode::completeBootstrap());
        client = LocalMode::client();
        ProjectData data;
        data.data = {QStringLiteral("ABC"), QStringLiteral("Проект")};
        projectId = runTask(client->createProject(data));
    }

    // The events of the changes that `write` makes, in order.
    std::vector<LiveEvent> eventsOf(const std::function<void()> &write)
    {
        auto stream = liveEvents();
        std::vector<LiveEvent> seen;
        QObject::connect(stream.get(), &LiveEventStream::events, [&](const LiveEvent &e) { seen.push_back(e); });
        write();
        // Ends at the first event or after a second. The result is dropped, so a write without
        // events gives an empty vector and the caller's assertion reports it.
        waitUntil([&] { return !seen.empty(); }, 1000);
        // This predicate never holds, so the event loop runs for the full 20 ms and a surplus
        // event still lands in seen, where a size check can catch it.
        waitUntil([] { return false; }, 20);
        return seen;
    }

    LocalOrvane *client = nullptr;
    QString projectId;
};

TEST_F(LiveEventsTest, ACommentOnANumberedTask)
{
    TaskData task;
    task.title = QStringLiteral("Fix");
    const QString taskId = runTask(client->newTask(projectId, "k1", task));
    // The number is assigned before eventsOf opens the stream, so this change is not counted among
    // the comment's events.
    LocalMode::replica()->applyAssignedOrders({{taskId, 12}});
    const auto events = eventsOf([&] { runTask(client->comment(taskId, "текст")); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.type, "new_comment");
    EXPECT_EQ(events[0].title, "ABC-12: Fix");
    EXPECT_EQ(events[0].data.link, "/ABC-12");
    EXPECT_EQ(events[0].body, "текст");
    EXPECT_EQ(events[0].data.performerId, client->actingMemberId());
    EXPECT_EQ(events[0].data.projectKey, "ABC");
    EXPECT_TRUE(events[0].hlcMs.has_value());
}

TEST_F(LiveEventsTest, ATaskWithoutNumberHasNoLinkAndItsTitle)
{
    TaskData task;
    task.title = QStringLiteral("Без номера");
    const QString taskId = runTask(client->newTask(projectId, "k2", task));
    const auto events = eventsOf([&] { runTask(client->comment(taskId, "x")); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "Без номера");
    EXPECT_EQ(events[0].data.link, "");
}

TEST_F(LiveEventsTest, OtherOperationTypes)
{
    const auto device = eventsOf([&] { client->setDevice(50, false, "ноутбук"); });
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device[0].data.type, "edit_task");
    EXPECT_EQ(device[0].title, "orvane");
    EXPECT_EQ(device[0].data.link, "");
    // A device operation concerns no task; its task field carries the device identifier instead.
    EXPECT_EQ(device[0].data.taskId, LocalMode::replica()->deviceId());

    TaskData task;
    task.title = QStringLiteral("T");
    QString taskId;
    const auto created = eventsOf([&] { taskId = runTask(client->newTask(projectId, "k3", task)); });
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created[0].data.type, "edit_task");
    EXPECT_EQ(created[0].data.taskId, taskId);

    Op mark;
    mark.opId = "op-read";
    mark.opType = "mark_task_read";
    mark.entityId = commentsReadId(taskId);
    mark.deviceId = "other";
    mark.actorId = "m1";
    mark.hlcMs = 2;
    // The mark is never applied and has no payload, so ABC has to be found through the task that
    // the replica holds.
    const LiveEvent read = opToEvent(*LocalMode::replica(), ReplicaChange{mark});
    EXPECT_EQ(read.data.type, "edit_task");
    EXPECT_EQ(read.data.taskId, taskId) << "the #c mark names its task";
    EXPECT_EQ(read.data.projectKey, "ABC");

    // A participant operation of a project the replica does not hold.
    Op op;
    op.opId = "op-x";
    op.opType = "set_project_member";
    op.entityId = "p-missing/m1";
    op.deviceId = "other";
    op.actorId = "m1";
    op.hlcMs = 1;
    op.payload = Json{{"project_id", "p-missing"}, {"member_id", "m1"}, {"role", "lead"}, {"deleted", 0}};
    const LiveEvent event = opToEvent(*LocalMode::replica(), ReplicaChange{op});
    EXPECT_EQ(event.data.type, "project_participant");
    EXPECT_FALSE(event.data.projectKey);
    EXPECT_FALSE(event.data.taskId);
}

TEST_F(LiveEventsTest, NumericIdentifiersAboveTheSignedRangeKeepTheirDigits)
{
    ReplicaChange change;
    change.op.opType = QString::fromLatin1(op_type::kUpsertComment);
    // The number is 2^64 - 1. Read as a signed 64-bit value it would turn into -1, so the unsigned
    // digits must survive.
    change.op.payload = parseJson(QByteArray(R"({"task_id":"t","message":"x","author_id":18446744073709551615})"));
    EXPECT_EQ(opToEvent(*LocalMode::replica(), change).data.performerId, QStringLiteral("18446744073709551615"));
    // The opposite case: read as unsigned, -5 would come out as 18446744073709551615 - 4.
    change.op.payload["author_id"] = std::int64_t(-5);
    EXPECT_EQ(opToEvent(*LocalMode::replica(), change).data.performerId, QStringLiteral("-5"));
}

TEST_F(LiveEventsTest, WithoutAReplicaTheStreamEndsAtOnce)
{
    LocalMode::close();
    auto stream = liveEvents();
    bool ended = false;
    // The handler is connected after liveEvents() returns, so the end has to be signalled later,
    // from the event loop, or it would be missed here.
    QObject::connect(stream.get(), &LiveEventStream::ended, [&] { ended = true; });
    EXPECT_TRUE(waitUntil([&] { return ended; }, 1000));
}

} // namespace
