// Owner-only files written in one step.

#include "support/private_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvane;

namespace {

// Keeps only the nine permission bits. The zeroed struct makes a failed stat read as mode 0, which
// cannot pass for 0600.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

TEST(PrivateFile, WritesOwnerOnlyAndReplacesInOneStep)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/config.json";
    // With a umask of 0 nothing is masked off, so 0600 must come from writePrivateFile itself. The
    // umask belongs to the whole process and is put back at once.
    const mode_t old = ::umask(0);
    writePrivateFile(path, "{\"token\":\"a\"}");
    ::umask(old);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\"token\":\"a\"}"));
    file.close();

    // An existing world-readable file is replaced by an owner-only one.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    writePrivateFile(path, "second");
    EXPECT_EQ(modeOf(path), mode_t(0600));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("second"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"config.json"}) << "no temporary left";
}

TEST(PrivateFile, AFailureLeavesTheOldFile)
{
    QTemporaryDir dir;
    // A missing parent folder is an error; it is not created on the way.
    EXPECT_THROW(writePrivateFile(dir.path() + "/missing/folder/config.json", "x"), PrivateFileError);
    const QString path = dir.path() + "/config.json";
    writePrivateFile(path, "kept");
    // The old file itself stays writable; what is taken away is the right to create entries in its
    // folder.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner); // no new files
    if (::geteuid() != 0) // root writes anyway
        EXPECT_THROW(writePrivateFile(path, "new"), PrivateFileError);
    // Write access must return before the test ends, or QTemporaryDir could not remove the
    // folder's contents.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    if (::geteuid() != 0)
        EXPECT_EQ(file.readAll(), QByteArray("kept"));
}

} // namespace
