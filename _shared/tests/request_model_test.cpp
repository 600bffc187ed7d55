#include "_shared/request_model.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(RequestModel, BodiesWriteIdsAsText)
{
    EXPECT_EQ(dumpCompact(TaskComment{QStringLiteral("42"), QStringLiteral("hi")}.toJson()),
              QByteArray(R"({"task_id":"42","message":"hi"})"));
    EXPECT_EQ(dumpCompact(TaskCommentUpdate{QStringLiteral("9"), QStringLiteral("m")}.toJson()),
              QByteArray(R"({"id":"9","message":"m"})"));
    EXPECT_EQ(dumpCompact(TaskStatusUpdateRequest{QStringLiteral("42"), QStringLiteral("solved"), std::nullopt}.toJson()),
              QByteArray(R"({"task_id":"42","new_status":"solved","new_performer_id":null})"));
    EXPECT_EQ(dumpCompact(TaskStatusUpdateRequest{QStringLiteral("42"), QStringLiteral("open"), QStringLiteral("7")}.toJson()),
              QByteArray(R"({"task_id":"42","new_status":"open","new_performer_id":"7"})"));
    EXPECT_EQ(dumpCompact(TaskLike{QStringLiteral("42"), true}.toJson()), QByteArray(R"({"task_id":"42","status":true})"));
    EXPECT_EQ(dumpCompact(UserSettings{QStringLiteral("Аня")}.toJson()), QByteArray(R"({"name":"Аня"})"));
    EXPECT_EQ(dumpCompact(PossibleEmailRequest{QStringLiteral("a@x")}.toJson()), QByteArray(R"({"possible_email":"a@x"})"));
    AppInfo info;
    info.deviceId = QStringLiteral("dev");
    info.bundleId = QStringLiteral("app.orvane");
    info.appVersion = QStringLiteral("1.2.3");
    EXPECT_EQ(dumpCompact(info.toJson()),
              QByteArray(R"({"device_id":"dev","bundle_id":"app.orvane","platform":"macos","app_version":"1.2.3"})"));
}

TEST(RequestModel, UploadPlaceReadsAndWrites)
{
    const QByteArray text = R"({"id":"f-1","upload_url":"https://store.example/put/f-1?X-Sig=a%2Fb"})";
    const UploadFilePlace place = UploadFilePlace::fromJson(parseJson(text));
    EXPECT_EQ(place.uploadUrl.host(), QStringLiteral("store.example"));
    EXPECT_EQ(dumpCompact(place.toJson()), text);
    EXPECT_THROW(UploadFilePlace::fromJson(parseJson(QByteArray(R"({"id":5,"upload_url":"https://x"})"))), JsonError);
    EXPECT_THROW(UploadFilePlace::fromJson(parseJson(QByteArray(R"({"id":"5"})"))), JsonError);
}

TEST(RequestModel, NotificationData)
{
    const std::string marker = NotificationMessageData::clickActionMarker().toStdString();
    const NotificationMessageData bare = NotificationMessageData::fromJson(parseJson(QByteArray(R"({"type":"sync_dirty"})")));
    EXPECT_EQ(bare.link, QString());
    EXPECT_EQ(dumpCompact(bare.toJson()).toStdString(), R"({"click_action":")" + marker + R"(","type":"sync_dirty","link":""})");

    const QByteArray full = R"({"type":"new_comment","link":"/SHOP-4","project_key":"SHOP","task_id":"42","performer_id":"7"})";
    const NotificationMessageData d = NotificationMessageData::fromJson(parseJson(full));
    EXPECT_EQ(d.taskId, QStringLiteral("42"));
    EXPECT_EQ(dumpCompact(d.toJson()).toStdString(), R"({"click_action":")" + marker + R"(",)" + full.mid(1).toStdString());

    for (const char *bad : {R"({"type":"x","task_id":42})", R"({"type":"x","performer_id":7})", R"({"link":"/x"})", R"({"type":1})"})
        EXPECT_THROW(NotificationMessageData::fromJson(parseJson(QByteArray(bad))), JsonError) << bad;
}
