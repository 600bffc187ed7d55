/*
 * Replaces a file's contents in one step, readable and writable by its owner only. The bytes go to
 * a randomly named temporary file beside the target, are flushed and closed, and only then renamed
 * over it, so a failure before the rename leaves the old file as it was.
 */
#include "support/private_file.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {
[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw PrivateFileError(what + QStringLiteral(" ") + path + QStringLiteral(": ") +
                           QString::fromLocal8Bit(std::strerror(error)));
}
} // namespace

void writePrivateFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary =
        target + ".tmp-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // O_EXCL: never through a file (or link) someone else left at that name.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        fail(QStringLiteral("cannot create"), QFile::decodeName(temporary), errno);
    auto abandon = [&](const char *what) {
        // Saved first, because close() and unlink() may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        fail(QString::fromLatin1(what), path, error);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) // whatever the umask did
        abandon("cannot restrict");
    // write() may take fewer bytes than offered, so the loop goes on from `done`.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon("cannot write");
        }
        done += n;
    }
    // Flushed before the rename, so that the target's name does not come to stand for contents not
    // yet on disk.
    if (::fsync(fd) != 0)
        abandon("cannot flush");
    // abandon() is not used from here on, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(QStringLiteral("cannot close"), path, error);
    }
    if (std::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(QStringLiteral("cannot replace"), path, error);
    }
}

} // namespace orvane
