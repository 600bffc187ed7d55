/*
 * Creates folders and opens append files through POSIX calls that take the owner-only mode at
 * creation, so a new entry never exists with wider access.
 */
#include "_shared/private_paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

bool isDir(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool makePrivateFolders(const QString &folder)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QByteArray native = QFile::encodeName(absolute);
    if (isDir(native))
        return true;
    const QString parent = QFileInfo(absolute).path();
    // Parents come first because mkdir makes a single level; the root is its own parent, which
    // ends the recursion.
    if (parent != absolute && !isDir(QFile::encodeName(parent)) && !makePrivateFolders(parent))
        return false;
    // mkdir's mode is narrowed by the umask, never widened: 0700 stays 0700.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // EEXIST also arises when a plain file holds the name, so the result must be checked again.
    return isDir(native);
}

bool openPrivateAppend(QFile &file)
{
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0077))
        ::fchmod(fd, 0600);
    // On success AutoCloseHandle leaves closing to the QFile; until then the descriptor belongs to
    // this function.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace orvane
