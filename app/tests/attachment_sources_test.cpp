// The sources of attached files: the host's answers to "readPaste", the
// Ctrl+V check with the real clipboard through the host's channel, and the
// tiles' refresh from the outbox.

#include "comments_fixture.h"

#include "host/attachment_channel.h"
#include "host/main_window.h"
#include "host/method_channel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

namespace orvane::app::test {
namespace {

// Checks how files and text reach the attachment code and what follows from them. The
// parameterised cases script the host's answer to a paste request, while the `Clipboard` fixture
// sends real key presses through a `MethodChannel` and a `MainWindow`. Both meet in
// `MacDropChannel`, a single shared instance whose invoker is replaced per test and cleared again
// afterwards. The last tests use the same fixture for refreshing drafts from the outbox and for a
// link that stops a bot's run.
struct PasteCase {
    const char *name;
    HostAnswer answer;
    // The names of the handles, or none for no result.
    std::optional<QStringList> names;
    // When true, `names` is not looked at: the test takes the branch that expects an `Error` and
    // has no result to compare.
    bool throws = false;
};

// GoogleTest finds this overload through the namespace of `PasteCase`, so a failing case is
// reported by its name instead of by the bytes of the struct.
void PrintTo(const PasteCase &c, std::ostream *os)
{
    *os << c.name;
}

// Builds a successful answer without an error text. An invalid `QVariant` is accepted too and
// gives the case in which the host had nothing to paste.
HostAnswer value(QVariant v)
{
    return HostAnswer{HostAnswer::Kind::value, std::move(v), {}};
}

class ReadPaste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(ReadPaste, TurnsTheHostsAnswerIntoFiles)
{
    const PasteCase &c = GetParam();
    MacDropChannel &channel = MacDropChannel::instance();
    const HostAnswer answer = c.answer;
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the closure has to outlive the run. It is replaced only after `runTask` has returned.
    channel.setInvoker([answer](QString method, QVariant) -> QCoro::Task<HostAnswer> {
        EXPECT_EQ(method, QStringLiteral("readPaste"));
        co_return answer;
    });
    if (c.throws) {
        EXPECT_THROW(runTask(channel.readPaste()), Error);
    } else {
        const std::optional<QList<FileHandle>> files = runTask(channel.readPaste());
        // Must stop the test on a mismatch, because `*c.names` below may only be read when both
        // sides hold a list.
        ASSERT_EQ(files.has_value(), c.names.has_value());
        if (files) {
            QStringList names;
            for (const FileHandle &f : *files)
                names << f.name;
            EXPECT_EQ(names, *c.names);
        }
    }
    // The channel outlives this test, so the scripted lambda would otherwise remain its invoker
    // for later tests.
    channel.setInvoker({});
}

// The cases separate three outcomes. A list results from files or a picture: "/tmp/b c.pdf"
// without a name becomes "b c.pdf", the last part of its path. No value results from an invalid
// variant, a plain text or a host error. An exception results from a missing handler or from a
// name of the wrong type, such as the number 5.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReadPaste,
    ::testing::Values(
        PasteCase{"TwoFiles",
                  value(QVariantMap{{"files", QVariantList{QVariantMap{{"path", "/tmp/a.txt"}, {"name", "a.txt"}},
                                                           QVariantMap{{"path", "/tmp/b c.pdf"}}}}}),
                  QStringList{"a.txt", "b c.pdf"}},
        PasteCase{"EmptyPathsAreDropped",
                  value(QVariantMap{{"files", QVariantList{QVariantMap{{"path", ""}}, QVariantMap{{"path", "/x/y"}}}}}),
                  QStringList{"y"}},
        PasteCase{"ANamedPicture", value(QVariantMap{{"image", QByteArray("png")}, {"name", "Shot.png"}}),
                  QStringList{"Shot.png"}},
        PasteCase{"APictureWithoutAName", value(QVariantMap{{"image", QByteArray("png")}}),
                  QStringList{QStringLiteral("Скриншот.png")}},
        PasteCase{"Nothing", value(QVariant()), std::nullopt},
        PasteCase{"ATextReply", value(QStringLiteral("text")), std::nullopt},
        PasteCase{"AHostError", HostAnswer{HostAnswer::Kind::error, {}, QStringLiteral("denied")}, std::nullopt},
        PasteCase{"NoHandler", HostAnswer{HostAnswer::Kind::notImplemented, {}, {}}, std::nullopt, true},
        PasteCase{"AFileNameThatIsNoText",
                  value(QVariantMap{{"files", QVariantList{QVariantMap{{"path", "/a"}, {"name", 5}}}}}), std::nullopt,
                  true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Sources, TheMiddleOfADroppedListIsKeptInOrder)
{
    MacDropChannel &channel = MacDropChannel::instance();
    std::vector<MacDropEvent> events;
    auto connection = QObject::connect(&channel, &MacDropChannel::event,
                                       [&](const MacDropEvent &e) { events.push_back(e); });
    // Only x is given, so y falls back to -1 and the event's position is (1.5, -1).
    channel.handleHostCall(QStringLiteral("dragHover"), QVariantMap{{"x", 1.5}});
    channel.handleHostCall(QStringLiteral("drop"), QVariantMap{{"paths", QStringList{"/a", "/b"}}, {"x", 3}, {"y", 4}});
    // An unknown method must emit nothing, which is why exactly two events are expected from three
    // calls.
    channel.handleHostCall(QStringLiteral("somethingElse"), QVariant());
    // The slot writes into the local `events` by reference, while the channel lives on after the
    // test.
    QObject::disconnect(connection);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].position, QPointF(1.5, -1));
    EXPECT_TRUE(events[0].paths.isEmpty());
    EXPECT_EQ(events[1].paths, (QStringList{"/a", "/b"}));
    EXPECT_EQ(events[1].position, QPointF(3, 4));
}

// Ctrl+V through the host's channel and the real clipboard.
struct Clipboard : CommentsFixture {
    // Declared before `window`, which receives its address, so the channel is destroyed after the
    // window.
    host::MethodChannel channel{QStringLiteral("orvane/attachments")};
    std::unique_ptr<host::MainWindow> window;
    void SetUp() override
    {
        CommentsFixture::SetUp();
        host::wireAttachmentChannel(channel);
        window = std::make_unique<host::MainWindow>();
        window->attachChannel(&channel);
    }
    void TearDown() override
    {
        // Clears the shared instance before the window and this fixture's channel go away, so no
        // invoker from this test outlives them.
        MacDropChannel::instance().setInvoker({});
        window.reset();
        CommentsFixture::TearDown();
    }
};

TEST_F(Clipboard, TextIsPastedAsTextAndAddsNoTile)
{
    open();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted words"));
    input()->setFocus();
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    // The absence of a tile cannot be waited for, so the test allows a fixed time and then looks.
    settle(100);
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("pasted words"));
    EXPECT_TRUE(thread->draftTiles().isEmpty());
}

TEST_F(Clipboard, CopiedFilesBecomeOneTileEachAndARepeatReadsNothing)
{
    QTemporaryDir folder;
    QStringList paths;
    for (const char *name : {"one.txt", "two.log"}) {
        // Closed and flushed at the end of each pass, so both files are complete before the paste.
        QFile f(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
        paths << f.fileName();
    }
    open();
    // The clipboard takes ownership in `setMimeData`, so the test must not delete this object.
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])});
    // File managers offer the addresses as text too.
    data->setText(QUrl::fromLocalFile(paths[0]).toString() + QLatin1Char('\n') + QUrl::fromLocalFile(paths[1]).toString());
    QGuiApplication::clipboard()->setMimeData(data);
    input()->setFocus();
    // A held key repeats: only the first press reads the clipboard.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"), true);
    // Sent by hand because `keyClick` cannot set the auto-repeat flag. `sendEvent` delivers at
    // once and leaves ownership here, so an event on the stack is fine.
    QCoreApplication::sendEvent(input(), &repeat);
    settle(100);
    EXPECT_TRUE(thread->draftTiles().isEmpty());
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    // The tiles may appear after the key press has returned. The assertion also guards the two
    // indexed reads below.
    ASSERT_TRUE(waitUntil([&] { return thread->draftTiles().size() == 2; }));
    EXPECT_EQ(thread->draftTiles()[0]->attachment().name, QStringLiteral("one.txt"));
    EXPECT_EQ(thread->draftTiles()[1]->attachment().name, QStringLiteral("two.log"));
    EXPECT_EQ(input()->toPlainText(), QString()) << "the files' addresses are not typed";
}

TEST_F(Clipboard, AMissingPastedFileAddsNoTile)
{
    open();
    auto *data = new QMimeData;
    // The file is never created, so the clipboard holds a well-formed address with nothing behind
    // it.
    data->setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt")))});
    QGuiApplication::clipboard()->setMimeData(data);
    input()->setFocus();
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    settle(150);
    EXPECT_TRUE(thread->draftTiles().isEmpty());
    // The cubit's state is checked besides the widgets, so an attachment kept without a tile would
    // be noticed too.
    EXPECT_TRUE(thread->cubit()->state().attachments.isEmpty());
}

TEST_F(Clipboard, RefreshedDraftsChangeOnlyUploadedDrafts)
{
    const AttachmentOutboxRow a = files->store()->addUnbound("a", std::nullopt, QStringLiteral("a.txt"));
    const AttachmentOutboxRow b = files->store()->addUnbound("b", std::nullopt, QStringLiteral("b.txt"));
    AttachmentView synced;
    synced.id = QStringLiteral("synced-id");
    synced.originalFileName = QStringLiteral("s.txt");
    const QList<UploadingAttachmentView> list{UploadingAttachmentView::from(synced),
                                              UploadingAttachmentView::localDraft(a.id, a.name),
                                              UploadingAttachmentView::localDraft(b.id, b.name)};
    // No value means that nothing changed. Neither draft is uploaded yet, and a null store gives
    // the same answer.
    EXPECT_EQ(refreshedDrafts(list, files->store()), std::nullopt);
    EXPECT_EQ(refreshedDrafts(list, nullptr), std::nullopt);
    // Only the row of `b` is marked, so the new list may differ from the old one at index 2 alone,
    // where the entry stops being a local draft but keeps its id and name.
    replica->outboxMarkUploaded(b.id);
    const auto fresh = refreshedDrafts(list, files->store());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ((*fresh)[0], list[0]);
    EXPECT_EQ((*fresh)[1], list[1]);
    EXPECT_FALSE((*fresh)[2].isLocalDraft);
    EXPECT_EQ((*fresh)[2].id, b.id);
    EXPECT_EQ((*fresh)[2].name, QStringLiteral("b.txt"));
    // A synced attachment without an address is no upload in progress.
    FileViewWidget tile(UploadingAttachmentView::from(synced), {}, root.data());
    EXPECT_FALSE(tile.showsProgress());
    EXPECT_FALSE(tile.hasRemove());
}

// ---------------------------------------------------------- command links

TEST_F(Clipboard, AStopLinkSendsARunStopToTheBotsHost)
{
    const QString bot = runTask(client->createAgent(QStringLiteral("Robo"))).agent.id;
    client->setMemberHost(bot, QStringLiteral("device-mac"));
    TaskData d;
    d.title = QStringLiteral("Bot work");
    d.performerId = bot;
    const QString task = runTask(client->newTask(projectId, newUlid(), d));
    // Gives the task the number 7, by which the second link finds it as ABC-7. No task here has
    // the number 99.
    replica->applyAssignedOrders({{task, 7}});
    showWindow();
    auto *view = markdownText(root.data(), QStringLiteral("stop"), {});
    view->show();
    // A task nobody performs: the message, no command.
    view->openUrl(trackerWebBaseUrl() + QStringLiteral("/cmd/run-stop?task=ABC-99"));
    ASSERT_TRUE(waitUntil([&] { return toasts->currentToast() != nullptr; }));
    EXPECT_EQ(qobject_cast<QLabel *>(toasts->currentToast())->text(),
              QStringLiteral("Task performer not found — the run may have already finished"));
    view->openUrl(trackerWebBaseUrl() + QStringLiteral("/cmd/run-stop?task=ABC-7"));
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("Stop run ABC-7"));
    // If no button reads "Yes", nothing is clicked and the wait for the command below fails.
    for (QPushButton *b : lastDialog()->actions())
        if (b->text() == QStringLiteral("Yes"))
            b->click();
    // The command has to be queued for "device-mac", the host set for the bot above, with the
    // task's code as its payload.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &cmd : replica->deviceCmdsFor(QStringLiteral("device-mac"), QString()))
            if (cmd.kind == QStringLiteral("run_stop") && cmd.payload == QStringLiteral("ABC-7"))
                return true;
        return false;
    }));
}

} // namespace
} // namespace orvane::app::test
