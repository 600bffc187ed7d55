/*
 * Runs the local client on a replica file and checks who the account owner is, how member rows
 * become users and which projects an acting member sees. The fixture makes the owner first and a
 * client acting as him, so the log already holds one operation when a test starts. Data comes in
 * through client calls or through applyRemote, as if another device had written it. A second
 * client on the same replica with another member id shows that member's view. The last cases cover
 * error texts, a closed replica and LIKE patterns.
 */
#include "local_orvane_fixture.h"

#include "_shared/utils.h"

using namespace orvane;
using orvane::test::LocalOrvaneFixture;
using orvane::test::runTask;

using LocalOrvaneCore = LocalOrvaneFixture;

TEST_F(LocalOrvaneCore, EnsureOwnerCreatesTheOwnerOnceAndSelfActs)
{
    // SetUp made the owner on a fresh file.
    const MemberRow row = client->memberRow(owner);
    EXPECT_EQ(row.kind, QStringLiteral("human"));
    EXPECT_EQ(row.name, QStringLiteral("Я"));
    EXPECT_TRUE(row.isOwner);
    EXPECT_FALSE(row.deleted);
    EXPECT_EQ(replica->getMeta(QStringLiteral("owner_member_id")), owner);
    EXPECT_EQ(replica->getMeta(QStringLiteral("owner_email")), QStringLiteral("owner@example.com"));
    const std::vector<Op> ops = opsAfter(0);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].opType, QStringLiteral("set_member"));
    // The owner is the actor of the operation that creates him, as there is no earlier member who
    // could be.
    EXPECT_EQ(ops[0].actorId, owner);
    EXPECT_NE(ops[0].opId, owner);

    const qint64 before = opCount();
    // Once an owner is recorded, both calls return him and write nothing: the other e-mail is
    // ignored and the log keeps its length.
    EXPECT_EQ(LocalOrvane::ensureOwnerFromJournal(*replica, QStringLiteral("other@example.com")), owner);
    EXPECT_EQ(LocalOrvane::ensureOwner(*replica), owner);
    EXPECT_EQ(opCount(), before);
    EXPECT_EQ(replica->getMeta(QStringLiteral("owner_email")), QStringLiteral("owner@example.com"));
}

TEST_F(LocalOrvaneCore, OwnerFromJournalTakesTheNewestLiveOwnerMember)
{
    // A second replica is needed because the fixture's own already has an owner. This one has none
    // recorded, so he must be found among the member rows. The folder is declared first and so
    // outlives the replica in it.
    QTemporaryDir other;
    auto fresh = Replica::open(other.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-C"));
    auto ownerRow = [](const char *id, qint64 ms, bool deleted) {
        MemberRow m;
        m.id = QString::fromLatin1(id);
        m.kind = QStringLiteral("human");
        m.name = QStringLiteral("Я");
        m.isOwner = true;
        m.deleted = deleted;
        m.setVersion(HlcVersion{ms, 0, QStringLiteral("dev-B")});
        return m.toOp(QStringLiteral("set_member"), m.id, QStringLiteral("op-") + m.id);
    };
    // Versions 100, 200 and 300 compete: "gone" is the newest but deleted, so "new" at 200 wins
    // over "old" at 100.
    fresh->applyRemote({ownerRow("old", 100, false), ownerRow("new", 200, false), ownerRow("gone", 300, true)});
    EXPECT_EQ(LocalOrvane::ensureOwnerFromJournal(*fresh, QStringLiteral("me@example.com")), QStringLiteral("new"));
    EXPECT_EQ(fresh->getMeta(QStringLiteral("owner_member_id")), QStringLiteral("new"));
    EXPECT_EQ(fresh->getMeta(QStringLiteral("owner_email")), QStringLiteral("me@example.com"));
    fresh->close();
}

TEST_F(LocalOrvaneCore, UsersFromMemberRows)
{
    const QString ownerless = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), QStringLiteral("b@x"));
    const QString owned = addMember(QStringLiteral("agent"), QStringLiteral("Owned"), QStringLiteral("o@x"), QStringLiteral("m-human"));
    // A person with a blank name, no e-mail and an owner set: the user gets a null name, an empty
    // e-mail and a null owner, since an owner is shown for agents.
    const QString human = addMember(QStringLiteral("human"), QStringLiteral("  "), std::nullopt, QStringLiteral("m-someone"));

    struct Case {
        QString id;
        Json expected;
    };
    const std::vector<Case> cases = {
        {owner, Json::parse(R"({"id":"","email":"owner@example.com","name":"Я","owner_id":null,"registered":true,"is_admin":true,"is_deleted":false})")},
        {ownerless, Json::parse(R"({"id":"","email":"b@x","name":"Bot","owner_id":"","registered":true,"is_admin":false,"is_deleted":false})")},
        {owned, Json::parse(R"({"id":"","email":"o@x","name":"Owned","owner_id":"m-human","registered":true,"is_admin":false,"is_deleted":false})")},
        {human, Json::parse(R"({"id":"","email":"","name":null,"owner_id":null,"registered":true,"is_admin":false,"is_deleted":false})")},
    };
    // Taken by copy, because the ids are known only at run time and are written into the expected
    // JSON here. The account owner's id goes in for the bot without an owner, while null stays
    // null.
    for (Case c : cases) {
        c.expected["id"] = c.id;
        if (c.expected["owner_id"] == "")
            c.expected["owner_id"] = owner;
        EXPECT_EQ(client->userOf(client->memberRow(c.id)).toJson(), c.expected) << c.id.toStdString();
    }

    // A deleted member is still shown as not deleted.
    LocalOrvane botClient(*replica, ownerless);
    // The row is marked as deleted, not removed, so the bot's client can still find it in whoami.
    run(client->deleteAgent(ownerless));
    const OrvaneUser me = run(botClient.whoami());
    EXPECT_EQ(me.id, ownerless);
    EXPECT_FALSE(me.isAdmin);
    EXPECT_FALSE(me.isDeleted);
    EXPECT_TRUE(run(client->whoami()).isAdmin);

    // A client can be made for a member that doesn't exist; the error comes at the first read. The
    // exception is caught by hand to look at its detail.
    LocalOrvane stranger(*replica, QStringLiteral("m-none"));
    try {
        run(stranger.whoami());
        ADD_FAILURE();
    } catch (const NotFoundException &e) {
        EXPECT_EQ(e.detail(), QStringLiteral("Участник m-none"));
    }
}

TEST_F(LocalOrvaneCore, AccountProjectsIncludeTheActingMembersBots)
{
    // Owned by the account owner, which is what makes the bot's projects count as the owner's
    // below.
    const QString bot = addMember(QStringLiteral("agent"), QStringLiteral("Bot"), std::nullopt, owner);
    const QString stranger = addMember(QStringLiteral("human"), QStringLiteral("Zoe"), QStringLiteral("z@x"));
    const QString shop = run(client->createProject({{QStringLiteral("SHOP"), QStringLiteral("Shop")}, {}, {}}));
    const QString art = run(client->createProject({{QStringLiteral("ART"), QStringLiteral("Art")}, {}, {}}));
    const QString zoo = run(client->createProject({{QStringLiteral("ZOO"), QStringLiteral("Zoo")}, {}, {}}));
    const QString bots = run(client->createProject({{QStringLiteral("BOTS"), QStringLiteral("Bots")}, {}, {}}));
    // The owner leaves ART and BOTS; his bot stays in BOTS; ZOO gets deleted.
    run(client->setProjectMember(art, stranger, ProjectRoleType::lead));
    run(client->setProjectMember(bots, bot, ProjectRoleType::employee));
    run(client->editProject(art, {{QStringLiteral("ART"), QStringLiteral("Art")}, {}, {owner}}));
    run(client->editProject(bots, {{QStringLiteral("BOTS"), QStringLiteral("Bots")}, {}, {owner}}));
    ProjectRow z = client->projectRow(zoo);
    z.deleted = true;
    // The deletion is written as an operation of its own, with a version that follows the row's
    // present one, so that it counts as the later change.
    z.setVersion(replica->nextVersion(z.version()));
    replica->appendOp(z.toOp(QStringLiteral("upsert_project"), owner, QStringLiteral("op-zoo")));

    QStringList keys;
    for (const ProjectRow &p : client->accountProjects())
        keys.push_back(p.key);
    // SHOP is there through the owner himself and BOTS through his bot. ART has just the stranger
    // left. BOTS comes first although SHOP was created earlier, so the order isn't that of
    // creation.
    EXPECT_EQ(keys, (QStringList{"BOTS", "SHOP"}));
    (void)shop;

    LocalOrvane botClient(*replica, bot);
    keys.clear();
    for (const ProjectRow &p : botClient.accountProjects())
        keys.push_back(p.key);
    // It doesn't work the other way: the bot doesn't see SHOP through its owner.
    EXPECT_EQ(keys, (QStringList{"BOTS"}));
}

TEST_F(LocalOrvaneCore, ExceptionsShowTheirRussianPrefix)
{
    EXPECT_STREQ(BadRequestException(QStringLiteral("x")).what(), "Некорректный запрос: x");
    EXPECT_STREQ(ForbiddenException(QStringLiteral("x")).what(), "Нет доступа: x");
    EXPECT_STREQ(NotFoundException(QStringLiteral("Задача 5")).what(), "Ничего не найдено: Задача 5");
    EXPECT_STREQ(InternalServerError(QStringLiteral("x")).what(), "Внутренняя ошибка сервера: x");
    // Binding to a const reference keeps the temporary alive to the end of the test. The prefix is
    // part of the message in the base class too, not just of what().
    const Error &base = NotFoundException(QStringLiteral("y"));
    EXPECT_EQ(base.message(), QStringLiteral("Ничего не найдено: y"));
}

TEST_F(LocalOrvaneCore, AClosedReplicaFailsWithItsOwnError)
{
    replica->close();
    EXPECT_THROW(run(client->comment(QStringLiteral("t"), QStringLiteral("m"))), ReplicaStateError);
    // TearDown closes a replica that is still held, so letting go of it here avoids a second
    // close.
    replica.reset();
}

TEST_F(LocalOrvaneCore, LikePatternsMatchWildcardsLiterally)
{
    replica->db().exec("CREATE TABLE t (v TEXT)");
    // Each text with a special character has a near twin that would match if the character kept
    // its meaning in the pattern: "a_b" would also find "axb", and "0%" would also find "100
    // done".
    for (const char *v : {"100% done", "100 done", "a_b", "axb", "back\\slash", "backslash"}) {
        Statement insert = replica->db().prepare("INSERT INTO t VALUES (?)");
        insert.bindAll(QString::fromLatin1(v));
        insert.run();
    }
    auto find = [&](const char *needle) {
        QStringList found;
        for (const Json &row : replica->selectJson("SELECT v FROM t WHERE v LIKE ? ESCAPE '\\' ORDER BY v",
                                                   {SqlValue(likeContainsPattern(QString::fromLatin1(needle)))}))
            found.push_back(requireString(row, "v"));
        return found;
    };
    EXPECT_EQ(find("0%"), (QStringList{"100% done"}));
    EXPECT_EQ(find("a_b"), (QStringList{"a_b"}));
    // The needle is k, a backslash and s. Unescaped, the backslash would merely escape the s, and
    // the pattern would find "backslash" instead.
    EXPECT_EQ(find("k\\s"), (QStringList{"back\\slash"}));
    EXPECT_EQ(find("DONE"), (QStringList{"100 done", "100% done"})); // LIKE ignores ASCII case
}
