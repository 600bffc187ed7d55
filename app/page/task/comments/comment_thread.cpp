// The comment thread: its state container, the list that builds comments
// from the newest upwards, the view, and the registration of the thread
// that is on screen.

#include "app/page/task/comments/comment_thread.h"

#include "_shared/attachment_store.h"
#include "_shared/local_orvane.h"
#include "_shared/orvane_api.h"
#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "app/local/small_stores.h"
#include "app/page/task/comments/comment_view.h"
#include "app/page/task/comments/mention_field.h"
#include "app/services/app_services.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/markdown_glue.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvane::app {

// ------------------------------------------------------------ the cubit

CommentListCubit::CommentListCubit(AppScope &scope, QString taskId, OrvaneUser viewer,
                                   std::function<void(int)> onCount, QObject *parent)
    : StateContainer(parent), m_scope(scope), m_taskId(std::move(taskId)), m_viewer(std::move(viewer)),
      m_onCount(std::move(onCount))
{
    // The widget compares this key with the one its input field was built for and makes a new
    // field when they differ. Whenever the text is set from here, not typed, it therefore needs a
    // fresh key; typing keeps the key, and so the field and its caret.
    heldState().composerKey = m_nextKey++;
    // Each edit starts the single-shot timer again, so the draft is written once typing has paused
    // for kDraftSaveMs, not at each keystroke.
    m_draftTimer.setSingleShot(true);
    m_draftTimer.setInterval(kDraftSaveMs);
    connect(&m_draftTimer, &QTimer::timeout, this, [this] {
        launch(CommentDraftStore::save(m_taskId, state().text));
    });
    launch(restoreDraft());
}

CommentListCubit::~CommentListCubit()
{
    close();
}

// Puts the stored draft into the composer, but only while that is still empty: what the user typed
// during the load wins. m_restoring is cleared before those checks, so that restored() also ends
// when there was no draft or it was not used.
QCoro::Task<void> CommentListCubit::restoreDraft()
{
    const Lifetime life = lifetime();
    const QString taskId = m_taskId;
    auto load = CommentDraftStore::load(taskId);
    const std::optional<QString> draft = co_await load;
    if (!life.exists())
        co_return;
    m_restoring = false;
    if (isClosed() || !draft || draft->isEmpty() || !state().text.isEmpty())
        co_return;
    CommentListState next = state();
    next.text = *draft;
    next.composerKey = m_nextKey++;
    setState(std::move(next));
}

// Waits by looking every 5 milliseconds. The lifetime is tested before m_restoring, because after
// a wait the cubit, and that member with it, may be gone.
QCoro::Task<void> CommentListCubit::restored()
{
    const Lifetime life = lifetime();
    while (life.exists() && m_restoring) {
        auto tick = QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await tick;
    }
}

// Reads the whole thread. The first call also subscribes to live events, and does so before the
// read starts, so a comment arriving during the read still sets off another one. Several reads can
// overlap; the numbers from startLoad settle which result is shown.
QCoro::Task<void> CommentListCubit::fetchComments()
{
    if (isClosed())
        co_return;
    if (!m_live && m_scope.services().liveEvents) {
        const Lifetime life = lifetime();
        const QString taskId = m_taskId;
        // The events of one turn (a pull brings many at once) make one read.
        m_liveFetch.setSingleShot(true);
        // A zero interval fires when the event loop comes round again, and each further event only
        // restarts it. Ten events delivered in one turn thus end in a single onLiveEvents.
        m_liveFetch.setInterval(0);
        connect(&m_liveFetch, &QTimer::timeout, this, &CommentListCubit::onLiveEvents);
        m_live = subscribeToMessages(*m_scope.services().liveEvents,
                                     {QStringLiteral("new_comment"), QStringLiteral("edit_comment")},
                                     [this, life, taskId](const NotificationMessageData &data) {
                                         if (!life.exists() || data.taskId != taskId)
                                             return;
                                         // New comments can be added on top of the list; an edit
                                         // changes one already shown, so it marks the coming read
                                         // as a full one. The mark stays until onLiveEvents takes
                                         // it.
                                         if (data.type != QLatin1String("new_comment"))
                                             m_liveNeedsAll = true;
                                         m_liveFetch.start();
                                     });
    }
    const Lifetime life = lifetime();
    // If loads 4 and 5 run together and 5 finishes first, m_shownLoad becomes 5 and the late
    // result of 4 is dropped below, because 4 < 5.
    const quint64 seq = startLoad();
    const QString taskId = m_taskId;
    auto read = orvane(m_scope).getTaskComments(taskId);
    const QList<CommentView> comments = co_await read;
    if (!life.isOpen())
        co_return;
    // A newer state (a load that finished first, a send) wins.
    if (seq < m_shownLoad)
        co_return;
    m_shownLoad = seq;
    CommentListState next = state();
    next.comments = comments;
    setState(std::move(next));
    if (m_onCount)
        m_onCount(int(comments.size()));
}

// Tries the cheap way first: unless an edit was among the events, addNewComments fetches just what
// is newer, and the full read follows only when that returns false. The mark is cleared before
// either begins, so an edit reported during the read counts for the next round.
void CommentListCubit::onLiveEvents()
{
    if (isClosed())
        return;
    const bool all = m_liveNeedsAll;
    m_liveNeedsAll = false;
    if (!all && addNewComments())
        return;
    launch(fetchComments());
}

// Adds the comments newer than the first one shown, reading them from the local replica. True
// means the list is now complete, also when nothing was added; false changes nothing and asks the
// caller for a full read. It needs local mode and a loaded list that is not empty, since the
// newest shown comment is the starting point.
bool CommentListCubit::addNewComments()
{
    LocalMode *local = m_scope.services().localMode;
    LocalOrvane *client = local && local->isOn() ? local->client() : nullptr;
    if (!client || !state().comments || state().comments->isEmpty())
        return false;
    const QList<CommentView> shown = *state().comments;
    // A comment still being sent has no place in the replica's order yet.
    for (const CommentView &c : shown)
        if (c.id.isEmpty())
            return false;
    QList<CommentView> added;
    try {
        // With 20 shown and 2 added the replica must count 22. If one of the shown ones was
        // deleted meanwhile it counts 21, the sums differ and the full read takes over. A failed
        // read ends the same way.
        added = client->taskCommentsAfter(m_taskId, shown.front());
        // What is shown and what came must be the whole thread: a comment
        // that arrived with an older time, or one deleted, needs it all.
        if (shown.size() + added.size() != client->replica().totalComments(m_taskId))
            return false;
    } catch (...) {
        return false;
    }
    ++m_partialReads;
    // Loads started before this one no longer replace the list.
    m_shownLoad = startLoad();
    if (added.isEmpty())
        return true;
    CommentListState next = state();
    // The list runs from newest to oldest, so what came in goes in front.
    QList<CommentView> list = added;
    list += shown;
    next.comments = list;
    setState(std::move(next));
    if (m_onCount)
        m_onCount(int(list.size()));
    return true;
}

// The field reports its text here. An unchanged text neither restarts the draft timer nor
// announces a state. The composer key is left alone, so the field being typed in is not replaced.
void CommentListCubit::onMessageEdit(const QString &text)
{
    if (isClosed() || text == state().text)
        return;
    scheduleDraftSave();
    CommentListState next = state();
    next.text = text;
    setState(std::move(next));
}

void CommentListCubit::scheduleDraftSave()
{
    m_draftTimer.start();
}

// Shows the comment before it is stored. A provisional entry goes to the top and the composer is
// emptied, then the write is awaited. Success binds the files, renews the draft and reads the
// thread again; failure takes the entry out, puts text and files back and passes the error to the
// caller. What is needed after the wait is held in local copies, since the cubit can be destroyed
// meanwhile.
QCoro::Task<void> CommentListCubit::onSend(QString text)
{
    if (isClosed())
        co_return;
    const Lifetime life = lifetime();
    const QString taskId = m_taskId;
    AttachmentsService *files = m_scope.services().attachments;
    const QList<UploadingAttachmentView> taken = state().attachments;
    QStringList ids;
    for (const UploadingAttachmentView &a : taken)
        ids << a.id;

    // Its id stays empty until the server copy replaces it. That empty id marks a comment still
    // being sent: addNewComments refuses to work on such a list, and keyOf names its view by time
    // instead.
    CommentView provisional;
    provisional.taskId = taskId;
    provisional.author = m_viewer;
    provisional.message = text;
    provisional.commentedAt = QDateTime::currentDateTime();
    provisional.viewerCanEdit = false;
    // When the first load has not finished there is no list yet, and the provisional comment
    // becomes its only entry.
    QList<CommentView> shown = state().comments.value_or(QList<CommentView>());
    shown.prepend(provisional);
    CommentListState next = state();
    next.comments = shown;
    next.text.clear();
    next.composerKey = m_nextKey++;
    next.autofocus = true;
    next.attachments.clear();
    // Loads started before the send no longer replace the list.
    m_shownLoad = startLoad();
    // The stored draft keeps the text until the comment is stored.
    m_draftTimer.stop();
    launch(CommentDraftStore::save(taskId, text));
    setState(std::move(next));
    if (m_onCount)
        m_onCount(int(shown.size()));

    QString commentId;
    // The exception is kept so that the text and the list can be restored first; it is thrown
    // again at the end of that branch.
    std::exception_ptr failure;
    try {
        auto write = orvane(m_scope).comment(taskId, text);
        commentId = co_await write;
    } catch (...) {
        failure = std::current_exception();
    }
    // Read once after the wait. When it is true, members and state() must not be touched, so the
    // code below uses locals or tests this first.
    const bool gone = !life.exists();
    if (failure) {
        // Nothing the user wrote is lost: the text goes back into the
        // composer (before anything typed since), the files stay drafts and
        // the draft stays stored.
        const QString typed = gone ? QString() : state().text;
        // If "Hello" failed and "and more" was typed since, the composer gets "Hello", a line
        // break and "and more". If nothing but spaces was typed, it gets just "Hello".
        const QString restored = typed.trimmed().isEmpty() ? text : text + QStringLiteral("\n") + typed;
        launch(CommentDraftStore::save(taskId, restored));
        if (!gone && !isClosed()) {
            CommentListState back = state();
            if (back.comments) {
                QList<CommentView> list = *back.comments;
                // The list may have changed during the wait, so the entry is searched for, not
                // taken by position. Empty id, text and time must all match; another pending
                // comment with the same text but a different time stays.
                for (qsizetype i = 0; i < list.size(); ++i)
                    if (list[i].id.isEmpty() && list[i].message == text &&
                        list[i].commentedAt == provisional.commentedAt) {
                        list.removeAt(i);
                        break;
                    }
                back.comments = list;
                if (m_onCount)
                    m_onCount(int(list.size()));
            }
            back.text = restored;
            back.composerKey = m_nextKey++;
            // The files of the failed comment come first, followed by those added during the wait.
            back.attachments = taken + back.attachments;
            m_draftTimer.stop();
            m_shownLoad = startLoad();
            setState(std::move(back));
        }
        std::rethrow_exception(failure);
    }
    // Has to follow the write, because the files are bound to the id it returned. It also runs
    // when the cubit is gone, so that closing the thread during a send does not leave the files
    // without their comment.
    if (!ids.isEmpty() && files)
        files->bindComment(ids, commentId, taskId);
    if (gone) {
        // The thread closed meanwhile (and stored what its composer held).
        co_return;
    }
    // The stored draft still holds the text just sent. It is overwritten with what the composer
    // holds now: nothing as a rule, or whatever was typed during the wait.
    m_draftTimer.stop();
    launch(CommentDraftStore::save(taskId, state().text));
    if (isClosed())
        co_return;
    // This read replaces the provisional entry with the stored comment and its real id.
    auto refresh = fetchComments();
    co_await refresh;
}

// Connects to the store at most once. When there is no store yet it returns without setting the
// flag, so the next attachment tries again.
void CommentListCubit::ensureOutboxSubscription()
{
    if (m_outboxSubscribed)
        return;
    AttachmentsService *files = m_scope.services().attachments;
    AttachmentStore *store = files ? files->store() : nullptr;
    if (!store)
        return;
    m_outboxSubscribed = true;
    m_outbox = connect(store, &AttachmentStore::changes, this, &CommentListCubit::refreshDrafts);
}

// Runs on each change in the attachment store. An empty result from refreshedDrafts ends it
// without a new state, so a change that does not concern these drafts announces nothing.
void CommentListCubit::refreshDrafts()
{
    if (isClosed())
        return;
    AttachmentsService *files = m_scope.services().attachments;
    const std::optional<QList<UploadingAttachmentView>> fresh =
        refreshedDrafts(state().attachments, files ? files->store() : nullptr);
    if (!fresh)
        return;
    CommentListState next = state();
    next.attachments = *fresh;
    setState(std::move(next));
}

// The subscription comes before the file is added, so that later changes of its row reach the
// tile. Without an attachments service the call ends quietly, and the tile appears only once the
// store has returned a row.
QCoro::Task<void> CommentListCubit::addAttachment(FileHandle file)
{
    if (isClosed())
        co_return;
    ensureOutboxSubscription();
    AttachmentsService *files = m_scope.services().attachments;
    if (!files)
        co_return;
    // A path that cannot be read adds no tile (the error is passed on).
    const QByteArray bytes = file.read();
    const std::optional<AttachmentOutboxRow> row = files->add(file.name, bytes);
    if (!row || isClosed())
        co_return;
    CommentListState next = state();
    next.attachments << UploadingAttachmentView::localDraft(row->id, row->name);
    setState(std::move(next));
    co_return;
}

// The index is the tile's position in the list. Tiles are rebuilt whenever that list changes, and
// an index out of range is ignored. The file is taken out of the store as well as out of the
// state.
void CommentListCubit::removeDraft(int index)
{
    if (isClosed() || index < 0 || index >= state().attachments.size())
        return;
    CommentListState next = state();
    const UploadingAttachmentView removed = next.attachments.takeAt(index);
    AttachmentsService *files = m_scope.services().attachments;
    if (AttachmentStore *store = files ? files->store() : nullptr)
        store->removeUnbound(removed.id);
    setState(std::move(next));
}

// Reached from the sheet's closing, from the widget's destructor and from the cubit's own; the
// first call does the work and the rest return at the check. The draft is saved directly, because
// edits of the last moments may still be waiting for the timer that is stopped here.
void CommentListCubit::close()
{
    if (isClosed())
        return;
    m_draftTimer.stop();
    launch(CommentDraftStore::save(m_taskId, state().text));
    markClosed();
    m_live.reset();
    m_liveFetch.stop();
    disconnect(m_outbox);
}

// ------------------------------------------------------------- the list

// The comments, newest at the bottom.  Views are built from the newest
// upwards, a batch at a time as the list scrolls towards the top, so a long
// thread opens as fast as a short one.
class CommentListView : public QScrollArea {
public:
    static constexpr int kBatch = 12;
    using Factory = std::function<CommentViewWidget *(const CommentView &, QWidget *parent)>;

    CommentListView(Factory factory, QWidget *parent) : QScrollArea(parent), m_factory(std::move(factory))
    {
        setObjectName(QStringLiteral("commentList"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        viewport()->setAutoFillBackground(false);
        setOwnStyle(viewport(), QStringLiteral("background: transparent;"));
        m_inner = new QWidget(this);
        m_inner->setAutoFillBackground(false);
        m_column = new QVBoxLayout(m_inner);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
        // The stretch stays at index 0. It takes the spare height when there are few comments,
        // which keeps them at the bottom, and it is why older views are inserted at index 1.
        m_column->addStretch(1);
        setWidget(m_inner);
        // The scroll range changes only after the layout has taken in new views, so the position
        // is put right here and not where they are added. At the bottom the list stays there;
        // otherwise the distance from the bottom is kept. With a maximum of 1000 and a value of
        // 150 that is 850; when older comments raise the maximum to 1900, the value becomes 1050
        // and the same comment stays in sight.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
            if (m_stick)
                verticalScrollBar()->setValue(max);
            else if (m_keepFromBottom >= 0)
                verticalScrollBar()->setValue(max - m_keepFromBottom);
            m_keepFromBottom = -1;
            // Queued, so that more views are not inserted while the scroll area is still updating
            // its range.
            QMetaObject::invokeMethod(this, [this] { fill(); }, Qt::QueuedConnection);
        });
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            // Two pixels of tolerance still count as the bottom. Scrolling up past them ends the
            // following of new comments, and coming back resumes it.
            m_stick = value >= verticalScrollBar()->maximum() - 2;
            if (value < 200)
                buildMore();
        });
    }

    // A comment being sent has no id, so its time to the millisecond stands in. Once it comes back
    // with an id the key differs, and a new view takes the place of the old.
    static QString keyOf(const CommentView &c)
    {
        return c.id.isEmpty() ? QStringLiteral("pending:") + c.commentedAt.toString(Qt::ISODateWithMs) : c.id;
    }

    // Newest first, context cards already left out.
    void setComments(const QList<CommentView> &comments)
    {
        m_comments = comments;
        // Views of comments that are still there and unchanged are kept.
        QHash<QString, CommentViewWidget *> old;
        for (CommentViewWidget *v : m_built)
            old.insert(keyOf(v->comment()), v);
        // At least a batch, but no fewer than are built now, so that an update does not shorten
        // what the user has scrolled through. With 24 built and 30 comments it is 24; with 5
        // comments it is 5.
        const int want = std::min<int>(m_comments.size(), std::max<int>(kBatch, m_built.size()));
        QList<CommentViewWidget *> built;
        m_stick = m_stick || verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 2;
        for (int i = 0; i < want; ++i) {
            const CommentView &c = m_comments[i];
            CommentViewWidget *v = old.take(keyOf(c));
            // A view whose comment changed is first asked to show the new content itself. If
            // showMessageOf refuses, the view goes back into the table of old ones, where the loop
            // below disposes of it, and a new one is made.
            if (v && !(v->comment() == c) && !v->showMessageOf(c)) {
                old.insert(keyOf(c), v);
                v = nullptr;
            }
            if (!v)
                v = m_factory(c, m_inner);
            built << v;
        }
        // What is left in the table is deleted comments, those beyond the wanted count, and views
        // that could not be updated.
        for (CommentViewWidget *v : old) {
            v->hide();
            v->deleteLater();
        }
        // Oldest first below the stretch.
        for (CommentViewWidget *v : built)
            m_column->removeWidget(v);
        // built runs from newest to oldest and the column from top to bottom, so the loop goes
        // backwards: the oldest view lands right under the stretch and the newest at the end.
        for (int i = int(built.size()) - 1; i >= 0; --i) {
            m_column->addWidget(built[i]);
            built[i]->show();
        }
        m_built = built;
    }

    // Builds every view again (the member names changed).
    void rebuildAll()
    {
        for (CommentViewWidget *v : m_built) {
            m_column->removeWidget(v);
            v->hide();
            v->deleteLater();
        }
        // With no built views, setComments finds nothing to keep and asks the factory for each
        // one, which then uses the current names. The count starts again at a single batch: after
        // 24 built views there are 12.
        m_built.clear();
        setComments(m_comments);
    }

    // Adds the next older batch above what is shown. Following the bottom is switched off and the
    // distance from it noted, for the rangeChanged handler to restore after the layout; at the
    // very bottom that distance is 0, so the view stays there too.
    void buildMore()
    {
        if (m_built.size() >= m_comments.size())
            return;
        m_stick = false;
        m_keepFromBottom = verticalScrollBar()->maximum() - verticalScrollBar()->value();
        const int from = int(m_built.size());
        const int to = std::min<int>(m_comments.size(), from + kBatch);
        for (int i = from; i < to; ++i) {
            CommentViewWidget *v = m_factory(m_comments[i], m_inner);
            // Index 1 is just under the stretch. The loop goes from newer to older, so each view
            // lands above the one before it and the order holds.
            m_column->insertWidget(1, v);
            m_built << v;
        }
    }

    // Builds older comments while the built ones do not fill the list.
    void fill()
    {
        // The 200 extra pixels leave something to scroll, and scrolling is what asks for further
        // batches.
        if (m_built.size() < m_comments.size() && m_inner->height() < viewport()->height() + 200)
            buildMore();
    }

    // Sets the flag as well as the position, because a layout still to come can move the bottom;
    // the range handler then follows it.
    void scrollToNewest()
    {
        m_stick = true;
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }

    // Oldest first.
    QList<CommentViewWidget *> built() const
    {
        QList<CommentViewWidget *> out(m_built.rbegin(), m_built.rend());
        return out;
    }

private:
    Factory m_factory;
    QWidget *m_inner;
    QVBoxLayout *m_column;
    QList<CommentView> m_comments;
    QList<CommentViewWidget *> m_built;  // newest first
    bool m_stick = true;
    // Distance from the bottom to restore at the next range change, used once; -1 when there is
    // none.
    int m_keepFromBottom = -1;
};

// ------------------------------------------------------------- the view

namespace {

// A round 38-point button painting one of the thread's icons.
class RoundButton final : public QToolButton {
public:
    enum class Icon { expand, shrink, send, attach };
    RoundButton(Icon icon, QWidget *parent) : QToolButton(parent), m_icon(icon)
    {
        setFixedSize(38, 38);
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
    }
    // Hides the setIcon of QToolButton, which takes a QIcon. A caller holding a base class pointer
    // has to cast to RoundButton to reach this one.
    void setIcon(Icon icon)
    {
        m_icon = icon;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
        QColor ink = colors.textSecondary;
        // The send button alone has a filled disc, in the accent colour or greyed when disabled,
        // with its arrow in white on top. The others draw straight on the background.
        if (m_icon == Icon::send) {
            p.setPen(Qt::NoPen);
            p.setBrush(isEnabled() ? accentColor() : colors.textDisabled);
            p.drawEllipse(rect().adjusted(1, 1, -1, -1));
            ink = Qt::white;
        } else if (m_icon == Icon::attach) {
            ink = accentColor();
        }
        const QPointF c = QRectF(rect()).center();
        QPen pen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (m_icon) {
        case Icon::send: {
            QPainterPath arrow;
            arrow.moveTo(c + QPointF(-7, -7));
            arrow.lineTo(c + QPointF(8, 0));
            arrow.lineTo(c + QPointF(-7, 7));
            arrow.lineTo(c + QPointF(-4, 0));
            arrow.closeSubpath();
            p.setBrush(ink);
            p.drawPath(arrow);
            break;
        }
        case Icon::attach:
            paintIcon(p, IconKind::attach, QRectF(c - QPointF(12, 12), QSizeF(24, 24)), ink);
            break;
        case Icon::expand:
        case Icon::shrink: {
            const double s = m_icon == Icon::expand ? 1 : -1;
            p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
            p.drawLine(c + QPointF(6 - 5 * (s > 0 ? 1 : 0), -6 + 0), c + QPointF(6, -6 + 5 * (s > 0 ? 1 : 0)));
            // Both icons share the diagonal drawn above. For expand the corner strokes meet at its
            // ends, (6, -6) and (-6, 6), and point outwards; for shrink they meet near the middle,
            // at (1, -1) and (-1, 1), and point inwards.
            if (s > 0) {
                p.drawLine(c + QPointF(1, -6), c + QPointF(6, -6));
                p.drawLine(c + QPointF(6, -6), c + QPointF(6, -1));
                p.drawLine(c + QPointF(-6, 1), c + QPointF(-6, 6));
                p.drawLine(c + QPointF(-6, 6), c + QPointF(-1, 6));
            } else {
                p.drawLine(c + QPointF(-1, 1), c + QPointF(-6, 1));
                p.drawLine(c + QPointF(-1, 1), c + QPointF(-1, 6));
                p.drawLine(c + QPointF(1, -1), c + QPointF(6, -1));
                p.drawLine(c + QPointF(1, -1), c + QPointF(1, -6));
            }
            break;
        }
        }
    }

private:
    Icon m_icon;
};

// The input row on the input plaque with rounded ends.
class Plaque final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(OrvaneThemeColors::of(this).inputPlaque);
        p.drawRoundedRect(QRectF(rect()), 21, 21);
    }
};

class Hairline final : public QWidget {
public:
    explicit Hairline(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The theme's brightness is read off its text colour: strong text lighter than 128 on the
        // scale of 0 to 255 is meant for a dark background.
        const bool dark = OrvaneThemeColors::of(this).textStrong.lightness() > 128;
        QPainter(this).fillRect(rect(), orvaneTheme(dark ? Brightness::dark : Brightness::light).divider);
    }
};

} // namespace

// Builds the widgets from top to bottom and the cubit after them, since the first render shows and
// hides nearly all of them. Until then m_cubit is null, and the callbacks handed out on the way
// test for that. The scope is looked up from the parent, and without one the constructor throws.
CommentListWidget::CommentListWidget(CommentThreadArgs args, QWidget *parent)
    : QWidget(parent), m_args(std::move(args)), m_cubit(nullptr)
{
    setObjectName(QStringLiteral("commentThread"));
    AppScope *scope = AppScope::find(parent);
    if (!scope)
        throw Error("the comment thread needs an application scope");
    const AppLocalizations &texts = scope->localizations();
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *zone = new AttachmentDropZone(content, [this](const QList<FileHandle> &files) { addFiles(files); }, this);
    outer->addWidget(zone);

    // Header.
    auto *header = new QWidget(content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 0, 6);
    // As wide as the expand button on the other side, so that the title stays in the middle.
    headerRow->addSpacing(38);
    auto *title = new QLabel(texts.commentsTitle, header);
    title->setObjectName(QStringLiteral("commentsTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(sizedFont(title->font(), 16, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    headerRow->addWidget(title, 1);
    auto *expand = new RoundButton(RoundButton::Icon::expand, header);
    expand->setObjectName(QStringLiteral("expandThread"));
    expand->setToolTip(texts.expandThread);
    expand->setAccessibleName(texts.expandThread);
    connect(expand, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    m_expand = expand;
    headerRow->addWidget(expand);
    column->addWidget(header);
    column->addWidget(new Hairline(content));

    // Context card, list, empty text and progress.
    m_cardSlot = new QVBoxLayout;
    m_cardSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_cardSlot);
    // The progress, the empty text and the list share one place in the column; render shows one of
    // the three at a time.
    m_progress = new OrvaneProgress(std::nullopt, 4, content);
    m_progress->setObjectName(QStringLiteral("threadProgress"));
    column->addWidget(m_progress, 1);
    m_empty = new QLabel(texts.noCommentsYet, content);
    m_empty->setObjectName(QStringLiteral("noComments"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(sizedFont(m_empty->font(), 12));
    setTextColor(m_empty, colors.textTertiary);
    m_empty->hide();
    column->addWidget(m_empty, 1);
    // A weak reference to a token the widget owns. Callbacks hold it beside `this` and test it
    // first, so a late call after the widget's end touches nothing.
    std::weak_ptr<bool> alive = m_alive;
    m_list = new CommentListView(
        [this, alive](const CommentView &c, QWidget *parentWidget) {
            const auto refetch = [this, alive] {
                if (!alive.expired() && m_cubit)
                    launch(m_cubit->fetchComments());
            };
            return new CommentViewWidget(c, refetch, refetch, m_args.onLink, m_mentionNames, m_membersById,
                                         parentWidget);
        },
        content);
    m_list->hide();
    column->addWidget(m_list, 1);

    // Composer.
    column->addWidget(new Hairline(content));
    m_draftArea = new QScrollArea(content);
    m_draftArea->setObjectName(QStringLiteral("draftAttachments"));
    m_draftArea->setFrameShape(QFrame::NoFrame);
    m_draftArea->setWidgetResizable(true);
    m_draftArea->setMaximumHeight(96);
    m_draftArea->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_draftArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_draftArea->viewport()->setAutoFillBackground(false);
    setOwnStyle(m_draftArea->viewport(), QStringLiteral("background: transparent;"));
    auto *drafts = new QWidget(m_draftArea);
    m_draftColumn = new QVBoxLayout(drafts);
    m_draftColumn->setContentsMargins(12, 4, 12, 0);
    m_draftColumn->setSpacing(0);
    m_draftArea->setWidget(drafts);
    m_draftArea->hide();
    column->addWidget(m_draftArea);

    auto *plaque = new Plaque(content);
    plaque->setObjectName(QStringLiteral("comment-input-plaque"));
    auto *row = new QHBoxLayout(plaque);
    row->setContentsMargins(4, 2, 2, 2);
    row->setSpacing(4);
    auto *attach = new RoundButton(RoundButton::Icon::attach, plaque);
    attach->setObjectName(QStringLiteral("attachButton"));
    attach->setToolTip(texts.attachFiles);
    attach->setAccessibleName(texts.attachFiles);
    m_attach = attach;
    connect(attach, &QToolButton::clicked, this, [this] {
        QPointer<CommentListWidget> self(this);
        launch(pickAttachmentFiles(QPointer<QWidget>(self.data()), [self](const QList<FileHandle> &files) {
            if (self)
                self->addFiles(files);
        }));
    });
    row->addWidget(attach, 0, Qt::AlignBottom);
    m_fieldSlot = new QVBoxLayout;
    m_fieldSlot->setContentsMargins(0, 6, 0, 6);
    row->addLayout(m_fieldSlot, 1);
    auto *sendButton = new RoundButton(RoundButton::Icon::send, plaque);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    sendButton->setToolTip(texts.sendComment);
    sendButton->setAccessibleName(texts.sendComment);
    m_send = sendButton;
    connect(sendButton, &QToolButton::clicked, this, [this] { send(); });
    row->addWidget(sendButton, 0, Qt::AlignBottom);
    auto *plaqueRow = new QHBoxLayout;
    plaqueRow->setContentsMargins(8, 8, 8, 10);
    plaqueRow->addWidget(plaque);
    column->addLayout(plaqueRow);

    m_cubit = new CommentListCubit(*scope, m_args.taskId, m_args.viewer, m_args.onCount, this);
    connect(m_cubit, &CommentListCubit::stateChanged, this, &CommentListWidget::render);
    // Connecting does not announce the present state, so it is drawn once by hand; this also
    // creates the input field. The first fetch starts after it, so its result finds the widgets in
    // place.
    render(m_cubit->state());
    QPointer<CommentListWidget> self(this);
    launch(alertIfFailSync(QPointer<QWidget>(self.data()), [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto first = self->m_cubit->fetchComments();
        co_await first;
    }));
}

// Runs while the child objects still exist, so the cubit can save its draft and drop its
// subscriptions before it is deleted with the other children.
CommentListWidget::~CommentListWidget()
{
    if (m_cubit)
        m_cubit->close();
}

void CommentListWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        launch(loadMembers());
    }
}

// Reads the project for the member names used in mentions. A missing scope is thrown into the same
// handler as a failed read: either way the thread works on without names, and m_membersLoaded is
// set so that the attempt counts as finished.
QCoro::Task<void> CommentListWidget::loadMembers()
{
    std::weak_ptr<bool> alive = m_alive;
    AppScope *scope = AppScope::find(this);
    const QString projectId = m_args.projectId;
    const QString viewerId = m_args.viewer.id;
    std::optional<Project> project;
    try {
        if (!scope)
            throw Error("no scope");
        auto read = orvane(*scope).getProject(projectId);
        project = co_await read;
    } catch (...) {
        project.reset();
    }
    if (alive.expired())
        co_return;
    m_membersLoaded = true;
    if (!project)
        co_return;
    QList<OrvaneUser> people, bots;
    QHash<QString, QString> byId;
    for (const UserRole &role : project->roles) {
        // Each role goes into the id table, so any member's name can be shown. Only people and the
        // viewer's own bots are offered for mentioning; a bot with another owner is left out of
        // that list.
        byId.insert(role.user.id, MentionField::memberName(role.user));
        if (!role.user.ownerId)
            people << role.user;
        else if (*role.user.ownerId == viewerId)
            bots << role.user;
    }
    m_mentionable = bots + people;
    m_mentionNames.clear();
    for (const OrvaneUser &m : m_mentionable)
        m_mentionNames << MentionField::memberName(m);
    m_membersById = byId;
    // The field in use gets the members now; a field built later receives them through its
    // constructor.
    if (m_field)
        m_field->setMembers(m_mentionable);
    // Existing comment views took the names when they were built, at which time the lists were
    // still empty, so they are built again.
    m_list->rebuildAll();
}

QString CommentListWidget::upgraded(const QString &text) const
{
    QList<MentionMember> pairs;
    for (const OrvaneUser &m : m_mentionable)
        pairs.push_back({m.id, MentionField::memberName(m)});
    return upgradeMemberMentions(text, pairs);
}

// Switches the icon, its label and the list's minimum height, then tells the sheet through
// expandedChanged, which raises the height limit. The same rule of 0 or 300 stands in render,
// since the list may be filled after the switch.
void CommentListWidget::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    static_cast<RoundButton *>(m_expand)->setIcon(expanded ? RoundButton::Icon::shrink : RoundButton::Icon::expand);
    m_expand->setToolTip(expanded ? app::tr(this).shrinkThread : app::tr(this).expandThread);
    m_expand->setAccessibleName(m_expand->toolTip());
    m_list->setMinimumHeight(expanded ? 0 : 300);
    updateGeometry();
    emit expandedChanged(expanded);
}

// Tells three cases apart: no list yet shows the progress; a list other than the one last drawn
// updates card and comments; the same list leaves them alone. The composer is brought up to date
// in each case.
void CommentListWidget::render(const CommentListState &state)
{
    // The list and the card.
    if (!state.comments) {
        m_rendered.reset();
        m_progress->show();
        m_list->hide();
        m_empty->hide();
    } else if (!m_rendered || !state.comments->isSharedWith(*m_rendered)) {
        // Keeps a copy that shares the list's data. The isSharedWith test then sees without
        // comparing comments that only text or files changed, so a keystroke costs no work on the
        // list.
        m_rendered = state.comments;
        m_progress->hide();
        QList<CommentView> listed;
        std::optional<CommentView> card;
        for (const CommentView &c : *state.comments) {
            // Context cards never go into the list. The list starts with the newest, so the first
            // card met is the newest one; older cards are dropped.
            if (isContextCard(c)) {
                if (!card)
                    card = c;
                continue;
            }
            listed << c;
        }
        // Made of id and message, so the card widget is replaced when either changes and kept when
        // just the comments around it did. No card gives an empty key.
        const QString cardKey = card ? card->id + card->message : QString();
        if (cardKey != m_cardKey) {
            m_cardKey = cardKey;
            if (m_card) {
                m_card->hide();
                m_card->deleteLater();
                m_card = nullptr;
            }
            if (card) {
                m_card = new ContextCardWidget(*card, m_args.onLink, this);
                m_cardSlot->addWidget(m_card);
            }
        }
        m_empty->setVisible(listed.isEmpty());
        m_list->setVisible(!listed.isEmpty());
        m_list->setMinimumHeight(m_expanded ? 0 : 300);
        m_list->setComments(listed);
    }
    renderComposer(state);
}

// Keeps the input field as long as the composer key is the same, because a new one would lose
// caret and selection. After a send, a restored draft or a failed send the key differs and a field
// with the state's text is built.
void CommentListWidget::renderComposer(const CommentListState &state)
{
    if (!m_field || m_fieldKey != state.composerKey) {
        m_fieldKey = state.composerKey;
        // Deleted later, not now: a send started from the field's own callback comes through here
        // while that callback is still running.
        if (m_field) {
            m_field->hide();
            m_field->deleteLater();
        }
        std::weak_ptr<bool> alive = m_alive;
        m_field = new MentionField(
            state.text,
            [this, alive](const QString &text) {
                if (!alive.expired() && m_cubit)
                    m_cubit->onMessageEdit(text);
            },
            [this, alive](const QString &text) {
                if (alive.expired() || !m_cubit || !m_cubit->state().canSend())
                    return;
                QPointer<CommentListWidget> self(this);
                // Copied, because the field that owns the text is replaced while the comment is
                // being sent.
                const QString sent = text;
                launch(alertIfFailSync(QPointer<QWidget>(self.data()), [self, sent]() -> QCoro::Task<void> {
                    if (!self)
                        co_return;
                    auto sending = self->m_cubit->onSend(sent);
                    co_await sending;
                }));
            },
            m_mentionable, state.autofocus, this);
        // Lets eventFilter see the keys of the input before the input does, which is needed to
        // catch pasted files.
        m_field->input()->installEventFilter(this);
        m_fieldSlot->addWidget(m_field);
        if (state.autofocus)
            m_field->input()->setFocus(Qt::OtherFocusReason);
    }
    m_send->setEnabled(state.canSend());
    m_send->update();

    // The draft tiles, rebuilt when the list changed.
    QList<UploadingAttachmentView> shown;
    for (FileViewWidget *tile : m_tiles)
        shown << tile->attachment();
    // The tiles themselves tell what was last drawn. On any difference all of them are rebuilt,
    // and this keeps the index i in each remove callback equal to the tile's place in the state.
    if (shown != state.attachments) {
        for (FileViewWidget *tile : m_tiles) {
            tile->hide();
            tile->deleteLater();
        }
        m_tiles.clear();
        for (int i = 0; i < state.attachments.size(); ++i) {
            std::weak_ptr<bool> alive = m_alive;
            auto *tile = new FileViewWidget(
                state.attachments[i],
                [this, alive, i] {
                    if (!alive.expired() && m_cubit)
                        m_cubit->removeDraft(i);
                },
                m_draftArea->widget());
            m_draftColumn->addWidget(tile);
            m_tiles << tile;
        }
        // The 4 is the column's top margin. Two tiles of 40 pixels give 84; three would give 124,
        // which is cut to 96, and the area scrolls.
        int height = 4;
        for (FileViewWidget *tile : m_tiles)
            height += tile->sizeHint().height();
        m_draftArea->setFixedHeight(std::min(96, height));
        m_draftArea->setVisible(!state.attachments.isEmpty());
    }
}

// The send button's way. It takes the text from the state and passes it through upgraded, which
// matches mentions against the members loaded so far; before loadMembers is done that list is
// empty.
void CommentListWidget::send()
{
    if (!m_cubit || !m_cubit->state().canSend())
        return;
    const QString text = upgraded(m_cubit->state().text);
    QPointer<CommentListWidget> self(this);
    launch(alertIfFailSync(QPointer<QWidget>(self.data()), [self, text]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto sending = self->m_cubit->onSend(text);
        co_await sending;
    }));
}

void CommentListWidget::addFiles(const QList<FileHandle> &files)
{
    for (const FileHandle &file : files) {
        QPointer<CommentListWidget> self(this);
        // Each file gets its own coroutine, so one that cannot be read does not keep the others
        // from being added. The lambda captures nothing and takes parameters instead: those are
        // copied into the coroutine and outlast the temporary lambda.
        launch([](QPointer<CommentListWidget> self, FileHandle file) -> QCoro::Task<void> {
            if (!self || !self->m_cubit)
                co_return;
            auto adding = self->m_cubit->addAttachment(file);
            co_await adding;
        }(self, file));
    }
}

QList<CommentViewWidget *> CommentListWidget::commentViews() const
{
    return m_list->built();
}

QList<FileViewWidget *> CommentListWidget::draftTiles() const
{
    return m_tiles;
}

// Asks for the full height of the window, so that in a sheet the height limit decides and not the
// number of comments. Without a window around it, 800 is used.
QSize CommentListWidget::sizeHint() const
{
    const int h = window() && window() != this ? window()->height() : 800;
    return QSize(QWidget::sizeHint().width(), h);
}

bool CommentListWidget::showsProgress() const
{
    return m_progress->isVisible();
}

void CommentListWidget::keyPressEvent(QKeyEvent *event)
{
    QPointer<CommentListWidget> self(this);
    if (maybePasteFiles(event, [self](const QList<FileHandle> &files) {
            if (self)
                self->addFiles(files);
        })) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returning true swallows the key press, so files on the clipboard become attachments and the
// input does not paste as well. Other keys pass on unchanged.
bool CommentListWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_field && watched == m_field->input()) {
        QPointer<CommentListWidget> self(this);
        if (maybePasteFiles(static_cast<QKeyEvent *>(event), [self](const QList<FileHandle> &files) {
                if (self)
                    self->addFiles(files);
            }))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------- VisibleThread

VisibleThread::VisibleThread(QString taskId, QWidget *thread)
    : QObject(thread), m_taskId(std::move(taskId)), m_thread(thread)
{
    // Dialogs open before the thread (the task view) stand below it.
    for (OrvaneAlertDialog *dialog : OrvaneAlertDialog::openDialogs(thread->window()))
        m_below << dialog;
    thread->installEventFilter(this);
    // A dialog opening over the thread sends the thread neither a show nor a hide event, so the
    // state is also looked up five times a second.
    m_check.setInterval(200);
    connect(&m_check, &QTimer::timeout, this, &VisibleThread::update);
    m_check.start();
    update();
}

// The timer cannot run again after this, so a thread still registered has to be taken out here, or
// it would count as open for good.
VisibleThread::~VisibleThread()
{
    if (m_registered)
        openThreads().remove(m_taskId);
}

// The thread counts as on screen when it is visible and no dialog opened after it is showing. The
// set of open threads is touched only when that answer changes.
void VisibleThread::update()
{
    bool on = m_thread && m_thread->isVisible();
    if (on) {
        for (OrvaneAlertDialog *dialog : OrvaneAlertDialog::openDialogs(m_thread->window()))
            if (!m_below.contains(dialog) && dialog->isVisible())
                on = false;
    }
    if (on == m_registered)
        return;
    m_registered = on;
    if (on)
        openThreads().insert(m_taskId);
    else
        openThreads().remove(m_taskId);
}

// Queued, so that the visibility is read after the show or hide has been dealt with. The event
// itself is passed on.
bool VisibleThread::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_thread && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QMetaObject::invokeMethod(this, &VisibleThread::update, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

// Creates the thread under the context first, because its constructor looks for the scope there,
// then wraps it in a sheet of 92 percent height that expanding raises to the full height. The
// VisibleThread belongs to the thread and ends with it.
BottomSheet *showCommentThread(QWidget *context, CommentThreadArgs args)
{
    const QString taskId = args.taskId;
    auto *thread = new CommentListWidget(std::move(args), context);
    auto *sheet = new BottomSheet(context, thread);
    new VisibleThread(taskId, thread);
    sheet->setHeightLimit(0.92);
    QPointer<BottomSheet> s(sheet);
    QObject::connect(thread, &CommentListWidget::expandedChanged, sheet, [s](bool expanded) {
        if (s)
            s->setHeightLimit(expanded ? 1.0 : 0.92);
    });
    // Closes the cubit as soon as the sheet does, so the draft is saved and live events stop even
    // if the widget is deleted only later.
    QObject::connect(sheet, &BottomSheet::closed, thread, [thread] {
        if (thread->cubit())
            thread->cubit()->close();
    });
    sheet->open();
    return sheet;
}

} // namespace orvane::app
