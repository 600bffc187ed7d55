// The bot inbox, interrupted runs and the charter.

#include "reads_fixture.h"

#include "_shared/local_reads.h"
#include "_shared/replica/ulid.h"
#include "_shared/utils.h"

using namespace orvane;
using namespace orvane::test;

namespace {

struct InboxTest : ReadsFixture {
    QString p;
    QString robot;
    QString ann;

    void SetUp() override
    {
        // Must come first: the helpers called below work on what the base fixture sets up.
        ReadsFixture::SetUp();
        p = project(QStringLiteral("BOT"));
        robot = bot(QStringLiteral("Робот"));
        // The address matters to the mention test, where a comment names Анна by it.
        ann = human(QStringLiteral("Анна"), QStringLiteral("ann@example.com"));
        join(p, robot);
        join(p, ann);
    }

    // An empty `projectId` means the shared project `p`. Passing std::nullopt for `n` creates a
    // task that has no number yet.
    QString botTask(const QString &title, std::optional<qint64> n, const QString &projectId = QString())
    {
        TaskDraft draft;
        draft.title = title;
        draft.performer = robot;
        draft.number = n;
        return task(projectId.isEmpty() ? p : projectId, draft);
    }

    // Reads as the bot, while `client` acts for the owner. An empty watermark reads from the
    // beginning.
    AgentInbox inbox(const QString &watermark = QString()) { return run(as(robot).getAgentInbox(watermark)); }

    static QStringList messages(const AgentInbox &inbox)
    {
        QStringList list;
        for (const AgentInboxItem &item : inbox.items) {
            list.push_back(item.message);
        }
        return list;
    }

    static QStringList assigned(const AgentInbox &inbox)
    {
        QStringList list;
        for (const AgentAssignmentItem &a : inbox.assignments) {
            list.push_back(a.taskTitle);
        }
        return list;
    }

    // The server's copy of the task marked deleted.
    void deleteRemotely(const QString &taskId)
    {
        TaskRow row = client->taskRow(taskId);
        // Read before setVersion replaces it, because the operation has to name the version the
        // deletion was based on.
        const HlcVersion base = row.version();
        row.deleted = true;
        row.setVersion(HlcVersion{now + 1, 0, QStringLiteral("dev-B")});
        replica->applyRemote({row.toOp(QStringLiteral("upsert_task"), owner, newUlid(), base)});
        settle();
    }
};

TEST_F(InboxTest, OwnerMessagesAfterTheWatermark)
{
    const QString t = botTask(QStringLiteral("задача роботу"), 1);
    const QString first = comment(t, QStringLiteral("первое"));
    comment(t, QStringLiteral("от Анны"), ann);
    const QString second = comment(t, QStringLiteral("второе"));

    AgentInbox box = inbox();
    // Анна's comment in between is left out: on the bot's own task only the owner's comments count
    // as messages.
    ASSERT_EQ(messages(box), (QStringList{"первое", "второе"}));
    const AgentInboxItem &item = box.items[0];
    EXPECT_EQ(item.taskId, t);
    EXPECT_EQ(item.projectKey, QStringLiteral("BOT"));
    EXPECT_EQ(item.projectOrder, 1);
    EXPECT_EQ(item.taskTitle, QStringLiteral("задача роботу"));
    EXPECT_EQ(item.device, QStringLiteral("dev-A"));
    const CommentRow row = client->commentRow(first);
    // The id spells out the comment's version, which is why an item's id can be passed back as the
    // watermark. The displayed time comes from the creation time instead.
    EXPECT_EQ(item.id, QStringLiteral("hlc:%1:%2:dev-A").arg(row.hlcMs).arg(row.hlcCounter));
    EXPECT_EQ(item.commentedAt, QDateTime::fromMSecsSinceEpoch(row.createdAt));

    EXPECT_EQ(messages(inbox(box.items[0].id)), QStringList{QStringLiteral("второе")});
    EXPECT_TRUE(inbox(box.items[1].id).items.isEmpty());
    EXPECT_EQ(messages(inbox(QStringLiteral("hlc:x:0:dev-A"))).size(), 2) << "an unreadable watermark starts over";

    tick();
    // Editing gives the comment a newer version, so it returns even for a reader whose watermark
    // already covered the first text.
    run(client->editComment(second, QStringLiteral("второе, исправлено")));
    EXPECT_EQ(messages(inbox(box.items[1].id)), QStringList{QStringLiteral("второе, исправлено")});
}

TEST_F(InboxTest, TasksWithoutNumberWaitForIt)
{
    const QString t = botTask(QStringLiteral("без номера"), std::nullopt);
    comment(t, QStringLiteral("ждёт номер"));
    AgentInbox box = inbox();
    EXPECT_TRUE(box.items.isEmpty());
    EXPECT_TRUE(box.assignments.isEmpty());
    // The comment is older than the number, yet it shows up as soon as the task has one, together
    // with the assignment.
    number(t, 9);
    box = inbox();
    EXPECT_EQ(messages(box), QStringList{QStringLiteral("ждёт номер")});
    EXPECT_EQ(assigned(box), QStringList{QStringLiteral("без номера")});
}

TEST_F(InboxTest, MessagesAddressedToOthersAndMentions)
{
    const QString t = botTask(QStringLiteral("общая"), 1);
    // The first three comments address Анна by name, by profile link and by email, so they are not
    // for the bot even on its own task. The fourth also names the bot, in lower case, and stays.
    // The fifth only begins like her name and has no @, so it addresses nobody in particular.
    comment(t, QStringLiteral("@Анна посмотри"));
    comment(t, QStringLiteral("[Анна](") + trackerWebBaseUrl() + QStringLiteral("/user/") + ann + QStringLiteral(") глянь"));
    comment(t, QStringLiteral("@ann@example.com письмо"));
    comment(t, QStringLiteral("@Анна и @робот, вместе"));
    comment(t, QStringLiteral("Аннушка, привет"));
    EXPECT_EQ(messages(inbox()), (QStringList{"@Анна и @робот, вместе", "Аннушка, привет"}));

    // Another project of the bot, a task of somebody else.
    const QString q = project(QStringLiteral("OTH"));
    // Membership is what lets mentions in this project reach the bot; the project further down
    // omits this step.
    join(q, robot);
    TaskDraft draft;
    draft.performer = ann;
    draft.number = 1;
    const QString foreign = task(q, draft);
    const qint64 seq = lastSeq();
    // On a task performed by somebody else a comment needs a real mention: the link and "@Робот"
    // get through, the bare name and Анна's "@Роботы" do not.
    comment(foreign, QStringLiteral("[Робот](") + trackerWebBaseUrl() + QStringLiteral("/user/") + robot + QStringLiteral(")"));
    comment(foreign, QStringLiteral("Робот сделает"));
    comment(foreign, QStringLiteral("@Робот сделай"));
    comment(foreign, QStringLiteral("@Роботы все"), ann);
    (void)seq;
    const QStringList all = messages(inbox());
    // Skips the two messages already expected from the bot's own task.
    EXPECT_EQ(all.mid(2), (QStringList{QStringLiteral("[Робот](") + trackerWebBaseUrl() + QStringLiteral("/user/") + robot
                                           + QStringLiteral(")"),
                                       QStringLiteral("@Робот сделай")}));

    // A project the bot is not in: no mention reaches it.
    const QString r = project(QStringLiteral("NOTIN"));
    const QString outside = task(r, QStringLiteral("вне"), 1);
    comment(outside, QStringLiteral("@Робот ты тут?"));
    // Still two from the first project and two from the second.
    EXPECT_EQ(messages(inbox()).size(), 4);
}

TEST_F(InboxTest, DeletedTasksKeepMessagesButNotMentions)
{
    const QString mine = botTask(QStringLiteral("удалится"), 1);
    comment(mine, QStringLiteral("сообщение"));
    TaskDraft draft;
    draft.performer = ann;
    draft.number = 2;
    const QString annTask = task(p, draft);
    comment(annTask, QStringLiteral("@Робот помоги"));
    ASSERT_EQ(messages(inbox()).size(), 2);
    // Both tasks are deleted the same way, so the different outcome comes only from how the
    // message reached the bot: as performer of the task, or by a mention in another's.
    deleteRemotely(mine);
    deleteRemotely(annTask);
    EXPECT_EQ(messages(inbox()), QStringList{QStringLiteral("сообщение")});
}

TEST_F(InboxTest, AttachmentsOfTheBotsTasks)
{
    const QString t = botTask(QStringLiteral("с файлом"), 1);
    tick();
    // Анна attaches the file, and it is still delivered, unlike her plain comments on the bot's
    // tasks.
    as(ann).attachUploaded(QStringLiteral("att-1"), t, std::nullopt, QStringLiteral("план.pdf"), std::nullopt, 5,
                           std::nullopt);
    const AgentInbox box = inbox();
    ASSERT_EQ(box.items.size(), 1);
    // An attachment has no text of its own, so the message is made from its file name.
    EXPECT_EQ(box.items[0].message, QStringLiteral("📎 вложение «план.pdf»"));
    ASSERT_EQ(box.items[0].attachments.size(), 1);
    EXPECT_EQ(box.items[0].attachments[0].id, QStringLiteral("att-1"));
}

TEST_F(InboxTest, AssignmentsUntilTheBotAnswers)
{
    const QString given = botTask(QStringLiteral("поручена"), 1);
    const QString answered = botTask(QStringLiteral("отвечена"), 2);
    const QString started = botTask(QStringLiteral("в работе"), 3);
    TaskDraft toAnn;
    toAnn.title = QStringLiteral("передана");
    toAnn.performer = ann;
    toAnn.number = 4;
    // Created for Анна and passed to the bot later, to show that a change of performer counts as
    // an assignment just like creation does.
    const QString handed = task(p, toAnn);
    TaskDraft self;
    self.title = QStringLiteral("сам себе");
    self.performer = robot;
    // The bot is both author and performer, so nobody assigned this task to it.
    self.author = robot;
    self.number = 5;
    const QString taken = task(p, self);

    // A comment by the bot answers one assignment; moving the next task to in_progress settles
    // another.
    comment(answered, QStringLiteral("готово"), robot);
    status(started, QStringLiteral("in_progress"));
    tick();
    // The status stays "open"; the call is used for its last argument, the new performer.
    run(client->updateStatus(handed, QStringLiteral("open"), robot));
    tick();
    TaskData same;
    same.title = QStringLiteral("поручена");
    same.description = QStringLiteral("уточнение");
    same.performerId = robot;
    // Performer and title are unchanged, so this edit neither withdraws the assignment nor lists
    // it twice.
    run(client->editTask(given, same));
    // The owner retitles the task the bot gave itself: the edit's base
    // already named the bot, so it is no assignment.
    TaskData retitled;
    retitled.title = QStringLiteral("сам себе, другое название");
    retitled.performerId = robot;
    run(client->editTask(taken, retitled));

    EXPECT_EQ(assigned(inbox()), (QStringList{"поручена", "передана"}));
    EXPECT_EQ(inbox().assignments[0].projectKey, QStringLiteral("BOT"));
}

TEST_F(InboxTest, InterruptedRunsAndCharter)
{
    const QString done = botTask(QStringLiteral("завершена"), 1);
    const QString cut = botTask(QStringLiteral("прервана"), 2);
    const QString closed = botTask(QStringLiteral("закрыта"), 3);
    const QString carded = botTask(QStringLiteral("прервана после карточки"), 4);
    // A run that ended deleted its placeholder.
    const QString placeholder = comment(done, kAgentProgressPlaceholder + QStringLiteral(" (10:00)"), robot);
    comment(done, QStringLiteral("ответ"), robot);
    run(as(robot).deleteComment(placeholder));
    comment(cut, QStringLiteral("раньше"), robot);
    comment(cut, kAgentProgressPlaceholder + QStringLiteral(" (10:05)"), robot);
    // A later comment by the owner must not hide the interruption, so the placeholder is
    // deliberately not the last comment here.
    comment(cut, QStringLiteral("владелец пишет"));
    comment(closed, kAgentProgressPlaceholder, robot);
    // The placeholder still stands, but a closed task has nothing to resume and is left out.
    status(closed, QStringLiteral("closed"));
    // Cut off after the agent wrote its context card: the placeholder stands.
    comment(carded, kAgentProgressPlaceholder + QStringLiteral(" (10:10)"), robot);
    comment(carded, QStringLiteral("📌 Контекст\nчто известно"), robot);

    const QList<AgentAssignmentItem> list = run(as(robot).getAgentInterrupted());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].taskId, cut);
    EXPECT_EQ(list[0].projectOrder, 2);
    EXPECT_EQ(list[1].taskId, carded);

    // A charter that was never stored reads as an empty string, not as an error.
    EXPECT_EQ(run(as(robot).getCharter()), QString());
    replica->setMeta(QStringLiteral("charter"), QStringLiteral("Устав"));
    EXPECT_EQ(run(as(robot).getCharter()), QStringLiteral("Устав"));
}

TEST_F(InboxTest, WithoutOwnerTheInboxFails)
{
    // The inbox selects the owner's messages, so without a known owner it has to fail; an empty
    // result would look like "nothing new".
    replica->db().exec("DELETE FROM meta WHERE key = 'owner_member_id'");
    EXPECT_THROW(inbox(), Error);
}

TEST(InboxWatermarkTest, Decoding)
{
    // The key includes the member id, so members sharing a replica keep separate watermarks.
    EXPECT_EQ(LocalOrvane::inboxWatermarkKey(QStringLiteral("m1")), QStringLiteral("inbox_watermark:m1"));
    struct Case {
        const char *text;
        std::optional<HlcVersion> version;
    };
    // Everything after the third colon is the device id, so it may contain colons itself ("a:b:c")
    // or be empty. That third colon is required: "hlc:5:2" is rejected while "hlc:5:2:" is
    // accepted. "5:2:dev:x" has four parts but lacks the prefix.
    const std::vector<Case> cases = {
        {"hlc:5:2:dev", HlcVersion{5, 2, QStringLiteral("dev")}},
        {"hlc:5:2:a:b:c", HlcVersion{5, 2, QStringLiteral("a:b:c")}},
        {"hlc:5:2:", HlcVersion{5, 2, QString()}},
        {"hlc:x:2:dev", std::nullopt},
        {"hlc:5:y:dev", std::nullopt},
        {"hlc:5:2", std::nullopt},
        {"5:2:dev:x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocalOrvane::decodeInboxWatermark(QString::fromUtf8(c.text)), c.version) << c.text;
    }
}

} // namespace
