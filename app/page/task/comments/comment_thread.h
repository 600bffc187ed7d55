#pragma once

// The comment thread of one task: its comments with the newest at the
// bottom, the newest context card pinned above them, and the composer with
// member mentions, a draft kept across closing (saved 400 ms after the last
// keystroke and when the thread closes) and draft attachments that are
// picked, dropped or pasted.  Every read and write goes through the current
// client, so in local mode a new comment reaches the server through the
// sync engine.
//
// A sent comment shows at once with a pending mark.  When the send fails,
// the text comes back into the composer (unless the user typed anew), the
// draft stays stored and the attachments stay as drafts.  Loads may
// overlap; only the load started last is shown, so an early slow read
// never replaces a newer list.

#include "_shared/model.h"
#include "app/utils/state_container.h"
#include "app/widgets/attachment_sources.h"
#include "app/widgets/attachment_tiles.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppScope;
class BottomSheet;
class CommentListView;
class CommentViewWidget;
class ContextCardWidget;
class MentionField;

struct CommentListState {
    // Newest first, as the client answers; none while the first load runs.
    std::optional<QList<CommentView>> comments;
    // The composer's text (the draft).
    QString text;
    // A new value starts the composer afresh from `text`.
    quint64 composerKey = 0;
    // Whether a newly started composer takes the keyboard focus.
    bool autofocus = false;
    // Draft attachments in the order added.
    QList<UploadingAttachmentView> attachments;

    bool canSend() const { return !text.trimmed().isEmpty() || !attachments.isEmpty(); }
};

class CommentListCubit : public StateContainer<CommentListState> {
    Q_OBJECT
public:
    static constexpr int kDraftSaveMs = 400;

    CommentListCubit(AppScope &scope, QString taskId, OrvaneUser viewer, std::function<void(int count)> onCount,
                     QObject *parent = nullptr);
    ~CommentListCubit() override;

    const QString &taskId() const { return m_taskId; }

    // Subscribes to the task's comment events (once), reads the comments
    // and shows them unless a later load started meanwhile; reports the
    // count.  Rethrows a failed read.
    QCoro::Task<void> fetchComments();
    // Sends the (already upgraded) text with the draft attachments.  A
    // failure is rethrown after the composer got its text back.
    QCoro::Task<void> onSend(QString text);
    // The composer's text changed.
    void onMessageEdit(const QString &text);
    // Stores the file in the outbox as a draft attachment.
    QCoro::Task<void> addAttachment(FileHandle file);
    void removeDraft(int index);
    // Saves the draft (also within 400 ms of the last keystroke), ends the
    // subscriptions; nothing is emitted afterwards.
    void close();

    // For tests.
    QTimer &draftTimer() { return m_draftTimer; }
    // Reads that added only the comments written since the newest shown.
    int partialReads() const { return m_partialReads; }
    // Completes when the draft restore has finished.
    QCoro::Task<void> restored();

signals:
    void stateChanged(const orvane::app::CommentListState &state);

private:
    void announce() override { emit stateChanged(state()); }
    QCoro::Task<void> restoreDraft();
    void scheduleDraftSave();
    void ensureOutboxSubscription();
    void refreshDrafts();
    // The comment events of one turn: only new comments when the local
    // replica can give just those, else the whole thread again.
    void onLiveEvents();
    bool addNewComments();

    AppScope &m_scope;
    QString m_taskId;
    OrvaneUser m_viewer;
    std::function<void(int)> m_onCount;
    bool m_restoring = true;
    quint64 m_nextKey = 1;
    // The load whose list is shown (a send counts as one): an older load's
    // answer no longer replaces it.
    quint64 m_shownLoad = 0;
    std::unique_ptr<QObject> m_live;
    QMetaObject::Connection m_outbox;
    bool m_outboxSubscribed = false;
    QTimer m_draftTimer;
    QTimer m_liveFetch;
    // An event of this turn was not a new comment (an edit): read it all.
    bool m_liveNeedsAll = false;
    int m_partialReads = 0;
};

// What the thread is given by the task view.
struct CommentThreadArgs {
    QString taskId;
    QString projectId;
    OrvaneUser viewer;
    // The number of all comments (context cards and a pending one
    // included), after every load and send.
    std::function<void(int count)> onCount;
    // In-app paths of tracker links in comments (see markdown_glue.h).
    std::function<void(const QString &path)> onLink;
};

class CommentListWidget : public QWidget {
    Q_OBJECT
public:
    explicit CommentListWidget(CommentThreadArgs args, QWidget *parent = nullptr);
    ~CommentListWidget() override;

    CommentListCubit *cubit() const { return m_cubit; }
    const CommentThreadArgs &args() const { return m_args; }

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    // Members that can be mentioned (own bots, then people), their display
    // names, and every member's display name by id; empty until loaded.
    const QList<OrvaneUser> &mentionableMembers() const { return m_mentionable; }
    const QStringList &mentionNames() const { return m_mentionNames; }
    const QHash<QString, QString> &membersById() const { return m_membersById; }
    // The text with typed mentions of mentionable members made links.
    QString upgraded(const QString &text) const;

    // Parts, for the task view's tests and for screenshots.
    MentionField *mentionField() const { return m_field; }
    QToolButton *sendButton() const { return m_send; }
    QToolButton *attachButton() const { return m_attach; }
    ContextCardWidget *contextCard() const { return m_card; }
    // The comment views built so far, oldest first (the list builds the
    // newest ones first and older ones as they scroll into view).
    QList<CommentViewWidget *> commentViews() const;
    QList<FileViewWidget *> draftTiles() const;
    QLabel *emptyLabel() const { return m_empty; }
    bool showsProgress() const;
    // Completes when the members are loaded (or their load failed).
    bool membersLoaded() const { return m_membersLoaded; }

    // As tall as the window: the sheet around it sets the limit.
    QSize sizeHint() const override;

signals:
    void expandedChanged(bool expanded);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render(const CommentListState &state);
    void renderComposer(const CommentListState &state);
    void send();
    void addFiles(const QList<FileHandle> &files);
    QCoro::Task<void> loadMembers();

    CommentThreadArgs m_args;
    CommentListCubit *m_cubit;
    bool m_expanded = false;
    bool m_membersLoaded = false;
    bool m_shownOnce = false;
    QList<OrvaneUser> m_mentionable;
    QStringList m_mentionNames;
    QHash<QString, QString> m_membersById;
    quint64 m_fieldKey = 0;

    QToolButton *m_expand = nullptr;
    QVBoxLayout *m_cardSlot = nullptr;
    ContextCardWidget *m_card = nullptr;
    QString m_cardKey;
    // The comments the list shows now (typing leaves them shared).
    std::optional<QList<CommentView>> m_rendered;
    CommentListView *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_progress = nullptr;
    QScrollArea *m_draftArea = nullptr;
    QVBoxLayout *m_draftColumn = nullptr;
    QList<FileViewWidget *> m_tiles;
    QVBoxLayout *m_fieldSlot = nullptr;
    MentionField *m_field = nullptr;
    QToolButton *m_attach = nullptr;
    QToolButton *m_send = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Keeps the task in openThreads (so live-event banners skip it) exactly
// while the thread is shown and no dialog stands above it.
class VisibleThread : public QObject {
    Q_OBJECT
public:
    VisibleThread(QString taskId, QWidget *thread);
    ~VisibleThread() override;
    bool registered() const { return m_registered; }
    // Checks again (after a dialog opened or closed).
    void update();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_taskId;
    QPointer<QWidget> m_thread;
    QList<QPointer<QWidget>> m_below;
    bool m_registered = false;
    QTimer m_check;
};

// The task's thread as a bottom sheet over the window of `context` (92 % of
// its height, all of it when expanded), wrapped in a VisibleThread; the
// sheet is open when this returns and closes the thread when it closes.
BottomSheet *showCommentThread(QWidget *context, CommentThreadArgs args);

} // namespace orvane::app
