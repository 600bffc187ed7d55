#include "app/local/attachment_service.h"

#include "_shared/local_orvane.h"
#include "_shared/orvane.h"
#include "_shared/replica/replica.h"
#include "app/local/app_log.h"
#include "app/local/launch.h"
#include "app/local/local_mode.h"
#include "app/local/product_paths.h"
#include "app/local/shell_services.h"
#include "app/local/sync_service.h"

#include <QCoroProcess>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>

namespace orvane {

namespace {

std::optional<QString> mimeForName(const QString &name)
{
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(name);
    if (types.isEmpty())
        return std::nullopt;
    return types.first().name();
}

} // namespace

AttachmentService &AttachmentService::instance()
{
    static AttachmentService *service = new AttachmentService();
    return *service;
}

AttachmentService::AttachmentService(QObject *parent) : QObject(parent)
{
    connect(&LocalMode::notifier(), &LocalModeNotifier::closed, this, [this] {
        reset();
        clearViewerFolder();
    });
}

void AttachmentService::clearViewerFolder() const
{
    const QString folder = viewerFolderPath();
    const QFileInfo entry(folder);
    if (entry.isSymLink()) {
        QFile::remove(folder); // the link itself, never what it points to
        return;
    }
    if (entry.isDir())
        QDir(folder).removeRecursively();
}

AttachmentService::~AttachmentService() { reset(); }

Orvane &AttachmentService::rest() const { return m_rest ? m_rest() : cloudOrvane(); }

QString AttachmentService::viewerFolderPath() const
{
    return m_viewerFolder.isEmpty() ? productFolder() + QStringLiteral("/open") : m_viewerFolder;
}

void AttachmentService::reset()
{
    ++m_generation;
    for (const auto &connection : m_subscriptions)
        QObject::disconnect(connection);
    m_subscriptions.clear();
    // The cleanup cycle's wait ends now (it finds a new generation).
    m_sleeps.cancelAll();
    if (m_store) {
        // A flush waiting for an upload ends with the store; the upload
        // goes on to its end on its own.
        m_store->close();
        m_store.reset();
    }
}

AttachmentStore *AttachmentService::ensure()
{
    Replica *replica = LocalMode::replica();
    LocalOrvane *client = LocalMode::client();
    if (m_store && (&m_store->replica() != replica || &m_store->client() != client || m_store->isClosed()))
        reset();
    if (m_store)
        return m_store.get();
    if (!replica || !client || !replica->isOpen())
        return nullptr;

    const QString folder = QFileInfo(replica->path()).absolutePath() + QStringLiteral("/attachments");
    auto self = QPointer<AttachmentService>(this);
    auto uploader = std::make_shared<RestAttachmentUploader>([self]() -> Orvane & {
        return self ? self->rest() : cloudOrvane();
    });
    m_store = std::make_unique<AttachmentStore>(folder, *client, *replica, std::move(uploader), m_clock);
    const std::uint64_t generation = ++m_generation;
    launch(m_store->flush());
    launch(cleanupCycle(generation));

    SyncService *sync = m_sync ? m_sync : &SyncService::instance();
    m_subscriptions.push_back(connect(sync, &SyncService::states, this, [this](const SyncState &state) {
        if (state.phase == SyncPhase::idle || state.phase == SyncPhase::backingOff)
            poke();
    }));
    return m_store.get();
}

QCoro::Task<void> AttachmentService::cleanupCycle(std::uint64_t generation)
{
    QPointer<AttachmentService> self(this);
    while (self && m_generation == generation && m_store) {
        try {
            m_store->cleanupOrphans();
        } catch (const std::exception &error) {
            // One failed round does not end the cycle; the next round tries again.
            appLog(QStringLiteral("вложения: очистка не удалась: ") + QString::fromUtf8(error.what()));
        }
        const Delay delay = m_delay;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(cleanupInterval);
        if (delay) {
            QCoro::Task<void> waiting = delay(wait);
            co_await std::move(waiting);
        } else if (!co_await m_sleeps.sleep(wait)) {
            co_return; // reset, or the service is gone
        }
    }
}

std::optional<AttachmentOutboxRow> AttachmentService::add(const AttachmentFile &file)
{
    AttachmentStore *store = ensure();
    if (!store)
        return std::nullopt;
    AttachmentOutboxRow row = store->addUnbound(file.bytes, mimeForName(file.name), file.name);
    poke();
    return row;
}

void AttachmentService::bindTask(const QStringList &attachmentIds, const QString &taskId)
{
    if (attachmentIds.isEmpty())
        return;
    AttachmentStore *store = ensure();
    if (!store)
        return;
    store->bind(attachmentIds, taskId);
    poke();
}

void AttachmentService::bindComment(const QStringList &attachmentIds, const QString &commentId, const QString &taskId)
{
    if (attachmentIds.isEmpty())
        return;
    AttachmentStore *store = ensure();
    if (!store)
        return;
    store->bind(attachmentIds, taskId, commentId);
    poke();
}

void AttachmentService::unlistFromTask(const QString &taskId, const QStringList &keptIds)
{
    AttachmentStore *store = ensure();
    if (!store)
        return;
    Replica &replica = store->replica();
    for (const AttachmentRow &row : replica.taskAttachments(taskId)) {
        if (keptIds.contains(row.id))
            continue;
        if (replica.attachment(row.id))
            store->client().deleteAttachment(row.id);
        replica.outboxDelete(row.id);
        if (auto file = store->localFile(row.id))
            QFile::remove(*file);
        store->fireChanges();
    }
}

void AttachmentService::poke()
{
    if (AttachmentStore *store = ensure())
        launch(store->flush());
}

QCoro::Task<std::optional<QString>> AttachmentService::localCopy(AttachmentView attachment)
{
    AttachmentStore *store = ensure();
    if (!store)
        co_return std::nullopt;
    QCoro::Task<QString> fetching = downloadToLocal(*store, rest(), attachment);
    const QString path = co_await std::move(fetching);
    co_return path;
}

QCoro::Task<void> AttachmentService::open(AttachmentView attachment)
{
    if (!ensure())
        co_return;
    const QString name = attachment.originalFileName;
    QCoro::Task<std::optional<QString>> fetching = localCopy(attachment);
    const std::optional<QString> path = co_await std::move(fetching);
    if (!path)
        co_return;
    if (looksExecutable(*path, safeFileName(name).value_or(name)))
        throw AttachmentError(QStringLiteral("Файл «") + name +
                              QStringLiteral("» похож на программу и не будет открыт"));
    const QString target = materializeForViewer(*path, name, viewerFolder(viewerFolderPath()));
    const Opener opener = m_opener ? m_opener : Opener(&AttachmentService::systemOpen);
    QCoro::Task<void> showing = opener(target);
    co_await std::move(showing);
}

QCoro::Task<void> AttachmentService::systemOpen(QString path)
{
#ifdef Q_OS_MACOS
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    QProcess process;
    const QStringList arguments{path};
    QCoro::Task<bool> starting = qCoro(process).start(program, arguments);
    if (!co_await std::move(starting)) {
        appLog(QStringLiteral("вложения: не удалось запустить ") + program);
        co_return;
    }
    QCoro::Task<bool> ending = qCoro(process).waitForFinished(std::chrono::minutes(10));
    co_await std::move(ending);
}

} // namespace orvane
