#pragma once

// Attachment tiles: one record for an attachment a task or comment carries
// and for a draft file waiting in the outbox, the refresh that clears a
// draft's mark once its upload has finished, and the tile that shows either
// (the name as a link that opens the file in the system's default program,
// a progress ring while the draft uploads, and in forms a remove control).

#include "_shared/model.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace orvane {
class AttachmentStore;
}

namespace orvane::app {

struct UploadingAttachmentView {
    QString id;  // for a draft, its outbox entry id (kept after the upload)
    std::optional<QUrl> downloadUrl;
    QString name;
    bool isLocalDraft = false;
    std::optional<QString> mime;
    std::optional<qint64> size;

    static UploadingAttachmentView from(const AttachmentView &attachment);
    static UploadingAttachmentView localDraft(const QString &id, const QString &name);
    AttachmentView toAttachmentView() const;
    // A draft still uploading: no address yet.
    bool uploading() const { return isLocalDraft && !downloadUrl; }
    bool operator==(const UploadingAttachmentView &) const = default;
};

// The list with every draft whose outbox entry is now uploaded turned into
// a plain record (same id and name); none when nothing changed or there is
// no store.
std::optional<QList<UploadingAttachmentView>> refreshedDrafts(const QList<UploadingAttachmentView> &drafts,
                                                              AttachmentStore *store);

class FileViewWidget : public QWidget {
    Q_OBJECT
public:
    // Without `onRemove` the tile has no remove control.
    FileViewWidget(UploadingAttachmentView attachment, std::function<void()> onRemove = {},
                   QWidget *parent = nullptr);
    const UploadingAttachmentView &attachment() const { return m_attachment; }
    bool showsProgress() const;
    bool hasRemove() const;
    QLabel *nameLabel() const { return m_name; }
    // What a click on the name does (nothing while uploading): opens the
    // file through the attachment service under the failure alert.
    void openFile();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    UploadingAttachmentView m_attachment;
    QLabel *m_name;
    QWidget *m_progress = nullptr;
    QWidget *m_remove = nullptr;
};

} // namespace orvane::app
