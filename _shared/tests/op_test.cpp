#include "_shared/replica/op.h"
#include "_shared/replica/rows.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(Op, LogJsonKeepsKeyOrderAndOptionalBase)
{
    TaskReadRow read;
    read.taskId = "t1";
    read.setVersion({5, 2, "dev"});
    Op op = read.toOp("mark_task_read", "m1", "01HX");
    EXPECT_EQ(dumpCompact(op.toLogJson()),
              R"({"op_id":"01HX","op_type":"mark_task_read","entity_id":"t1","device_id":"dev","actor_id":"m1",)"
              R"("hlc_ms":5,"hlc_counter":2,"payload":{"task_id":"t1","hlc_ms":5,"hlc_counter":2,"device_id":"dev"}})");
    EXPECT_EQ(op.toString(), QStringLiteral("mark_task_read(t1@5:2)"));
    EXPECT_EQ(Op::fromLogJson(op.toLogJson()), op);

    op.setBase(HlcVersion{4, 0, "other"});
    const Json j = op.toLogJson();
    EXPECT_EQ(j["base_hlc_ms"], 4);
    EXPECT_EQ(j["base_device_id"], "other");
    EXPECT_EQ(Op::fromLogJson(j).base(), (HlcVersion{4, 0, "other"}));
    op.payload["task_id"] = "кавычка \" и \n перевод";
    op.opId = "id \"quoted\"";
    EXPECT_EQ(op.toLogText(), dumpCompact(op.toLogJson()));
    op.setBase(std::nullopt);
    EXPECT_EQ(op.toLogText(), dumpCompact(op.toLogJson()));

    const char *required[] = {"op_id", "op_type", "entity_id", "device_id", "actor_id", "hlc_ms", "hlc_counter", "payload"};
    for (const char *key : required) {
        Json broken = j;
        broken.erase(key);
        EXPECT_THROW(Op::fromLogJson(broken), JsonError) << key;
    }
    Json payloadArray = j;
    payloadArray["payload"] = Json::array();
    EXPECT_THROW(Op::fromLogJson(payloadArray), JsonError);
    EXPECT_FALSE(opKindOf("drop_everything"));
    EXPECT_EQ(opKindOf("set_like"), OpKind::SetLike);
}

TEST(Rows, WritersAndReadersFollowTheWireForm)
{
    // Key order and nulls of the writer.
    TaskRow task;
    task.id = "t1";
    task.projectId = "p1";
    task.status = "open";
    task.authorId = "m1";
    task.title = "T";
    task.description = "";
    task.createdAt = 1;
    task.setVersion({2, 0, "d"});
    EXPECT_EQ(dumpCompact(task.toJson()),
              R"({"id":"t1","project_id":"p1","project_order":null,"status":"open","author_id":"m1",)"
              R"("performer_id":null,"deadline":null,"title":"T","description":"","attachments":"[]",)"
              R"("created_at":1,"deleted":0,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})");

    // Reader defaults and conversions.
    const Json t = parseJson(std::string_view(R"({"id":"t1","project_id":"p1","status":"open","author_id":"m1",
        "performer_id":12345678901234,"title":"T","description":"","created_at":1,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})"));
    const TaskRow r = TaskRow::fromJson(t);
    EXPECT_EQ(r.performerId, QStringLiteral("12345678901234"));
    EXPECT_EQ(r.attachments, QStringLiteral("[]"));
    EXPECT_FALSE(r.deleted);
    EXPECT_EQ(r.projectOrder, std::nullopt);

    const DeviceRow d = DeviceRow::fromJson(parseJson(std::string_view(
        R"({"id":"x","platform":"mac","battery":57.9,"caffeine":null,"hlc_ms":1,"hlc_counter":0,"device_id":"x"})")));
    EXPECT_EQ(d.battery, 57);
    EXPECT_FALSE(d.caffeine);
    const DeviceCmdRow c = DeviceCmdRow::fromJson(parseJson(std::string_view(
        R"({"id":"k","target_device_id":"x","kind":"run_stop","hlc_ms":1,"hlc_counter":0,"device_id":"x"})")));
    EXPECT_EQ(c.payload, QString());
    EXPECT_EQ(c.toJson()["payload"], "");
    const AttachmentRow a = AttachmentRow::fromJson(parseJson(std::string_view(
        R"({"id":"a","task_id":"t","comment_id":77,"name":"n","size":3,"hlc_ms":1,"hlc_counter":0,"device_id":"x"})")));
    EXPECT_EQ(a.commentId, QStringLiteral("77"));

    CommentRow comment = CommentRow::fromJson(parseJson(std::string_view(
        R"({"id":"c","task_id":"t","author_id":"m","message":"","created_at":1,"hlc_ms":9,"hlc_counter":4,"device_id":"z"})")));
    const Json cj = comment.toJson();
    EXPECT_EQ(cj["created_hlc_ms"], 9);
    EXPECT_EQ(cj["created_hlc_counter"], 4);
    EXPECT_EQ(cj["created_device_id"], "z");

    // Required fields and wrong types name the field.
    struct Bad {
        const char *json;
        const char *field;
    };
    const Bad bad[] = {
        {R"({"id":"p","key":"K","created_at":1,"hlc_ms":1,"hlc_counter":0,"device_id":"x"})", "name"},
        {R"({"id":"p","key":"K","name":"n","created_at":"1","hlc_ms":1,"hlc_counter":0,"device_id":"x"})", "created_at"},
        {R"({"id":"p","key":"K","name":"n","created_at":1,"hlc_counter":0,"device_id":"x"})", "hlc_ms"},
    };
    for (const Bad &b : bad) {
        try {
            ProjectRow::fromJson(parseJson(std::string_view(b.json)));
            ADD_FAILURE() << b.json;
        } catch (const JsonError &e) {
            EXPECT_NE(std::string(e.what()).find(b.field), std::string::npos) << e.what();
        }
    }

    EXPECT_EQ(commentsReadId("t1"), QStringLiteral("t1#c"));
    EXPECT_EQ(taskReadTaskId("t1#c"), QStringLiteral("t1"));
    EXPECT_EQ(taskReadTaskId("t1"), QStringLiteral("t1"));
    ProjectMemberRow pm;
    pm.projectId = "p";
    pm.memberId = "m";
    EXPECT_EQ(pm.rowId(), QStringLiteral("p/m"));
}
