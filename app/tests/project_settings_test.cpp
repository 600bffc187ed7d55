// The project settings against a real replica (and, for invitations, the
// stand-in server with a real sync engine): the key rule, the participant
// rows and their roles, adding bots and people, saving and leaving.

#include "boards_fixture.h"

#include "_shared/orvane.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "_shared/tests/tracker_server_process.h"
#include "_shared/token_provider.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/project_dialogs.h"
#include "app/widgets/project_settings.h"
#include "app/widgets/user_picker.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace orvane::app::test {
namespace {

using orvane::test::TrackerServerProcess;

// ---------------------------------------------------------------------------
// The key rule

struct KeyCase {
    const char *name;
    const char *key;
    const char *originalKey; // "" for a new project
    // What keyError must return. No error does not mean the key will do: an empty or blank key
    // gives none, yet cannot be saved, which is why savable is a field of its own.
    std::optional<ProjectKeyError> error;
    bool savable;
};

// GoogleTest finds this through the argument's namespace and prints the case's name for a failing
// parameter, where it would otherwise dump the struct's bytes.
[[maybe_unused]] void PrintTo(const KeyCase &c, std::ostream *out) { *out << c.name; }

class KeyRule : public ::testing::TestWithParam<KeyCase> {};

// Checks the error and the permission to save apart from each other, since the two differ for an
// empty key. The order of the checks shows in "abcdefghijklmnopq": its 17 lower-case letters break
// both the alphabet and the length, and alphabet is the answer.
TEST_P(KeyRule, GivesTheFirstFailingCheck)
{
    const KeyCase &c = GetParam();
    EditProjectState state;
    // OLD is in the list as well, so that the case whose original key is OLD proves that a
    // project's own key is exempt from the check for taken keys.
    state.existingKeys = {QStringLiteral("ABC"), QStringLiteral("OLD")};
    // Left unset for an empty string, because the state of a new project has no original key
    // rather than an empty one.
    if (*c.originalKey)
        state.originalKey = QString::fromUtf8(c.originalKey);
    const QString key = QString::fromUtf8(c.key);
    EXPECT_EQ(state.keyError(key), c.error);
    EXPECT_EQ(!state.isKeyInvalidForSave(key), c.savable);
}

// The lengths sit on both sides of each limit: 1 fails, 2 passes, 15 ("ABCDEFGHIJKLM12") passes
// and 16 fails. "old-key" breaks the alphabet, yet stays savable as long as it is the project's
// original key, so a project with such a key can still be edited.
INSTANTIATE_TEST_SUITE_P(
    Settings, KeyRule,
    ::testing::Values(KeyCase{"empty", "", "", std::nullopt, false},
                      KeyCase{"blank", "  ", "", std::nullopt, false},
                      KeyCase{"oneLetter", "A", "", ProjectKeyError::length, false},
                      KeyCase{"twoCharacters", "A1", "", std::nullopt, true},
                      KeyCase{"fifteenCharacters", "ABCDEFGHIJKLM12", "", std::nullopt, true},
                      KeyCase{"sixteenCharacters", "ABCDEFGHIJKLMN12", "", ProjectKeyError::length, false},
                      KeyCase{"lowerCase", "AbC", "", ProjectKeyError::alphabet, false},
                      KeyCase{"lowerCaseAndTooLong", "abcdefghijklmnopq", "", ProjectKeyError::alphabet, false},
                      KeyCase{"space", "AB C", "", ProjectKeyError::alphabet, false},
                      KeyCase{"taken", "ABC", "", ProjectKeyError::taken, false},
                      KeyCase{"ownKeyIsNotTaken", "OLD", "OLD", std::nullopt, true},
                      KeyCase{"ownKeyBreakingTheRuleStays", "old-key", "old-key", std::nullopt, true},
                      KeyCase{"anotherProjectsKey", "ABC", "OLD", ProjectKeyError::taken, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Which possible participant a typed text names

OrvaneUser user(const char *id, const char *email, const char *name, bool bot = true)
{
    OrvaneUser u;
    u.id = QString::fromUtf8(id);
    u.email = QString::fromUtf8(email);
    if (*name)
        u.name = QString::fromUtf8(name);
    if (bot)
        u.ownerId = QStringLiteral("owner");
    return u;
}

struct ResolveCase {
    const char *name;
    const char *text;
    const char *foundId; // "" for nobody
};

[[maybe_unused]] void PrintTo(const ResolveCase &c, std::ostream *out) { *out << c.name; }

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, FindsByEmailOrByOneExactName)
{
    // The list holds the awkward cases: b2 and b3 share a name and differ only by e-mail, and b4's
    // stored name has blanks around it, so trimming the typed text alone would not match it.
    const QList<OrvaneUser> users{user("b1", "builder@bots.test", "Builder"), user("b2", "twin1@bots.test", "Twin"),
                                  user("b3", "twin2@bots.test", "Twin"), user("b4", "tester@bots.test", " Tester ")};
    const std::optional<OrvaneUser> found = resolveNativeParticipant(QString::fromUtf8(GetParam().text), users);
    EXPECT_EQ(found ? found->id : QString(), QString::fromUtf8(GetParam().foundId));
}

// The robot sign in front of a name is dropped before the comparison, and a text with nothing left
// after that names nobody. "builder@" fails since only a whole e-mail counts; a name held by two
// users is refused rather than settled by the first.
INSTANTIATE_TEST_SUITE_P(Settings, Resolve,
                         ::testing::Values(ResolveCase{"byEmail", " builder@bots.test ", "b1"},
                                           ResolveCase{"byName", "Builder", "b1"},
                                           ResolveCase{"byNameWithRobot", "🤖 Builder", "b1"},
                                           ResolveCase{"byTrimmedName", "Tester", "b4"},
                                           ResolveCase{"twoWithThatName", "Twin", ""},
                                           ResolveCase{"onlyTheRobot", "🤖  ", ""},
                                           ResolveCase{"emailPrefixIsNotEnough", "builder@", ""},
                                           ResolveCase{"empty", "   ", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The form and the list over a real replica

struct ProjectSettingsForm : BoardsFixture {
    int edits = 0;
    int done = 0;
    void SetUp() override
    {
        BoardsFixture::SetUp();
        showWindow();
    }
    // Makes a form for the project, or for a new one when no id is given, and returns it ready for
    // use. The fields and the picker appear only after an asynchronous load, so it waits for the
    // picker. EXPECT is used since ASSERT cannot return from a function with a result; a test goes
    // on after a failed wait.
    EditProjectWidget *form(std::optional<QString> projectId = std::nullopt)
    {
        auto *w = new EditProjectWidget(
            *scope, projectId,
            [this]() -> QCoro::Task<void> {
                ++done;
                co_return;
            },
            [this] { ++edits; }, root.data());
        w->resize(420, 560);
        w->show();
        EXPECT_TRUE(waitUntil([&] { return w->picker() != nullptr; }));
        settle();
        return w;
    }
    // Replaces the field's text by key presses. Selecting all first makes the first key overwrite
    // the old text: typing "RKT" over "R" gives "RKT", not "RRKT". Real key events also raise
    // textEdited, which setText does not.
    static void type(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // The names come in the order of the cards, so an index found here is also an index into
    // cards().
    static QStringList rowNames(const QList<ParticipantCard *> &cards)
    {
        QStringList out;
        for (ParticipantCard *c : cards)
            out << c->findChild<QLabel *>(QStringLiteral("participantName"))->text();
        return out;
    }
    static bool saveEnabled(EditProjectWidget *w) { return w->saveButton()->button()->isEnabled(); }
    // Returns when the save has ended either way: a success raises done, a refusal opens a dialog.
    // The caller must check which it was. A dialog that is already open ends the wait at once, so
    // call it with none open.
    void save(EditProjectWidget *w)
    {
        const int before = done;
        w->saveButton()->button()->click();
        waitUntil([&] { return done > before || lastDialogOf() != nullptr; });
    }
    OrvaneAlertDialog *lastDialogOf() const
    {
        const QList<OrvaneAlertDialog *> open = OrvaneAlertDialog::openDialogs(root.data());
        return open.isEmpty() ? nullptr : open.back();
    }
};

TEST_F(ProjectSettingsForm, ANewProjectWithAnOwnBotIsCreatedWithItsRole)
{
    const QString bot = member(QStringLiteral("Builder"));
    // "uild" typed below must pick one of two candidates, not the only one there is.
    member(QStringLiteral("Reviewer"));
    EditProjectWidget *w = form();
    ASSERT_EQ(w->cards().size(), 1);
    EXPECT_EQ(w->cards()[0]->objectName(), QStringLiteral("participant-card-owner@example.com"));
    EXPECT_EQ(w->cards()[0]->removeButton(), nullptr) << "the creator cannot be removed";
    EXPECT_FALSE(saveEnabled(w));

    type(w->nameField()->edit(), QStringLiteral("Rocket"));
    type(w->keyField()->edit(), QStringLiteral("R"));
    EXPECT_EQ(w->keyField()->noteWidget()->text(), QStringLiteral("2 to 15 characters"));
    EXPECT_FALSE(saveEnabled(w));
    type(w->keyField()->edit(), QStringLiteral("RKT"));
    EXPECT_TRUE(w->keyField()->noteWidget()->text().startsWith(QStringLiteral("Needed for pretty task links:")));
    EXPECT_TRUE(saveEnabled(w));

    // Typing in the add field holds the save until the member is added.
    QLineEdit *add = w->picker()->edit();
    type(add, QStringLiteral("uild"));
    EXPECT_FALSE(saveEnabled(w));
    ASSERT_TRUE(w->cubit()->state().data);
    // member() gives only the id, so the e-mail that the form should have filled in is looked up
    // in the client's own list.
    QString botEmail;
    for (const OrvaneUser &u : runTask(data->client->getPossibleParticipants()))
        if (u.id == bot)
            botEmail = u.email;
    EXPECT_EQ(w->cubit()->state().data->addText, botEmail) << "the one matching bot is picked by its e-mail";
    EXPECT_TRUE(w->addButton()->isEnabled());
    w->addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return w->cards().size() == 2; }));
    EXPECT_TRUE(add->text().isEmpty()) << "a new identity empties the input";
    EXPECT_TRUE(saveEnabled(w));
    for (const OrvaneUser &u : w->picker()->users())
        EXPECT_NE(u.id, bot) << "a participant is not offered again";

    // The bot becomes an admin.
    auto *role = qobject_cast<QComboBox *>(w->cards()[1]->roleControl());
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->currentText(), QStringLiteral("member"));
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the signal is sent by hand. Index 0 is the admin entry, stored as ProjectRoleType::lead.
    role->setCurrentIndex(0);
    emit role->activated(0);
    ASSERT_TRUE(waitUntil([&] { return w->cubit()->state().data->participants[1].role == ProjectRoleType::lead; }));
    EXPECT_GT(edits, 0);

    save(w);
    ASSERT_EQ(done, 1);
    const std::optional<ProjectRow> row = data->replica->projectByKey(QStringLiteral("RKT"));
    ASSERT_TRUE(row);
    const Project project = runTask(data->client->getProject(row->id));
    EXPECT_EQ(project.view.data.name, QStringLiteral("Rocket"));
    QHash<QString, ProjectRoleType> roles;
    for (const UserRole &r : project.roles)
        roles[r.user.id] = r.roleType;
    EXPECT_EQ(roles.value(data->owner), ProjectRoleType::lead);
    // QHash::value returns a default role for an absent id, which could pass for a real one, so
    // presence is asserted first.
    ASSERT_TRUE(roles.contains(bot));
    EXPECT_EQ(roles.value(bot), ProjectRoleType::lead);
}

TEST_F(ProjectSettingsForm, AnExistingProjectRemovesAndAddsBackAndRefusesUnknownNames)
{
    const QString abc = data->project(QStringLiteral("ABC"));
    const QString bot = member(QStringLiteral("Builder"));
    join(abc, bot);
    EditProjectWidget *w = form(abc);
    ASSERT_EQ(w->cards().size(), 2);
    for (ParticipantCard *card : w->cards())
        EXPECT_NE(card->removeButton(), nullptr) << "every row of an existing project, the user's own too";
    EXPECT_TRUE(w->keyField()->noteWidget()->text().startsWith(QStringLiteral("Changing the key")));

    int botRow = rowNames(w->cards()).indexOf(QStringLiteral("Builder"));
    ASSERT_GE(botRow, 0);
    w->cards()[botRow]->removeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return w->cards().size() == 1; }));
    // The removal is kept in the form's state as the bot's id until a save; this test makes none.
    EXPECT_EQ(w->cubit()->state().data->deleted, QStringList{bot});
    for (const OrvaneUser &u : w->picker()->users())
        EXPECT_NE(u.id, bot) << "a removed bot is not offered again in this form";

    // A name that is neither a bot nor an e-mail.
    type(w->picker()->edit(), QStringLiteral("nobody"));
    w->addButton()->click();
    ASSERT_TRUE(waitUntil([&] { return lastDialogOf() != nullptr; }));
    EXPECT_EQ(lastDialogOf()->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("Ничего не найдено: Участник nobody: на нативе доступны ваши боты и email людей — "
                             "выберите из списка или введите email"));
    lastDialogOf()->close();
    EXPECT_EQ(w->cards().size(), 1);

}

// One's own bot in the project leaves with one, or the project would stay in
// one's list through the bot.
TEST_F(ProjectSettingsForm, LeavingAProjectRemovesItFromTheReplica)
{
    const QString abc = data->project(QStringLiteral("ABC"));
    // createAgent is called directly, not through member(), because the e-mail of the new bot is
    // needed for the edit below.
    const CreatedAgent bot = runTask(data->client->createAgent(QStringLiteral("Кодекс")));
    ProjectData withBot;
    // An edit sends the project's data along with the participants, so the present key and name
    // are copied in; only the participant is new.
    withBot.data = runTask(data->client->getProject(abc)).view.data;
    withBot.editedParticipants << ParticipantEdit{bot.agent.email, ProjectRoleType::employee};
    runTask(data->client->editProject(abc, withBot));
    ASSERT_EQ(runTask(data->client->getProject(abc)).roles.size(), 2);
    int left = 0;
    auto *info = new ProjectInfoWidget(
        *scope, abc,
        [&]() -> QCoro::Task<void> {
            ++left;
            co_return;
        },
        root.data());
    info->show();
    ASSERT_TRUE(waitUntil([&] { return info->leaveButton() != nullptr; }));
    EXPECT_EQ(info->leaveButton()->objectName(), QStringLiteral("leave-project-button"));
    ASSERT_EQ(info->cards().size(), 2);
    EXPECT_EQ(info->cards()[0]->removeButton(), nullptr);
    EXPECT_EQ(qobject_cast<QLabel *>(info->cards()[0]->roleControl())->text(), QStringLiteral("admin"));
    EXPECT_TRUE(info->leaveButton()->isEnabled());
    info->leaveButton()->click();
    // No wait: the question opens within the click.
    OrvaneAlertDialog *ask = lastDialogOf();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->titleText(), QStringLiteral("Leave project?"));
    EXPECT_EQ(ask->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("You will only be able to rejoin by invitation from an admin."));
    action(ask, QStringLiteral("Yes"))->click();
    ASSERT_TRUE(waitUntil([&] { return left == 1; }));
    EXPECT_FALSE(data->replica->project(abc)) << "the project left the replica";
}

TEST_F(ProjectSettingsForm, TheProjectDialogsHostTheFormAndTheList)
{
    const QString abc = data->project(QStringLiteral("ABC"));
    OrvaneAlertDialog *dialog = editProject(root.data(), abc, {});
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Edit project"));
    auto *w = dialog->findChild<EditProjectWidget *>();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w->nameField() != nullptr; }));
    // Laid out in the dialog, the "+" tile keeps its 40 by 40.
    ASSERT_TRUE(waitUntil([&] { return w->addButton() && w->addButton()->isVisible(); }));
    BoardsFixture::settle();
    EXPECT_EQ(w->addButton()->size(), QSize(40, 40));
    type(w->nameField()->edit(), QStringLiteral("Renamed"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(lastDialogOf()->titleText(), QStringLiteral("There are unsaved changes"));
    action(lastDialogOf(), QStringLiteral("No"))->click();
    // The button is pressed directly: save() would return at once, as the edit dialog itself
    // counts as an open dialog, and done is not wired to this form.
    w->saveButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return runTask(data->client->getProject(abc)).view.data.name == QStringLiteral("Renamed"); }));
    ASSERT_TRUE(waitUntil([&] { return OrvaneAlertDialog::openDialogs(root.data()).isEmpty(); }));

    OrvaneAlertDialog *about = viewProject(root.data(), abc, {});
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->titleText(), QStringLiteral("About project"));
    EXPECT_NE(about->findChild<ProjectInfoWidget *>(), nullptr);
}

// ---------------------------------------------------------------------------
// Invitations through the stand-in server and the real sync engine

struct ServerSettings : ::testing::Test {
    // The members below are made in this order because they need earlier ones: the accounts need
    // the server, the token needs the account, the replica's file needs the directory. They are
    // destroyed in reverse, so the engine goes before the transport and the replica it works with.
    // Keep the order when adding a member.
    TrackerServerProcess server;
    Json owner = server.createAccount(QStringLiteral("owner@example.test"), QStringLiteral("Owner"));
    Json friendAccount = server.createAccount(QStringLiteral("friend@example.test"), QStringLiteral("Friend"));
    QString token = toQString(owner["token"].get<std::string>());
    QString ownerId = toQString(owner["user"]["id"].get<std::string>());
    // Talks to the server directly, past the replica: it serves as the app's cloud client and lets
    // a test ask what the server really holds.
    Orvane cloud{server.baseUrl(), std::make_shared<FixedTokenProvider>(token)};
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica = Replica::open(dir.filePath(QStringLiteral("r.sqlite3")), QStringLiteral("dev-A"));
    std::unique_ptr<LocalOrvane> local;
    std::unique_ptr<HttpSyncTransport> transport;
    std::unique_ptr<SyncEngine> engine;
    // AppFixture is a test fixture with an abstract TestBody; the empty override makes it usable
    // as a plain member. GoogleTest does not run it, so SetUp and TearDown call its own by hand.
    struct Shell : AppFixture {
        void TestBody() override {}
    } shell;

    // Builds the chain from the bottom up: the owner's id goes into the replica, then come the
    // client, the transport and the engine, and bootstrap is awaited before the window is shown.
    // The shell gets bare pointers; this fixture keeps the ownership.
    void SetUp() override
    {
        replica->setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), ownerId);
        local = std::make_unique<LocalOrvane>(*replica, ownerId);
        transport = std::make_unique<HttpSyncTransport>(nullptr, server.baseUrl(),
                                                        std::make_shared<FixedTokenProvider>(token));
        SyncEngineOptions options;
        options.log = [](const QString &) {};
        engine = std::make_unique<SyncEngine>([]() -> QCoro::Task<void> { co_return; }, *replica, *transport, options);
        runTask(engine->bootstrap());
        shell.SetUp();
        shell.localMode.replicaPtr = replica.get();
        shell.localMode.clientPtr = local.get();
        shell.sync.engine = engine.get();
        shell.scope->services().cloudClient = [this]() -> OrvaneApi * { return &cloud; };
        shell.showWindow();
    }
    // The shell is taken down first, while the engine, the replica and the clients it points at
    // are still there. settle then lets the event loop run on after the stop, before the members
    // are destroyed.
    void TearDown() override
    {
        shell.TearDown();
        engine->stop();
        BoardsFixture::settle(100);
    }
    // The callback raises the caller's counter by reference, so that variable must live as long as
    // the form may finish a save.
    EditProjectWidget *form(std::optional<QString> projectId, int &done)
    {
        auto *w = new EditProjectWidget(
            *shell.scope, projectId,
            [&done]() -> QCoro::Task<void> {
                ++done;
                co_return;
            },
            {}, shell.root.data());
        w->resize(420, 560);
        w->show();
        EXPECT_TRUE(waitUntil([&] { return w->picker() != nullptr; }));
        BoardsFixture::settle();
        return w;
    }
    OrvaneAlertDialog *lastDialog() const
    {
        const QList<OrvaneAlertDialog *> open = OrvaneAlertDialog::openDialogs(shell.root.data());
        return open.isEmpty() ? nullptr : open.back();
    }
};

TEST_F(ServerSettings, AnInvitationWaitsForTheSweepThatBringsTheProjectToTheServer)
{
    // The project is written here while pushes fail: it exists only in this
    // replica, and the engine waits out its backoff with no sweep running.
    const int pushesBefore = server.stats()["push_requests"].get<int>();
    // Exactly three pushes fail, so the fourth goes through; more faults would also fail the push
    // that the save brings about.
    server.queueFaults(Json{{"push", Json::array({"error", "error", "error"})}});
    ProjectData data;
    data.data = {QStringLiteral("INV"), QStringLiteral("Invitations")};
    const QString projectId = runTask(local->createProject(data));
    replica->deliverPendingChanges();
    // The third failure is followed by a wait of 4 s, which the save cuts short.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Both conditions are needed: the phase is already backingOff after the first failure,
            // and only the count shows that all three faults are used up. With 2 pushes before, it
            // waits for 5.
            return engine->state().phase == SyncPhase::backingOff && server.stats()["push_requests"].get<int>() >= pushesBefore + 3;
        },
        10000))
        << int(engine->state().phase) << " pending " << engine->state().pending << " stats "
        << server.stats().dump();
    EXPECT_THROW(runTask(cloud.getProject(projectId)), NotFoundException) << "not on the server yet";

    int done = 0;
    EditProjectWidget *w = form(projectId, done);
    // Sets the text on the cubit instead of typing it, and awaits newUser, so the lookup of the
    // account is over before the rows are read.
    w->cubit()->updateEmailPrefix(QStringLiteral("friend@example.test"));
    runTask(w->cubit()->newUser());
    ASSERT_EQ(w->cubit()->state().data->participants.size(), 2);
    const ParticipantView invited = w->cubit()->state().data->participants[1];
    EXPECT_TRUE(invited.human);
    EXPECT_TRUE(invited.registered) << "the server knows the account";
    w->saveButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return done == 1 || lastDialog() != nullptr; }, 10000));
    // The message after << is evaluated only when the assertion fails, that is when there is a
    // dialog, so the null case never reaches the dereference.
    ASSERT_EQ(lastDialog(), nullptr) << lastDialog()->findChild<QLabel *>(QStringLiteral("dialogText"))->text().toStdString();
    ASSERT_EQ(done, 1);
    // The server is asked, not the replica: it can answer only if the save got the project pushed.
    const Project served = runTask(cloud.getProject(projectId));
    QStringList emails;
    for (const UserRole &r : served.roles)
        emails << r.user.email;
    EXPECT_TRUE(emails.contains(QStringLiteral("friend@example.test"))) << emails.join(' ').toStdString();
}

// The server tells the other devices of an invited member, not the one that
// invited: the save fetches the new member itself, so the participant is in
// the replica (and in every list read from it) at once, not at a later sync.
TEST_F(ServerSettings, AnInvitedParticipantArrivesInTheReplicaRightAfterTheSave)
{
    ProjectData data;
    data.data = {QStringLiteral("SYN"), QStringLiteral("Synced")};
    const QString projectId = runTask(local->createProject(data));
    replica->deliverPendingChanges();
    // The opposite start to the test before: the project reaches the server first, and the engine
    // is idle again when the form opens. A later arrival of the member is then due to the save,
    // not to a sweep already under way.
    runTask(engine->pokeAndAwaitSweep());
    ASSERT_NO_THROW(runTask(cloud.getProject(projectId))) << "the project is on the server";
    ASSERT_TRUE(waitUntil([&] { return engine->state().phase == SyncPhase::idle; }, 5000));

    int done = 0;
    EditProjectWidget *w = form(projectId, done);
    w->cubit()->updateEmailPrefix(QStringLiteral("friend@example.test"));
    runTask(w->cubit()->newUser());
    w->saveButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return done == 1 || lastDialog() != nullptr; }, 10000));
    ASSERT_EQ(done, 1);
    const auto localEmails = [&] {
        QStringList out;
        for (const UserRole &r : runTask(local->getProject(projectId)).roles)
            out << r.user.email;
        return out;
    };
    EXPECT_TRUE(waitUntil([&] { return localEmails().contains(QStringLiteral("friend@example.test")); }, 3000))
        << localEmails().join(' ').toStdString();
}

TEST_F(ServerSettings, PeopleAreInvitedOnlyAfterTheProjectExists)
{
    int done = 0;
    EditProjectWidget *w = form(std::nullopt, done);
    w->cubit()->updateName(QStringLiteral("Fresh"));
    w->cubit()->updateKey(QStringLiteral("FRS"));
    w->cubit()->updateEmailPrefix(QStringLiteral("stranger@example.test"));
    runTask(w->cubit()->newUser());
    ASSERT_EQ(w->cubit()->state().data->participants.size(), 2);
    const ParticipantView stranger = w->cubit()->state().data->participants[1];
    EXPECT_FALSE(stranger.registered) << "no account: added all the same";
    EXPECT_FALSE(stranger.id);
    w->saveButton()->button()->click();
    // The refusal covers the whole save: the key and the name are filled in, yet one invited
    // person in a new project keeps the project from being created.
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    EXPECT_EQ(lastDialog()->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("Некорректный запрос: Добавляйте людей после создания проекта — приглашение требует сети"));
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(replica->projectByKey(QStringLiteral("FRS"))) << "nothing is saved";
    // The row of a person without an account is marked.
    auto cards = w->cards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[1]->findChild<QLabel *>(QStringLiteral("participantName"))->text(),
              QStringLiteral("• stranger@example.test"));
}

} // namespace
} // namespace orvane::app::test
