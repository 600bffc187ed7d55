// A comment typed with a mention and a pasted picture, end to end: the
// thread over a replica synchronised with the stand-in server, the picture
// read from the real clipboard through the host's attachment channel, and a
// second device that shows the comment with its attachment.

#include "comments_fixture.h"

#include "_shared/orvane.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "_shared/tests/tracker_server_process.h"
#include "_shared/token_provider.h"
#include "host/attachment_channel.h"
#include "host/main_window.h"
#include "host/method_channel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

namespace orvane::app::test {
namespace {

using orvane::test::TrackerServerProcess;

QString tokenOf(const Json &account)
{
    return toQString(account["token"].get<std::string>());
}

QString idOf(const Json &account)
{
    return toQString(account["user"]["id"].get<std::string>());
}

// One device of a member: its replica, local client and sync engine.
struct Device {
    // Declared first so that it is destroyed last: members go in reverse order, and the SQLite
    // file under this directory must stay until the replica using it is gone.
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    std::unique_ptr<HttpSyncTransport> transport;
    std::unique_ptr<SyncEngine> engine;

    Device(const TrackerServerProcess &server, const Json &account, const QString &deviceId)
    {
        replica = Replica::open(dir.filePath(QStringLiteral("r.sqlite3")), deviceId);
        // The owner's id goes into the replica's meta and then to the client as well, so both name
        // the same member before any syncing starts.
        replica->setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), idOf(account));
        client = std::make_unique<LocalOrvane>(*replica, idOf(account));
        transport = std::make_unique<HttpSyncTransport>(nullptr, server.baseUrl(),
                                                        std::make_shared<FixedTokenProvider>(tokenOf(account)));
        engine = std::make_unique<SyncEngine>([]() -> QCoro::Task<void> { co_return; }, *replica, *transport);
        // The constructor waits for the bootstrap to end. A test must therefore put what a device
        // should start with on the server before it creates the Device.
        runTask(engine->bootstrap());
    }
    // The engine was given the replica and the transport by dereferenced pointer, so it is stopped
    // before the members are torn down.
    ~Device() { engine->stop(); }
    // Pushes what this device wrote and pulls what others did.
    bool sync()
    {
        // Local changes are delivered before the poke, and delivered again after the engine goes
        // idle, so listeners also hear of what the pull brought in.
        replica->deliverPendingChanges();
        engine->poke();
        // The push counts as done when none of the device's own operations lie beyond the
        // watermark. The result speaks for the push alone: false means that five seconds were not
        // enough, and the pull is not judged.
        const bool pushed = waitUntil([&] { return replica->ownOpsAfter(engine->pushWatermark()) == 0; }, 5000);
        runTask(engine->idle());
        replica->deliverPendingChanges();
        return pushed;
    }
};

TEST(CommentsServer, AMentionAndAPastedPictureReachASecondDevice)
{
    installPreferences(std::make_shared<orvane::MemoryPreferences>());
    TrackerServerProcess server;
    const Json owner = server.createAccount("owner@example.test", "Owner");
    const Json ann = server.createAccount("ann@example.test", "Ann");
    // This client talks to the server directly, past any replica, so the project and the task
    // exist there before device A bootstraps.
    Orvane ownerApi(server.baseUrl(), std::make_shared<FixedTokenProvider>(tokenOf(owner)));
    ProjectData project;
    project.data = {QStringLiteral("SRV"), QStringLiteral("Server project")};
    // Ann joins the project here because the test later expects her name among the thread's
    // mention names.
    project.editedParticipants = {ParticipantEdit{QStringLiteral("ann@example.test"), ProjectRoleType::employee}};
    const QString projectId = runTask(ownerApi.createProject(project));
    TaskData d;
    d.title = QStringLiteral("Look at the screen");
    const QString taskId = runTask(ownerApi.newTask(projectId, QStringLiteral("k1"), d));

    Device a(server, owner, QStringLiteral("dev-A"));
    // The uploader reaches ownerApi through a reference taken in the lambda, so ownerApi has to
    // outlive this store; the order of the locals ensures it.
    StoreAttachments files(a.dir.filePath(QStringLiteral("attachments")), *a.client, *a.replica,
                           std::make_shared<RestAttachmentUploader>([&]() -> Orvane & { return ownerApi; }));

    // The shell: the host's window with its attachment channel and the
    // application's scope over device A.
    struct Shell : AppFixture {
        // TestBody is pure virtual in the test base class, so it needs a body before the fixture
        // can be used as a plain object. The test framework does not run this object, hence the
        // SetUp and TearDown calls by hand.
        void TestBody() override {}
    } shell;
    shell.SetUp();
    // The shell borrows plain pointers, while device A keeps ownership and must outlive their use.
    shell.localMode.replicaPtr = a.replica.get();
    shell.localMode.clientPtr = a.client.get();
    AppServices s = shell.services();
    // The attachment store is put in before the scope is built from these services.
    s.attachments = &files;
    AppScope scope(s);
    scope.setLanguage(QStringLiteral("en"));
    host::MethodChannel channel(QStringLiteral("orvane/attachments"));
    host::wireAttachmentChannel(channel);
    auto window = std::make_unique<host::MainWindow>();
    host::carryScope(*window, scope);
    auto *content = new QWidget;
    window->setContent(content);
    window->attachChannel(&channel);
    window->resize(700, 900);
    window->show();

    OrvaneUser viewer;
    viewer.id = idOf(owner);
    viewer.email = QStringLiteral("owner@example.test");
    viewer.name = QStringLiteral("Owner");
    CommentThreadArgs args;
    args.taskId = taskId;
    args.projectId = projectId;
    args.viewer = viewer;
    auto *thread = new CommentListWidget(args, content);
    thread->setGeometry(0, 0, 700, 880);
    thread->show();
    // Comments and members load separately, and the mention typed below needs the members, so the
    // test waits for both.
    ASSERT_TRUE(waitUntil([&] { return thread->cubit()->state().comments && thread->membersLoaded(); }, 5000));
    ASSERT_TRUE(thread->mentionNames().contains(QStringLiteral("Ann")));

    QPlainTextEdit *input = thread->mentionField()->input();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("@An"));
    // With a suggestion open, Return picks the name and adds a space after it; it does not send.
    // "@An" becomes "@Ann ", which is why the next words are typed without a leading space.
    QTest::keyClick(input, Qt::Key_Return);
    QTest::keyClicks(input, QStringLiteral("see the screen"));
    // A screenshot on the clipboard, pasted with Ctrl+V.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QGuiApplication::clipboard()->setImage(picture);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    // The key press returns before the picture has to be there, so the draft tile is waited for.
    ASSERT_TRUE(waitUntil([&] { return thread->draftTiles().size() == 1; }, 3000));
    const QString pictureName = thread->draftTiles()[0]->attachment().name;
    // The Russian prefix is expected even though the scope's language was set to English.
    EXPECT_TRUE(pictureName.startsWith(QStringLiteral("Скриншот "))) << pictureName.toStdString();
    EXPECT_TRUE(pictureName.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("@Ann see the screen")) << "the paste typed no text";

    const QString annId = idOf(ann);
    const QString message =
        QStringLiteral("[@Ann](") + trackerWebBaseUrl() + QStringLiteral("/user/") + annId + QStringLiteral(") see the screen");
    // The first state after Enter already shows the comment, pending, with
    // the mention as a member link and without the files yet.
    std::optional<CommentView> firstShown;
    // Connected before Enter, because the provisional state is replaced soon afterwards. The first
    // non-empty list is kept and later ones are ignored.
    QObject::connect(thread->cubit(), &CommentListCubit::stateChanged, thread, [&](const CommentListState &state) {
        if (!firstShown && state.comments && !state.comments->isEmpty())
            firstShown = state.comments->front();
    });
    QTest::keyClick(input, Qt::Key_Return);
    // There is no wait here: the state must have been emitted while the key press was being
    // handled. An empty id marks a comment that has not been stored yet.
    ASSERT_TRUE(firstShown.has_value());
    EXPECT_TRUE(firstShown->id.isEmpty());
    EXPECT_EQ(firstShown->message, message);
    EXPECT_TRUE(firstShown->attachments.isEmpty());
    ASSERT_EQ(thread->commentViews().size(), 1);
    ASSERT_TRUE(waitUntil([&] {
        return !thread->commentViews().isEmpty() && !thread->commentViews()[0]->isPending() &&
               thread->commentViews()[0]->tiles().size() == 1;
    }, 5000));
    EXPECT_EQ(thread->commentViews()[0]->tiles()[0]->attachment().name, pictureName);

    // Pushed: the comment and the published picture reach the server.
    ASSERT_TRUE(waitUntil([&] {
        // Each round syncs again, as one pass may end before the upload does. One picture was
        // pasted, so looking at the front entry is enough; an empty outbox also counts as
        // finished.
        a.sync();
        const auto entry = a.replica->outboxAll();
        return entry.empty() || entry.front().uploaded;
    }, 8000));
    ASSERT_TRUE(a.sync());
    files.flush();
    // This sync follows the flush so that a change the flush writes to the replica is pushed too,
    // before Ann's device starts.
    ASSERT_TRUE(a.sync());

    // Ann's device shows it with its attachment.
    Device b(server, ann, QStringLiteral("dev-B"));
    ASSERT_TRUE(waitUntil([&] {
        // Polling with a sync each time lets the comment and its attachment arrive in different
        // pulls.
        b.sync();
        const QList<CommentView> there = runTask(b.client->getTaskComments(taskId));
        return there.size() == 1 && there[0].attachments.size() == 1;
    }, 8000));
    const QList<CommentView> there = runTask(b.client->getTaskComments(taskId));
    EXPECT_EQ(there[0].message, message);
    EXPECT_EQ(there[0].author.id, idOf(owner));
    EXPECT_EQ(there[0].attachments[0].originalFileName, pictureName);

    // And in Ann's thread, with the mention shown by name.
    shell.localMode.replicaPtr = b.replica.get();
    shell.localMode.clientPtr = b.client.get();
    OrvaneUser annUser;
    annUser.id = annId;
    annUser.email = QStringLiteral("ann@example.test");
    args.viewer = annUser;
    auto *annThread = new CommentListWidget(args, content);
    annThread->setGeometry(0, 0, 700, 880);
    // Both threads fill the same rectangle of the same parent, so the new one is raised above the
    // first.
    annThread->raise();
    annThread->show();
    ASSERT_TRUE(waitUntil([&] { return annThread->commentViews().size() == 1 && annThread->membersLoaded(); }, 5000));
    CommentViewWidget *shown = annThread->commentViews()[0];
    // The author is the owner and the viewer is now Ann, so the comment must not count as her own.
    EXPECT_FALSE(shown->isSavedOwn());
    ASSERT_EQ(shown->tiles().size(), 1);
    EXPECT_EQ(shown->tiles()[0]->attachment().name, pictureName);
    EXPECT_FALSE(shown->tiles()[0]->showsProgress());

    // The threads go first, while the scope, the shell and both devices are still alive; then the
    // window, and the shell last.
    delete annThread;
    delete thread;
    window.reset();
    shell.TearDown();
}

} // namespace
} // namespace orvane::app::test
