// Owner-only folders and files, whatever the umask.

#include "_shared/private_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvane;

namespace {

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

struct PrivatePathsTest : ::testing::Test {
    mode_t saved = ::umask(0);
    QTemporaryDir dir;
    void TearDown() override { ::umask(saved); }
};

} // namespace

TEST_F(PrivatePathsTest, EveryCreatedLevelIsOwnerOnlyAndExistingOnesKeepTheirMode)
{
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ASSERT_TRUE(makePrivateFolders(dir.filePath("product/agents/bot")));
    EXPECT_EQ(modeOf(dir.filePath("product")), 0700);
    EXPECT_EQ(modeOf(dir.filePath("product/agents")), 0700);
    EXPECT_EQ(modeOf(dir.filePath("product/agents/bot")), 0700);
    EXPECT_EQ(modeOf(dir.path()), 0755) << "a folder that was there is not ours to change";
    EXPECT_TRUE(makePrivateFolders(dir.filePath("product/agents/bot"))) << "an existing folder is fine";

    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(makePrivateFolders(dir.filePath("file/below")));
}

TEST_F(PrivatePathsTest, AppendingCreatesOwnerOnlyNarrowsAWideFileAndRefusesALink)
{
    const QString path = dir.filePath("agent.log");
    const auto append = [&](const QString &at, const QByteArray &bytes) {
        QFile file(at);
        if (!openPrivateAppend(file))
            return false;
        return file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(append(path, "one\n"));
    EXPECT_EQ(modeOf(path), 0600);

    ::chmod(QFile::encodeName(path).constData(), 0666);
    ASSERT_TRUE(append(path, "two\n"));
    EXPECT_EQ(modeOf(path), 0600);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("one\ntwo\n"));

    const QString target = dir.filePath("elsewhere");
    QFile::link(target, dir.filePath("linked.log"));
    EXPECT_FALSE(append(dir.filePath("linked.log"), "x"));
    EXPECT_FALSE(QFile::exists(target));
}
