// The comment thread: its state container, the view and the registration
// of the open thread.

#include "app/page/comments/comment_thread.h"

#include "app/app_scope.h"
#include "app/widgets/bottom_sheet.h"

namespace orvane::app {

// Only stores what it is given; constructing the object starts no fetch and does not call onCount.
CommentListCubit::CommentListCubit(AppScope &scope, QString taskId, OrvaneUser viewer,
                                   std::function<void(int)> onCount, QObject *parent)
    : QObject(parent), m_scope(scope), m_taskId(std::move(taskId)), m_viewer(std::move(viewer)),
      m_onCount(std::move(onCount))
{
}

CommentListCubit::~CommentListCubit() = default;

QCoro::Task<void> CommentListCubit::fetchComments() { co_return; }
QCoro::Task<void> CommentListCubit::onSend(QString) { co_return; }
void CommentListCubit::onMessageEdit(const QString &) {}
QCoro::Task<void> CommentListCubit::addAttachment(FileHandle) { co_return; }
void CommentListCubit::removeDraft(int) {}
// Only sets the flag, so calling it again changes nothing further.
void CommentListCubit::close() { m_closed = true; }
QCoro::Task<void> CommentListCubit::restored() { co_return; }

// The cubit pointer starts as null, so code that uses it has to allow for a widget that has none.
CommentListWidget::CommentListWidget(CommentThreadArgs args, QWidget *parent)
    : QWidget(parent), m_args(std::move(args)), m_cubit(nullptr)
{
}

CommentListWidget::~CommentListWidget() = default;
void CommentListWidget::setExpanded(bool expanded) { m_expanded = expanded; }
QString CommentListWidget::upgraded(const QString &text) const { return text; }
QList<CommentViewWidget *> CommentListWidget::commentViews() const { return {}; }
QList<FileViewWidget *> CommentListWidget::draftTiles() const { return {}; }
bool CommentListWidget::showsProgress() const { return false; }
void CommentListWidget::keyPressEvent(QKeyEvent *event) { QWidget::keyPressEvent(event); }
// The base filter returns false, so a watched object still receives its events.
bool CommentListWidget::eventFilter(QObject *watched, QEvent *event) { return QWidget::eventFilter(watched, event); }
void CommentListWidget::showEvent(QShowEvent *event) { QWidget::showEvent(event); }

// The thread widget is also the QObject parent, so this registration is deleted together with the
// widget and m_thread does not outlive it through that route.
VisibleThread::VisibleThread(QString taskId, QWidget *thread) : QObject(thread), m_taskId(std::move(taskId)), m_thread(thread) {}
VisibleThread::~VisibleThread() = default;
void VisibleThread::update() {}
bool VisibleThread::eventFilter(QObject *watched, QEvent *event) { return QObject::eventFilter(watched, event); }

// Each call builds a new thread widget and sheet. The arguments are moved into the widget, and the
// sheet is already open when it is returned, so callers must not open it again.
BottomSheet *showCommentThread(QWidget *context, CommentThreadArgs args)
{
    auto *thread = new CommentListWidget(std::move(args));
    auto *sheet = new BottomSheet(context, thread);
    sheet->open();
    return sheet;
}

} // namespace orvane::app
