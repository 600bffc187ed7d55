/*
 * Checks the writes of LocalOrvane, a client over a local replica, by what they leave behind: the
 * stored row, the entry in the operation log and the published change. A typical test notes
 * lastSeq() or opCount(), runs a write, then compares opsAfter() with the row read back through
 * the client. Refused writes are checked the other way round, by an unchanged opCount() and, in
 * several tests, an empty takePublished(). takePublished() drains what it returns and settle()
 * discards what is pending, so a count of published changes covers only the writes since the last
 * of these calls. gtest builds a new fixture for each test, so no rows or operations carry over
 * between tests.
 */
#include "local_orvane_fixture.h"

#include "_shared/utils.h"

using namespace orvane;
using orvane::test::LocalOrvaneFixture;
using orvane::test::runCatching;

namespace {

// Deadline and attachments stay at their defaults, and a call without a performer leaves that
// unset too. This matters when the result goes to editTask, which takes an unset performer as a
// removal and not as "leave unchanged".
TaskData taskData(const char *title, std::optional<QString> performer = std::nullopt)
{
    // The titles include Cyrillic narrow literals, so the bytes are decoded explicitly as UTF-8.
    TaskData d;
    d.title = QString::fromUtf8(title);
    d.description = QStringLiteral("описание");
    d.performerId = std::move(performer);
    return d;
}

// The two lists identify people differently: edited holds participants by e-mail address with a
// role, deleted holds member ids. Passing an address in deleted would not name the member.
ProjectData projectData(const QString &key, QList<ParticipantEdit> edited = {}, QStringList deleted = {})
{
    return ProjectData{ProjectViewData{key, QStringLiteral("Проект ") + key}, std::move(edited), std::move(deleted)};
}

// Runs the task to its end and returns the text of the NotFoundException, so that the caller can
// compare the exact message. The task comes in as an rvalue because a QCoro task can be moved but
// not copied. An exception of another type is not caught here and fails the test through gtest.
template <typename T>
QString expectNotFound(QCoro::Task<T> &&task)
{
    try {
        runCatching(std::move(task));
    } catch (const NotFoundException &e) {
        return e.message();
    }
    // A non-fatal failure is used because gtest's ASSERT and FAIL macros need a function returning
    // void. The empty string returned afterwards also fails the caller's comparison with the
    // expected message.
    ADD_FAILURE() << "no NotFoundException";
    return {};
}

} // namespace

using LocalOrvaneComments = LocalOrvaneFixture;

// The suite name is an alias of the fixture class, which gives these tests a group of their own in
// the results while they share one setup. The same holds for the other aliases below.
TEST_F(LocalOrvaneComments, CommentAppendsOneStampedOperationAndPublishesIt)
{
    const qint64 before = lastSeq();
    // Quotes, a comment marker and LIKE wildcards in the message must come back unchanged, which
    // would fail if the text were pasted into SQL or treated as a pattern.
    const QString id = run(client->comment(QStringLiteral("t1"), QStringLiteral("it's \"quoted\" -- %_ ok")));
    EXPECT_EQ(id.size(), 26);

    const std::vector<Op> ops = opsAfter(before);
    ASSERT_EQ(ops.size(), 1u);
    const Op &op = ops[0];
    EXPECT_EQ(op.opType, QStringLiteral("upsert_comment"));
    EXPECT_EQ(op.entityId, id);
    EXPECT_EQ(op.actorId, owner);
    EXPECT_EQ(op.deviceId, QStringLiteral("dev-A"));
    EXPECT_EQ(op.opId.size(), 26);
    // The operation and the comment have separate ids, even though this operation creates the
    // comment.
    EXPECT_NE(op.opId, id);
    // A creation has no earlier version to build on, so its base is unset. Edits and deletions
    // below carry the version they replace.
    EXPECT_FALSE(op.base());
    // Only a lower bound is checked: the stamp may lie ahead of the fixture's clock.
    EXPECT_GE(op.hlcMs, now);

    const CommentRow row = client->commentRow(id);
    // The payload is the whole row as JSON, not just the changed columns. Row and log entry
    // therefore have to be built from the same values.
    EXPECT_EQ(row.toJson(), op.payload);
    EXPECT_EQ(row.message, QStringLiteral("it's \"quoted\" -- %_ ok"));
    EXPECT_EQ(row.authorId, owner);
    // The creation time is the operation's own stamp, not a separate reading of the clock, and the
    // creation version equals the first version.
    EXPECT_EQ(row.createdAt, op.hlcMs);
    EXPECT_EQ(row.version(), op.version());
    EXPECT_EQ(row.createdVersion(), op.version());

    const auto changes = takePublished();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].op, op);
}

TEST_F(LocalOrvaneComments, EditAndDeleteAreBasedOnTheCurrentVersion)
{
    const QString id = run(client->comment(QStringLiteral("t1"), QStringLiteral("first")));
    const CommentRow created = client->commentRow(id);
    now += 5;

    run(client->deleteComment(id));
    const CommentRow deleted = client->commentRow(id);
    EXPECT_TRUE(deleted.deleted);
    EXPECT_EQ(deleted.message, QStringLiteral("first"));
    // Deleting sets the flag and a new version but is not an edit: the message stays and editedAt
    // remains unset.
    EXPECT_EQ(deleted.editedAt, std::nullopt);
    // This idiom fetches the newest log entry. With lastSeq() at 7, opsAfter(6) yields just entry
    // 7. It is only right directly after a call that wrote something, otherwise it returns an
    // older operation.
    Op op = opsAfter(lastSeq() - 1).at(0);
    EXPECT_EQ(op.opType, QStringLiteral("delete_comment"));
    EXPECT_EQ(op.base(), created.version());

    // Editing a deleted comment makes it live again and keeps its creation.
    now += 5;
    // The edit builds on the version left by the deletion, not on the one from creation, so the
    // chain is created, deleted, edited.
    run(client->editComment(id, QStringLiteral("second")));
    const CommentRow edited = client->commentRow(id);
    op = opsAfter(lastSeq() - 1).at(0);
    EXPECT_EQ(op.opType, QStringLiteral("upsert_comment"));
    EXPECT_EQ(op.base(), deleted.version());
    EXPECT_FALSE(edited.deleted);
    EXPECT_EQ(edited.message, QStringLiteral("second"));
    EXPECT_EQ(edited.editedAt, op.hlcMs);
    EXPECT_EQ(edited.createdAt, created.createdAt);
    EXPECT_EQ(edited.createdVersion(), created.version());
    EXPECT_GT(compareHlcVersion(edited.version(), deleted.version()), 0);
    // One change each for the comment, its deletion and its edit. Taking them here also empties
    // the list for the check at the end of the test.
    EXPECT_EQ(takePublished().size(), 3u);

    // A missing comment fails before anything is written.
    const qint64 ops = opCount();
    EXPECT_EQ(expectNotFound(client->editComment(QStringLiteral("nope"), QStringLiteral("x"))),
              QStringLiteral("Ничего не найдено: Комментарий nope"));
    EXPECT_EQ(expectNotFound(client->deleteComment(QStringLiteral("nope"))),
              QStringLiteral("Ничего не найдено: Комментарий nope"));
    EXPECT_EQ(opCount(), ops);
    EXPECT_TRUE(takePublished().empty());
}

TEST_F(LocalOrvaneComments, TwoClientsOverOneReplica)
{
    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), std::nullopt);
    // Both clients write to the same replica and differ only in the member they act for. Author
    // and actor must therefore come from the client, not from the replica.
    LocalOrvane botClient(*replica, bot);
    const QString id = run(botClient.comment(QStringLiteral("t1"), QStringLiteral("answer")));
    // The owner's client reads the bot's comment at once, with no syncing step in between, because
    // the row is in the shared replica.
    EXPECT_EQ(client->commentRow(id).authorId, bot);
    EXPECT_EQ(opsAfter(lastSeq() - 1).at(0).actorId, bot);
    const QList<CommentView> seen = run(client->getTaskComments(QStringLiteral("t1")));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].id, id);
    EXPECT_EQ(seen[0].author.id, bot);
    EXPECT_EQ(seen[0].author.ownerId, owner); // an ownerless bot belongs to the account owner
    // The right to edit follows the author and not the account: even the bot's owner may not edit
    // the bot's comment, while the bot itself may.
    EXPECT_FALSE(seen[0].viewerCanEdit);
    EXPECT_TRUE(run(botClient.getTaskComments(QStringLiteral("t1")))[0].viewerCanEdit);
}

using LocalOrvaneTasks = LocalOrvaneFixture;

TEST_F(LocalOrvaneTasks, NewTaskOncePerIdempotencyKey)
{
    TaskData data = taskData("Первая", QStringLiteral("m-x"));
    // The value ends in 456 milliseconds on purpose to be compared in full below: rounding to
    // seconds would show up as a difference.
    data.deadline = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, Qt::UTC);
    data.attachmentFileIds = {QStringLiteral("f1"), QStringLiteral("f2")};
    const qint64 before = opCount();
    const QString first = run(client->newTask(QStringLiteral("p1"), QStringLiteral("key-1"), data));
    // The repeated key wins over the new content. The title given here is dropped without an
    // error, the first id is returned and no operation is appended.
    const QString again = run(client->newTask(QStringLiteral("p1"), QStringLiteral("key-1"), taskData("Другая")));
    EXPECT_EQ(again, first);
    EXPECT_EQ(opCount(), before + 1);
    // The link from key to task id is kept in the replica's meta table under the "idem:" prefix,
    // so it belongs to the replica and not to one client object.
    EXPECT_EQ(replica->getMeta(QStringLiteral("idem:key-1")), first);

    const TaskRow row = client->taskRow(first);
    EXPECT_EQ(row.status, QStringLiteral("open"));
    // A new task has no number of its own. It gets one only through applyAssignedOrders, as the
    // next test does.
    EXPECT_EQ(row.projectOrder, std::nullopt);
    EXPECT_EQ(row.authorId, owner);
    EXPECT_EQ(row.performerId, QStringLiteral("m-x"));
    EXPECT_EQ(row.deadline, 1'700'000'123'456);
    EXPECT_EQ(row.attachments, QStringLiteral(R"(["f1","f2"])"));
    EXPECT_EQ(row.title, QStringLiteral("Первая"));
    const Op op = opsAfter(lastSeq() - 1).at(0);
    EXPECT_EQ(op.opType, QStringLiteral("upsert_task"));
    EXPECT_EQ(op.payload, row.toJson());
    EXPECT_EQ(takePublished().size(), 1u);

    // The same content under a different key makes a second task: duplicates are recognised by key
    // alone.
    const QString second = run(client->newTask(QStringLiteral("p1"), QStringLiteral("key-2"), data));
    EXPECT_NE(second, first);
    EXPECT_EQ(opCount(), before + 2);
}

TEST_F(LocalOrvaneTasks, EditsKeepTheServerNumberAndCopyUntouchedColumns)
{
    const QString id = run(client->newTask(QStringLiteral("p1"), QStringLiteral("k"), taskData("T", QStringLiteral("m-a"))));
    // Sets the number directly on the replica, in the way an assigned number arrives, since
    // neither newTask nor the edits supply one.
    replica->applyAssignedOrders({{id, 42}});
    run(client->updateStatus(id, QStringLiteral("in_progress"), QStringLiteral("m-a")));
    // Taken after the status change, because the edit must build on the version that change
    // produced and not on the one from creation.
    const TaskRow before = client->taskRow(id);

    TaskData data = taskData("Новое");
    data.attachmentFileIds = {QStringLiteral("f9")};
    EXPECT_EQ(run(client->editTask(id, data)), id);
    const TaskRow after = client->taskRow(id);
    // TaskData carries no number and no status, so the edit has to copy both from the stored row.
    // Title, performer, deadline and attachments are replaced as a whole: performer m-a disappears
    // because the new data names none.
    EXPECT_EQ(after.projectOrder, 42);
    EXPECT_EQ(after.status, QStringLiteral("in_progress"));
    EXPECT_EQ(after.title, QStringLiteral("Новое"));
    EXPECT_EQ(after.performerId, std::nullopt);
    EXPECT_EQ(after.deadline, std::nullopt);
    EXPECT_EQ(after.attachments, QStringLiteral(R"(["f9"])"));
    EXPECT_EQ(after.createdAt, before.createdAt);
    EXPECT_EQ(after.authorId, before.authorId);
    EXPECT_EQ(opsAfter(lastSeq() - 1).at(0).base(), before.version());

    // No performer removes the performer; the status text is not checked.
    run(client->updateStatus(id, QStringLiteral("whatever"), QStringLiteral("m-b")));
    // The call before this one set m-b, so there is a performer to remove again. Without it the
    // check would pass on the value that editTask had already cleared.
    run(client->updateStatus(id, QStringLiteral("solved"), std::nullopt));
    EXPECT_EQ(client->taskRow(id).performerId, std::nullopt);
    EXPECT_EQ(client->taskRow(id).projectOrder, 42);

    const qint64 ops = opCount();
    EXPECT_EQ(expectNotFound(client->editTask(QStringLiteral("nope"), data)), QStringLiteral("Ничего не найдено: Задача nope"));
    EXPECT_EQ(expectNotFound(client->updateStatus(QStringLiteral("nope"), QStringLiteral("open"), std::nullopt)),
              QStringLiteral("Ничего не найдено: Задача nope"));
    EXPECT_EQ(opCount(), ops);
}

TEST_F(LocalOrvaneTasks, MoveSolvedToClosedKeepsPerformers)
{
    const QString a = run(client->newTask(QStringLiteral("p1"), QStringLiteral("a"), taskData("A", QStringLiteral("m-1"))));
    const QString b = run(client->newTask(QStringLiteral("p1"), QStringLiteral("b"), taskData("B")));
    const QString c = run(client->newTask(QStringLiteral("p1"), QStringLiteral("c"), taskData("C", QStringLiteral("m-2"))));
    const QString other = run(client->newTask(QStringLiteral("p2"), QStringLiteral("d"), taskData("D")));
    // The current performer is passed along because updateStatus without one would remove it, and
    // the test would then have nothing to show that closing keeps it. Task c is left open as the
    // counterexample.
    for (const QString &id : {a, b, other})
        run(client->updateStatus(id, QStringLiteral("solved"), client->taskRow(id).performerId));
    // Drops the seven changes of the setup, four new tasks and three status updates, so that
    // exactly the two closings are counted below.
    settle();

    const qint64 before = lastSeq();
    run(client->moveSolvedToClosed(QStringLiteral("p1")));
    const std::vector<Op> ops = opsAfter(before);
    // Only a and b qualify: c is not solved, and the fourth task is solved but belongs to p2.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(takePublished().size(), 2u);
    EXPECT_EQ(client->taskRow(a).status, QStringLiteral("closed"));
    EXPECT_EQ(client->taskRow(a).performerId, QStringLiteral("m-1"));
    EXPECT_EQ(client->taskRow(b).status, QStringLiteral("closed"));
    EXPECT_EQ(client->taskRow(c).status, QStringLiteral("open"));
    EXPECT_EQ(client->taskRow(other).status, QStringLiteral("solved"));

    run(client->moveSolvedToClosed(QStringLiteral("p1")));
    // The second call finds no solved task left in p1 and appends nothing, so the log still stands
    // at the two entries of the first call.
    EXPECT_EQ(lastSeq(), before + 2);
}

TEST_F(LocalOrvaneTasks, LikesAreOneRowPerMember)
{
    run(client->setTaskLike(TaskLike{QStringLiteral("t1"), true}));
    Op op = opsAfter(lastSeq() - 1).at(0);
    EXPECT_EQ(op.opType, QStringLiteral("set_like"));
    // The entity id joins task and member, which is what limits a member to one like per task.
    EXPECT_EQ(op.entityId, QStringLiteral("t1/") + owner);
    EXPECT_FALSE(op.base());
    run(client->setTaskLike(TaskLike{QStringLiteral("t1"), false}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_like"), 1);
    // Taking a like back stores liked = 0 in the same row. The row is not deleted, so the count
    // stays at one.
    EXPECT_EQ(scalar("SELECT liked FROM task_like WHERE task_id = 't1'"), 0);
}

using LocalOrvaneProjects = LocalOrvaneFixture;

// The cases fix the bounds from both sides: 2 and 15 characters are accepted, 1 and 16 are
// refused. Lower case, a hyphen, SQL punctuation and Cyrillic capitals are refused too, so being
// upper case is not enough.
TEST_F(LocalOrvaneProjects, KeyRule)
{
    struct Case {
        const char *key;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"AB", true}, {"SHOP2024ABCDEFG", true}, {"A", false}, {"SHOP2024ABCDEFGH", false}, {"SHoP", false},
        {"SH-OP", false}, {"", false}, {"AB'); DROP TABLE project; --", false}, {"ДОМ", false},
    };
    for (const Case &c : cases) {
        const qint64 ops = opCount();
        const QString key = QString::fromUtf8(c.key);
        if (c.accepted) {
            const QString id = run(client->createProject(projectData(key)));
            EXPECT_EQ(client->projectRow(id).key, key);
        } else {
            // Caught by hand and not with EXPECT_THROW, because the message prefix and the quoted
            // key are checked as well.
            try {
                run(client->createProject(projectData(key)));
                ADD_FAILURE() << "accepted " << c.key;
            } catch (const BadRequestException &e) {
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("Некорректный запрос: "))) << e.what();
                EXPECT_TRUE(e.detail().contains(key)) << e.what();
            }
            EXPECT_EQ(opCount(), ops) << c.key;
        }
    }
    // Equals the number of accepted cases, so this must be adjusted when such a case is added. It
    // also shows that the fixture starts without projects.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project"), 2);
}

TEST_F(LocalOrvaneProjects, CreateMakesTheOwnerLeadAndAddsParticipants)
{
    const QString ann = addMember(QStringLiteral("human"), QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), QStringLiteral("bot@example.com"), owner);
    LocalOrvane botClient(*replica, bot);

    const qint64 before = lastSeq();
    // The spaces around the address must be trimmed before the lookup. The unknown id in the
    // deleted list is ignored, not reported as missing.
    const QString id = run(botClient.createProject(
        projectData(QStringLiteral("SHOP"), {ParticipantEdit{QStringLiteral("  ann@example.com "), ProjectRoleType::employee}},
                    {QStringLiteral("m-nobody")})));
    const std::vector<Op> ops = opsAfter(before);
    // The order is fixed: first the project, then the owner as lead, then the listed participants.
    // The removal of m-nobody adds no fourth operation.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].opType, QStringLiteral("upsert_project"));
    EXPECT_EQ(ops[0].entityId, id);
    // The operation names the bot as actor even though the owner becomes lead, so who wrote and
    // who leads are separate matters.
    EXPECT_EQ(ops[0].actorId, bot);
    EXPECT_EQ(ops[1].opType, QStringLiteral("set_project_member"));
    EXPECT_EQ(ops[1].entityId, id + QLatin1Char('/') + owner); // the owner leads, also for a bot's client
    EXPECT_EQ(ops[1].payload.at("role"), "lead");
    EXPECT_EQ(ops[2].entityId, id + QLatin1Char('/') + ann);
    EXPECT_EQ(ops[2].payload.at("role"), "employee");
    EXPECT_EQ(client->projectRow(id).createdAt, ops[0].hlcMs);
    EXPECT_EQ(takePublished().size(), 3u);

    // The key is taken while that project lives, free again once it is deleted.
    try {
        run(client->createProject(projectData(QStringLiteral("SHOP"))));
        ADD_FAILURE();
    } catch (const BadRequestException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Проект с ключом SHOP уже есть"));
    }
    // Deletes the project by appending an operation straight to the replica. The version must be
    // advanced from the row's current one, so that the operation counts as newer than the stored
    // row.
    ProjectRow gone = client->projectRow(id);
    gone.deleted = true;
    gone.setVersion(replica->nextVersion(gone.version()));
    replica->appendOp(gone.toOp(QStringLiteral("upsert_project"), owner, QStringLiteral("op-gone")));
    EXPECT_NO_THROW(run(client->createProject(projectData(QStringLiteral("SHOP")))));
}

TEST_F(LocalOrvaneProjects, UnknownParticipantFailsBeforeAnythingIsWritten)
{
    addMember(QStringLiteral("human"), QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    const qint64 ops = opCount();
    // Three ways to miss: a different letter case, since addresses are compared exactly, an
    // address nobody has, and one that is blank after trimming. The message quotes the trimmed
    // address.
    for (const char *email : {"Ann@example.com", "nobody@example.com", "  "}) {
        const QString message = expectNotFound(client->createProject(
            projectData(QStringLiteral("SHOP"), {ParticipantEdit{QString::fromLatin1(email), ProjectRoleType::employee}})));
        EXPECT_EQ(message, QStringLiteral("Ничего не найдено: Участник ") + QString::fromLatin1(email).trimmed());
    }
    // Participants are looked up before the first write, so a bad address leaves no project behind
    // that has only its lead.
    EXPECT_EQ(opCount(), ops);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project"), 0);
    EXPECT_TRUE(takePublished().empty());
}

TEST_F(LocalOrvaneProjects, EditChecksOnlyAChangedKeyAndEditsParticipants)
{
    const QString ann = addMember(QStringLiteral("human"), QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    const QString id = run(client->createProject(
        projectData(QStringLiteral("SHOP"), {ParticipantEdit{QStringLiteral("ann@example.com"), ProjectRoleType::employee}})));
    run(client->createProject(projectData(QStringLiteral("ART"))));

    // A stored key that breaks the rule may stay as it is.
    ProjectRow odd = client->projectRow(id);
    // createProject and editProject would refuse this key for its lower case and hyphen, so it is
    // put in place by an operation appended directly to the replica.
    odd.key = QStringLiteral("old-key");
    odd.setVersion(replica->nextVersion(odd.version()));
    replica->appendOp(odd.toOp(QStringLiteral("upsert_project"), owner, QStringLiteral("op-odd")));
    const HlcVersion base = client->projectRow(id).version();
    const qint64 before = lastSeq();
    run(client->editProject(id, projectData(QStringLiteral("old-key"), {}, {ann})));
    std::vector<Op> ops = opsAfter(before);
    ASSERT_EQ(ops.size(), 2u);
    // The edit is based on the version of the appended operation, which shows that the row is read
    // afresh at the time of the call.
    EXPECT_EQ(ops[0].base(), base);
    EXPECT_EQ(ops[1].entityId, id + QLatin1Char('/') + ann);
    // Removing a participant writes the membership again with deleted = 1 and keeps its role, so
    // the payload is still a full row.
    EXPECT_EQ(ops[1].payload.at("deleted"), 1);
    EXPECT_EQ(ops[1].payload.at("role"), "employee");

    // Removing a member who is no longer a participant appends nothing.
    run(client->editProject(id, projectData(QStringLiteral("old-key"), {}, {ann})));
    // Two operations came from the first edit, project and membership. The second edit adds one
    // more, since the project row is written even when nothing in it differs.
    EXPECT_EQ(lastSeq(), before + 3);

    const qint64 ops2 = opCount();
    // Three refusals with different causes: ART belongs to another live project, "bad" breaks the
    // key rule, and p-none does not exist. None of them may add to the log.
    EXPECT_THROW(run(client->editProject(id, projectData(QStringLiteral("ART")))), BadRequestException);
    EXPECT_THROW(run(client->editProject(id, projectData(QStringLiteral("bad")))), BadRequestException);
    EXPECT_EQ(expectNotFound(client->editProject(QStringLiteral("p-none"), projectData(QStringLiteral("NEW")))),
              QStringLiteral("Ничего не найдено: Проект p-none"));
    EXPECT_EQ(opCount(), ops2);

    run(client->editProject(id, projectData(QStringLiteral("SHOP2"))));
    EXPECT_EQ(client->projectRow(id).key, QStringLiteral("SHOP2"));
}

TEST_F(LocalOrvaneProjects, SetProjectMemberWritesEvenWhenUnchanged)
{
    // Neither p1 nor m-x was created here: this call does not require the project or the member to
    // exist in the replica.
    run(client->setProjectMember(QStringLiteral("p1"), QStringLiteral("m-x"), ProjectRoleType::employee));
    const HlcVersion first = client->projectMemberRow(QStringLiteral("p1"), QStringLiteral("m-x"))->version();
    EXPECT_FALSE(opsAfter(lastSeq() - 1).at(0).base());
    run(client->setProjectMember(QStringLiteral("p1"), QStringLiteral("m-x"), ProjectRoleType::employee));
    // Repeating the same role is not skipped: it appends an operation that builds on the first
    // one. This differs from setMemberHost and setMemberRules, which skip unchanged values.
    EXPECT_EQ(opsAfter(lastSeq() - 1).at(0).base(), first);
    run(client->setProjectMember(QStringLiteral("p1"), QStringLiteral("m-x"), ProjectRoleType::lead));
    EXPECT_EQ(client->projectMemberRow(QStringLiteral("p1"), QStringLiteral("m-x"))->role, QStringLiteral("lead"));
}

using LocalOrvaneMembers = LocalOrvaneFixture;

TEST_F(LocalOrvaneMembers, CreateAgentPicksAFreeAddress)
{
    // The domain is set through a static call and not per client, so each test that compares
    // addresses sets it for itself and does not depend on the order of tests.
    LocalOrvane::setAgentEmailDomain(QStringLiteral("bots.example"));
    const CreatedAgent created = run(client->createAgent(QStringLiteral("Помощник")));
    const QString lower = created.agent.id.toLower();
    // The address uses the last ten characters of the id in lower case, while the id itself keeps
    // its case.
    EXPECT_EQ(created.agent.email, QStringLiteral("agent-") + lower.right(10) + QStringLiteral("@bots.example"));
    EXPECT_EQ(created.agent.ownerId, owner);
    EXPECT_EQ(created.token, QString());
    const MemberRow row = client->memberRow(created.agent.id);
    EXPECT_EQ(row.kind, QStringLiteral("agent"));
    EXPECT_EQ(row.owner, owner);
    EXPECT_FALSE(row.isOwner);
    EXPECT_EQ(opsAfter(lastSeq() - 1).at(0).opType, QStringLiteral("set_member"));
    EXPECT_EQ(takePublished().size(), 1u);
}

TEST_F(LocalOrvaneMembers, AgentAddressGrowsUntilFree)
{
    LocalOrvane::setAgentEmailDomain(QStringLiteral("bots.example"));
    // A fixed id of 26 characters makes the suffixes predictable: length 10 gives p8r0s2t4v6 and
    // length 11 gives 6p8r0s2t4v6.
    const QString id = QStringLiteral("01HZX3K9V7Q2M4N6P8R0S2T4V6");
    auto address = [&](int length) {
        return QStringLiteral("agent-") + id.toLower().right(length) + QStringLiteral("@bots.example");
    };
    EXPECT_EQ(client->agentEmail(id), address(10));
    // Occupies the address just returned. A human's row counts as well, so the search for a free
    // address is not limited to agents.
    addMember(QStringLiteral("human"), QStringLiteral("x10"), address(10));
    EXPECT_EQ(client->agentEmail(id), address(11));
    addMember(QStringLiteral("human"), QStringLiteral("x11"), address(11));
    EXPECT_EQ(client->agentEmail(id), address(12));
    // The member's own row does not count as taken.
    EXPECT_EQ(client->agentEmail(QStringLiteral("m-x10")), QStringLiteral("agent-m-x10@bots.example"));
    // When every suffix is taken, the whole id is used.
    for (int length = 12; length < 26; ++length)
        addMember(QStringLiteral("human"), QStringLiteral("x") + QString::number(length), address(length));
    // Lengths 10 to 25 are now all taken, ten and eleven from above and the rest from the loop.
    // The suffix of 26 characters is the complete id, where the search ends.
    EXPECT_EQ(client->agentEmail(id), address(26));
}

TEST_F(LocalOrvaneMembers, MemberEditsAndNoOps)
{
    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), std::nullopt);
    const qint64 before = opCount();
    client->setMemberRules(bot, QStringLiteral("  Будь краток.  "));
    EXPECT_EQ(client->memberRow(bot).rules, QStringLiteral("Будь краток."));
    // After trimming this equals the stored text, so nothing is written. The comparison has to use
    // the trimmed value, or each call with stray whitespace would add an operation.
    client->setMemberRules(bot, QStringLiteral("\nБудь краток. "));
    client->setMemberHost(bot, QStringLiteral("dev-A"));
    client->setMemberHost(bot, QStringLiteral("dev-A"));
    // Four calls, two operations: one for the first rules and one for the first host.
    EXPECT_EQ(opCount(), before + 2);

    const HlcVersion live = client->memberRow(bot).version();
    run(client->deleteAgent(bot));
    EXPECT_TRUE(client->memberRow(bot).deleted);
    // The deletion keeps the other columns, as it does for comments, and builds on the version
    // read just before.
    EXPECT_EQ(client->memberRow(bot).host, QStringLiteral("dev-A"));
    EXPECT_EQ(opsAfter(lastSeq() - 1).at(0).base(), live);

    const qint64 ops = opCount();
    EXPECT_EQ(expectNotFound(client->renameAgent(QStringLiteral("m-none"), QStringLiteral("x"))),
              QStringLiteral("Ничего не найдено: Участник m-none"));
    // setMemberHost is an ordinary function, so it throws in the call itself and needs no run(),
    // unlike renameAgent above.
    EXPECT_THROW(client->setMemberHost(QStringLiteral("m-none"), QStringLiteral("h")), NotFoundException);
    EXPECT_EQ(opCount(), ops);
}

using LocalOrvaneAttachments = LocalOrvaneFixture;

TEST_F(LocalOrvaneAttachments, UploadedAndDeleted)
{
    client->attachUploaded(QStringLiteral("0b6f1c9e-2f7a-4c1e-9a55-3e2d1f0a9b7c"), QStringLiteral("t1"), std::nullopt,
                           QStringLiteral("отчёт.pdf"), QStringLiteral("application/pdf"), 1234, std::nullopt);
    Op op = opsAfter(lastSeq() - 1).at(0);
    EXPECT_EQ(op.opType, QStringLiteral("upsert_attachment"));
    // The attachment hangs on the task alone. The missing comment is written as an explicit JSON
    // null and the key is still present.
    EXPECT_EQ(op.payload.at("comment_id"), nullptr);
    EXPECT_EQ(op.payload.at("size"), 1234);

    const qint64 before = opCount();
    // Deleting an unknown attachment is silently ignored, whereas deleteComment throws for an
    // unknown id.
    client->deleteAttachment(QStringLiteral("no-such"));
    EXPECT_EQ(opCount(), before);
    client->deleteAttachment(QStringLiteral("0b6f1c9e-2f7a-4c1e-9a55-3e2d1f0a9b7c"));
    op = opsAfter(lastSeq() - 1).at(0);
    EXPECT_EQ(op.opType, QStringLiteral("delete_attachment"));
    // The delete operation still carries the file's details, so it too is written from the stored
    // row.
    EXPECT_EQ(op.payload.at("name"), "отчёт.pdf");
    EXPECT_TRUE(op.base());
    client->deleteAttachment(QStringLiteral("0b6f1c9e-2f7a-4c1e-9a55-3e2d1f0a9b7c"));
    // Deleting twice appends once: an attachment already marked as deleted is treated like an
    // unknown one.
    EXPECT_EQ(opCount(), before + 1);
}

using LocalOrvaneEviction = LocalOrvaneFixture;

TEST_F(LocalOrvaneEviction, LeavingAProjectEvictsItsDataButNotWhatTheBotsStillSee)
{
    const QString zoe = addMember(QStringLiteral("human"), QStringLiteral("Zoe"), QStringLiteral("zoe@example.com"));
    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), std::nullopt, owner);
    const QString shop = run(client->createProject(
        projectData(QStringLiteral("SHOP"), {ParticipantEdit{QStringLiteral("zoe@example.com"), ProjectRoleType::lead}})));
    const QString art = run(client->createProject(projectData(QStringLiteral("ART"))));
    const QString keep = run(client->createProject(projectData(QStringLiteral("KEEP"))));
    // Puts the bot into ART only. The three projects then cover the cases: SHOP is left with Zoe
    // alone, ART with the bot, and KEEP with the owner.
    run(client->setProjectMember(art, bot, ProjectRoleType::employee));
    const QString task = run(client->newTask(shop, QStringLiteral("k"), taskData("T")));
    run(client->comment(task, QStringLiteral("c")));
    // Pretend everything so far was pushed.
    replica->setMeta(QStringLiteral("sync_push_seq"), QString::number(lastSeq()));
    settle();

    // A bot's client sees only ART, yet its eviction keeps the account's projects.
    LocalOrvane botClient(*replica, bot);
    // What counts is the whole account, the owner together with the owner's bots. Judged by the
    // bot's own view, SHOP and KEEP would be dropped here.
    botClient.evictInaccessibleProjects();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project"), 3);

    // Removing the owner triggers the eviction within editProject: no separate call follows before
    // the rows are checked.
    run(client->editProject(shop, projectData(QStringLiteral("SHOP"), {}, {owner})));
    run(client->editProject(art, projectData(QStringLiteral("ART"), {}, {owner})));
    // Zoe still leads SHOP, but she is another person and does not keep it in this account's
    // replica. Its task and comment go with the project.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project WHERE id = ?", {SqlValue(shop)}), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM task"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM comment"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project WHERE id = ?", {SqlValue(art)}), 1); // the bot is still there
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project WHERE id = ?", {SqlValue(keep)}), 1);
    QStringList keys;
    for (const ProjectRow &p : client->accountProjects())
        keys.push_back(p.key);
    // ART is still listed although the owner has left it, because accountProjects counts the bot's
    // membership too.
    EXPECT_EQ(keys, (QStringList{"ART", "KEEP"}));
    (void)zoe;
}

using LocalOrvaneAtomicity = LocalOrvaneFixture;

// An SQLite failure in the middle of a write of several operations leaves
// neither rows nor log entries nor published changes behind.
TEST_F(LocalOrvaneAtomicity, AFailureInsideAWriteRollsItAllBack)
{
    const QString ann = addMember(QStringLiteral("human"), QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    // Ann's membership is the last of three operations, so the project and the owner's membership
    // have already been written when the trigger fires. ABORT undoes only the failing statement
    // and leaves the transaction open, so the earlier rows disappear only if the write itself
    // rolls back.
    replica->db().exec(
        "CREATE TRIGGER refuse_ann BEFORE INSERT ON project_member WHEN NEW.member_id = 'm-Ann' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const qint64 ops = opCount();
    EXPECT_THROW(run(client->createProject(projectData(
                     QStringLiteral("SHOP"), {ParticipantEdit{QStringLiteral("ann@example.com"), ProjectRoleType::employee}}))),
                 SqliteError);
    EXPECT_EQ(opCount(), ops);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM project_member"), 0);
    EXPECT_TRUE(takePublished().empty());
    (void)ann;

    // moveSolvedToClosed: the second task refuses, the first is not closed either.
    const QString a = run(client->newTask(QStringLiteral("p1"), QStringLiteral("a"), taskData("A")));
    const QString b = run(client->newTask(QStringLiteral("p1"), QStringLiteral("b"), taskData("B")));
    replica->applyAssignedOrders({{a, 1}, {b, 2}});
    run(client->updateStatus(a, QStringLiteral("solved"), std::nullopt));
    run(client->updateStatus(b, QStringLiteral("solved"), std::nullopt));
    // Clears the changes of the setup. Otherwise the final check for an empty list would fail on
    // those and say nothing about the failed call.
    settle();
    // The replica may store a row by update or by insert: refuse both.
    replica->db().exec(
        "CREATE TRIGGER refuse_b BEFORE UPDATE ON task WHEN NEW.title = 'B' AND NEW.status = 'closed' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The condition on title and status limits the refusal to the closing of B, so A can be closed
    // without hindrance and a partial result would be visible.
    replica->db().exec(
        "CREATE TRIGGER refuse_b_insert BEFORE INSERT ON task WHEN NEW.title = 'B' AND NEW.status = 'closed' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const qint64 before = opCount();
    EXPECT_THROW(run(client->moveSolvedToClosed(QStringLiteral("p1"))), SqliteError);
    EXPECT_EQ(opCount(), before);
    // A was itself fit to be closed, so it may only still be solved because the whole call is one
    // transaction.
    EXPECT_EQ(client->taskRow(a).status, QStringLiteral("solved"));
    EXPECT_TRUE(takePublished().empty());
}
