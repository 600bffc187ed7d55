#pragma once

// The attachment outbox: files attached to a task or a comment wait here
// until they are uploaded and published.  Each entry is a row of the
// replica's attachment_outbox table and a file in the attachment folder named
// by the entry's id (a version-4 UUID in lower case, which is also the
// server's file id and the published attachment's id).  `flush` uploads
// waiting files through an AttachmentUploader and publishes every bound and
// uploaded entry with the local client's attachUploaded; the clean-up drops
// unbound entries older than a day and stray files of the folder.
//
// The folder also caches downloaded attachments and gives the copies that a
// viewer opens.  Every name that reaches the file system is checked first:
// file names in the folder are attachment ids only (a UUID, never a text from
// another member), names shown to a viewer are reduced to a plain base name,
// files are created 0600 without following a symbolic link and written
// whole before they appear under their name.

#include "_shared/replica/rows.h"
#include "support/error.h"
#include "support/wake.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class LocalOrvane;
class Orvane;
class Replica;
struct AttachmentView;

// A file operation of the attachment folder failed, or a name or id was
// refused.
class AttachmentError : public Error {
public:
    using Error::Error;
};

// Uploads the bytes of one outbox entry under its id.
class AttachmentUploader {
public:
    virtual ~AttachmentUploader() = default;
    virtual QCoro::Task<void> upload(QString id, QString name, std::optional<QString> mime, QByteArray bytes) = 0;
};

// The REST client's getUploadFileUrl, upload and fileUploaded, in this order.
// A place whose id is not the entry's id is refused (the published
// attachment must name the file the server stored).
class RestAttachmentUploader final : public AttachmentUploader {
public:
    explicit RestAttachmentUploader(std::function<Orvane &()> client) : m_client(std::move(client)) {}
    QCoro::Task<void> upload(QString id, QString name, std::optional<QString> mime, QByteArray bytes) override;

private:
    std::function<Orvane &()> m_client;
};

class AttachmentStore : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the Unix epoch.
    using Clock = std::function<qint64()>;

    static constexpr qint64 orphanAgeMs = 86'400'000;

    // Nothing is owned; the client publishes and deletes attachments.
    AttachmentStore(QString folder, LocalOrvane &client, Replica &replica, std::shared_ptr<AttachmentUploader> uploader,
                    Clock now = {});
    ~AttachmentStore() override;

    const QString &folder() const { return m_folder; }
    Replica &replica() const { return m_replica; }
    LocalOrvane &client() const { return m_client; }
    bool isFlushing() const { return m_flushing; }
    qint64 nowMs() const { return m_now(); }

    // Saves the bytes as a new unbound, waiting entry.
    AttachmentOutboxRow addUnbound(const QByteArray &bytes, const std::optional<QString> &mime, const QString &name);
    // A given task or comment replaces the stored one; a missing one keeps it.
    void bind(const QStringList &ids, const std::optional<QString> &taskId,
              const std::optional<QString> &commentId = std::nullopt);
    void removeUnbound(const QString &id);
    // The folder's file of that id, when it exists (nothing for an id that is
    // no attachment id).
    std::optional<QString> localFile(const QString &id) const;
    // Uploads and publishes; returns at once while another flush runs.  A
    // failed upload leaves its entry waiting; other failures end the flush.
    QCoro::Task<void> flush();
    // Removes unbound entries older than a day and stray files of the folder
    // untouched for a day.
    void cleanupOrphans();

    // Ends the store's work: a flush that is waiting for an upload ends (the
    // upload itself goes on to its end, its outcome unused), and nothing
    // touches the replica or the folder again.  (Local mode closing the
    // replica at sign-out.)  The store's end does the same.
    void close();
    bool isClosed() const { return m_closed; }

    // The folder's entry of an attachment id.
    QString pathFor(const QString &id) const;
    // Fires `changes` (queued), for changes made beside the store's own
    // operations (unlisting published attachments).
    void fireChanges();

signals:
    // After each change of the outbox (queued).
    void changes();

private:
    void deleteFile(const QString &id) const;
    // Awaits one upload, records whether it went up and wakes the flush.
    static QCoro::Task<void> awaitUpload(QCoro::Task<void> sending, std::shared_ptr<std::optional<bool>> outcome,
                                         QPointer<AttachmentStore> store);

    QString m_folder;
    LocalOrvane &m_client;
    Replica &m_replica;
    std::shared_ptr<AttachmentUploader> m_uploader;
    Clock m_now;
    bool m_flushing = false;
    bool m_closed = false;
    Wake m_uploadEnded; // the flush's wait for its upload
};

// A new attachment id: a version-4 UUID from the system's secure random
// source, lower case, 36 characters.
QString newAttachmentId();
// 8-4-4-4-12 hexadecimal digits (either case) with hyphens: the only texts
// used as a file name in the attachment folder.
bool isAttachmentId(const QString &id);
// The name when it is not in the set, else stem + " (n)" + ending for the
// first free n from 2; the result joins the set.
QString deduplicateName(QSet<QString> &used, const QString &name);
// "1023 Б", "1.5 КБ", "1.0 МБ".
QString humanSize(qint64 bytes);
// A name from another member made safe to stand as one file name: the part
// after the last "/" or "\", without control characters, without leading
// "-" and "." characters, at most 255 bytes of UTF-8; none when nothing is
// left ("", ".", "..").
std::optional<QString> safeFileName(const QString &name);

// Writes the bytes as <folder>/<id>: the folder is made (0700) when
// missing, the file is created 0600 under a temporary name of its own
// ("<id>.part-<random>"), flushed to disk and renamed into place, so the
// name never shows a partial file.
void writeAttachmentFile(const QString &folder, const QString &id, const QByteArray &bytes);

// The local copy of the attachment: the folder's file, else the bytes
// downloaded through the REST client written there.  An id that is no
// attachment id is refused before anything is read or written.
QCoro::Task<QString> downloadToLocal(AttachmentStore &store, Orvane &client, AttachmentView attachment);

// Where a viewer gets its copy: a private folder (0700, owned by this user,
// not a symbolic link) under `base`, created when missing; throws
// AttachmentError otherwise.
QString viewerFolder(const QString &base);
// The file as <viewer folder>/<safe name>: a hard link to it, or a copy when
// no link can be made.  An earlier entry of that name is removed first (never
// followed when it is a link); the copy is made 0600 without following links.
QString materializeForViewer(const QString &file, const QString &fileName, const QString &folder);
// True for files an opener would run instead of showing: programs and
// scripts by their name or their first bytes, and launcher entries.
bool looksExecutable(const QString &path, const QString &fileName);

} // namespace orvane
