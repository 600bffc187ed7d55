/*
 * Keeps attachment bytes as files beside rows of the replica's outbox, uploads them and publishes
 * them. An entry starts in addUnbound, gets its task or comment from bind, and leaves in flush,
 * which uploads the file, marks the row and then trades it for a published attachment. The file is
 * written before its row and the row is deleted before its file, so an interruption leaves a stray
 * file for cleanupOrphans rather than a row without bytes. After close, adding throws and the
 * other changing operations return without effect. The functions at the end use the same file
 * helpers for downloads and viewer copies.
 */
#include "_shared/attachment_store.h"

#include "_shared/local_orvane.h"
#include "_shared/model.h"
#include "_shared/orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/request_model.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

// Reads errno, so it must run before any call that can change it; callers store the text before
// they close or unlink.
QString systemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A path's own entry, never followed when it is a symbolic link.
std::optional<struct stat> entryStat(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// Removes a file, a link or an empty folder; whether it is gone.
bool removeEntry(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const auto st = entryStat(path);
    if (!st)
        return true;
    // lstat reports a link to a folder as a link, so unlink takes the link and leaves its target.
    // rmdir refuses a folder with contents, and the caller then gets false.
    if (S_ISDIR(st->st_mode))
        return ::rmdir(native.constData()) == 0;
    return ::unlink(native.constData()) == 0;
}

void makePrivateFolder(const QString &folder)
{
    // mkpath also succeeds for a folder that is already there, so the chmod below tightens
    // existing folders as well as new ones.
    if (!QDir().mkpath(folder))
        throw AttachmentError(QStringLiteral("Не удалось создать папку ") + folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// Creates `path` (which must not exist; a link there is not followed) 0600
// and writes every byte, flushed to disk.
void writeNewFile(const QString &path, const QByteArray &bytes)
{
    // The mode is given at creation, so there is no moment at which other users could open the
    // file. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        throw AttachmentError(QStringLiteral("Не удалось создать файл ") + path + QStringLiteral(": ") +
                              systemReason());
    qsizetype written = 0;
    // write may take fewer bytes than offered: if 4 of 10 go out, the next call starts at offset 4
    // with 6 left. Empty input skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // A signal came before anything was written; the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Taken before close and unlink, which may overwrite errno.
            const QString reason = systemReason();
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            throw AttachmentError(QStringLiteral("Не удалось записать файл ") + path + QStringLiteral(": ") + reason);
        }
        written += n;
    }
    // The data must reach the disk before writeAttachmentFile renames the file; otherwise a crash
    // could leave the final name on incomplete contents.
    const bool synced = ::fsync(fd) == 0;
    const QString reason = systemReason();
    ::close(fd);
    if (!synced) {
        ::unlink(QFile::encodeName(path).constData());
        throw AttachmentError(QStringLiteral("Не удалось записать файл ") + path + QStringLiteral(": ") + reason);
    }
}

// A file that cannot be opened throws: flush catches this and skips the entry, while
// materializeForViewer passes it on to its caller.
QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AttachmentError(QStringLiteral("Не удалось прочитать файл ") + path);
    return file.readAll();
}

bool isHex(QChar c)
{
    // Compares code units, so digits of other scripts, which QChar::isDigit would accept, are
    // refused.
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

// --------------------------------------------------------------- helpers

QString newAttachmentId()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), words.data(), bytes.size());
    // Writes the UUID version into the high half of byte 6 and keeps the random low half: 0xAB
    // becomes 0x4B.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    // Sets the top two bits of byte 8 to the UUID variant 10: 0xC5 becomes 0x85.
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static const char digits[] = "0123456789abcdef";
    QString id;
    id.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the places
        // isAttachmentId expects.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += QLatin1Char('-');
        id += QLatin1Char(digits[bytes[i] >> 4]);
        id += QLatin1Char(digits[bytes[i] & 0x0F]);
    }
    return id;
}

// An accepted id holds no slash or dot, so joined to the folder it cannot lead out of it. The
// version and variant digits are not checked, so other UUID versions pass too.
bool isAttachmentId(const QString &id)
{
    if (id.size() != 36)
        return false;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? id[i] != QLatin1Char('-') : !isHex(id[i]))
            return false;
    }
    return true;
}

QString deduplicateName(QSet<QString> &used, const QString &name)
{
    QString result = name;
    if (used.contains(name)) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // A dot at position 0 does not start an ending: ".profile" becomes ".profile (2)". Just
        // the last dot splits, so "a.tar.gz" becomes "a.tar (2).gz".
        const bool split = dot > 0;
        const QString stem = split ? name.left(dot) : name;
        const QString ending = split ? name.mid(dot) : QString();
        // Ends because the set is finite. With "a.txt" and "a (2).txt" taken, the result is "a
        // (3).txt".
        for (qint64 n = 2;; ++n) {
            result = stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(")") + ending;
            if (!used.contains(result))
                break;
        }
    }
    used.insert(result);
    return result;
}

// 1536 bytes give "1.5 КБ". There is no unit above МБ, so 1073741824 bytes give "1024.0 МБ".
QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Б");
    if (bytes < 1048576)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" КБ");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" МБ");
}

// The order of the steps matters: invisible characters go before the leading dots are stripped,
// since one standing before ".." would otherwise shield it.
std::optional<QString> safeFileName(const QString &name)
{
    // Both separators count on every platform: "a/b\c.txt" gives "c.txt". With none, cut stays -1
    // and the whole name is kept; a name ending in a separator leaves nothing.
    qsizetype cut = -1;
    for (qsizetype i = 0; i < name.size(); ++i)
        if (name[i] == QLatin1Char('/') || name[i] == QLatin1Char('\\'))
            cut = i;
    // Control characters go, and so do the marks and embeddings that
    // change the direction of the text: "x\u202Efdp.exe" would show as
    // "xexe.pdf".
    auto shown = [](char16_t c) {
        // This also drops the null character, which would end the native path early.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
        return !(c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                 (c >= 0x2066 && c <= 0x2069));
    };
    QString base;
    for (const QChar c : name.mid(cut + 1))
        if (shown(c.unicode()))
            base += c;
    // White space before a dash or a dot does not shield it: " -rf" and
    // " .." lose theirs too.
    qsizetype lead = 0;
    while (lead < base.size() &&
           (base[lead] == QLatin1Char('-') || base[lead] == QLatin1Char('.') || base[lead].isSpace()))
        ++lead;
    base = base.mid(lead).trimmed();
    // A file name holds at most 255 bytes; cut at a character boundary.
    while (base.toUtf8().size() > 255) {
        // Cuts UTF-16 units from the end, so the ending is lost first. A low surrogate takes its
        // high half with it. For example, 200 Cyrillic letters take 400 bytes and are cut to 127
        // letters, 254 bytes.
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    if (base.isEmpty())
        return std::nullopt;
    return base;
}

void writeAttachmentFile(const QString &folder, const QString &id, const QByteArray &bytes)
{
    // Checked before the folder is made, so a refused id leaves nothing on disk.
    if (!isAttachmentId(id))
        throw AttachmentError(QStringLiteral("Недопустимый идентификатор вложения"));
    makePrivateFolder(folder);
    const QString target = folder + QLatin1Char('/') + id;
    // A name of its own per write, so two writes of one id never meet.
    const QString temporary = target + QStringLiteral(".part-") +
                              QString::number(QRandomGenerator::system()->generate64(), 16);
    writeNewFile(temporary, bytes);
    // Both names are in one folder, so the rename is atomic and replaces an earlier file of that
    // id: a reader gets the old bytes or the new ones, never a mixture.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString reason = systemReason();
        removeEntry(temporary);
        throw AttachmentError(QStringLiteral("Не удалось сохранить файл ") + target + QStringLiteral(": ") + reason);
    }
}

// --------------------------------------------------------------- uploader

QCoro::Task<void> RestAttachmentUploader::upload(QString id, QString name, std::optional<QString> mime,
                                                 QByteArray bytes)
{
    // The reference is used after each co_await below, so the client must outlive the upload.
    Orvane &client = m_client();
    QCoro::Task<UploadFilePlace> asking = client.getUploadFileUrl(name, id);
    const UploadFilePlace place = co_await std::move(asking);
    // The foreign id is shown only when it has the form of an id, so arbitrary server text stays
    // out of the message.
    if (place.id != id)
        throw AttachmentError(QStringLiteral("Сервер выдал для файла другой идентификатор: ") +
                              (isAttachmentId(place.id) ? place.id : QStringLiteral("(недопустимый)")));
    QCoro::Task<void> putting = client.upload(place, bytes, mime);
    co_await std::move(putting);
    // The returned view is not needed; what counts is that the confirmation did not throw. An
    // exception from any of the three steps makes awaitUpload record a failure.
    QCoro::Task<AttachmentView> confirming = client.fileUploaded(place.id);
    co_await std::move(confirming);
}

// --------------------------------------------------------------- the store

AttachmentStore::AttachmentStore(QString folder, LocalOrvane &client, Replica &replica,
                                 std::shared_ptr<AttachmentUploader> uploader, Clock now)
    : m_folder(std::move(folder)), m_client(client), m_replica(replica), m_uploader(std::move(uploader)),
      m_now(std::move(now))
{
    // An empty clock is replaced here, so the rest of the class calls m_now without a test.
    if (!m_now)
        m_now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

AttachmentStore::~AttachmentStore() = default;

// Joins without checking the id; localFile and deleteFile check it first, and flush calls
// localFile before it reads.
QString AttachmentStore::pathFor(const QString &id) const { return m_folder + QLatin1Char('/') + id; }

// The emission waits for the event loop, so a slot that calls back into the store never runs in
// the middle of an operation. With the store as context, a pending emission is dropped when the
// store is destroyed. Calls are not merged.
void AttachmentStore::fireChanges()
{
    QTimer::singleShot(0, this, [this] { emit changes(); });
}

void AttachmentStore::close()
{
    // Set before the wait is cancelled, so a flush that resumes at once already finds the store
    // closed.
    m_closed = true;
    m_uploadEnded.cancel();
}

// Static, with its arguments held by value, because it may outlive both the flush and the store.
// An exception has no one to reach here, so it is reduced to false in the shared outcome.
QCoro::Task<void> AttachmentStore::awaitUpload(QCoro::Task<void> sending, std::shared_ptr<std::optional<bool>> outcome,
                                               QPointer<AttachmentStore> store)
{
    bool uploaded = false;
    try {
        co_await std::move(sending);
        uploaded = true;
    } catch (...) {
    }
    *outcome = uploaded;
    // The outcome is stored before the wake, so the resumed flush finds it. The pointer is null
    // when the store was destroyed during the upload.
    if (store)
        store->m_uploadEnded.fire();
}

void AttachmentStore::deleteFile(const QString &id) const
{
    if (isAttachmentId(id))
        removeEntry(pathFor(id));
}

AttachmentOutboxRow AttachmentStore::addUnbound(const QByteArray &bytes, const std::optional<QString> &mime,
                                                const QString &name)
{
    if (m_closed)
        throw AttachmentError(QStringLiteral("Хранилище вложений закрыто"));
    AttachmentOutboxRow row;
    row.id = newAttachmentId();
    writeAttachmentFile(m_folder, row.id, bytes);
    // The name is kept as text in the row alone; the file is named by the id, so the name needs no
    // cleaning here.
    row.name = name;
    row.mime = mime;
    row.size = bytes.size();
    row.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    row.createdAt = m_now();
    row.uploaded = false;
    // Without a row nothing would refer to the file, so a failed insert removes it before the
    // error goes on.
    try {
        m_replica.outboxInsert(row);
    } catch (...) {
        deleteFile(row.id);
        throw;
    }
    fireChanges();
    return row;
}

void AttachmentStore::bind(const QStringList &ids, const std::optional<QString> &taskId,
                           const std::optional<QString> &commentId)
{
    if (m_closed)
        return;
    // Binding sends nothing by itself; the next flush, or one already running, picks the entry up.
    m_replica.outboxBind(ids, commentId, taskId);
    fireChanges();
}

void AttachmentStore::removeUnbound(const QString &id)
{
    if (m_closed)
        return;
    // The row goes first: if its deletion throws, the file it needs is still there.
    m_replica.outboxDelete(id);
    deleteFile(id);
    fireChanges();
}

std::optional<QString> AttachmentStore::localFile(const QString &id) const
{
    if (!isAttachmentId(id))
        return std::nullopt;
    const QString path = pathFor(id);
    const auto st = entryStat(path);
    // entryStat does not follow links, so a link placed under an id is refused like a folder.
    if (!st || !S_ISREG(st->st_mode))
        return std::nullopt;
    return path;
}

QCoro::Task<void> AttachmentStore::flush()
{
    // Nothing suspends between this test and setting the flag, so two calls on the store's thread
    // cannot both pass. The second call is not queued.
    if (m_flushing || m_closed)
        co_return;
    m_flushing = true;
    // Becomes null when the store is destroyed, which a suspended flush could not learn from
    // `this`.
    QPointer<AttachmentStore> self(this);
    // Clears the flag however the flush ends, unless the store is gone.
    struct Clear {
        QPointer<AttachmentStore> store;
        ~Clear()
        {
            if (store)
                store->m_flushing = false;
        }
    } clear{self};
    // The copy keeps the uploader alive while this flush is suspended, whatever happens to the
    // store's own pointer.
    std::shared_ptr<AttachmentUploader> uploader = m_uploader;

    bool progress = true;
    // Another pass follows when one uploaded or published something, as entries may have been
    // added or bound meanwhile. A failed upload is no progress by itself, but is tried again if
    // another entry moved: with A failing and B published, pass two retries A, and a second
    // failure ends the loop.
    while (progress) {
        progress = false;
        // A snapshot: it stays valid while rows are deleted below, but may be out of date after a
        // wait.
        const std::vector<AttachmentOutboxRow> rows = m_replica.outboxAll();
        for (const AttachmentOutboxRow &row : rows) {
            // Without its file an entry has nothing to send, so the row is dropped.
            if (!localFile(row.id)) {
                m_replica.outboxDelete(row.id);
                continue;
            }
            if (!row.uploaded) {
                QByteArray bytes;
                // The file can vanish or be unreadable after the check above; the entry then
                // stays, and the others still get their turn.
                try {
                    bytes = readWholeFile(pathFor(row.id));
                } catch (const AttachmentError &) {
                    continue;
                }
                // The upload runs on its own; this flush waits for its
                // outcome, or for the store's close or end, whichever comes
                // first (a failed upload stays waiting for the next flush).
                auto outcome = std::make_shared<std::optional<bool>>();
                QCoro::Task<void> sending = uploader->upload(row.id, row.name, row.mime, bytes);
                awaitUpload(std::move(sending), outcome, self);
                // The outer optional is empty until the upload ends; the inner bool tells how. An
                // upload that finished without suspending has already filled it, and no wait takes
                // place.
                while (!*outcome) {
                    auto waiting = m_uploadEnded.wait();
                    if (!co_await waiting)
                        co_return; // closed or gone: the store is not touched again
                }
                // An outcome may be present although the store was closed in the meantime, so this
                // is tested before the replica is used.
                if (!self || m_closed)
                    co_return;
                const bool uploaded = **outcome;
                if (!uploaded)
                    continue;
                // Recorded before publishing, so an entry that is still unbound, or whose
                // publishing fails, is not uploaded again.
                m_replica.outboxMarkUploaded(row.id);
                fireChanges();
                progress = true;
            }
            // Read again because bind or removeUnbound may have run during the upload: an entry
            // bound meanwhile is published in this same pass, and a removed one is skipped.
            const std::optional<AttachmentOutboxRow> current = m_replica.outboxById(row.id);
            if (!current || (!current->taskId && !current->commentId))
                continue;
            std::optional<QString> taskId = current->taskId;
            if (!taskId) {
                // Bound to a comment alone: the comment names its task.
                if (auto comment = m_replica.comment(*current->commentId))
                    taskId = comment->taskId;
                else
                    continue;
            }
            // One transaction, so an entry is never both published and waiting, nor neither. If it
            // throws, the flush ends and the row remains marked as uploaded, leaving just the
            // publishing for next time. The file stays as the local copy of the published
            // attachment.
            m_replica.inTx([&] {
                m_client.attachUploaded(current->id, *taskId, current->commentId, current->name, current->mime,
                                        current->size, current->sha256);
                m_replica.outboxDelete(current->id);
            });
            progress = true;
        }
    }
}

void AttachmentStore::cleanupOrphans()
{
    if (m_closed)
        return;
    const qint64 now = m_now();
    // With now at 200000000 the cutoff is 113600000: an unbound entry created at 113599999 goes,
    // one created at 113600000 stays. Bound entries stay at any age.
    const qint64 cutoff = now - orphanAgeMs;
    for (const AttachmentOutboxRow &row : m_replica.outboxAll()) {
        if (!row.taskId && !row.commentId && row.createdAt < cutoff) {
            m_replica.outboxDelete(row.id);
            deleteFile(row.id);
            fireChanges();
        }
    }
    const QDir dir(m_folder);
    if (!dir.exists())
        return;
    // Hidden and System add dot files, sockets and broken links, which a plain listing leaves out.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Files of waiting entries and of known attachments stay at any age. A ".part-" name
        // matches neither, so the remains of an interrupted write go after a day, while a write in
        // progress is spared by its age.
        if (m_replica.outboxById(name) || m_replica.attachment(name))
            continue;
        const QString path = m_folder + QLatin1Char('/') + name;
        const auto st = entryStat(path);
        if (!st)
            continue;
        // 1000 s and 250000000 ns give 1000250 ms. The cast comes before the multiplication, so
        // that is done in 64 bits.
        const qint64 modifiedMs = qint64(st->st_mtim.tv_sec) * 1000 + qint64(st->st_mtim.tv_nsec / 1000000);
        if (now - modifiedMs > orphanAgeMs)
            removeEntry(path);
    }
}

// --------------------------------------------------------------- files for use

QCoro::Task<QString> downloadToLocal(AttachmentStore &store, Orvane &client, AttachmentView attachment)
{
    if (!isAttachmentId(attachment.id))
        throw AttachmentError(QStringLiteral("Недопустимый идентификатор вложения"));
    if (auto local = store.localFile(attachment.id))
        co_return *local;
    // Folder and id are copied before the download, and the store is not used after it, so the
    // store may end meanwhile; the client may not.
    const QString folder = store.folder();
    const QString id = attachment.id;
    QCoro::Task<QByteArray> fetching = client.downloadFile(id);
    const QByteArray bytes = co_await std::move(fetching);
    writeAttachmentFile(folder, id, bytes);
    co_return folder + QLatin1Char('/') + id;
}

QString viewerFolder(const QString &base)
{
    const QString folder = base;
    if (!QDir().mkpath(folder))
        throw AttachmentError(QStringLiteral("Не удалось создать папку ") + folder);
    // mkpath accepts an existing link to a folder, so the entry itself is examined afterwards. The
    // owner is compared because another user may have made the folder first in a shared place.
    const auto st = entryStat(folder);
    if (!st || !S_ISDIR(st->st_mode) || st->st_uid != ::getuid())
        throw AttachmentError(QStringLiteral("Папка для открытия файлов недоступна: ") + folder);
    // An existing 0755 folder is tightened to 0700; if that fails it is refused, since others
    // could still look inside.
    if ((st->st_mode & 0777) != 0700 && ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        throw AttachmentError(QStringLiteral("Папка для открытия файлов недоступна: ") + folder);
    return folder;
}

QString materializeForViewer(const QString &file, const QString &fileName, const QString &folder)
{
    const std::optional<QString> name = safeFileName(fileName);
    if (!name)
        throw AttachmentError(QStringLiteral("Недопустимое имя файла"));
    const QString target = folder + QLatin1Char('/') + *name;
    // The name must be free, as both link and writeNewFile fail on an existing entry. A folder
    // with contents cannot be removed and ends here.
    if (!removeEntry(target))
        throw AttachmentError(QStringLiteral("Не удалось заменить файл ") + target);
    // A hard link shares the stored file's bytes and mode instead of duplicating them. It fails
    // across file systems, for example, and the copy below takes over.
    if (::link(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) == 0)
        return target;
    writeNewFile(target, readWholeFile(file));
    return target;
}

bool looksExecutable(const QString &path, const QString &fileName)
{
    static const QSet<QString> endings{
        QStringLiteral("action"),   QStringLiteral("app"),      QStringLiteral("appimage"), QStringLiteral("applescript"),
        QStringLiteral("bash"),     QStringLiteral("bat"),      QStringLiteral("bin"),      QStringLiteral("cmd"),
        QStringLiteral("com"),      QStringLiteral("command"),  QStringLiteral("cpl"),      QStringLiteral("csh"),
        QStringLiteral("deb"),      QStringLiteral("desktop"),  QStringLiteral("elf"),      QStringLiteral("exe"),
        QStringLiteral("fish"),     QStringLiteral("hta"),      QStringLiteral("jar"),      QStringLiteral("js"),
        QStringLiteral("jse"),      QStringLiteral("ksh"),      QStringLiteral("lnk"),      QStringLiteral("msi"),
        QStringLiteral("out"),      QStringLiteral("php"),      QStringLiteral("pkg"),      QStringLiteral("pl"),
        QStringLiteral("ps1"),      QStringLiteral("py"),       QStringLiteral("pyc"),      QStringLiteral("rb"),
        QStringLiteral("rpm"),      QStringLiteral("run"),      QStringLiteral("scpt"),     QStringLiteral("scr"),
        QStringLiteral("sh"),       QStringLiteral("so"),       QStringLiteral("terminal"), QStringLiteral("tool"),
        QStringLiteral("url"),      QStringLiteral("vbs"),      QStringLiteral("webloc"),   QStringLiteral("workflow"),
        QStringLiteral("wsf"),      QStringLiteral("zsh"),      QStringLiteral("dylib"),    QStringLiteral("kext"),
    };
    const QString name = fileName.toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last ending counts, so "a.sh.txt" is judged as txt. Trimming catches "run.sh " with
    // a trailing space.
    if (dot >= 0 && endings.contains(name.mid(dot + 1).trimmed()))
        return true;
    // One execute bit is enough, whether for owner, group or others.
    if (const auto st = entryStat(path); st && (st->st_mode & 0111))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Four bytes cover the longest signature; a shorter file gives a shorter head, which cannot
    // match a longer one.
    const QByteArray head = file.read(4);
    // The literal before "ELF" is split because the hex escape would otherwise take the E as
    // another digit.
    static const std::array<QByteArray, 8> magics{
        QByteArray("#!"), QByteArray("\x7f" "ELF"), QByteArray("MZ"),
        QByteArray("\xfe\xed\xfa\xce", 4), QByteArray("\xfe\xed\xfa\xcf", 4), QByteArray("\xce\xfa\xed\xfe", 4),
        QByteArray("\xcf\xfa\xed\xfe", 4), QByteArray("\xca\xfe\xba\xbe", 4),
    };
    for (const QByteArray &magic : magics)
        if (head.startsWith(magic))
            return true;
    return false;
}

} // namespace orvane
