// The task editor's files over a real outbox store: added files show as
// draft tiles with a ring until their upload is done, a removed draft leaves
// the outbox, and Save hands every tile's id to the board.  The task view's
// like and check box writes that the server refuses are put back.

#include "comments_fixture.h"

#include "app/page/task/task_editor.h"
#include "app/page/task/task_view.h"
#include "app/widgets/loading_button.h"

#include <QLabel>
#include <QPushButton>

namespace orvane::app::test {
namespace {

// Opens a task editor under the fixture's root and keeps what its save callback hands over; saved
// stays empty until a save has gone through, which is what the test waits for.
struct Drafts : CommentsFixture {
    std::optional<TaskData> saved;
    EditTaskWidget *editor()
    {
        TaskEditorArgs args;
        args.onSave = [this](const TaskData &d, const QList<AttachmentView> &) { saved = d; };
        auto *w = new EditTaskWidget(args, root.data());
        showWindow();
        w->show();
        return w;
    }
    // The contents travel in bytes, so no file has to exist at the made-up path. They are read up
    // to the first zero byte, so pass plain text only.
    static FileHandle file(const char *name, const char *bytes)
    {
        FileHandle f;
        f.path = QStringLiteral("/pasteboard/") + QString::fromUtf8(name);
        f.name = QString::fromUtf8(name);
        f.bytes = QByteArray(bytes);
        return f;
    }
};

TEST_F(Drafts, AddedFilesAreTilesUntilUploadedAndARemovedDraftLeavesTheOutbox)
{
    EditTaskWidget *w = editor();
    w->cubit()->addFiles({file("one.txt", "1"), file("two.png", "2")});
    ASSERT_TRUE(waitUntil([&] { return w->tiles().size() == 2; }));
    EXPECT_EQ(w->tiles()[0]->attachment().name, QStringLiteral("one.txt"));
    EXPECT_EQ(w->tiles()[1]->attachment().name, QStringLiteral("two.png"));
    EXPECT_TRUE(w->tiles()[0]->showsProgress());
    EXPECT_TRUE(w->tiles()[0]->hasRemove());
    // The ids are noted before the removal, because afterwards index 0 stands for the second file.
    const QString first = w->cubit()->state().attachments[0].id;
    const QString second = w->cubit()->state().attachments[1].id;
    ASSERT_TRUE(replica->outboxById(first));

    // The removed draft's entry and file go.
    w->cubit()->removeFile(0);
    ASSERT_TRUE(waitUntil([&] { return w->tiles().size() == 1; }));
    EXPECT_FALSE(replica->outboxById(first));
    ASSERT_TRUE(replica->outboxById(second));

    // Uploaded (still unbound until the save): the ring goes, in place.
    files->flush();
    // Index 0 is two.png by now. The state and the tiles are waited for separately, and the empty
    // check keeps the second wait from indexing a list that has no tile at that moment.
    ASSERT_TRUE(waitUntil([&] { return !w->cubit()->state().attachments[0].isLocalDraft; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return !w->tiles().isEmpty() && !w->tiles()[0]->showsProgress(); }, 2000));

    // Save stays disabled while the title is blank, so a title has to be typed before the click.
    QTest::keyClicks(w->titleField(), QStringLiteral("With a file"));
    w->saveButton()->button()->click();
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    // The id noted while the file was a draft is the one that gets saved, so the upload must not
    // change it.
    EXPECT_EQ(saved->attachmentFileIds, QStringList{second});
}

// The owner's client whose likes and task edits the server refuses.
class RefusingClient : public ScriptedClient {
public:
    using ScriptedClient::ScriptedClient;
    bool refuse = true;
    // As this is a coroutine, the exception is kept in the task and reaches the caller when the
    // task is awaited, not at the call.
    QCoro::Task<void> setTaskLike(TaskLike like) override
    {
        if (refuse)
            throw ForbiddenException(QStringLiteral("no"));
        auto write = LocalOrvane::setTaskLike(like);
        co_await write;
    }
    QCoro::Task<QString> editTask(QString id, TaskData data) override
    {
        if (refuse)
            throw ForbiddenException(QStringLiteral("no"));
        auto write = LocalOrvane::editTask(id, data);
        const QString done = co_await write;
        co_return done;
    }
};

TEST_F(Drafts, ARefusedLikeOrCheckboxIsPutBackAndSaysSo)
{
    RefusingClient refusing(*replica, owner);
    // The widget's writes now meet the refusal, while the fixture's own client still writes and
    // reads the task directly.
    localMode.clientPtr = &refusing;
    TaskData d;
    d.title = QStringLiteral("Thread task");
    d.description = QStringLiteral("- [ ] only\n");
    runTask(client->editTask(taskId, d));
    TaskViewArgs args;
    args.projectKey = QStringLiteral("ABC");
    args.task = *client->taskById(taskId);
    int changed = 0;
    args.callbacks.onChanged = [&] { ++changed; };
    auto *w = new ViewTaskWidget(args, root.data());
    showWindow();
    w->show();

    QList<qint64> shownLikes;
    // Packs the like and the count into one number: liked with n likes gives n, not liked gives -n
    // - 1. A first like shown and then put back is therefore 1, then -1, and no liked state can be
    // mistaken for an unliked one.
    QObject::connect(w->cubit(), &ViewTaskCubit::stateChanged, w,
                     [&](const ViewTaskState &s) { shownLikes << (s.liked ? s.totalLikes : -s.totalLikes - 1); });
    w->likeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shownLikes.size() == 2; }));
    EXPECT_EQ(shownLikes, (QList<qint64>{1, -1})) << "shown at once, then put back";
    EXPECT_FALSE(w->cubit()->state().liked);
    EXPECT_TRUE(w->likeCount()->text().isEmpty()) << "put back";
    ASSERT_TRUE(waitUntil([&] { return toasts->currentToast() != nullptr; }));
    ASSERT_NE(qobject_cast<QLabel *>(toasts->currentToast()), nullptr);
    EXPECT_EQ(qobject_cast<QLabel *>(toasts->currentToast())->text(), QStringLiteral("Failed"));
    // A refused like must not be reported to the page as a change.
    EXPECT_EQ(changed, 0);

    // The tap names the position of the opening bracket, here 2, and the value the box should
    // take.
    const CheckboxTap tap{d.description.indexOf(QLatin1Char('[')), true};
    EXPECT_FALSE(runTask(w->cubit()->toggleCheckbox(tap)));
    EXPECT_EQ(w->cubit()->state().description, d.description) << "the description snaps back";
    EXPECT_EQ(client->taskRow(taskId).description, d.description);
    // The refusing client lives on this function's stack, so the pointer has to leave it before
    // the test returns and the fixture is torn down.
    localMode.clientPtr = client.get();
}

TEST_F(Drafts, ALinkWithACommentOpensTheThreadAtOnce)
{
    TaskViewArgs args;
    args.projectKey = QStringLiteral("ABC");
    args.task = *client->taskById(taskId);
    args.viewer = *client->memberById(owner);
    // The comment id alone makes the view open its thread; the test clicks nothing and only waits
    // for the sheet.
    args.commentId = QStringLiteral("42");
    auto *w = new ViewTaskWidget(args, root.data());
    resizeWindow({700, 900});
    showWindow();
    w->show();
    ASSERT_TRUE(waitUntil([&] { return w->commentSheet() != nullptr; }));
    EXPECT_TRUE(w->commentSheet()->isVisible());
}

} // namespace
} // namespace orvane::app::test
