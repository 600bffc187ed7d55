// The application log: the memory ring, the time stamp, the file and its trim.

#include "app/local/app_log.h"
#include "support/testing/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvane;
using orvane::test::runTask;

namespace {

// Each line starts with its number, padded with 'x' to the width, so a test can tell which lines
// survived. 5000 lines of width 122 make 5000 * 123 = 615,000 bytes. A failed ASSERT here leaves
// this helper, not the calling test.
void writeLines(const QString &path, int count, int width)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (int i = 0; i < count; ++i)
        file.write(QByteArray::number(i).leftJustified(width, 'x') + '\n');
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    // Splitting text that ends in a newline yields an empty last entry, which is dropped so that
    // the size equals the number of lines.
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TEST(AppLog, StampIsMonthDayAndTimeWithMilliseconds)
{
    const QDateTime time(QDate(2025, 2, 3), QTime(9, 7, 5, 42));
    EXPECT_EQ(AppLog::stamp(time), "02-03 09:07:05.042");
    AppLog log;
    log.setClock([time] { return time; });
    // A line break inside one entry is kept and gets no second stamp.
    log.add("▶ старт\nвторая строка");
    EXPECT_EQ(log.memoryText(), "02-03 09:07:05.042 ▶ старт\nвторая строка");
}

TEST(AppLog, MemoryKeepsTheLast2000Lines)
{
    AppLog log;
    // The numbers 0 to 2000 are one more than the ring holds, so 0 falls out and 1 becomes the
    // front.
    for (int i = 0; i < 2001; ++i)
        log.add(QString::number(i));
    const QStringList lines = log.memoryLines();
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_TRUE(lines.front().endsWith(" 1"));
    EXPECT_TRUE(lines.back().endsWith(" 2000"));
}

TEST(AppLog, WithoutAFileLinesStayInMemory)
{
    AppLog log;
    log.add("a");
    log.flush();
    EXPECT_EQ(runTask(log.read()).size(), 1);
    EXPECT_FALSE(log.filePath());
}

struct TrimCase {
    const char *name;
    int lines;
    int width;        // bytes per line before its "\n"
    bool trimmed;
};

TEST(AppLog, TrimAtTheBoundary)
{
    // The limit is 524,288 bytes. 4096 * 128 reaches it exactly, while 4095 * 128 plus the 28
    // bytes of the stamped new line stays 100 short. The 800 long lines are over it at 614,400
    // bytes, but with fewer than 1000 lines there is nothing to cut.
    const std::vector<TrimCase> cases = {
        {"600k_5000_lines", 5000, 122, true},
        {"600k_800_long_lines", 800, 767, false},
        {"just_below_512k", 4095, 127, false}, // 524,160 bytes + the new line: below
        {"reaches_512k", 4096, 127, true},
    };
    for (const TrimCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        AppLog log;
        runTask(log.init(dir.path()));
        const QString path = *log.filePath();
        // Filled behind the log's back after init, so the trim has to go by the file's real size,
        // not by what the log wrote itself.
        writeLines(path, c.lines, c.width);
        const qint64 before = QFileInfo(path).size();
        log.add("new line");
        log.flush();
        const QStringList lines = fileLines(path);
        if (c.trimmed) {
            ASSERT_EQ(lines.size(), 1000);
            EXPECT_TRUE(lines.back().endsWith(" new line"));
            // With 5000 old lines and one new, the last 1000 of 5001 begin at number 4001, so the
            // front starts with "4001xx".
            EXPECT_EQ(lines.front().left(6), QString::number(c.lines + 1 - 1000).leftJustified(6, 'x'));
        } else {
            EXPECT_EQ(lines.size(), c.lines + 1);
            EXPECT_GT(QFileInfo(path).size(), before);
        }
    }
}

// Task titles and answers are in the log: only its owner reads it, whatever
// the umask, also after a trim.
TEST(AppLog, FolderAndFileAreOwnerOnly)
{
    const auto modeOf = [](const QString &path) {
        struct stat st;
        // A failed stat gives -1, which equals no mode and so fails the comparison.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    // With an empty umask nothing is masked out, so the modes found are the ones the log asked for
    // itself.
    const mode_t saved = ::umask(0);
    QTemporaryDir dir;
    AppLog log;
    runTask(log.init(dir.filePath("product")));
    log.add("first");
    log.flush();
    const QString path = *log.filePath();
    EXPECT_EQ(modeOf(dir.filePath("product")), 0700);
    EXPECT_EQ(modeOf(QFileInfo(path).path()), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    // Truncating an existing file keeps its mode. 3000 * 401 = 1,203,000 bytes bring on the trim,
    // after which the mode is checked again.
    writeLines(path, 3000, 400);
    log.add("after the trim");
    log.flush();
    EXPECT_EQ(fileLines(path).size(), 1000) << "the log was trimmed";
    EXPECT_EQ(modeOf(path), 0600);
    ::umask(saved);
}

TEST(AppLog, AppendsInOrderWithoutLosingOrRepeatingLines)
{
    QTemporaryDir dir;
    AppLog log;
    runTask(log.init(dir.path()));
    for (int i = 0; i < 3000; ++i) {
        // Stamp, text and newline make 420 bytes a line, 1,260,000 in all, so the file is trimmed
        // along the way. Flushing at every seventh line mixes batches with trims.
        log.add(QString::number(i).leftJustified(400, '.'));
        if (i % 7 == 0)
            log.flush();
    }
    log.flush();
    const QStringList lines = fileLines(*log.filePath());
    // Trims cut from the front only: what is left is an unbroken tail.
    ASSERT_FALSE(lines.isEmpty());
    // The stamp holds one space, so field 2 is the text, and the part before its first dot is the
    // number.
    const int last = lines.back().section(' ', 2, 2).section('.', 0, 0).toInt();
    EXPECT_EQ(last, 2999);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const int a = lines[i - 1].section(' ', 2, 2).section('.', 0, 0).toInt();
        const int b = lines[i].section(' ', 2, 2).section('.', 0, 0).toInt();
        ASSERT_EQ(b, a + 1) << i;
    }
}

TEST(AppLog, ReadGivesTheFilesLast2000LinesOrMemory)
{
    QTemporaryDir dir;
    AppLog log;
    runTask(log.init(dir.path()));
    log.add("only in memory and file");
    log.flush();
    // Replaces the file's content but not the memory, so the lines read back can only come from
    // the file: the last 2000 of 0 to 2999 begin at 1000.
    writeLines(*log.filePath(), 3000, 10);
    const QStringList read = runTask(log.read());
    ASSERT_EQ(read.size(), 2000);
    EXPECT_TRUE(read.front().startsWith("1000"));

    QFile::resize(*log.filePath(), 0);
    EXPECT_EQ(runTask(log.read()), log.memoryLines()) << "an empty file gives the memory lines";
}

} // namespace
