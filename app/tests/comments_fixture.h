/*
 * Runs the real comment thread widget against a replica in a temporary folder, so tests need no
 * server. The widget reads and writes through a client that can throw on demand or delay an
 * answer, and attachments go into an outbox whose uploader succeeds at once. SetUp wires these
 * into the application scope and creates one project and one task; open() then builds the widget
 * and has to run before the helpers that type or list messages, since they go through the thread
 * pointer. TearDown frees the widgets first and the replica last.
 */
#pragma once

// A comment thread over a real replica: a local client whose reads can be
// held back and whose writes can be made to fail, an attachment service
// over a real outbox store, and helpers to type into the composer.

#include "_shared/attachment_store.h"
#include "_shared/orvane_api.h"
#include "app/local/preferences.h"
#include "app/local/small_stores.h"
#include "app/page/task/comments/comment_thread.h"
#include "app/page/task/comments/comment_view.h"
#include "app/page/task/comments/mention_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/markdown_glue.h"
#include "app/widgets/toast_host.h"
#include "app_fixture.h"

#include <QCoroTimer>
#include <QTest>
#include <QToolButton>

namespace orvane::app::test {

// The owner's local client with scripted faults and held reads.
class ScriptedClient : public LocalOrvane {
public:
    using LocalOrvane::LocalOrvane;

    // Number of coming comment() calls that throw. Each failure takes one off, so 2 fails two
    // calls and lets the third one write.
    int failComments = 0;
    int failEdits = 0;
    // The next read answers what it read only once the flag is set.
    std::shared_ptr<bool> holdNextRead;
    int reads = 0;

    QCoro::Task<QString> comment(QString taskId, QString message) override
    {
        // The throw comes before the replica is touched, so a failed call leaves no comment
        // behind. The task carries the exception to whoever awaits it.
        if (failComments > 0) {
            --failComments;
            throw InternalServerError(QStringLiteral("the server is down"));
        }
        auto write = LocalOrvane::comment(taskId, message);
        const QString id = co_await write;
        co_return id;
    }
    QCoro::Task<void> editComment(QString commentId, QString message) override
    {
        if (failEdits > 0) {
            --failEdits;
            throw InternalServerError(QStringLiteral("the server is down"));
        }
        auto write = LocalOrvane::editComment(commentId, message);
        co_await write;
    }
    QCoro::Task<QList<CommentView>> getTaskComments(QString taskId) override
    {
        ++reads;
        // Moving the flag out leaves the member null, so one read alone is held; a second read
        // started meanwhile answers without waiting unless a new flag was set. The test keeps its
        // own copy of the pointer to release the first.
        std::shared_ptr<bool> hold = std::move(holdNextRead);
        auto read = LocalOrvane::getTaskComments(taskId);
        // The rows are taken before the wait, so a held read answers with the list as it was then,
        // even if comments were added since. That lets a stale answer arrive late.
        const QList<CommentView> comments = co_await read;
        while (hold && !*hold) {
            auto tick = QCoro::sleepFor(std::chrono::milliseconds(5));
            co_await tick;
        }
        co_return comments;
    }
};

// Uploads nothing; every flush marks the waiting entries uploaded.
class InstantUploader final : public AttachmentUploader {
public:
    QCoro::Task<void> upload(QString, QString, std::optional<QString>, QByteArray) override { co_return; }
};

// The attachment service of the application over a real outbox store.
class StoreAttachments final : public AttachmentsService {
public:
    StoreAttachments(const QString &folder, LocalOrvane &client, Replica &replica,
                     std::shared_ptr<AttachmentUploader> uploader)
        : m_store(std::make_unique<AttachmentStore>(folder, client, replica, std::move(uploader)))
    {
    }
    std::optional<AttachmentOutboxRow> add(QString name, QByteArray bytes) override
    {
        // The suffix check is case-sensitive: "shot.png" becomes image/png, while "shot.PNG" is
        // passed on with no type.
        const QString mime = name.endsWith(QLatin1String(".png")) ? QStringLiteral("image/png") : QString();
        return m_store->addUnbound(bytes, mime.isEmpty() ? std::nullopt : std::optional<QString>(mime), name);
    }
    void bindTask(QStringList ids, QString taskId) override { m_store->bind(ids, taskId); }
    void bindComment(QStringList ids, QString commentId, QString taskId) override
    {
        // Unlike bindTask, this flushes right after binding, so the entries of a comment need no
        // separate flush() call.
        m_store->bind(ids, taskId, commentId);
        flush();
    }
    void unlistFromTask(QString, QStringList) override {}
    QCoro::Task<void> open(AttachmentView attachment) override
    {
        opened << attachment.id;
        co_return;
    }
    AttachmentStore *store() override { return m_store.get(); }
    void flush() { orvane::test::runTask(m_store->flush()); }
    QStringList opened;

private:
    std::unique_ptr<AttachmentStore> m_store;
};

struct CommentsFixture : AppFixture {
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<ScriptedClient> client;
    std::unique_ptr<StoreAttachments> files;
    ToastHost *toasts = nullptr; // owned by the root
    QString owner, projectId, taskId;

    void SetUp() override
    {
        // Drafts live in the preferences, so a fresh in-memory set keeps one test's draft from
        // showing up in the next.
        installPreferences(std::make_shared<orvane::MemoryPreferences>());
        replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-A"));
        owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("owner@example.com"));
        client = std::make_unique<ScriptedClient>(*replica, owner);
        files = std::make_unique<StoreAttachments>(dir.filePath(QStringLiteral("attachments")), *client, *replica,
                                                   std::make_shared<InstantUploader>());
        localMode.replicaPtr = replica.get();
        localMode.clientPtr = client.get();
        AppServices s = services();
        s.attachments = files.get();
        scope = std::make_unique<AppScope>(s);
        scope->setLanguage(QStringLiteral("en"));
        makeWindow({700, 900});
        toasts = new ToastHost(root.data());
        scope->setToasts(toasts);
        ProjectData project;
        project.data.key = QStringLiteral("ABC");
        project.data.name = QStringLiteral("Alpha");
        projectId = runTask(client->createProject(project));
        TaskData task;
        task.title = QStringLiteral("Thread task");
        taskId = runTask(client->newTask(projectId, newUlid(), task));
    }
    void TearDown() override
    {
        thread = nullptr;
        window.reset();
        // Pending deleteLater() requests are carried out now, while the scope, client and replica
        // that those objects may use still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        toasts = nullptr;
        scope.reset();
        // Each object goes before what it was built over: the attachment store was given the
        // client and the replica, and the client works on the replica.
        files.reset();
        client.reset();
        replica.reset();
        settle(20);
    }

    OrvaneUser viewer() const
    {
        OrvaneUser u;
        u.id = owner;
        u.email = QStringLiteral("owner@example.com");
        return u;
    }
    // The condition never holds, so this spins the event loop for the whole time and lets queued
    // work run.
    static void settle(int ms = 30) { waitUntil([] { return false; }, ms); }

    CommentListWidget *thread = nullptr;
    QList<int> counts;
    QStringList links;

    CommentListWidget *open()
    {
        CommentThreadArgs args;
        args.taskId = taskId;
        args.projectId = projectId;
        args.viewer = viewer();
        args.onCount = [this](int n) { counts << n; };
        args.onLink = [this](const QString &path) { links << path; };
        thread = new CommentListWidget(args, root.data());
        thread->setGeometry(0, 0, 700, 880);
        showWindow();
        thread->show();
        // Waits for both the comments and the members. After two seconds it goes on regardless, so
        // a test's own checks have to tell of a stuck load.
        waitUntil([&] { return thread->cubit()->state().comments.has_value() && thread->membersLoaded(); }, 2000);
        settle();
        return thread;
    }
    void close()
    {
        delete thread;
        thread = nullptr;
        settle();
    }
    QPlainTextEdit *input() const { return thread->mentionField()->input(); }
    void type(const QString &text)
    {
        input()->setFocus();
        QTest::keyClicks(input(), text);
    }
    void enter(Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(input(), Qt::Key_Return, modifiers); }
    QString storedDraft() const
    {
        // The marker tells a draft that is not stored from one stored as an empty text.
        return orvane::preferences().getString(CommentDraftStore::keyFor(taskId)).value_or(QStringLiteral("<none>"));
    }
    QString comment(const QString &text, const QString &author = {})
    {
        (void)author;
        // This goes past the composer straight to the client, yet failComments still applies to
        // it.
        return runTask(client->comment(taskId, text));
    }
    OrvaneAlertDialog *lastDialog() const
    {
        const QList<OrvaneAlertDialog *> open = OrvaneAlertDialog::openDialogs(root.data());
        return open.isEmpty() ? nullptr : open.back();
    }
    QStringList shownMessages() const
    {
        QStringList out;
        for (CommentViewWidget *v : thread->commentViews())
            out << v->comment().message;
        return out;
    }
};

} // namespace orvane::app::test
