// The comment thread over a real replica: sending with a pending mark,
// mentions, drafts, failures that keep what the user wrote, overlapping
// loads, context cards, attachments, and the comment view's menu and check
// boxes.

#include "comments_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include "app/live/live_events.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/bottom_sheet.h"
#include "support/error.h"

namespace orvane::app::test {
namespace {

struct Thread : CommentsFixture {};

TEST_F(Thread, ASentCommentShowsAtOnceThenAsStored)
{
    open();
    EXPECT_FALSE(thread->showsProgress());
    EXPECT_TRUE(thread->emptyLabel()->isVisible());
    EXPECT_FALSE(thread->sendButton()->isEnabled());
    type(QStringLiteral("First line"));
    // Shift+Enter breaks the line, while a plain Enter sends.
    enter(Qt::ShiftModifier);
    type(QStringLiteral("second"));
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("First line\nsecond"));
    EXPECT_TRUE(thread->sendButton()->isEnabled());
    // The comment is held back so the pending state can be seen.
    client->holdNextRead = std::make_shared<bool>(false);
    // The test keeps its own pointer to the flag, so it can release the read whatever the client
    // does with its copy.
    auto release = client->holdNextRead;
    enter();
    // The view is checked straight after Enter, without waiting: the provisional comment has to
    // appear while the client is still held.
    ASSERT_EQ(thread->commentViews().size(), 1);
    CommentViewWidget *pending = thread->commentViews()[0];
    EXPECT_TRUE(pending->isPending());
    EXPECT_NE(pending->pendingMark(), nullptr);
    // A comment that is not stored yet offers copying but no deletion, which appears once it has
    // been saved.
    EXPECT_EQ(pending->menuValues(), QStringList{QStringLiteral("copy")});
    EXPECT_EQ(input()->toPlainText(), QString());
    EXPECT_EQ(counts.back(), 1);
    *release = true;
    // The view is fetched anew from the list on every poll. The pending pointer is not used again,
    // since that view may have been replaced.
    ASSERT_TRUE(waitUntil([&] { return !thread->commentViews().isEmpty() && !thread->commentViews()[0]->isPending(); }));
    CommentViewWidget *stored = thread->commentViews()[0];
    EXPECT_EQ(stored->comment().message, QStringLiteral("First line\nsecond"));
    EXPECT_TRUE(stored->isSavedOwn());
    EXPECT_EQ(stored->menuValues(), (QStringList{QStringLiteral("copy"), QStringLiteral("delete")}));
    EXPECT_EQ(runTask(client->getTaskComments(taskId)).size(), 1);
    EXPECT_EQ(storedDraft(), QStringLiteral("<none>"));
    // The count stays at one: the stored comment takes the place of the provisional one and is not
    // added to it.
    EXPECT_EQ(counts.back(), 1);
}

TEST_F(Thread, SpacesAloneCannotBeSentAndEnterTypesNothing)
{
    open();
    type(QStringLiteral("   "));
    EXPECT_FALSE(thread->sendButton()->isEnabled());
    enter();
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("   "));
    EXPECT_TRUE(thread->commentViews().isEmpty());
    // The single read is the one made by opening the thread, so the refused Enter led to no
    // reload.
    EXPECT_EQ(client->reads, 1);
}

TEST_F(Thread, AFailedSendPutsTheTextBackAndKeepsTheDraftAndFiles)
{
    open();
    runTask(thread->cubit()->addAttachment([] {
        FileHandle f = FileHandle::forPath(QStringLiteral("/pasteboard/notes.txt"));
        // The content is set on the handle itself; the test writes no file at that path.
        f.bytes = QByteArray("notes");
        return f;
    }()));
    type(QStringLiteral("Do not lose me"));
    // One failure is ordered, so the first send fails and the second try further down succeeds.
    client->failComments = 1;
    enter();
    ASSERT_TRUE(waitUntil([&] { return lastDialog() != nullptr; }));
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("Failed"));
    settle();
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("Do not lose me"));
    // The field and the cubit's state hold the text separately, and both must have it back, or the
    // next save or send would work from an empty text.
    EXPECT_EQ(thread->cubit()->state().text, QStringLiteral("Do not lose me"));
    EXPECT_EQ(thread->cubit()->state().attachments.size(), 1);
    EXPECT_EQ(thread->draftTiles().size(), 1);
    EXPECT_TRUE(thread->commentViews().isEmpty()) << "no provisional comment is left behind";
    // The stored draft survives the draft timer that was pending.
    settle(CommentListCubit::kDraftSaveMs + 100);
    EXPECT_EQ(storedDraft(), QStringLiteral("Do not lose me"));
    lastDialog()->close();
    // Closing keeps it; the next opening restores it.
    close();
    EXPECT_EQ(storedDraft(), QStringLiteral("Do not lose me"));
    open();
    // The draft is restored asynchronously after opening, so the field is polled and not read at
    // once.
    ASSERT_TRUE(waitUntil([&] { return input()->toPlainText() == QStringLiteral("Do not lose me"); }));
    // The second try goes through.
    enter();
    ASSERT_TRUE(waitUntil([&] { return !thread->commentViews().isEmpty() && !thread->commentViews()[0]->isPending(); }));
    EXPECT_EQ(storedDraft(), QStringLiteral("<none>"));
}

TEST_F(Thread, ASendFailingAfterTheThreadClosedStoresItsTextAsTheDraft)
{
    open();
    type(QStringLiteral("sent while closing"));
    client->failComments = 1;
    // The client answers only after the thread is gone.
    auto sending = thread->cubit()->onSend(QStringLiteral("sent while closing"));
    close();
    // The error still reaches whoever awaits the task, even though there is no thread left to show
    // it. With no field to put the text back into, the draft store is where it must survive.
    EXPECT_THROW(runTask(std::move(sending)), InternalServerError);
    settle();
    EXPECT_EQ(storedDraft(), QStringLiteral("sent while closing"));
}

TEST_F(Thread, DraftsAreSavedAfterTypingAndOnClosing)
{
    open();
    type(QStringLiteral("draft"));
    // Nothing is stored right after the keystrokes, because saving waits for a pause in typing.
    EXPECT_EQ(storedDraft(), QStringLiteral("<none>"));
    ASSERT_TRUE(waitUntil([&] { return storedDraft() == QStringLiteral("draft"); }, 1000));
    // Closing within 400 ms of the last keystroke still stores it.
    type(QStringLiteral(" more"));
    close();
    EXPECT_EQ(storedDraft(), QStringLiteral("draft more"));
    open();
    ASSERT_TRUE(waitUntil([&] { return input()->toPlainText() == QStringLiteral("draft more"); }));
    // Closing with an empty field removes the stored draft; otherwise the next opening would bring
    // back text the user had deleted.
    input()->clear();
    close();
    EXPECT_EQ(storedDraft(), QStringLiteral("<none>"));
}

TEST_F(Thread, AStoredDraftDoesNotReplaceWhatWasTypedFirst)
{
    // The draft is written straight to the preferences under the task's key, as if an earlier
    // session had left it.
    orvane::preferences().setString(CommentDraftStore::keyFor(taskId), QStringLiteral("old draft"));
    CommentThreadArgs args;
    args.taskId = taskId;
    args.projectId = projectId;
    args.viewer = viewer();
    // The widget is built by hand here because the edit must fall between its creation and the end
    // of the restore.
    thread = new CommentListWidget(args, root.data());
    // Typed before the restore ran.
    thread->cubit()->onMessageEdit(QStringLiteral("typed"));
    // Waiting for the restore to finish matters: without it the check could pass simply because
    // the old draft had not been read yet.
    runTask(thread->cubit()->restored());
    EXPECT_EQ(thread->cubit()->state().text, QStringLiteral("typed"));
}

TEST_F(Thread, AnOlderLoadFinishingLateNeverReplacesANewerList)
{
    comment(QStringLiteral("one"));
    open();
    ASSERT_EQ(shownMessages(), QStringList{QStringLiteral("one")});
    // A slow load reads the thread with one comment ...
    client->holdNextRead = std::make_shared<bool>(false);
    auto release = client->holdNextRead;
    // Launched without waiting, so this load stays open while a later one overtakes it.
    launch(thread->cubit()->fetchComments());
    // ... a second comment arrives and a quick load shows it ...
    comment(QStringLiteral("two"));
    // The hold covers a single read, so this one completes while the first is still waiting.
    runTask(thread->cubit()->fetchComments());
    EXPECT_EQ(shownMessages(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    // ... and the slow load's answer is dropped.
    *release = true;
    // The late answer holds just "one". Applied in order of arrival it would wipe "two" from the
    // list, so the age of the request has to decide, not the time of its answer. The pause gives a
    // wrong update time to show.
    settle(100);
    EXPECT_EQ(shownMessages(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(thread->cubit()->state().comments->size(), 2);
}

TEST_F(Thread, LiveEventsOfThisTaskRefetch)
{
    open();
    // Counted after opening, so the initial load does not blur the comparison.
    const int before = client->reads;
    LiveEvent other;
    other.data.type = QStringLiteral("new_comment");
    other.data.taskId = QStringLiteral("another-task");
    emit liveEvents.latest()->event(other);
    settle();
    EXPECT_EQ(client->reads, before);
    comment(QStringLiteral("from elsewhere"));
    // A copy with nothing changed but the task id, which proves that the id alone decides whether
    // the thread refetches.
    LiveEvent mine = other;
    mine.data.taskId = taskId;
    emit liveEvents.latest()->event(mine);
    ASSERT_TRUE(waitUntil([&] { return shownMessages() == QStringList{QStringLiteral("from elsewhere")}; }));
}

// A bot's comment names the bot with its owner, as every other place does.
TEST_F(Thread, ABotAuthorIsShownWithItsOwner)
{
    const CreatedAgent created = runTask(client->createAgent(QStringLiteral("Кодекс")));
    // A second client over the same replica, acting under the bot's id, so the comment is stored
    // with the bot as its author.
    LocalOrvane bot(*replica, created.agent.id);
    runTask(bot.comment(taskId, QStringLiteral("готово")));
    open();
    ASSERT_EQ(thread->commentViews().size(), 1);
    const std::optional<MemberRow> row = replica->member(owner);
    ASSERT_TRUE(row);
    // The expected name follows the same fallback: the trimmed name, or the email when the name is
    // blank.
    const QString ownerName = row->name.trimmed().isEmpty() ? row->email.value_or(QString()) : row->name.trimmed();
    EXPECT_EQ(thread->commentViews()[0]->authorLabel()->text(), QStringLiteral("🤖 Кодекс (%1)").arg(ownerName));
}

// A pull brings many comments in one turn: their events make one read of
// the thread, not one each; with the thread shown, that read takes only
// the comments written since the newest shown.  An edit reads it all.
TEST_F(Thread, TheLiveEventsOfOneTurnMakeOneRead)
{
    comment(QStringLiteral("before"));
    open();
    ASSERT_EQ(shownMessages(), QStringList{QStringLiteral("before")});
    const int before = client->reads;
    LiveEvent event;
    event.data.type = QStringLiteral("new_comment");
    event.data.taskId = taskId;
    for (int i = 0; i < 40; ++i) {
        comment(QStringLiteral("pulled %1").arg(i));
        emit liveEvents.latest()->event(event);
    }
    // One comment from before plus forty pulled ones makes 41.
    ASSERT_TRUE(waitUntil([&] { return thread->cubit()->state().comments->size() == 41; }));
    settle(50);
    // A further pause before counting lets a surplus read show up, which a check made at once
    // would miss.
    EXPECT_EQ(thread->cubit()->partialReads(), 1);
    // The client's counter must not move: the partial read is counted by the cubit and is not a
    // read of the whole thread.
    EXPECT_EQ(client->reads, before) << "no read of the whole thread";
    // The state lists the newest comment first, whereas the views run from the oldest at the top
    // to the newest at the bottom. Mind the direction when comparing the two.
    EXPECT_EQ(thread->cubit()->state().comments->front().message, QStringLiteral("pulled 39"));
    EXPECT_EQ(thread->cubit()->state().comments->back().message, QStringLiteral("before"));

    // An edit may touch a comment older than the newest one shown, which a read of later comments
    // would not return. That is why this event needs the full read, and two of them in one turn
    // still make one.
    event.data.type = QStringLiteral("edit_comment");
    emit liveEvents.latest()->event(event);
    emit liveEvents.latest()->event(event);
    ASSERT_TRUE(waitUntil([&] { return client->reads == before + 1; }));
    settle(50);
    EXPECT_EQ(client->reads, before + 1);
}

TEST_F(Thread, ALongThreadBuildsFromTheNewestUpwardsAsItScrolls)
{
    for (int i = 1; i <= 60; ++i)
        comment(QStringLiteral("Comment %1").arg(i));
    open();
    const QList<CommentViewWidget *> first = thread->commentViews();
    // The bounds are loose on purpose: enough views to fill the area, yet fewer than the thread
    // holds. The exact number may change with the layout.
    ASSERT_GE(first.size(), 12);
    ASSERT_LT(first.size(), 60);
    EXPECT_EQ(first.back()->comment().message, QStringLiteral("Comment 60")) << "newest at the bottom";
    auto *list = thread->findChild<QScrollArea *>(QStringLiteral("commentList"));
    ASSERT_NE(list, nullptr);
    QScrollBar *bar = list->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "scrolled to the newest";
    // Scrolling to the top builds older ones until all are there.
    ASSERT_TRUE(waitUntil([&] {
        // The bar is set to the top again on every poll, because one scroll may build just a part
        // of the older comments and adding them can move the position.
        bar->setValue(0);
        return thread->commentViews().size() == 60;
    }, 3000));
    QStringList order;
    // The order is checked after all the batches are in, since a batch added at the wrong end
    // would leave the number of views right.
    for (CommentViewWidget *v : thread->commentViews())
        order << v->comment().message;
    EXPECT_EQ(order.front(), QStringLiteral("Comment 1"));
    EXPECT_EQ(order.back(), QStringLiteral("Comment 60"));
    EXPECT_EQ(counts.back(), 60);
}

TEST_F(Thread, OnlyTheNewestContextCardIsPinnedAndCountsIncludeCards)
{
    comment(QStringLiteral("📌 Контекст\nold card"));
    comment(QStringLiteral("plain"));
    comment(QStringLiteral("📌 Контекст\n**new** card"));
    open();
    // Neither card appears in the list: the newest is pinned, and the older one is not shown as an
    // ordinary comment either.
    EXPECT_EQ(shownMessages(), QStringList{QStringLiteral("plain")});
    ASSERT_NE(thread->contextCard(), nullptr);
    EXPECT_EQ(thread->contextCard()->comment().message, QStringLiteral("📌 Контекст\n**new** card"));
    EXPECT_FALSE(thread->contextCard()->expanded());
    EXPECT_FALSE(thread->contextCard()->body()->isVisible());
    QTest::mouseClick(thread->contextCard()->header(), Qt::LeftButton);
    EXPECT_TRUE(thread->contextCard()->expanded());
    EXPECT_TRUE(thread->contextCard()->body()->isVisible());
    // The open body may take at most 40 percent of the root's height. With a height of 800 that is
    // 320, and the extra pixel allows for rounding, so 321 still passes.
    EXPECT_LE(thread->contextCard()->body()->height(), int(root->height() * 0.4) + 1);
    // Two cards and one plain comment: the reported count includes the card that is not shown.
    EXPECT_EQ(counts.back(), 3);
}

TEST_F(Thread, OnlyCardsShowTheEmptyText)
{
    // A first line without any text below it is already enough to make a card.
    comment(QStringLiteral("📌 Контекст"));
    open();
    // The empty text depends on the listed comments, so a pinned card does not hide it.
    EXPECT_TRUE(thread->emptyLabel()->isVisible());
    ASSERT_NE(thread->contextCard(), nullptr);
}

struct Mentions : CommentsFixture {
    QString robo;
    void SetUp() override
    {
        // The base set-up comes first because the client and the project id used below come from
        // it.
        CommentsFixture::SetUp();
        robo = runTask(client->createAgent(QStringLiteral("Robo"))).agent.id;
        runTask(client->setProjectMember(projectId, robo, ProjectRoleType::employee));
    }
};

TEST_F(Mentions, SuggestionsInsertTheNameAndEnterSendsALink)
{
    open();
    // The viewer's own bots come first, then the people.
    ASSERT_EQ(thread->mentionNames().size(), 2);
    EXPECT_EQ(thread->mentionNames()[0], QStringLiteral("Robo"));
    type(QStringLiteral("@"));
    ASSERT_EQ(thread->mentionField()->suggestions().size(), 2);
    EXPECT_TRUE(thread->mentionField()->suggestionBox()->isVisible());
    // The highlight wraps around at both ends.
    QTest::keyClick(input(), Qt::Key_Up);
    EXPECT_EQ(thread->mentionField()->highlighted(), 1);
    QTest::keyClick(input(), Qt::Key_Down);
    EXPECT_EQ(thread->mentionField()->highlighted(), 0);
    // The field now reads "@ro", which matches "Robo" regardless of case and leaves one
    // suggestion.
    type(QStringLiteral("ro"));
    ASSERT_EQ(thread->mentionField()->suggestions().size(), 1);
    enter();
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("@Robo "));
    // "@Robo " is six characters long, so the cursor stands behind the added space, ready for the
    // next word.
    EXPECT_EQ(input()->textCursor().position(), 6);
    EXPECT_FALSE(thread->mentionField()->suggestionBox()->isVisible());
    EXPECT_TRUE(thread->commentViews().isEmpty()) << "Enter with suggestions never sends";
    type(QStringLiteral("please look"));
    enter();
    // The field shows the plain name, while the message carries a link with the member's id. The
    // id is what ties the mention to a member, as names can change or repeat.
    const QString link = QStringLiteral("[@Robo](") + trackerWebBaseUrl() + QStringLiteral("/user/") + robo +
                         QStringLiteral(") please look");
    ASSERT_FALSE(thread->commentViews().isEmpty());
    EXPECT_EQ(thread->commentViews()[0]->comment().message, link) << "the pending comment shows the link";
    ASSERT_TRUE(waitUntil([&] { return !thread->commentViews()[0]->isPending(); }));
    EXPECT_EQ(runTask(client->getTaskComments(taskId)).front().message, link);
}

TEST_F(Mentions, AnAtInsideAWordOrBeforeASpaceSuggestsNothing)
{
    open();
    // The "@" follows a letter here, as in a mail address, so it does not start a mention.
    type(QStringLiteral("mail@ro"));
    EXPECT_TRUE(thread->mentionField()->suggestions().isEmpty());
    input()->clear();
    type(QStringLiteral("@ x"));
    EXPECT_TRUE(thread->mentionField()->suggestions().isEmpty());
    // With no suggestions open, Enter has its usual meaning again and sends the text.
    enter();
    ASSERT_TRUE(waitUntil([&] { return !thread->commentViews().isEmpty(); }));
}

TEST_F(Mentions, KnownMentionsAreHighlightedAndANewListRepaints)
{
    open();
    MentionController &controller = thread->mentionField()->controller();
    const int before = controller.repaints();
    // The same members are passed once more. Skipping the repaint for an equal list spares
    // needless work whenever the members are loaded again unchanged.
    thread->mentionField()->setMembers(thread->mentionableMembers());
    EXPECT_EQ(controller.repaints(), before) << "an equal list repaints nothing";
    QList<OrvaneUser> renamed = thread->mentionableMembers();
    // The change is made to a copy, so the thread's own list keeps the old name and just the field
    // learns the new one.
    renamed[0].name = QStringLiteral("Robot");
    thread->mentionField()->setMembers(renamed);
    EXPECT_EQ(controller.repaints(), before + 1);
    type(QStringLiteral("hi @Robot!"));
    const QTextBlock block = input()->document()->firstBlock();
    bool accent = false;
    // The colour is looked for in the layout's extra formats, where a highlighter puts it, and not
    // in the document's own text. In "hi @Robot!" the mention starts at 3 and is 6 characters
    // long, so the exclamation mark stays outside.
    for (const QTextLayout::FormatRange &r : block.layout()->formats())
        if (r.start == 3 && r.length == 6 && r.format.foreground().color() == accentColor())
            accent = true;
    EXPECT_TRUE(accent);
}

// ------------------------------------------------------- attachments

TEST_F(Thread, FilesFromThePickerBecomeDraftTilesAndAreSentWithTheComment)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("plan.pdf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 plan");
    // Closed before the picker hands out the path, so the written bytes are on disk when the file
    // is read.
    f.close();
    open();
    // The picker is replaced by a function, so no system dialog opens. An empty list is what a
    // cancelled dialog gives.
    setAttachmentPickerForTests([] { return QStringList(); });
    QTest::mouseClick(thread->attachButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(thread->draftTiles().isEmpty()) << "a cancelled dialog adds nothing";
    setAttachmentPickerForTests([path] { return QStringList{path}; });
    QTest::mouseClick(thread->attachButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return thread->draftTiles().size() == 1; }));
    // The replacement is set through a free function and would outlast this test, so it is cleared
    // once the file has been picked.
    setAttachmentPickerForTests({});
    FileViewWidget *tile = thread->draftTiles()[0];
    EXPECT_EQ(tile->attachment().name, QStringLiteral("plan.pdf"));
    EXPECT_TRUE(tile->showsProgress());
    EXPECT_TRUE(tile->hasRemove());
    // Files alone can be sent.
    EXPECT_TRUE(thread->sendButton()->isEnabled());
    QTest::mouseClick(thread->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !thread->commentViews().isEmpty() && !thread->commentViews()[0]->isPending(); }));
    const CommentView stored = thread->commentViews()[0]->comment();
    // The message is stored empty and not filled with the file name: an attachment alone is enough
    // for a comment.
    EXPECT_EQ(stored.message, QString());
    ASSERT_EQ(stored.attachments.size(), 1);
    EXPECT_EQ(stored.attachments[0].originalFileName, QStringLiteral("plan.pdf"));
    ASSERT_EQ(thread->commentViews()[0]->tiles().size(), 1);
    // Removing belongs to drafts; the tile of a stored comment has no such button.
    EXPECT_FALSE(thread->commentViews()[0]->tiles()[0]->hasRemove());
    EXPECT_TRUE(thread->draftTiles().isEmpty());
    // A click on a stored tile opens the file.
    QTest::mouseClick(thread->commentViews()[0]->tiles()[0]->nameLabel(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return files->opened.size() == 1; }));
}

TEST_F(Thread, ADraftLosesItsRingOnceUploadedAndRemovingItDeletesTheEntry)
{
    open();
    for (const char *name : {"a.txt", "b.txt"}) {
        FileHandle f = FileHandle::forPath(QStringLiteral("/pasteboard/") + QString::fromLatin1(name));
        f.bytes = QByteArray(name);
        runTask(thread->cubit()->addAttachment(f));
    }
    ASSERT_EQ(thread->draftTiles().size(), 2);
    // Both ids are taken now, because removing a draft shifts the positions in the list while the
    // checks below still need to know which entry was which.
    const QString first = thread->cubit()->state().attachments[0].id;
    const QString second = thread->cubit()->state().attachments[1].id;
    // The first entry is uploaded; the outbox tells the thread.
    replica->outboxMarkUploaded(first);
    files->store()->fireChanges();
    ASSERT_TRUE(waitUntil([&] { return !thread->cubit()->state().attachments[0].isLocalDraft; }));
    EXPECT_FALSE(thread->draftTiles()[0]->showsProgress());
    EXPECT_TRUE(thread->draftTiles()[1]->showsProgress());
    QTest::mouseClick(thread->draftTiles()[1]->findChild<QToolButton *>(QStringLiteral("removeAttachment")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return thread->cubit()->state().attachments.size() == 1; }));
    // Removing a draft has to clear both its outbox row and its file on disk. The other entry must
    // stay, which the last check confirms.
    EXPECT_EQ(replica->outboxById(second), std::nullopt);
    EXPECT_FALSE(QFile::exists(files->store()->pathFor(second)));
    EXPECT_TRUE(replica->outboxById(first).has_value());
}

TEST_F(Thread, DroppedFilesGoToTheZoneUnderThePointer)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("drop.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("dropped");
    f.close();
    open();
    auto *zone = thread->findChild<AttachmentDropZone *>();
    ASSERT_NE(zone, nullptr);
    MacDropChannel &channel = MacDropChannel::instance();
    // The host reports positions in the coordinates of the root, so a point in the thread is
    // converted before it is sent.
    const QPoint inside = thread->mapTo(root.data(), QPoint(100, 200));
    channel.handleHostCall(QStringLiteral("dragHover"), QVariantMap{{"x", inside.x()}, {"y", inside.y()}});
    EXPECT_TRUE(zone->hovering());
    // A point far outside the thread ends the hover even without an exit call.
    channel.handleHostCall(QStringLiteral("dragHover"), QVariantMap{{"x", 2000}, {"y", 2000}});
    EXPECT_FALSE(zone->hovering());
    channel.handleHostCall(QStringLiteral("dragHover"), QVariantMap{{"x", inside.x()}, {"y", inside.y()}});
    channel.handleHostCall(QStringLiteral("dragExit"), QVariant());
    EXPECT_FALSE(zone->hovering());
    // A payload of the wrong shape is reported with an error and not silently ignored.
    EXPECT_THROW(channel.handleHostCall(QStringLiteral("drop"), QVariantMap{{"paths", "not a list"}}), Error);
    // A second zone standing over the thread takes the drop alone.
    std::vector<QStringList> received;
    auto *cover = new QWidget(root.data());
    auto *over = new AttachmentDropZone(cover, [&](const QList<FileHandle> &files) {
        QStringList names;
        for (const FileHandle &h : files)
            names << h.name;
        received.push_back(names);
    }, root.data());
    over->setGeometry(0, 150, 300, 200);
    over->show();
    // Raised above the thread because the stacking order decides which of two overlapping zones
    // gets the files.
    over->raise();
    channel.handleHostCall(QStringLiteral("drop"),
                           QVariantMap{{"paths", QVariantList{path}}, {"x", inside.x()}, {"y", inside.y()}});
    settle();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], QStringList{QStringLiteral("drop.txt")});
    EXPECT_TRUE(thread->cubit()->state().attachments.isEmpty());
    // Deleting the zone must also take it out of the running for drops: the same drop at the same
    // point now reaches the thread underneath.
    delete over;
    channel.handleHostCall(QStringLiteral("drop"),
                           QVariantMap{{"paths", QVariantList{path}}, {"x", inside.x()}, {"y", inside.y()}});
    ASSERT_TRUE(waitUntil([&] { return thread->cubit()->state().attachments.size() == 1; }));
    EXPECT_EQ(thread->cubit()->state().attachments[0].name, QStringLiteral("drop.txt"));
}

// ----------------------------------------------------- the comment view

TEST_F(Thread, OwnCheckboxesRewriteTheCommentAndOthersAreReadOnly)
{
    const QString mine = comment(QStringLiteral("> - [ ] quoted\n\n- [ ] plain"));
    const QString bot = runTask(client->createAgent(QStringLiteral("Robo"))).agent.id;
    LocalOrvane botClient(*replica, bot);
    runTask(botClient.comment(taskId, QStringLiteral("- [ ] theirs")));
    open();
    ASSERT_EQ(thread->commentViews().size(), 2);
    CommentViewWidget *theirs = thread->commentViews()[1];
    CommentViewWidget *own = thread->commentViews()[0];
    // The test does not rely on the order of the two comments; the id tells which view is the
    // viewer's own.
    if (own->comment().id != mine)
        std::swap(own, theirs);
    EXPECT_EQ(theirs->menuValues(), QStringList{QStringLiteral("copy")});
    ASSERT_EQ(theirs->text()->drawnCheckboxes().size(), 1);
    EXPECT_TRUE(theirs->text()->drawnCheckboxes()[0].readOnly);
    // The second box drawn is the plain item, whatever a pattern counts.
    const QList<DrawnCheckbox> boxes = own->text()->drawnCheckboxes();
    ASSERT_EQ(boxes.size(), 2);
    // The click has to land on the child widget that draws the box, so that child is looked up at
    // the box's centre and the point is converted to its coordinates.
    QWidget *target = own->text()->childAt(boxes[1].target.center());
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(own->text(), boxes[1].target.center()));
    // The quoted box keeps its empty mark. A change that counted boxes differently from the
    // drawing would tick the first one.
    ASSERT_TRUE(waitUntil([&] { return client->commentRow(mine).message == QStringLiteral("> - [ ] quoted\n\n- [x] plain"); }));
    // The thread refetches and shows the new text in the same view.
    ASSERT_TRUE(waitUntil([&] { return own->comment().message == QStringLiteral("> - [ ] quoted\n\n- [x] plain"); }));
    // The refetch updates the existing view in place, which also keeps the pointer usable for the
    // second tap.
    EXPECT_TRUE(thread->commentViews().contains(own));
    // A second tap rewrites the text shown now, keeping the first change.
    ASSERT_TRUE(waitUntil([&] { return own->text()->drawnCheckboxes().size() == 2 && own->text()->drawnCheckboxes()[1].checked; }));
    const DrawnCheckbox first = own->text()->drawnCheckboxes()[0];
    target = own->text()->childAt(first.target.center());
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(own->text(), first.target.center()));
    // Both boxes are ticked now. Had the second tap started from the text as first loaded, the
    // tick on the plain item would have been lost.
    ASSERT_TRUE(waitUntil([&] { return client->commentRow(mine).message == QStringLiteral("> - [x] quoted\n\n- [x] plain"); }));
}

TEST_F(Thread, AFailedCheckboxChangeShowsFailedAndKeepsTheText)
{
    const QString mine = comment(QStringLiteral("- [ ] one"));
    open();
    ASSERT_EQ(thread->commentViews().size(), 1);
    MarkdownText *text = thread->commentViews()[0]->text();
    client->failEdits = 1;
    // The position is an offset into the comment's text: in "- [ ] one" the dash is at 0, the
    // space at 1 and the opening bracket at 2.
    text->tapCheckbox({2, true});
    ASSERT_TRUE(waitUntil([&] { return toasts->currentToast() != nullptr; }));
    auto *toast = qobject_cast<QLabel *>(toasts->currentToast());
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("Failed"));
    EXPECT_EQ(client->commentRow(mine).message, QStringLiteral("- [ ] one"));
    // A stale position changes nothing and calls nothing.
    text->tapCheckbox({0, true});
    settle();
    EXPECT_EQ(client->commentRow(mine).message, QStringLiteral("- [ ] one"));
}

TEST_F(Thread, TheMenuCopiesTheStoredTextAndDeletesAfterConfirming)
{
    // A fixed base address makes the link in the stored text a known value. The setting is shared
    // by the whole process, so the default is put back at the end.
    setTrackerWebBaseUrl(QStringLiteral("https://tracker.example"));
    const QString stored = QStringLiteral("see [@Robo](https://tracker.example/user/r1)");
    comment(stored);
    open();
    ASSERT_EQ(thread->commentViews().size(), 1);
    CommentViewWidget *view = thread->commentViews()[0];
    view->choose(QStringLiteral("copy"));
    // The clipboard gets the Markdown source with its link, not the text as it is drawn.
    EXPECT_EQ(QApplication::clipboard()->text(), stored);
    view->choose(QStringLiteral("delete"));
    ASSERT_NE(lastDialog(), nullptr);
    EXPECT_EQ(lastDialog()->titleText(), QStringLiteral("Delete comment"));
    QPushButton *yes = nullptr;
    // The button is found by its label, so the test does not depend on the order of the dialog's
    // actions.
    for (QPushButton *b : lastDialog()->actions())
        if (b->text() == QStringLiteral("Yes"))
            yes = b;
    ASSERT_NE(yes, nullptr);
    yes->click();
    // The empty text coming back shows that the thread took the comment out, and the read that
    // follows confirms that it is gone from the store as well.
    ASSERT_TRUE(waitUntil([&] { return thread->emptyLabel()->isVisible(); }));
    EXPECT_TRUE(runTask(client->getTaskComments(taskId)).isEmpty());
    setTrackerWebBaseUrl(defaultTrackerWebBaseUrl());
}

TEST_F(Thread, TrackerLinksInCommentsReachTheLinkCallback)
{
    comment(QStringLiteral("see ") + trackerWebBaseUrl() + QStringLiteral("/ABC-1"));
    open();
    ASSERT_EQ(thread->commentViews().size(), 1);
    // The link is opened through the text widget directly, which spares the test from finding its
    // place on the screen.
    thread->commentViews()[0]->text()->openUrl(trackerWebBaseUrl() + QStringLiteral("/ABC-1"));
    // The callback receives the path without the base address: the base followed by "/ABC-1"
    // arrives as "/ABC-1".
    EXPECT_EQ(links, QStringList{QStringLiteral("/ABC-1")});
}

TEST_F(Thread, TheThreadIsRegisteredWhileItIsOnTop)
{
    QWidget *page = new QWidget(root.data());
    page->setGeometry(root->rect());
    page->show();
    showWindow();
    CommentThreadArgs args;
    args.taskId = taskId;
    args.projectId = projectId;
    args.viewer = viewer();
    BottomSheet *sheet = showCommentThread(page, args);
    settle(50);
    EXPECT_TRUE(openThreads().contains(taskId));
    auto *dialog = alert(page, QStringLiteral("Over"), QStringLiteral("the thread"));
    // The thread is still open beneath the dialog but no longer on top, and being on top is what
    // counts. Closing the dialog must register it again without reopening the sheet.
    ASSERT_TRUE(waitUntil([&] { return !openThreads().contains(taskId); }, 1000));
    dialog->close();
    ASSERT_TRUE(waitUntil([&] { return openThreads().contains(taskId); }, 1000));
    sheet->close();
    settle(50);
    // Closing the sheet removes the task for good; an entry left behind would make the thread look
    // open when it is not.
    EXPECT_FALSE(openThreads().contains(taskId));
}

} // namespace
} // namespace orvane::app::test
