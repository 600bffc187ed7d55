// The comment thread screens of the screenshot run, over a replica of a
// temporary folder filled here (no server needed).

#include "tools/screenshots/screenshots_comments.h"
#include "tools/screenshots/screenshots.h"

#include "_shared/attachment_store.h"
#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"
#include "app/app_scope.h"
#include "app/page/task/comments/comment_thread.h"
#include "app/page/task/comments/comment_view.h"
#include "app/page/task/comments/mention_field.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/attachment_sources.h"
#include "app/widgets/bottom_sheet.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <chrono>

namespace orvane::app {

namespace {

// Keeps attachments in an outbox store over the replica; opens nothing.
class ShotAttachments final : public AttachmentsService {
public:
    // The store is borrowed, not owned, and has to outlive this service. That is why the run
    // declares the store first.
    explicit ShotAttachments(AttachmentStore *store) : m_store(store) {}
    // Puts the file in the outbox without a task, a comment or a content type, as for a draft. It
    // is tied to a comment later through bindComment.
    std::optional<AttachmentOutboxRow> add(QString name, QByteArray bytes) override
    {
        return m_store->addUnbound(bytes, std::nullopt, name);
    }
    void bindTask(QStringList, QString) override {}
    void bindComment(QStringList ids, QString commentId, QString taskId) override
    {
        // The order changes here: the service takes the comment before the task, the store takes
        // the task before the comment. Both are strings, so the compiler would not notice a swap.
        m_store->bind(ids, taskId, commentId);
    }
    void unlistFromTask(QString, QStringList) override {}
    QCoro::Task<void> open(AttachmentView) override { co_return; }
    AttachmentStore *store() override { return m_store; }

private:
    AttachmentStore *m_store;
};

// Finishes each upload at once and sends the bytes nowhere, so the outbox store can work without a
// server.
class NoUpload final : public AttachmentUploader {
public:
    QCoro::Task<void> upload(QString, QString, std::optional<QString>, QByteArray) override { co_return; }
};

} // namespace

// Writes one discussion between the owner and a bot, then opens it anew for each of two languages
// and two themes. A pass saves up to three pictures: the thread, its context card opened and the
// composer with a draft. A full run answers 12.
QCoro::Task<int> writeCommentScreenshots(QString folder, AppServices baseServices)
{
    // Each pass closes or destroys its window, and by default Qt would quit the application when
    // the last one is closed.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Declared first so that it goes last: the replica, the attachment store and the draft file
    // all live in this folder.
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica =
        Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("screenshots"));
    const QString owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("maria@example.com"));
    LocalOrvane client(*replica, owner);
    ProjectData project;
    project.data.key = QStringLiteral("DEMO");
    project.data.name = QStringLiteral("Demo");
    // Each step needs the id from the one before: the project comes first, then the bot as its
    // member, then the task that the comments hang on.
    const QString projectId = co_await client.createProject(project);
    const QString bot = (co_await client.createAgent(QStringLiteral("Robo"))).agent.id;
    co_await client.setProjectMember(projectId, bot, ProjectRoleType::employee);
    TaskData task;
    task.title = QStringLiteral("Release 1.5");
    const QString taskId = co_await client.newTask(projectId, newUlid(), task);
    AttachmentStore store(dir.filePath(QStringLiteral("attachments")), client, *replica, std::make_shared<NoUpload>());
    ShotAttachments files(&store);
    // A second client over the same replica, acting as the bot. Comments written through it have
    // the bot as author, so the thread shows two voices.
    LocalOrvane botClient(*replica, bot);
    const QString web = trackerWebBaseUrl();
    // Supplies the pinned context that the second picture shows expanded. It is the first comment
    // in the thread.
    co_await botClient.comment(taskId, QStringLiteral("📌 Контекст\n\n**Goal:** ship 1.5 with the new thread.\n\n"
                                                      "- branch `release/1.5`\n- CI green on all runners"));
    co_await client.comment(taskId, QStringLiteral("Plan for the release:\n\n- [x] freeze the branch\n"
                                                   "- [x] run the full suite\n- [ ] write the notes\n"
                                                   "- [ ] tag and publish"));
    co_await botClient.comment(taskId, QStringLiteral("Build log excerpt:\n```sh\nninja -C build -j3\n"
                                                      "ctest --test-dir build -j3\n```\nAll tests passed."));
    // The mention is a markdown link to the bot's user page, built from the web address and the
    // bot's id, so it has to come after the bot is created. The doubled backslashes reach the
    // comment as single ones and mark a unit formula and a chemical one.
    co_await client.comment(taskId, QStringLiteral("[@Robo](") + web + QStringLiteral("/user/") + bot +
                                        QStringLiteral(") the rate is \\(\\SI{3}{\\meter\\per\\second}\\) and "
                                                       "\\(\\ce{H2O}\\) is fine; see the screenshot."));
    // The id of this comment is kept because the attachment below is bound to it.
    const QString shot = co_await client.comment(taskId, QStringLiteral("> Is the **changelog** ready?\n\nAlmost — "
                                                                        "one section left."));
    // Added unbound first and then bound to the task and comment, the same two steps an attachment
    // takes through the service. The thread gets its name and type from here; the three bytes
    // themselves do not form an image.
    const AttachmentOutboxRow entry = store.addUnbound(QByteArray("png"), QStringLiteral("image/png"),
                                                       QStringLiteral("Скриншот 2026-12-17 10.42.png"));
    store.bind({entry.id}, taskId, shot);

    int written = 0;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            const QString suffix = QLatin1Char('-') + language + QLatin1Char('-') + themeModeName(mode) +
                                   QStringLiteral(".png");
            FixedLocalMode local;
            local.replica_ = replica.get();
            local.client_ = &client;
            AppServices services = baseServices;
            services.localMode = &local;
            services.attachments = &files;
            services.signIn = nullptr;
            services.fetchConfig = nullptr;
            AppScope scope(services);
            scope.setLanguage(language);
            ThemeController theme(scope, nullptr);
            theme.forceMode(mode);
            // A bare page for the sheet to open over. The scope is attached before the thread is
            // shown, so the widgets created inside can find their language, theme and services.
            QWidget page;
            scope.attach(&page);
            page.resize(700, 900);
            page.show();
            CommentThreadArgs args;
            args.taskId = taskId;
            args.projectId = projectId;
            // The viewer is the replica's owner, so the owner's comments are the viewer's own and
            // the bot's are someone else's.
            args.viewer.id = owner;
            args.viewer.email = QStringLiteral("maria@example.com");
            args.viewer.name = QStringLiteral("Maria");
            BottomSheet *sheet = showCommentThread(&page, args);
            co_await settle(700);
            // Grabs the whole page, and the sheet opened over it comes along. The number goes up
            // when the file was written.
            const auto save = [&](const QString &name) {
                if (page.grab().save(QDir(folder).filePath(name + suffix)))
                    ++written;
            };
            save(QStringLiteral("comment-thread"));
            // The cast gives null if the sheet holds something else; the two further pictures are
            // then skipped and the plain thread still counts.
            auto *thread = qobject_cast<CommentListWidget *>(sheet->content());
            if (thread && thread->contextCard()) {
                thread->contextCard()->setExpanded(true);
                co_await settle(300);
                save(QStringLiteral("comment-thread-card"));
                // Folded again so that the composer picture starts from the same layout as the
                // first one.
                thread->contextCard()->setExpanded(false);
            }
            if (thread && thread->mentionField()) {
                QPlainTextEdit *input = thread->mentionField()->input();
                input->setFocus();
                // The text ends in a bare @, which leaves the field at the start of a mention when
                // the picture is taken.
                input->insertPlainText(QStringLiteral("Thanks @"));
                QFile picture(dir.filePath(QStringLiteral("notes.txt")));
                if (picture.open(QIODevice::WriteOnly)) {
                    picture.write("notes");
                    // Closed before the file is handed on, so that its bytes are flushed and can
                    // be read back. Later passes overwrite the same file.
                    picture.close();
                }
                FileHandle draft = FileHandle::forPath(dir.filePath(QStringLiteral("notes.txt")));
                // Awaited, so the draft is in the composer before the picture is taken.
                co_await thread->cubit()->addAttachment(draft);
                co_await settle(400);
                save(QStringLiteral("comment-thread-composer"));
                // The text and the one draft are taken out before the sheet closes, so the pass
                // leaves nothing half-written behind. Index 0 is the draft added just above.
                input->clear();
                thread->cubit()->removeDraft(0);
            }
            sheet->close();
            co_await settle(100);
        }
    }
    co_return written;
}

} // namespace orvane::app
