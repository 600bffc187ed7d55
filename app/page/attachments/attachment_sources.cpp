// The sources of attached files: the picker, drops and the clipboard.

#include "app/page/attachments/attachment_sources.h"

#include <QKeyEvent>

namespace orvane::app {

// The name is what follows the last slash: "/a/b.png" gives "b.png", a path without a slash is its
// own name, and one that ends in a slash gives an empty name. The disk is not touched, so the path
// need not exist.
FileHandle FileHandle::forPath(const QString &path)
{
    FileHandle f;
    f.path = path;
    f.name = path.section(QLatin1Char('/'), -1);
    return f;
}

// Returns the bytes carried by the handle. An empty result can mean an empty file or a handle
// without bytes.
QByteArray FileHandle::read() const { return bytes.value_or(QByteArray()); }

// The channel is created at the first call and shared by all callers after it.
MacDropChannel &MacDropChannel::instance()
{
    static MacDropChannel channel;
    return channel;
}

QCoro::Task<std::optional<QList<FileHandle>>> MacDropChannel::readPaste() { co_return std::nullopt; }
QVariant MacDropChannel::handleHostCall(const QString &, const QVariant &) { return {}; }
void maybePasteFiles(QKeyEvent *, OnFiles) {}

class AttachmentDropZone::Overlay : public QWidget {
public:
    using QWidget::QWidget;
};

AttachmentDropZone::AttachmentDropZone(QWidget *child, OnFiles onFiles, QWidget *parent)
    : QWidget(parent), m_child(child), m_overlay(nullptr), m_onFiles(std::move(onFiles))
{
}
AttachmentDropZone::~AttachmentDropZone() = default;
void AttachmentDropZone::paintEvent(QPaintEvent *) {}
void AttachmentDropZone::resizeEvent(QResizeEvent *) {}
void AttachmentDropZone::onEvent(const MacDropEvent &) {}
bool AttachmentDropZone::hits(QPointF) const { return false; }
QCoro::Task<void> pickAttachmentFiles(QPointer<QWidget>, OnFiles) { co_return; }
void setAttachmentPickerForTests(std::function<QStringList()>) {}

} // namespace orvane::app
