/*
 * Shows one task and lets the user like it, tick checkboxes, read comments, and reach the menu and
 * the editor. The cubit keeps a snapshot of the task beside separate values for likes, comment
 * counts and description, which can run ahead of that snapshot. A like or a tick is shown at once,
 * then written, and put back if the write fails. Live comment events and replica changes come in
 * from outside and are gathered by single-shot timers. Every state change goes through
 * stateChanged to render. Coroutines take lifetime() before they wait and check it afterwards,
 * because the view may close in between.
 */
#include "app/page/task/task_view.h"

#include "_shared/local_orvane.h"
#include "_shared/orvane_api.h"
#include "_shared/replica/replica.h"
#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "app/page/task/comments/comment_thread.h"
#include "app/services/current_client.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/attachment_tiles.h"
#include "app/widgets/badges.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::app {

// ---------------------------------------------------------------------------
// The state container

namespace {

ViewTaskState initialState(const TaskView &task)
{
    // The values are held twice, on their own and inside s.task: a like or a checkbox moves the
    // separate ones first, while s.task stays at the last snapshot read.
    ViewTaskState s;
    s.liked = task.viewerLiked;
    s.totalLikes = task.totalLikes;
    s.totalComments = task.totalComments;
    s.unreadComments = task.unreadComments;
    s.unreadMention = task.unreadMention;
    s.description = task.description;
    s.task = task;
    return s;
}

QStringList attachmentIds(const TaskView &task)
{
    // Keeps the order of the attachments, so the same files in another order compare as different.
    QStringList ids;
    for (const AttachmentView &a : task.attachments)
        ids << a.id;
    return ids;
}

// The eleven values a refresh compares.
bool sameShownTask(const TaskView &a, const TaskView &b)
{
    // Comment counts are left out on purpose of this check: refreshFromReplica does not take them
    // over, so a task that differs in nothing else needs no redraw.
    return a.title == b.title && a.description == b.description && a.status == b.status &&
           a.deadline == b.deadline && a.performerId == b.performerId && a.projectOrder == b.projectOrder &&
           a.viewerLiked == b.viewerLiked && a.totalLikes == b.totalLikes && a.author.id == b.author.id &&
           a.author.name == b.author.name && attachmentIds(a) == attachmentIds(b);
}

void showToast(QWidget *context, const QString &text)
{
    AppScope *scope = context ? AppScope::find(context) : nullptr;
    // The host of the nearest scope comes first, then the primary one. With neither, the message
    // is dropped.
    ToastHost *toasts = scope && scope->toasts() ? scope->toasts() : ToastHost::primary();
    if (toasts)
        toasts->showToast(text);
}

} // namespace

ViewTaskCubit::ViewTaskCubit(AppScope &scope, TaskView task, std::function<void()> onChanged, QObject *parent)
    : StateContainer(parent, initialState(task)), m_scope(scope), m_taskId(task.taskId()), m_projectId(task.projectId),
      m_onChanged(std::move(onChanged))
{
    // start() on a running timer begins the interval again, so a burst of changes ends in one
    // read, kRefreshMs after the last of them.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ViewTaskCubit::refreshFromReplica);
    // The comment events of one turn (a pull brings many at once) make one
    // count.
    m_commentEvents.setSingleShot(true);
    // Zero means as soon as the event loop is free: three events delivered in one turn cause one
    // recount.
    m_commentEvents.setInterval(0);
    connect(&m_commentEvents, &QTimer::timeout, this, [this] {
        // The coroutine captures nothing and takes the pointer as a parameter. Parameters are
        // copied into the coroutine's frame, while captures live in the lambda object, which is
        // gone after this statement.
        launch([](QPointer<ViewTaskCubit> self) -> QCoro::Task<void> {
            if (!self)
                co_return;
            // The count may go over the network, so self is checked again before the unread
            // numbers are read.
            co_await self->refreshTotalComments();
            if (self)
                self->refreshUnreadComments();
        }(this));
    });
    if (m_scope.services().liveEvents) {
        QPointer<ViewTaskCubit> self(this);
        // The handler keeps a guarded pointer and drops events for other tasks. It just starts the
        // timer; the counting happens outside the event's delivery.
        m_live = subscribeToMessages(*m_scope.services().liveEvents,
                                     {QStringLiteral("new_comment"), QStringLiteral("edit_comment")},
                                     [self](const NotificationMessageData &data) {
                                         if (!self || self->isClosed() || data.taskId != self->m_taskId)
                                             return;
                                         ++self->m_commentEventsSeen;
                                         self->m_commentEvents.start();
                                     });
    }
    LocalMode *local = m_scope.services().localMode;
    // Replica changes are followed in local mode alone; otherwise the view learns of changes
    // through live events and adoptSnapshot.
    if (local && local->isOn())
        followReplica(local->replica(), [this](const ReplicaChange &) {
            m_refresh.start(); // a new change replaces the pending timer
        });
}

ViewTaskCubit::~ViewTaskCubit() { close(); }

void ViewTaskCubit::close()
{
    // close() runs from the widget's destructor and again from the cubit's own; the check lets the
    // rest run once.
    if (!markClosed())
        return;
    // Stops work that is pending but not yet begun. A coroutine already waiting is not cancelled;
    // it finds the lifetime closed when it resumes.
    m_refresh.stop();
    m_commentEvents.stop();
    m_live.reset();
}

// Null also means "not in local mode". Callers turn that into their fallback: the API for the
// total count, zero for the unread count.
LocalOrvane *ViewTaskCubit::localClient() const
{
    LocalMode *local = m_scope.services().localMode;
    return local && local->isOn() ? local->client() : nullptr;
}

// Runs when the refresh timer fires. The separate like values and the description are replaced
// together with the snapshot, so both copies agree again.
void ViewTaskCubit::refreshFromReplica()
{
    if (isClosed())
        return;
    LocalOrvane *client = localClient();
    if (!client)
        return;
    ++m_replicaReads;
    std::optional<TaskView> fresh;
    try {
        fresh = client->taskById(m_taskId);
    } catch (...) {
        // A failed read is reported and what is on screen stays.
        reportUncaught(std::current_exception());
        return;
    }
    // A task the replica does not return leaves the view as it is instead of emptying it.
    if (!fresh || sameShownTask(*fresh, state().task))
        return;
    // Starts from the current state, so the comment counters keep their values; they have refresh
    // paths of their own.
    ViewTaskState next = state();
    next.liked = fresh->viewerLiked;
    next.totalLikes = fresh->totalLikes;
    next.description = fresh->description;
    next.task = *fresh;
    setState(next);
}

void ViewTaskCubit::refreshUnreadComments()
{
    if (isClosed())
        return;
    // These defaults stand when there is no local client, so outside local mode this call clears
    // the unread badge.
    qint64 count = 0;
    bool mention = false;
    if (LocalOrvane *client = localClient()) {
        count = client->unreadCommentsOf(m_projectId, m_taskId);
        mention = client->hasUnreadMention(m_projectId, m_taskId);
    }
    // Without a difference no state is set, and the badges are not rebuilt.
    if (count == state().unreadComments && mention == state().unreadMention)
        return;
    ViewTaskState next = state();
    next.unreadComments = count;
    next.unreadMention = mention;
    setState(next);
}

QCoro::Task<void> ViewTaskCubit::refreshTotalComments()
{
    // Taken before the await, together with a copy of the id: afterwards the cubit may be gone,
    // and its members must not be touched until life says it is open.
    const Lifetime life = lifetime();
    const QString id = m_taskId;
    // -1 stands for "not read". Zero cannot do that, because it is a real count that has to be
    // shown.
    qint64 count = -1;
    ++m_commentCounts;
    try {
        if (LocalOrvane *client = localClient()) {
            // Counted by the replica, not by reading every comment.
            count = client->replica().totalComments(id);
        } else {
            OrvaneApi &api = orvane(m_scope);
            auto reading = api.getTaskComments(id);
            const QList<CommentView> comments = co_await reading;
            // Without a replica the whole list is fetched just to learn its length.
            count = comments.size();
        }
    } catch (...) {
        // The count stays.
    }
    if (life.isOpen() && count >= 0)
        changeTotalComments(count);
}

void ViewTaskCubit::changeTotalComments(qint64 count)
{
    // The comment sheet also reports its count here; an unchanged number stops at this point.
    if (isClosed() || count == state().totalComments)
        return;
    ViewTaskState next = state();
    next.totalComments = count;
    setState(next);
}

// Flips the like on screen first and writes afterwards. From "not liked, 4" the view shows "liked,
// 5" at once; if the write fails it goes back to "not liked, 4". False tells the caller to show a
// message.
QCoro::Task<bool> ViewTaskCubit::changeLikeStatus()
{
    if (isClosed())
        co_return false;
    const Lifetime life = lifetime();
    // Both old values are kept, since the way back restores the count as it was and does not
    // compute it from a newer one.
    const bool before = state().liked;
    const qint64 countBefore = state().totalLikes;
    ViewTaskState next = state();
    next.liked = !next.liked;
    next.totalLikes += next.liked ? 1 : -1;
    setState(next);
    TaskLike like;
    like.taskId = m_taskId;
    like.status = next.liked;
    std::exception_ptr failure;
    try {
        OrvaneApi &api = orvane(m_scope);
        co_await api.setTaskLike(like);
    } catch (...) {
        // Held instead of handled here, because what to do depends on whether the view is still
        // open.
        failure = std::current_exception();
    }
    // With the view closed the state is left alone; the result still tells whether the write went
    // through.
    if (!life.isOpen())
        co_return !failure;
    if (failure) {
        // The mark goes back, unless something newer was shown meanwhile.
        if (state().liked == like.status) {
            // If the user tapped again meanwhile, the shown mark no longer equals like.status, and
            // this older failure must not overturn the newer tap.
            ViewTaskState back = state();
            back.liked = before;
            back.totalLikes = countBefore;
            setState(back);
        }
        reportUncaught(failure);
        co_return false;
    }
    // Reached after a successful write alone, so the owner is not told of a like that was put
    // back.
    if (m_onChanged)
        m_onChanged();
    co_return true;
}

TaskData ViewTaskCubit::currentTaskData() const
{
    TaskData data;
    data.title = state().task.title;
    // Taken from the state and not from the snapshot, because a ticked checkbox changes just this
    // copy. The Edit button uses this method too and so opens with the text on screen.
    data.description = state().description;
    data.performerId = state().task.performerId;
    data.deadline = state().task.deadline;
    data.attachmentFileIds = attachmentIds(state().task);
    return data;
}

// Ticks or unticks one checkbox in the description, shown at once and then saved as an edit of the
// whole task. A failed save restores the old text, and the caller shows the message.
QCoro::Task<bool> ViewTaskCubit::toggleCheckbox(CheckboxTap tap)
{
    if (isClosed())
        co_return false;
    const Lifetime life = lifetime();
    const QString before = state().description;
    const std::optional<QString> toggled = toggledText(before, tap);
    // No value means the tap changed nothing; the method ends without a write.
    if (!toggled)
        co_return false;
    // The description inside state().task is left old. When the replica later returns the saved
    // text, the comparison in refreshFromReplica sees a difference and takes it over.
    ViewTaskState next = state();
    next.description = *toggled;
    setState(next);
    // The write carries every field of the task, so the others come from the
    // task as stored now: a title, performer or deadline changed elsewhere
    // since this view took its snapshot stays as it is.
    TaskData data = currentTaskData();
    // If this read fails, finds no task or there is no local client, data keeps the values of the
    // view's own snapshot.
    if (LocalOrvane *client = localClient()) {
        try {
            if (std::optional<TaskView> stored = client->taskById(m_taskId)) {
                data.title = stored->title;
                data.performerId = stored->performerId;
                data.deadline = stored->deadline;
                data.attachmentFileIds = attachmentIds(*stored);
            }
        } catch (...) {
        }
    }
    // The stored description is deliberately not taken above: the new text was made from the one
    // on screen, which is where the user tapped.
    data.description = *toggled;
    bool saved = false;
    try {
        OrvaneApi &api = orvane(m_scope);
        // A copy in the coroutine's frame, so the id outlives the cubit if that is deleted during
        // the await.
        const QString id = m_taskId;
        co_await api.editTask(id, data);
        saved = true;
    } catch (...) {
    }
    if (!life.isOpen())
        co_return saved;
    if (!saved) {
        // Goes back only while this very text is still shown. A second tick or a refresh in the
        // meantime has put a newer text there, which stays.
        if (state().description == *toggled) {
            ViewTaskState back = state();
            back.description = before;
            setState(back);
        }
        co_return false;
    }
    if (m_onChanged)
        m_onChanged();
    co_return true;
}

void ViewTaskCubit::adoptSnapshot(const TaskView &task)
{
    // Compared with the last snapshot, not with the values on screen: the same snapshot passed
    // again does not undo a like that is shown ahead of it.
    if (isClosed() || task == state().task)
        return;
    // totalComments is not taken from the task; it keeps the number the live events and the
    // comment sheet have set.
    ViewTaskState next = state();
    next.liked = task.viewerLiked;
    next.totalLikes = task.totalLikes;
    next.unreadComments = task.unreadComments;
    next.unreadMention = task.unreadMention;
    next.description = task.description;
    next.task = task;
    setState(next);
}

// ---------------------------------------------------------------------------
// Menu

QList<TaskMenuEntry> taskMenuEntries(const TaskView &task, const QString &projectKey, const TaskTexts &texts,
                                     const AppLocalizations &all)
{
    // The entry values are plain keys that onMenuSelected matches as strings, and the constructor
    // picks icons by them. A new entry needs a branch in both places.
    QList<TaskMenuEntry> out;
    if (task.getTaskKey(projectKey))
        out << TaskMenuEntry{QStringLiteral("link"), texts.copyTaskLink};
    out << TaskMenuEntry{QStringLiteral("title"), texts.copyTaskTitle};
    // Both directions share the value "archive" and differ in the label; onMenuSelected looks at
    // the status again to choose between them.
    const bool archived = task.status == task_status::closed || task.status == task_status::declined;
    out << TaskMenuEntry{QStringLiteral("archive"), archived ? all.bringBackToBoard : texts.archive};
    if (!task.isTerminal())
        out << TaskMenuEntry{QStringLiteral("decline"), all.declineTask};
    return out;
}

// ---------------------------------------------------------------------------
// The icons of the action row

namespace {

enum class Glyph { heart, bubble, pencil, dots };

// Draws an icon in fractions of its size, so the same path serves any size. The pixmap is enlarged
// by the screen's ratio while drawing stays in logical units: size 22 at ratio 2 gives 44 by 44
// pixels, and the heart's tip lies at (11, 18.7).
QIcon glyphIcon(Glyph glyph, const QColor &color, bool filled, int size)
{
    const qreal dpr = qApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The line grows with the icon but not below 1.4: size 22 gives about 1.83, while size 16
    // would give 1.33 and gets 1.4.
    QPen pen(color, std::max<qreal>(1.4, s / 12.0));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    QPainterPath path;
    switch (glyph) {
    case Glyph::heart:
        // Runs from the bottom tip up the left side to the notch and down the right. The two
        // halves mirror each other around 0.5, so a change on one side needs its counterpart on
        // the other.
        path.moveTo(s * 0.5, s * 0.85);
        path.cubicTo(s * 0.05, s * 0.55, s * 0.05, s * 0.18, s * 0.3, s * 0.18);
        path.cubicTo(s * 0.42, s * 0.18, s * 0.48, s * 0.26, s * 0.5, s * 0.32);
        path.cubicTo(s * 0.52, s * 0.26, s * 0.58, s * 0.18, s * 0.7, s * 0.18);
        path.cubicTo(s * 0.95, s * 0.18, s * 0.95, s * 0.55, s * 0.5, s * 0.85);
        p.drawPath(path);
        break;
    case Glyph::bubble:
        path.addRoundedRect(QRectF(s * 0.12, s * 0.15, s * 0.76, s * 0.55), s * 0.14, s * 0.14);
        p.drawPath(path);
        // The two lines of the tail start and end at 0.7, the lower edge of the rounded box (0.15
        // + 0.55).
        p.drawLine(QPointF(s * 0.3, s * 0.7), QPointF(s * 0.24, s * 0.88));
        p.drawLine(QPointF(s * 0.24, s * 0.88), QPointF(s * 0.46, s * 0.7));
        break;
    case Glyph::pencil:
        p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.72, s * 0.28));
        p.drawLine(QPointF(s * 0.62, s * 0.18), QPointF(s * 0.82, s * 0.38));
        p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.16, s * 0.86));
        p.drawLine(QPointF(s * 0.14, s * 0.88), QPointF(s * 0.3, s * 0.84));
        break;
    case Glyph::dots:
        // Without a pen, since an outline would make the small dots thicker. Their centres are at
        // 0.22, 0.50 and 0.78; at size 20 that is 4.4, 10 and 15.6, with a radius of 1.6.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(s * (0.22 + 0.28 * i), s * 0.5), s * 0.08, s * 0.08);
        break;
    }
    // Painting has to end before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

QPushButton *iconButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; min-width: 0; min-height: 0; padding: 4px; }"));
    return button;
}

QLabel *factLabel(QWidget *parent, const QString &text, bool bold, const QColor &color)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(sizedFont(label->font(), 14, bold ? QFont::Bold : QFont::Normal));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(label, color);
    return label;
}

QFrame *lineDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    setOwnStyle(line, QStringLiteral("background: %1;").arg(cssColor(OrvaneThemeColors::of(parent).lineColor)));
    return line;
}

// A scroll box as tall as its content, at most 300.
class DescriptionBox : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Wants the height its content needs at the present width: content of 120 asks for 122, while
    // content of 500 is held at 300 and scrolls.
    QSize sizeHint() const override
    {
        // Before the first layout the viewport has no useful width, so 380 serves as a first
        // guess.
        const int w = viewport()->width() > 50 ? viewport()->width() : 380;
        int h = widget() ? widget()->heightForWidth(w) : 0;
        // heightForWidth gives -1 for a widget whose height does not depend on its width; its
        // ordinary size hint is used then.
        if (h < 0 && widget())
            h = widget()->sizeHint().height();
        return {w, std::clamp(h + 2, 0, 300)};
    }
    QSize minimumSizeHint() const override { return {50, sizeHint().height()}; }

protected:
    // A new width wraps the text differently, so the height is worked out again. The comparison
    // ends the recursion, as setFixedHeight itself causes another resize.
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        const int wanted = sizeHint().height();
        if (wanted != height())
            setFixedHeight(wanted);
    }
};

// Zero becomes an empty text, so an icon without likes or comments stands alone.
QString countText(qint64 n) { return n < 1 ? QString() : QString::number(n); }

} // namespace

// ---------------------------------------------------------------------------
// The screen

ViewTaskWidget::ViewTaskWidget(const TaskViewArgs &args, QWidget *parent)
    : QWidget(parent), m_args(args)
{
    setObjectName(QStringLiteral("taskView"));
    setProperty("taskId", args.task.taskId());
    setProperty("commentId", args.commentId.value_or(QString()));
    AppScope *scope = AppScope::find(parent);
    // A scope above the parent is a precondition: the cubit takes it by reference in the line
    // after next.
    Q_ASSERT(scope);
    const std::function<void()> onChanged = args.callbacks.onChanged;
    m_cubit = new ViewTaskCubit(*scope, args.task, onChanged, this);
    const AppLocalizations &all = app::tr(parent);
    const TaskTexts &texts = all.tasks;
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title line with the corner menu button.
    auto *top = new QGridLayout;
    top->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("taskViewTitle"));
    m_title->setWordWrap(true);
    // Rich text allows the coloured key in front of the title. In return, anything put in must be
    // HTML-escaped, which renderFacts does.
    m_title->setTextFormat(Qt::RichText);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_title->setFont(sizedFont(m_title->font(), 18, QFont::DemiBold));
    m_title->setMinimumHeight(48);
    // Leaves room at the right for the menu button, which sits in the same grid cell.
    m_title->setContentsMargins(0, 0, 32, 0);
    setTextColor(m_title, colors.textStrong);
    top->addWidget(m_title, 0, 0);
    m_menuButton = iconButton(this, "task-menu-button");
    m_menuButton->setToolTip(texts.menu);
    m_menuButton->setAccessibleName(texts.menu);
    m_menuButton->setIcon(glyphIcon(Glyph::dots, colors.textBody, false, 20));
    m_menuButton->setIconSize(QSize(20, 20));
    m_menuButton->setFixedSize(48, 48);
    top->addWidget(m_menuButton, 0, 0, Qt::AlignTop | Qt::AlignRight);
    // The menu is built anew at each click, so its entries and labels follow the task's current
    // status.
    connect(m_menuButton, &QPushButton::clicked, this, [this] {
        const QList<TaskMenuEntry> entries = menuEntries();
        if (entries.isEmpty())
            return;
        delete m_menu;
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("taskMenu"));
        const OrvaneThemeColors c = OrvaneThemeColors::of(this);
        for (const TaskMenuEntry &entry : entries) {
            // The copy icon is the default and remains for the "title" entry.
            IconKind kind = IconKind::copy;
            if (entry.value == QLatin1String("link"))
                kind = IconKind::globe;
            else if (entry.value == QLatin1String("archive"))
                kind = entry.label == app::tr(this).bringBackToBoard ? IconKind::back : IconKind::archive;
            else if (entry.value == QLatin1String("decline"))
                kind = IconKind::close;
            QAction *action = m_menu->addAction(makeIcon(kind, c.textBody, 18), entry.label);
            // Copied for the handler, because popup() returns at once and the entries are gone
            // before the user chooses.
            const QString value = entry.value;
            connect(action, &QAction::triggered, this, [this, value] { onMenuSelected(value); });
        }
        m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    column->addLayout(top);
    column->addWidget(lineDivider(this));

    // Description.
    m_descriptionBox = new DescriptionBox(this);
    m_descriptionBox->setObjectName(QStringLiteral("taskDescriptionBox"));
    m_descriptionBox->setWidgetResizable(true);
    m_descriptionBox->setFrameShape(QFrame::NoFrame);
    m_descriptionBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPointer<ViewTaskWidget> self(this);
    MarkdownTextOptions options;
    options.fontSize = 15;
    options.onToggleCheckbox = [self](CheckboxTap tap) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // Taken from self before the await. Afterwards self is checked anew, since the view may
        // have closed during the save.
        QPointer<ViewTaskCubit> cubit(self->m_cubit);
        const bool ok = co_await cubit->toggleCheckbox(tap);
        if (!ok && self && self->isVisible())
            showToast(self, app::tr(self).failed);
    };
    const std::function<void(const QString &)> onLink = args.callbacks.onLink;
    m_description = markdownText(m_descriptionBox, m_cubit->state().description,
                                 [onLink](const QString &path) {
                                     if (onLink)
                                         onLink(path);
                                 },
                                 options);
    m_description->setObjectName(QStringLiteral("taskDescription"));
    m_descriptionBox->setWidget(m_description);
    // Switched off so that the view's background shows through the box.
    m_description->setAutoFillBackground(false); // setWidget turned it on
    column->addSpacing(6);
    column->addWidget(m_descriptionBox);
    column->addSpacing(6);
    column->addWidget(lineDivider(this));

    // Attachments.
    auto *tiles = new QWidget(this);
    m_tiles = new QVBoxLayout(tiles);
    m_tiles->setContentsMargins(0, 0, 0, 0);
    m_tiles->setSpacing(0);
    column->addWidget(tiles);
    column->addSpacing(7);

    // Facts.
    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(8);
    facts->setVerticalSpacing(3);
    facts->setColumnStretch(0, 1);
    facts->setColumnStretch(1, 1);
    facts->addWidget(factLabel(this, texts.author, true, colors.textStrong), 0, 0);
    m_authorValue = factLabel(this, {}, false, colors.textBody);
    m_authorValue->setObjectName(QStringLiteral("taskAuthor"));
    facts->addWidget(m_authorValue, 0, 1);
    facts->addWidget(factLabel(this, texts.executor, true, colors.textStrong), 1, 0);
    m_performerValue = factLabel(this, {}, false, colors.textBody);
    m_performerValue->setObjectName(QStringLiteral("taskPerformer"));
    facts->addWidget(m_performerValue, 1, 1);
    // Label and value share one widget across both columns, so hiding it removes the whole line;
    // deadlineText() reads the same flag. Equal stretches and the spacing of 8 line it up with the
    // grid above.
    m_deadlineRow = new QWidget(this);
    auto *deadlineRow = new QHBoxLayout(m_deadlineRow);
    deadlineRow->setContentsMargins(0, 0, 0, 0);
    deadlineRow->setSpacing(8);
    deadlineRow->addWidget(factLabel(m_deadlineRow, texts.deadline, true, colors.textStrong), 1);
    m_deadlineValue = factLabel(m_deadlineRow, {}, false, colors.textBody);
    m_deadlineValue->setObjectName(QStringLiteral("taskDeadline"));
    deadlineRow->addWidget(m_deadlineValue, 1);
    facts->addWidget(m_deadlineRow, 2, 0, 1, 2);
    column->addLayout(facts);

    column->addSpacing(15);
    m_created = factLabel(this, {}, false, colors.textSecondary);
    m_created->setObjectName(QStringLiteral("taskCreated"));
    m_created->setFont(sizedFont(m_created->font(), 13));
    m_created->setAlignment(Qt::AlignRight);
    column->addWidget(m_created);
    column->addSpacing(10);

    // The action row.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(0);
    // Centres a button and its optional count in one equal share of the row. It captures by
    // reference and is used during construction only. The box it returns serves as parent for the
    // comment badges.
    auto part = [&](QWidget *button, QLabel *count) {
        auto *box = new QWidget(this);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        row->addStretch(1);
        row->addWidget(button);
        if (count)
            row->addWidget(count);
        row->addStretch(1);
        actions->addWidget(box, 1);
        return box;
    };
    m_like = iconButton(this, "likeButton");
    m_like->setToolTip(all.likeAction);
    m_like->setAccessibleName(all.likeAction);
    m_like->setIconSize(QSize(22, 22));
    m_likeCount = new QLabel(this);
    m_likeCount->setObjectName(QStringLiteral("likeCount"));
    // Keeps room for a short count while the label is blank.
    m_likeCount->setMinimumWidth(16);
    connect(m_like, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        QPointer<ViewTaskCubit> cubit(self->m_cubit);
        // Both pointers are passed as parameters, so they live in the coroutine's frame and not in
        // a lambda that ends with this call.
        launch([](QPointer<ViewTaskWidget> self, QPointer<ViewTaskCubit> cubit) -> QCoro::Task<void> {
            if (!cubit)
                co_return;
            const bool ok = co_await cubit->changeLikeStatus();
            if (!ok && self && self->isVisible())
                showToast(self, app::tr(self).failed);
        }(self, cubit));
    });
    part(m_like, m_likeCount);
    m_comments = iconButton(this, "commentsButton");
    m_comments->setAccessibleName(all.commentsTitle);
    m_comments->setIcon(glyphIcon(Glyph::bubble, colors.textBody, false, 22));
    m_comments->setIconSize(QSize(22, 22));
    m_commentCount = new QLabel(this);
    m_commentCount->setObjectName(QStringLiteral("commentCount"));
    m_commentCount->setMinimumWidth(16);
    setTextColor(m_commentCount, colors.textBody);
    QWidget *commentsPart = part(m_comments, m_commentCount);
    // Floats over the box outside its layout, and render() places it. It lets mouse events
    // through, so a click on a badge still reaches the comment button.
    m_badges = new QWidget(commentsPart);
    m_badges->setObjectName(QStringLiteral("commentBadges"));
    m_badges->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *badgeRow = new QHBoxLayout(m_badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(3);
    connect(m_comments, &QPushButton::clicked, this, &ViewTaskWidget::showComments);
    m_edit = iconButton(this, "editTaskButton");
    m_edit->setIcon(glyphIcon(Glyph::pencil, colors.textBody, false, 22));
    m_edit->setIconSize(QSize(22, 22));
    m_edit->setToolTip(all.editTaskAction);
    m_edit->setAccessibleName(all.editTaskAction);
    connect(m_edit, &QPushButton::clicked, this, [self] {
        if (!self)
            return;
        // Everything is copied before onEdit runs, as the callback may replace or close this view.
        const TaskData data = self->m_cubit->currentTaskData();
        const QList<AttachmentView> attachments = self->m_cubit->state().task.attachments;
        const auto onEdit = self->m_args.callbacks.onEdit;
        if (onEdit)
            onEdit(data, attachments);
    });
    part(m_edit, nullptr);
    column->addLayout(actions);

    connect(m_cubit, &ViewTaskCubit::stateChanged, this, &ViewTaskWidget::render);
    // The first drawing comes at the very end, because render() touches nearly all the widgets
    // made above.
    render(m_cubit->state());

    if (args.commentId) {
        // Over the freshly shown view.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->showComments();
        });
    }
}

ViewTaskWidget::~ViewTaskWidget()
{
    // The cubit is closed before the sheet: closing the sheet can run the handler from
    // showComments, whose refresh then returns at once.
    m_cubit->close();
    if (m_sheet)
        m_sheet->close();
}

QList<TaskMenuEntry> ViewTaskWidget::menuEntries() const
{
    const AppLocalizations &all = app::tr(this);
    return taskMenuEntries(m_cubit->state().task, m_args.projectKey, all.tasks, all);
}

void ViewTaskWidget::onMenuSelected(const QString &value)
{
    const TaskView &task = m_cubit->state().task;
    const AppLocalizations &all = app::tr(this);
    const std::optional<QString> key = task.getTaskKey(m_args.projectKey);
    if (value == QLatin1String("link")) {
        QGuiApplication::clipboard()->setText(task.getTaskFullLink(m_args.projectKey).value_or(QString()));
        showToast(this, all.copiedToClipboard);
    } else if (value == QLatin1String("title")) {
        // With a key the title is copied behind it: key AB-7 and title "Fix login" give "AB-7: Fix
        // login". Without one it is the bare title.
        QGuiApplication::clipboard()->setText(key ? *key + QStringLiteral(": ") + task.title : task.title);
        showToast(this, all.copiedToClipboard);
    } else if (value == QLatin1String("decline") || value == QLatin1String("archive")) {
        const bool archived = task.status == task_status::closed || task.status == task_status::declined;
        // Three outcomes from two values: "decline" calls onDecline, "archive" calls onBringBack
        // for a closed or declined task and onArchive for any other.
        std::function<void()> callback = value == QLatin1String("decline") ? m_args.callbacks.onDecline
                                         : archived                        ? m_args.callbacks.onBringBack
                                                                           : m_args.callbacks.onArchive;
        QPointer<QWidget> context(this);
        // Wraps the plain callback in the coroutine type alertIfFailSync is given here. The
        // callback is captured by value, so it does not depend on this widget staying alive.
        std::function<QCoro::Task<void>()> action = [callback]() -> QCoro::Task<void> {
            if (callback)
                callback();
            co_return;
        };
        launch(alertIfFailSync(context, action, true));
    }
}

void ViewTaskWidget::showComments()
{
    AppScope *scope = AppScope::find(this);
    LocalMode *local = scope ? scope->services().localMode : nullptr;
    const QString projectId = m_args.task.projectId;
    const QString taskId = m_args.task.taskId();
    // Holds its values by copy because it runs twice, now and again when the sheet closes. Outside
    // local mode it does nothing.
    auto markRead = [local, projectId, taskId] {
        if (local && local->isOn() && local->client()) {
            try {
                local->client()->markTaskCommentsRead(projectId, taskId);
            } catch (...) {
                reportUncaught(std::current_exception());
            }
        }
    };
    // Marked as read before the refresh, so that the refresh already reads the lowered count and
    // the badge goes away.
    markRead();
    m_cubit->refreshUnreadComments();
    // With a sheet open, a further click marks the comments as read and opens no second sheet.
    if (m_sheet)
        return;
    QPointer<ViewTaskCubit> cubit(m_cubit);
    CommentThreadArgs thread;
    thread.taskId = taskId;
    thread.projectId = projectId;
    thread.viewer = m_args.viewer;
    // The open thread passes its own count on, so the number beside the button follows while the
    // user writes.
    thread.onCount = [cubit](int count) {
        if (cubit)
            cubit->changeTotalComments(count);
    };
    thread.onLink = m_args.callbacks.onLink;
    m_sheet = showCommentThread(this, thread);
    if (m_sheet) {
        // Marked once more at closing: comments that arrived while the sheet was open would
        // otherwise show up as unread.
        connect(m_sheet, &BottomSheet::closed, this, [cubit, markRead] {
            markRead();
            if (cubit)
                cubit->refreshUnreadComments();
        });
    }
}

QList<FileViewWidget *> ViewTaskWidget::tiles() const
{
    QList<FileViewWidget *> out;
    // Tiles replaced by renderFacts are taken out of the layout at once, so those awaiting
    // deletion are not listed.
    for (int i = 0; i < m_tiles->count(); ++i)
        if (auto *tile = qobject_cast<FileViewWidget *>(m_tiles->itemAt(i)->widget()))
            out << tile;
    return out;
}

QString ViewTaskWidget::authorText() const { return m_authorValue->text(); }
QString ViewTaskWidget::performerText() const { return m_performerValue->text(); }
std::optional<QString> ViewTaskWidget::deadlineText() const
{
    // isHidden() tells whether the row itself was hidden. isVisible() would also be false while
    // the whole view is not yet on screen.
    if (m_deadlineRow->isHidden())
        return std::nullopt;
    return m_deadlineValue->text();
}

QString ViewTaskWidget::resolvePerformer(const ViewTaskState &state) const
{
    const TaskTexts &texts = app::tr(this).tasks;
    const std::optional<QString> id = state.task.performerId;
    if (!id)
        return texts.notAssigned;
    // The id the view was opened with takes its name from the user passed in the arguments,
    // without a lookup.
    if (id == m_args.task.performerId)
        return m_args.performer ? displayName(*m_args.performer) : texts.notAssigned;
    AppScope *scope = AppScope::find(this);
    LocalMode *local = scope ? scope->services().localMode : nullptr;
    // A performer assigned since then is looked up among the local members. If none is found, the
    // text is the same as for a task without a performer.
    if (local && local->isOn() && local->client()) {
        if (std::optional<OrvaneUser> user = local->client()->memberById(*id))
            return displayName(*user);
    }
    return texts.notAssigned;
}

void ViewTaskWidget::renderFacts(const ViewTaskState &state)
{
    const TaskView &task = state.task;
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const std::optional<QString> key = task.getTaskKey(m_args.projectKey);
    // Escaped because the label reads HTML: a title such as "a <b> c" would otherwise lose its
    // brackets and turn bold.
    const QString title = task.title.toHtmlEscaped();
    m_title->setText(key ? QStringLiteral("<span style=\"color:%1\">%2: </span>%3")
                               .arg(accentColor().name(), key->toHtmlEscaped(), title)
                         : title);
    m_authorValue->setText(displayName(task.author));
    m_performerValue->setText(resolvePerformer(state));
    if (task.deadline) {
        m_deadlineValue->setText(formatDateTime(task.deadline->toLocalTime(), true));
        m_deadlineRow->show();
    } else {
        m_deadlineRow->hide();
    }
    // An invalid creation time leaves the line blank.
    m_created->setText(task.createdAt.isValid() ? formatDateTime(task.createdAt.toLocalTime()) : QString());
    QStringList ids = attachmentIds(task);
    // A like or a new comment count also comes through here; the tiles are rebuilt only when the
    // ids differ. m_built lets the first pass in even when there are no attachments.
    if (ids != m_shownAttachments || !m_built) {
        m_shownAttachments = ids;
        while (QLayoutItem *item = m_tiles->takeAt(0)) {
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        // The second argument, which in the editor is the remove callback, is empty in this view.
        for (const AttachmentView &a : task.attachments)
            m_tiles->addWidget(new FileViewWidget(UploadingAttachmentView::from(a), {}, m_tiles->parentWidget()));
    }
    Q_UNUSED(colors);
}

void ViewTaskWidget::render(const ViewTaskState &state)
{
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    renderFacts(state);
    // The text is set only when it differs, so a like does not lay the description out again.
    if (m_description->text() != state.description)
        m_description->setText(state.description);
    // The box's size hint depends on its content, so the layout is told to ask for it again.
    m_descriptionBox->updateGeometry();
    const QColor likeColor = state.liked ? accentColor() : colors.textBody;
    m_like->setIcon(glyphIcon(Glyph::heart, likeColor, state.liked, 22));
    m_likeCount->setText(countText(state.totalLikes));
    setTextColor(m_likeCount, likeColor);
    m_commentCount->setText(countText(state.totalComments));

    // Badges over the comment button's top-right corner.
    auto *row = static_cast<QHBoxLayout *>(m_badges->layout());
    while (QLayoutItem *item = row->takeAt(0)) {
        // Deleted at once and not later: the badges get no mouse events, so no click of theirs can
        // be running here.
        delete item->widget();
        delete item;
    }
    // A mention is shown only together with unread comments; with a count of zero the flag has no
    // effect.
    if (state.unreadComments > 0) {
        if (state.unreadMention)
            row->addWidget(new MentionBadge(m_badges));
        row->addWidget(new UnreadBadge(int(state.unreadComments), false, 0, m_badges));
        m_badges->adjustSize();
        const QPoint corner = m_comments->geometry().topRight();
        // Centres the badges 7 pixels right of the button's corner and 5 above it: corner x 60 and
        // a width of 20 give 60 + 7 - 10 = 57. Button and badges share one parent, so the
        // coordinates match.
        m_badges->move(corner.x() + 7 - m_badges->width() / 2, corner.y() - 5);
        m_badges->show();
        m_badges->raise();
    } else {
        m_badges->hide();
    }
    m_shown = state;
    // Set after renderFacts has read it, because the first pass depends on finding it false.
    m_built = true;
}

} // namespace orvane::app
