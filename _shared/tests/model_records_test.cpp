/*
 * Checks how the model's records are read from JSON and written back, which errors the readers
 * raise, and how identifiers, times and task keys are converted. Most JSON tests send text through
 * parseJson, a record's fromJson, its toJson and dumpCompact, then compare the bytes, so key order
 * and number form count as much as the values. Records that are only written here are built by
 * hand and compared with their expected text. The rest covers small operations on users and tasks,
 * such as display names, links and deadlines.
 */
#include "_shared/model.h"

#include <gtest/gtest.h>

#include <functional>

using namespace orvane;

namespace {

// Reads the text as a T and writes it again. Because the result is compact text and not a parsed
// value, a reordered key or a number turned into a string shows up as a difference. A key the
// reader doesn't take over is lost on the way.
template <typename T>
QByteArray roundTrip(const char *text)
{
    return dumpCompact(T::fromJson(parseJson(QByteArray(text))).toJson());
}

// The two users cover both id forms: a number and a text that isn't a number. The null stands once
// at the owner and once at the name. The keys are in the order the writer uses, so moving one here
// breaks each comparison the user is part of.
const char *kUser = R"({"id":42,"email":"ann@example.com","name":"Ann","owner_id":null,"registered":true,"is_admin":false,"is_deleted":false})";
const char *kBot = R"({"id":"01HZX3K9V7Q2M4N6P8R0S2T4V6","email":"agent-1@bots.example","name":null,"owner_id":42,"registered":true,"is_admin":false,"is_deleted":true})";

// Puts the sample user between two pieces of JSON. The first must end just before the value, as in
// "author":, and the second must go on with the comma or bracket that follows it.
std::string withUser(const char *before, const char *after)
{
    return std::string(before) + kUser + after;
}

} // namespace

TEST(ModelRecords, JsonRoundTripKeepsKeysInOrder)
{
    struct Case {
        const char *name;
        std::function<QByteArray(const char *)> roundTrip;
        std::string text;
    };
    // The file ids at the end must repeat the ids of the attachments in the same order, because
    // the reader derives them from there. The download address holds "%2F" to show that escapes
    // pass through undecoded.
    const std::string task = withUser(
        R"({"id":1001,"idempotency_key":"k1","project_id":7,"project_order":42,"author":)",
        R"(,"status":"in_progress","viewer_liked":true,"total_likes":2,"total_comments":5,)"
        R"("created_at":"2024-05-06T07:08:09.010Z","attachments":[{"id":"f1","download_url":"https://files.example/a/b.png?sig=x%2Fy","original_file_name":"b.png"},)"
        R"({"id":"f2","download_url":null,"original_file_name":"c.txt"}],"title":"Fix","description":"Body",)"
        R"("performer_id":"01HZX3K9V7Q2M4N6P8R0S2T4V6","deadline":"2024-06-01T00:00:00.000Z","attachment_file_ids":["f1","f2"]})");
    // Nests the task and the user in a board, so one row also covers the writers of the inner
    // records. The shown task is given by its id, 1001, not by a second copy.
    const std::string board = std::string(R"({"viewer_id":42,"project":{"id":7,"key":"SHOP","name":"Shop","viewer_counters":{}},)")
        + R"("projects":[{"id":7,"key":"SHOP","name":"Shop","viewer_counters":{}}],"tasks":[)" + task + "],"
        + withUser(R"("participants":[{"project_id":7,"user":)", R"(,"role_type":"lead"}],"shown_task_id":1001})");
    // The attachment row keeps "17" as text, although a user or task id of that form would be
    // written as a number: file ids are plain strings. Absent values such as the deadline are
    // written as null, not left out. The counters must come back in the order given, which is not
    // alphabetical.
    const std::vector<Case> cases = {
        {"user", roundTrip<OrvaneUser>, kUser},
        {"bot user", roundTrip<OrvaneUser>, kBot},
        {"role", roundTrip<UserRole>, withUser(R"({"project_id":7,"user":)", R"(,"role_type":"employee"})")},
        {"view data", roundTrip<ProjectViewData>, R"({"key":"SHOP","name":"Магазин"})"},
        {"project view", roundTrip<ProjectView>,
         R"({"id":7,"key":"SHOP","name":"Shop","viewer_counters":{"open":3,"closed":1,"backlog":0}})"},
        {"project", roundTrip<Project>,
         withUser(R"({"id":"01HZX3K9V7Q2M4N6P8R0S2T4V6","key":"SHOP","name":"Shop","viewer_counters":{},"roles":[{"project_id":"01HZX3K9V7Q2M4N6P8R0S2T4V6","user":)",
                  R"(,"role_type":"lead"}]})")},
        {"task data", roundTrip<TaskData>,
         R"({"title":"T","description":"","performer_id":5,"deadline":null,"attachment_file_ids":["a","b"]})"},
        {"task view", roundTrip<TaskView>, task},
        {"attachment", roundTrip<AttachmentView>, R"({"id":"17","download_url":null,"original_file_name":"a.pdf"})"},
        {"comment", roundTrip<CommentView>,
         withUser(R"({"id":9,"task_id":1001,"author":)",
                  R"(,"message":"**hi**","commented_at":"2024-05-06T07:08:09.000Z","viewer_can_edit":true})")},
        {"board", roundTrip<BoardState>, board},
        {"empty board", roundTrip<BoardState>,
         R"({"viewer_id":"m1","project":null,"projects":[],"tasks":[],"participants":[],"shown_task_id":null})"},
        {"agent", roundTrip<AgentView>,
         R"({"id":3,"email":"b@x","name":"Bot","owner_id":42,"registered":true,"is_admin":false,"is_deleted":false,"host":"dev-1","rules":null})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.roundTrip(c.text.c_str()), QByteArray::fromStdString(c.text)) << c.name;
}

TEST(ModelRecords, ReadersNormaliseIdsTimesAndDefaults)
{
    struct Case {
        const char *name;
        std::function<QByteArray(const char *)> roundTrip;
        const char *in;
        const char *out;
    };
    // 9007199254740993 is 2^53 + 1, the first whole number a double can't hold, so a detour
    // through floating point would end in 992. "007" stays text because the number 7 would lose
    // its zeros. The offset time 10:08:09.5+03:00 becomes 07:08:09.500Z, and the microseconds in
    // .123456 are cut to .123.
    const std::vector<Case> cases = {
        // A numeric id sent as text goes back as a number; large ids stay exact.
        {"text id", roundTrip<OrvaneUser>,
         R"({"id":"9007199254740993","email":"","registered":false,"is_admin":true,"is_deleted":false,"owner_id":"007"})",
         R"({"id":9007199254740993,"email":"","name":null,"owner_id":"007","registered":false,"is_admin":true,"is_deleted":false})"},
        // An offset time is written in UTC with milliseconds; missing optional keys are written as null.
        {"offset time", roundTrip<TaskData>,
         R"({"deadline":"2024-05-06T10:08:09.5+03:00","description":"d","title":"t"})",
         R"({"title":"t","description":"d","performer_id":null,"deadline":"2024-05-06T07:08:09.500Z","attachment_file_ids":[]})"},
        // A task without "viewer_liked" is not liked; its file ids follow "attachments", not the JSON list.
        {"task defaults", roundTrip<TaskView>,
         R"({"id":5,"project_id":7,"author":{"id":1,"email":"e","registered":true,"is_admin":false,"is_deleted":false},)"
         R"("status":"open","total_likes":0,"total_comments":0,"created_at":"2024-01-02T03:04:05.123456Z",)"
         R"("attachments":[{"id":"f9","original_file_name":"x"}],"title":"t","description":"",)"
         R"("attachment_file_ids":["ignored"]})",
         R"({"id":5,"idempotency_key":null,"project_id":7,"project_order":null,"author":{"id":1,"email":"e","name":null,"owner_id":null,"registered":true,"is_admin":false,"is_deleted":false},)"
         R"("status":"open","viewer_liked":false,"total_likes":0,"total_comments":0,"created_at":"2024-01-02T03:04:05.123Z",)"
         R"("attachments":[{"id":"f9","download_url":null,"original_file_name":"x"}],"title":"t","description":"",)"
         R"("performer_id":null,"deadline":null,"attachment_file_ids":["f9"]})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.roundTrip(c.in), QByteArray(c.out)) << c.name;

    // A comment read from JSON has no attachments.
    const CommentView comment = CommentView::fromJson(parseJson(QByteArray(
        R"({"id":1,"task_id":2,"author":{"id":1,"email":"e","registered":true,"is_admin":false,"is_deleted":false},)"
        R"("message":"m","commented_at":"2024-01-02T03:04:05","viewer_can_edit":false,"attachments":[{"id":"a","original_file_name":"n"}]})")));
    EXPECT_TRUE(comment.attachments.isEmpty());
    EXPECT_EQ(comment.commentedAt.timeSpec(), Qt::LocalTime); // no zone: a local time
}

TEST(ModelRecords, ReadersRejectBadInputNamingTheField)
{
    // The needle is a part of the expected message, so wording around it may change without
    // breaking the row.
    struct Case {
        const char *in;
        std::function<void(const Json &)> read;
        const char *needle;
    };
    // The record itself is thrown away; these calls matter for the exception they raise.
    auto user = [](const Json &j) { OrvaneUser::fromJson(j); };
    auto task = [](const Json &j) { TaskView::fromJson(j); };
    auto project = [](const Json &j) { Project::fromJson(j); };
    // Errors in nested records carry the path to the field, outermost first and with list
    // positions from 0: in "roles[0]", then in "user", then the missing "email". A time of the
    // wrong JSON type and a text that isn't a time give different messages. Unlike ids, a counter
    // sent as text is refused, and a file id must not be a number.
    const std::vector<Case> cases = {
        {R"({"email":"e","registered":true,"is_admin":false,"is_deleted":false})", user, "missing field \"id\""},
        {R"({"id":true,"email":"e","registered":true,"is_admin":false,"is_deleted":false})", user, "\"id\" must be an identifier"},
        {R"({"id":1,"email":5,"registered":true,"is_admin":false,"is_deleted":false})", user, "\"email\" must be a string"},
        {R"({"id":1,"email":"e","registered":"yes","is_admin":false,"is_deleted":false})", user, "\"registered\" must be a boolean"},
        {R"([1,2])", user, "expected an object"},
        {R"({"id":1,"key":"K","name":"N","viewer_counters":{"open":"3"},"roles":[]})", project, "viewer_counters.open"},
        {R"({"id":1,"key":"K","name":"N","viewer_counters":{},"roles":[{"project_id":1,"user":{"id":1,"email":"e","registered":true,"is_admin":false,"is_deleted":false},"role_type":"owner"}]})",
         project, "no role named \"owner\""},
        {R"({"id":1,"key":"K","name":"N","viewer_counters":{},"roles":[{"project_id":1,"user":{"id":1,"registered":true,"is_admin":false,"is_deleted":false},"role_type":"lead"}]})",
         project, "in \"roles[0]\": in \"user\": missing field \"email\""},
        {R"({"id":5,"project_id":7,"author":{"id":1,"email":"e","registered":true,"is_admin":false,"is_deleted":false},"status":"open","total_likes":0,"total_comments":0,"created_at":"yesterday","attachments":[],"title":"t","description":""})",
         task, "\"created_at\" is not an ISO-8601 time"},
        {R"({"id":5,"project_id":7,"author":{"id":1,"email":"e","registered":true,"is_admin":false,"is_deleted":false},"status":"open","total_likes":0,"total_comments":0,"created_at":1700000000,"attachments":[],"title":"t","description":""})",
         task, "\"created_at\" must be an ISO-8601 time text"},
        {R"({"id":5,"project_id":7,"author":{"id":1,"email":"e","registered":true,"is_admin":false,"is_deleted":false},"status":"open","total_likes":0,"total_comments":0,"created_at":"2024-01-01T00:00:00Z","attachments":[{"id":3,"original_file_name":"x"}],"title":"t","description":""})",
         task, "in \"attachments[0]\": field \"id\" must be a string"},
        {R"({"id":5,"project_id":7,"author":{"id":1,"email":"e","registered":true,"is_admin":false,"is_deleted":false},"status":"open","total_likes":0,"total_comments":0,"created_at":"2024-01-01T00:00:00Z","attachments":{},"title":"t","description":""})",
         task, "\"attachments\" must be a list"},
    };
    for (const Case &c : cases) {
        try {
            c.read(parseJson(QByteArray(c.in)));
            // Reached when the reader accepts bad input. An exception of another type isn't caught
            // below and fails the test as well.
            ADD_FAILURE() << "no error for " << c.in;
        } catch (const JsonError &e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what() << " / " << c.needle;
        }
    }
    // Broken JSON text raises the same error type as a bad field, so a caller can handle both in
    // one place.
    EXPECT_THROW(parseJson(QByteArray("{\"id\":")), JsonError);
}

TEST(ModelRecords, IdentifiersTimesAndTaskKeys)
{
    // Text becomes a number when it is the plain decimal form of a signed 64-bit value, so that
    // writing the number out gives the same text back.
    EXPECT_EQ(wireId(QStringLiteral("42")), Json(42));
    EXPECT_EQ(wireId(QStringLiteral("-7")), Json(-7));
    EXPECT_EQ(wireId(QStringLiteral("9223372036854775807")), Json(INT64_MAX));
    // These must stay text. 9223372036854775808 is one above the largest 64-bit value, and turning
    // "007", "+1" or " 1" into a number would lose characters, so two different ids could end up
    // equal.
    for (const char *text : {"01HZX3K9V7Q2M4N6P8R0S2T4V6", "hlc:1700000000000:3:dev", "9223372036854775808", "007", "+1", " 1", ""})
        EXPECT_EQ(wireId(QString::fromLatin1(text)), Json(text)) << text;
    EXPECT_TRUE(wireId(std::optional<QString>()).is_null());

    // The milliseconds are written even when they are zero, which gives UTC times one fixed form.
    EXPECT_EQ(formatDateTime(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), QStringLiteral("1970-01-01T00:00:00.000Z"));
    EXPECT_TRUE(serializeDateTime(std::optional<QDateTime>()).is_null());

    struct KeyCase {
        const char *key;
        const char *project;
        std::optional<qint64> number;
    };
    // The split is at the last hyphen, so "A-B-7" is project "A-B" with number 7. Without a hyphen
    // the whole text is the project and there is no number.
    for (const KeyCase &c : std::vector<KeyCase>{{"SHOP-42", "SHOP", 42}, {"A-B-7", "A-B", 7}, {"SHOP", "SHOP", std::nullopt},
                                                 {"01HZX3K9V7Q2M4N6P8R0S2T4V6", "01HZX3K9V7Q2M4N6P8R0S2T4V6", std::nullopt}}) {
        EXPECT_EQ(parseTaskKey(QString::fromLatin1(c.key)), (TaskKey{QString::fromLatin1(c.project), c.number})) << c.key;
    }
    // Once there is a hyphen, a proper number must follow. "SHOP-" is an error and not a key
    // without number, and the twenty nines don't fit into 64 bits.
    for (const char *bad : {"SHOP-x", "SHOP-", "SHOP-4 2", "SHOP-99999999999999999999"})
        EXPECT_THROW(parseTaskKey(QString::fromLatin1(bad)), FormatError) << bad;
}

TEST(ModelRecords, RecordOperations)
{
    OrvaneUser u;
    u.email = QStringLiteral("ann@example.com");
    // A name of nothing but spaces counts as no name, so the email is shown. A name with real
    // content is returned as it is, outer spaces included.
    u.name = QStringLiteral("   ");
    EXPECT_EQ(u.getNameOrEmail(), u.email);
    u.name = QStringLiteral(" Ann ");
    EXPECT_EQ(u.getNameOrEmail(), QStringLiteral(" Ann "));
    // The search ignores case and covers the email too: "EXAMPLE" occurs in the address but not in
    // the name.
    EXPECT_TRUE(u.matches(QStringLiteral("EXAMPLE")));
    EXPECT_TRUE(u.matches(QStringLiteral("ann ")));
    EXPECT_FALSE(u.matches(QStringLiteral("bob")));
    u.name = QStringLiteral("Ann");
    EXPECT_EQ(u.toNameWithEmailString(), QStringLiteral("Ann (ann@example.com)"));
    // With one part missing the other stands alone, without empty brackets.
    u.email.clear();
    EXPECT_EQ(u.toNameWithEmailString(), QStringLiteral("Ann"));
    u.name.reset();
    u.email = QStringLiteral("e@x");
    EXPECT_EQ(u.toNameWithEmailString(), QStringLiteral("e@x"));

    TaskView t;
    t.id = QStringLiteral("1");
    // A task without number has no key, and therefore no link that could be built from it.
    EXPECT_EQ(t.getTaskKey(QStringLiteral("SHOP")), std::nullopt);
    EXPECT_EQ(t.getTaskLink(QStringLiteral("SHOP")), std::nullopt);
    t.projectOrder = 42;
    EXPECT_EQ(t.getTaskKey(QStringLiteral("SHOP")), QStringLiteral("SHOP-42"));
    // This link is relative to the site; the full link below puts the base address in front.
    EXPECT_EQ(t.getTaskLink(QStringLiteral("SHOP")), QStringLiteral("/SHOP-42"));
    EXPECT_EQ(t.getTaskFullLink(QStringLiteral("SHOP")), trackerWebBaseUrl() + QStringLiteral("/SHOP-42"));

    for (const char *s : {"solved", "closed", "declined"}) {
        t.status = QString::fromLatin1(s);
        EXPECT_TRUE(t.isTerminal()) << s;
    }
    t.status = task_status::needInfo;
    EXPECT_FALSE(t.isTerminal());

    // A fixed time keeps the deadline checks independent of the clock.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    EXPECT_FALSE(t.hasDeadlineToday(now));
    t.deadline = now.addDays(-3);
    EXPECT_TRUE(t.hasDeadlineToday(now));
    // The deadline is one minute ahead, on the same UTC day (22:13:20 against 22:14:20), and still
    // doesn't count, while the one three days past did. What decides is whether the deadline has
    // been reached, not the calendar day.
    t.deadline = now.addSecs(60);
    EXPECT_FALSE(t.hasDeadlineToday(now));
}

TEST(ModelRecords, WriterOnlyRecords)
{
    // Deleted participants are written by the same id rule as elsewhere: "12" turns into the
    // number 12, the other id stays text. Edited participants are named by email.
    ProjectData data{ProjectViewData{QStringLiteral("SHOP"), QStringLiteral("Shop")},
                     {ParticipantEdit{QStringLiteral("a@x"), ProjectRoleType::lead}},
                     {QStringLiteral("12"), QStringLiteral("01HZX3K9V7Q2M4N6P8R0S2T4V6")}};
    EXPECT_EQ(dumpCompact(data.toJson()),
              QByteArray(R"({"key":"SHOP","name":"Shop","edited_participants":[{"email":"a@x","role_type":"lead"}],"deleted_participants":[12,"01HZX3K9V7Q2M4N6P8R0S2T4V6"]})"));

    AgentInboxItem inbox;
    inbox.id = QStringLiteral("hlc:1700000000000:3:dev");
    inbox.taskId = QStringLiteral("77");
    inbox.projectKey = QStringLiteral("SHOP");
    inbox.projectOrder = 4;
    inbox.taskTitle = QStringLiteral("T");
    inbox.message = QStringLiteral("@bot hi");
    inbox.commentedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    // The device is set but does not appear in the expected text: it stays with the record and out
    // of the JSON.
    inbox.device = QStringLiteral("dev");
    EXPECT_EQ(dumpCompact(inbox.toJson()),
              QByteArray(R"({"id":"hlc:1700000000000:3:dev","task_id":77,"project_key":"SHOP","project_order":4,"task_title":"T","message":"@bot hi","commented_at":"2023-11-14T22:13:20.123Z"})"));

    // The values are given by position, so a change in the order of the record's fields would
    // change what is written here.
    AgentAssignmentItem assignment{QStringLiteral("01HZX3K9V7Q2M4N6P8R0S2T4V6"), QStringLiteral("SHOP"), 5, QStringLiteral("T")};
    EXPECT_EQ(dumpCompact(assignment.toJson()),
              QByteArray(R"({"task_id":"01HZX3K9V7Q2M4N6P8R0S2T4V6","project_key":"SHOP","project_order":5,"task_title":"T"})"));

    // A plain card writes only its TaskData keys.
    TaskThumbnailView card;
    card.title = QStringLiteral("New");
    card.projectId = QStringLiteral("7");
    card.idempotencyKey = QStringLiteral("abc");
    card.status = task_status::open;
    card.attachmentFileIds = {QStringLiteral("f1")};
    // Project, idempotency key and status are set above and missing from the text, so a card can't
    // be restored in full from what it writes.
    EXPECT_EQ(dumpCompact(BoardTask(card).toJson()),
              QByteArray(R"({"title":"New","description":"","performer_id":null,"deadline":null,"attachment_file_ids":["f1"]})"));
}
