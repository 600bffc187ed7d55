#pragma once

// The application's side of the attachment outbox: builds the store over the
// replica local mode has open (folder "<replica folder>/attachments"),
// flushes it when it is made, after every add and binding and at each sync
// state in phase idle or backing off, runs its clean-up every 3,600 seconds,
// binds entries to the task or comment they were saved with, and opens an
// attachment in the system's default application.  Reached as
// AttachmentService::instance().
//
// The store follows local mode: when local mode closes its replica (sign-out,
// account deletion, a reset of local data) the store is closed and dropped
// with its clean-up cycle and its subscription, the viewer copies are
// removed, and the next use after a sign-in builds a new one over the new
// replica.
//
// Opening: the attachment's file (downloaded when there is no local copy) is
// shown under its uploaded name in a private folder of this user
// ("<product folder>/open", 0700), never in a shared temporary folder;
// programs, scripts and launcher entries are not opened.

#include "_shared/attachment_store.h"
#include "_shared/model.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class Orvane;
class SyncService;

// A file the user picked, dropped or pasted.
struct AttachmentFile {
    QString name;
    QByteArray bytes;
};

class AttachmentService : public QObject {
    Q_OBJECT
public:
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    using Opener = std::function<QCoro::Task<void>(QString path)>;

    static constexpr std::chrono::seconds cleanupInterval{3600};

    static AttachmentService &instance();
    explicit AttachmentService(QObject *parent = nullptr);
    ~AttachmentService() override;

    // Nothing while local mode is off; otherwise the new unbound entry.
    std::optional<AttachmentOutboxRow> add(const AttachmentFile &file);
    void bindTask(const QStringList &attachmentIds, const QString &taskId);
    void bindComment(const QStringList &attachmentIds, const QString &commentId, const QString &taskId);
    // Deletes the task's own published attachments that are not kept.
    void unlistFromTask(const QString &taskId, const QStringList &keptIds);
    // Starts a flush (not awaited) when there is a store.
    void poke();
    // Shows the attachment with the system's default application; fails for
    // a file that would run as a program.
    QCoro::Task<void> open(AttachmentView attachment);
    // The local copy of an attachment (downloaded when missing); none without
    // a store.
    QCoro::Task<std::optional<QString>> localCopy(AttachmentView attachment);

    // The store over the open replica, made at the first call that finds
    // local mode on; every screen that touches attachments gets it here.
    AttachmentStore *ensure();
    AttachmentStore *store() const { return m_store.get(); }
    // Closes and drops the store (also when local mode closes).
    void reset();

    // What a test replaces: the REST client of uploads and downloads (the
    // process-wide one by default), the clock of the outbox, the wait of the
    // clean-up cycle, the sync service whose states start flushes, the
    // command that shows a file, and the viewer folder.
    void setRestClient(std::function<Orvane &()> client) { m_rest = std::move(client); }
    void setClock(AttachmentStore::Clock clock) { m_clock = std::move(clock); }
    void setCleanupDelay(Delay delay) { m_delay = std::move(delay); }
    void setSyncService(SyncService *service) { m_sync = service; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    void setViewerFolder(QString folder) { m_viewerFolder = std::move(folder); }

    // The folder a viewer gets its copies in; emptied with the store when
    // local mode closes.
    QString viewerFolderPath() const;
    void clearViewerFolder() const;

    // The system's opener (xdg-open, open on macOS) with the path as its one
    // argument; waits for it to end, its exit status is not examined.
    static QCoro::Task<void> systemOpen(QString path);

private:
    QCoro::Task<void> cleanupCycle(std::uint64_t generation);
    Orvane &rest() const;

    std::unique_ptr<AttachmentStore> m_store;
    std::uint64_t m_generation = 0;
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::function<Orvane &()> m_rest;
    AttachmentStore::Clock m_clock;
    Delay m_delay;
    Sleeps m_sleeps; // the cleanup cycle's own waits
    SyncService *m_sync = nullptr;
    Opener m_opener;
    QString m_viewerFolder;
};

} // namespace orvane
