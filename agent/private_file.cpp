/*
 * Replaces a file's content by way of a temporary sibling, and reads permission bits.
 * writePrivateFile creates the sibling, sets its mode, writes, syncs and closes it, then renames
 * it and syncs the folder. The data must be synced before the rename, or a power loss could leave
 * the target's name on incomplete content. From creation up to the rename, a failed step removes
 * the sibling and throws through fail.
 */
#include "agent/private_file.h"

#include "agent/agent_error.h"
#include "_shared/private_paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::agent {

namespace {

[[noreturn]] void fail(const QString &path, const char *what, int error)
{
    throw AgentError(QStringLiteral("не удалось записать %1 (%2): %3")
                         .arg(path, QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

void writePrivateFile(const QString &path, const QByteArray &bytes, bool createFolders)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (createFolders && !makePrivateFolders(folder))
        fail(path, "mkdir", errno ? errno : EACCES);

    // mkostemp replaces the X's in this buffer, so temp then holds the real name.
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp creates the file with mode 0600 (the umask can only narrow it).
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        fail(path, "create", errno);
    auto cleanup = [&](const char *what) {
        // close and unlink may change errno, so the cause is saved first.
        const int error = errno;
        ::close(fd);
        ::unlink(temp.constData());
        fail(path, what, error);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        cleanup("chmod");
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            cleanup("write");
        }
        // write may take fewer bytes than asked: after 4096 of 10000, the loop goes on with 5904.
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0)
        cleanup("fsync");
    // Unlinks by itself, since cleanup would call close again on the same descriptor.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(path, "close", error);
    }
    if (::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(path, "rename", error);
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

int filePermissionBits(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type bits: st_mode 0100600 gives 0600.
    return int(st.st_mode & 07777);
}

} // namespace orvane::agent
