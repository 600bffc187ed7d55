// Attachment tiles and the refresh of draft attachments.

#include "app/widgets/attachment_tiles.h"

#include "_shared/attachment_store.h"
#include "_shared/replica/replica.h"
#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace orvane::app {

// The braces fill the struct by position, so this order must match the field order in the header.
// The literal false is the draft mark: a carried attachment never counts as uploading, even when
// it has no download URL.
UploadingAttachmentView UploadingAttachmentView::from(const AttachmentView &a)
{
    return {a.id, a.downloadUrl, a.originalFileName, false, a.mime, a.size};
}

// The download URL, MIME type and size stay empty. The mark plus the missing URL make uploading()
// true, and the id is the key refreshedDrafts later uses to find the outbox row.
UploadingAttachmentView UploadingAttachmentView::localDraft(const QString &id, const QString &name)
{
    UploadingAttachmentView v;
    v.id = id;
    v.name = name;
    v.isLocalDraft = true;
    return v;
}

// The draft mark has no counterpart in AttachmentView and is dropped, so callers must check
// uploading() first, as openFile does.
AttachmentView UploadingAttachmentView::toAttachmentView() const
{
    AttachmentView a;
    a.id = id;
    a.downloadUrl = downloadUrl;
    a.originalFileName = name;
    a.mime = mime;
    a.size = size;
    return a;
}

// Order and length are kept, since entries are replaced in place. With a finished draft, a plain
// record and a waiting draft, the result has a new first entry and the other two unchanged.
std::optional<QList<UploadingAttachmentView>> refreshedDrafts(const QList<UploadingAttachmentView> &drafts,
                                                              AttachmentStore *store)
{
    if (!store || store->isClosed())
        return std::nullopt;
    std::optional<QList<UploadingAttachmentView>> copy;
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        if (!drafts[i].isLocalDraft)
            continue;
        // A missing row is treated like an unfinished one: the draft keeps its mark and is looked
        // at again on the next call.
        const std::optional<AttachmentOutboxRow> row = store->replica().outboxById(drafts[i].id);
        if (!row || !row->uploaded)
            continue;
        // The list is copied at the first finished draft only, so an empty optional tells the
        // caller that nothing has to be rebuilt.
        if (!copy)
            copy = drafts;
        // A fresh record has the draft mark off by default, which ends uploading() although no
        // download URL is known yet.
        UploadingAttachmentView done;
        done.id = drafts[i].id;
        done.name = drafts[i].name;
        (*copy)[i] = done;
    }
    return copy;
}

// The look is settled here once from uploading(). The tile has no setter for its attachment, so a
// draft that finishes needs a new tile to lose the ring and gain the link.
FileViewWidget::FileViewWidget(UploadingAttachmentView attachment, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_name(new EllipsisLabel(QString(), this))
{
    setObjectName(QStringLiteral("fileViewWidget"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);
    m_name->setObjectName(QStringLiteral("attachmentName"));
    m_name->setFont(sizedFont(m_name->font(), 13));
    setTextColor(m_name, accentColor());
    m_name->setText(m_attachment.name);
    m_name->setToolTip(m_attachment.name);
    m_name->setMinimumWidth(20);
    // With the Ignored policy the layout disregards the width the name would like. A long file
    // name therefore cannot widen the tile; the label takes the space left over, down to 20
    // pixels.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const bool uploading = m_attachment.uploading();
    // Without the event filter a click on the name of an uploading draft does nothing, and the
    // missing hand cursor shows it.
    if (!uploading) {
        m_name->setCursor(Qt::PointingHandCursor);
        m_name->installEventFilter(this);
    }
    row->addWidget(m_name, 1, Qt::AlignTop);
    if (uploading) {
        auto *progress = new OrvaneProgress(12, 1, this);
        progress->setObjectName(QStringLiteral("attachmentProgress"));
        auto *pad = new QWidget(this);
        auto *padLayout = new QHBoxLayout(pad);
        padLayout->setContentsMargins(0, 4, 8, 0);
        padLayout->addWidget(progress);
        row->addWidget(pad, 0, Qt::AlignTop);
        m_progress = progress;
    }
    if (onRemove) {
        auto *remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("removeAttachment"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIcon(makeIcon(IconKind::close, OrvaneThemeColors::of(parent).textSecondary, 18));
        remove->setIconSize(QSize(18, 18));
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0 4px 6px 6px; }"));
        remove->setToolTip(app::tr(parent).removeAttachment);
        // The file name is part of the accessible name so that the remove buttons of several tiles
        // can be told apart.
        remove->setAccessibleName(app::tr(parent).removeAttachment + QLatin1Char(' ') + m_attachment.name);
        connect(remove, &QToolButton::clicked, this, [onRemove] { onRemove(); });
        row->addWidget(remove, 0, Qt::AlignTop);
        m_remove = remove;
    }
}

bool FileViewWidget::showsProgress() const
{
    return m_progress != nullptr;
}

bool FileViewWidget::hasRemove() const
{
    return m_remove != nullptr;
}

// Returns silently while the draft uploads and when no scope or attachment service is found. The
// rest runs as a launched task, so this method does not wait for the file to open.
void FileViewWidget::openFile()
{
    if (m_attachment.uploading())
        return;
    AppScope *scope = AppScope::find(this);
    AttachmentsService *files = scope ? scope->services().attachments : nullptr;
    if (!files)
        return;
    // The task works on a copy of the record and not on the tile, which may be deleted before the
    // file has opened. The QPointer lets the failure alert notice that.
    const AttachmentView view = m_attachment.toAttachmentView();
    launch(alertIfFailSync(QPointer<QWidget>(this), [files, view]() -> QCoro::Task<void> {
        // Captures live in the lambda object, while this local lives in the coroutine frame and so
        // stays valid across the co_await.
        const AttachmentView copy = view;
        co_await files->open(copy);
    }));
}

bool FileViewWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_name && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The click counts on release, and only if the pointer is still over the label, so
        // dragging off the name cancels it. Returning true keeps the handled release from the
        // label.
        if (mouse->button() == Qt::LeftButton && m_name->rect().contains(mouse->position().toPoint())) {
            openFile();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvane::app
