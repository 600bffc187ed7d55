// Attachment tiles and the refresh of draft attachments.

#include "app/page/attachments/attachment_tiles.h"

#include <QLabel>

namespace orvane::app {

UploadingAttachmentView UploadingAttachmentView::from(const AttachmentView &a)
{
    return {a.id, a.downloadUrl, a.originalFileName, false, a.mime, a.size};
}

UploadingAttachmentView UploadingAttachmentView::localDraft(const QString &id, const QString &name)
{
    UploadingAttachmentView v;
    v.id = id;
    v.name = name;
    v.isLocalDraft = true;
    return v;
}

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

std::optional<QList<UploadingAttachmentView>> refreshedDrafts(const QList<UploadingAttachmentView> &, AttachmentStore *)
{
    return std::nullopt;
}

FileViewWidget::FileViewWidget(UploadingAttachmentView attachment, std::function<void()>, QWidget *parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_name(new QLabel(m_attachment.name, this))
{
}

bool FileViewWidget::showsProgress() const { return m_progress != nullptr; }
bool FileViewWidget::hasRemove() const { return m_remove != nullptr; }
void FileViewWidget::openFile() {}
bool FileViewWidget::eventFilter(QObject *watched, QEvent *event) { return QWidget::eventFilter(watched, event); }

} // namespace orvane::app
