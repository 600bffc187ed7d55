// The logs screen over a real application log (a file in a temporary
// support folder, or memory only) and real bot folders: the last 2,000
// lines, blank bot lines dropped, chip labels, copying, saving under the
// export names (an existing file replaced) and sharing through the file
// manager.

#include "bots_fixture.h"

#include "app/local/app_log.h"
#include "app/page/logs/logs_page.h"
#include "app/widgets/chip.h"
#include "app/widgets/icons.h"
#include "app/theme/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::test;

namespace {

// The screens' log over a real one.
class RealLog final : public orvane::app::AppLog {
public:
    // Only a reference is kept, so the wrapped log must outlive this object. The fixture declares
    // appLog before log, which destroys them in the right order.
    explicit RealLog(orvane::AppLog &log) : m_log(log) {}
    // Does nothing, because useFile opens the file on the wrapped log itself; a test that skips
    // useFile stays with a log in memory.
    QCoro::Task<void> init() override { co_return; }
    void append(const QString &line) override { m_log.add(line); }
    QCoro::Task<QStringList> read() override
    {
        QCoro::Task<QStringList> reading = m_log.read();
        co_return co_await std::move(reading);
    }
    QString memoryText() const override { return m_log.memoryText(); }
    std::optional<QString> filePath() const override { return m_log.filePath(); }

private:
    orvane::AppLog &m_log;
};

struct Logs : BotsFixture {
    // Declared before appLog, so the folder is removed only after the log that may have a file in
    // it is gone.
    QTemporaryDir support;
    QTemporaryDir exports;
    orvane::AppLog appLog;
    std::unique_ptr<RealLog> log;
    QStringList shown;

    void SetUp() override
    {
        BotsFixture::SetUp();
        // The wrapper has to exist before bindLog, which hands its plain pointer to the services.
        log = std::make_unique<RealLog>(appLog);
        bindLog();
    }
    void bindLog()
    {
        // The lambdas capture plain pointers to fixture members instead of the fixture itself;
        // both must stay valid for as long as the services are in use.
        RealLog *l = log.get();
        QStringList *opened = &shown;
        bind([l, opened](AppServices &s) {
            s.log = l;
            // Records the path instead of opening a window, so a test can check what would have
            // been shown.
            s.showInFileManager = [opened](QString path) -> QCoro::Task<void> {
                *opened << path;
                co_return;
            };
        });
    }
    void useFile(int lines)
    {
        // init comes first because it gives the log its file path, which the next line
        // dereferences.
        runTask(appLog.init(support.path()));
        QFile file(*appLog.filePath());
        // WriteOnly drops anything already in the file, so it holds exactly the numbered lines.
        // The numbers start at 1, which lets a test tell from a line's text where it stood. The
        // file closes at the end of this method, before the page reads it.
        file.open(QIODevice::WriteOnly);
        for (int i = 1; i <= lines; ++i)
            file.write(QStringLiteral("12-01 10:00:00.000 строка %1\n").arg(i).toUtf8());
    }
    LogsPage *openLogs()
    {
        // The application starts only on the first call, so a test can prepare its log and bots
        // beforehand.
        if (!app)
            startApp();
        app->navigator()->push(QStringLiteral("/logs"));
        LogsPage *page = top<LogsPage>();
        // This method returns a value, so it cannot use ASSERT; a missing page comes back as null
        // and each test asserts it.
        if (page)
            waitUntil([&] { return !page->loading(); });
        settle(50);
        return page;
    }
    Chip *chip(LogsPage *page, const QString &label)
    {
        for (Chip *c : page->chips())
            if (c->text() == label)
                return c;
        // Null means that no chip has this label yet; a test can poll for it while the bots are
        // still loading.
        return nullptr;
    }
    void click(LogsPage *page, const char *button) { child<QPushButton>(page, QString::fromLatin1(button))->click(); }
};

TEST_F(Logs, TheApplicationLogShowsItsLast2000Lines)
{
    useFile(2500);
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->lines().size(), 2000);
    EXPECT_EQ(page->lines().front(), QStringLiteral("12-01 10:00:00.000 строка 501"));
    EXPECT_EQ(page->lines().back(), QStringLiteral("12-01 10:00:00.000 строка 2500"));
    // Polled rather than read once, since the scroll position may settle only after the lines are
    // in.
    ASSERT_TRUE(waitUntil([&] {
        return page->view()->verticalScrollBar()->value() == page->view()->verticalScrollBar()->maximum();
    })) << "the newest lines are in view";

    click(page, "copyLogButton");
    // Exactly 2000 pieces also means that the copied text has no newline at its end, which would
    // add an empty piece.
    EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n').size(), 2000);
    EXPECT_EQ(lastToast(), QStringLiteral("Copied"));
}

TEST_F(Logs, AShortFileShowsAllItsLines)
{
    // Below the limit of 2000 nothing is cut.
    useFile(1500);
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->lines().size(), 1500);
}

TEST_F(Logs, BotChipsShowTheirLogsWithoutBlankLinesAndSaveUnderTheirNames)
{
    useFile(3);
    const QString id = member(QStringLiteral("Dev: A/B"));
    const QString path = localBot(QStringLiteral("local-dev"), id);
    // This bot's member id belongs to nobody in the test and it gets no agent.log, so it serves
    // both for the label fallback and for the empty log at the end.
    localBot(QStringLiteral("local-quiet"), QStringLiteral("01UNKNOWNMEMBER"));
    // The bot's log lies in the same folder as the file whose path localBot returns.
    QFile botLog(QFileInfo(path).dir().filePath("agent.log"));
    botLog.open(QIODevice::WriteOnly);
    botLog.write("[2026-01-01T10:00:00] ▶ старт\n\n\n[2026-01-01T10:00:01] ✔ готово\n");
    botLog.close();
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return chip(page, QStringLiteral("Dev: A/B")) != nullptr; }));
    EXPECT_TRUE(chip(page, QStringLiteral("local-quiet"))) << "an unknown member: the folder name";
    EXPECT_TRUE(chip(page, QStringLiteral("App"))->isSelected());

    chip(page, QStringLiteral("Dev: A/B"))->clicked();
    // Not loading could also be true before the switch has begun, so the count is checked too: the
    // application log has 3 lines and this one 2 once the blank ones are dropped.
    ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->lines().size() == 2; }));
    EXPECT_EQ(page->lines(), (QStringList{"[2026-01-01T10:00:00] ▶ старт", "[2026-01-01T10:00:01] ✔ готово"}));

    // Saved under the label's export name, replacing what was there.
    QFile old(exports.filePath("Dev- A-B-agent.log"));
    old.open(QIODevice::WriteOnly);
    old.write("old and longer than the log itself, which must not survive");
    old.close();
    // The chooser answers with a folder only; the page adds the file name itself.
    chooser.answer = exports.path();
    click(page, "saveLogButton");
    const QString destination = exports.filePath("Dev- A-B-agent.log");
    ASSERT_TRUE(waitUntil([&] { return lastToast() == QStringLiteral("Saved: ") + destination; }));
    QFile saved(destination);
    saved.open(QIODevice::ReadOnly);
    // The blank lines are back: saving copies the file's bytes, not the filtered lines on the
    // page.
    EXPECT_EQ(saved.readAll(), QByteArray("[2026-01-01T10:00:00] ▶ старт\n\n\n[2026-01-01T10:00:01] ✔ готово\n"));

    // A bot that has not written its log yet.
    chip(page, QStringLiteral("local-quiet"))->clicked();
    ASSERT_TRUE(waitUntil([&] { return page->showsEmpty(); }));
    // The first save has already asked for a folder, so the count is compared with its value
    // before the click, not with zero.
    const int asked = chooser.asked;
    click(page, "saveLogButton");
    ASSERT_TRUE(waitUntil([&] { return lastToast() == QStringLiteral("The log is empty — nothing to export"); }));
    EXPECT_EQ(chooser.asked, asked) << "no folder is asked for";
}

TEST_F(Logs, SavingTheApplicationLogWritesOrvaneAppLogAndACancelDoesNothing)
{
    useFile(10);
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    // A chooser without an answer stands for a cancelled dialog.
    chooser.answer.reset();
    click(page, "saveLogButton");
    // A cancel gives no signal to wait for, so the test allows a fixed time before it checks that
    // no file appeared.
    settle(100);
    EXPECT_FALSE(QFileInfo::exists(exports.filePath("orvane-app.log")));
    chooser.answer = exports.path();
    click(page, "saveLogButton");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(exports.filePath("orvane-app.log")); }));
    EXPECT_EQ(QFileInfo(exports.filePath("orvane-app.log")).size(), QFileInfo(*appLog.filePath()).size());
}

TEST_F(Logs, SharingHandsTheExportedFileToTheFileManager)
{
    useFile(10);
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    click(page, "shareLogButton");
    ASSERT_TRUE(waitUntil([&] { return lastDialog() && lastDialog()->objectName() == QLatin1String("shareDialog"); }));
    // Sharing first writes a copy under the product folder, and it is this copy, not the live log,
    // whose path is handed on.
    const QString shared = agent::productFolder() + QStringLiteral("/shared/orvane-app.log");
    EXPECT_TRUE(QFileInfo::exists(shared));
    // Masking leaves just the two read bits, so zero means that neither the group nor others may
    // read the folder.
    EXPECT_EQ(QFileInfo(QFileInfo(shared).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0)
        << "the shared folder is the user's own";
    action(lastDialog(), QStringLiteral("Show in file manager"))->click();
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{shared});
}

// The bar's buttons show what they do: copy, a diskette for "Save to file"
// and the three joined dots of share, not an archive box and a globe.
TEST_F(Logs, TheBarButtonsShowCopySaveAndShare)
{
    useFile(1);
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    const QColor ink = OrvaneThemeColors::of(page).textStrong;
    // QIcon has no comparison of its own, so the icons are compared as images. Size and ink are
    // the same on both sides, which leaves the drawn shape as the only difference.
    const auto drawn = [](const QIcon &icon) { return icon.pixmap(QSize(20, 20)).toImage(); };
    const struct {
        const char *button;
        IconKind kind;
        const char *tip;
    } cases[] = {{"copyLogButton", IconKind::copy, "Copy"},
                 {"saveLogButton", IconKind::save, "Save to file"},
                 {"shareLogButton", IconKind::share, "Share"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        auto *button = child<QPushButton>(page, QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(c.tip));
        EXPECT_EQ(drawn(button->icon()), drawn(makeIcon(c.kind, ink, 20)));
    }
    // The loop alone would still pass if two kinds shared one drawing, so the pairs that could be
    // confused are also compared directly.
    EXPECT_NE(drawn(makeIcon(IconKind::save, ink, 20)), drawn(makeIcon(IconKind::archive, ink, 20)));
    EXPECT_NE(drawn(makeIcon(IconKind::share, ink, 20)), drawn(makeIcon(IconKind::globe, ink, 20)));
}

TEST_F(Logs, ALogInMemoryOnlyIsEmptyToSaveAndSharedAsText)
{
    // useFile is not called, so there is no log file. The page still shows the line from memory,
    // while saving needs a file and reports an empty log.
    appLog.add(QStringLiteral("в памяти"));
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->lines().size(), 1);
    EXPECT_TRUE(page->lines().front().endsWith(QStringLiteral("в памяти")));
    click(page, "saveLogButton");
    ASSERT_TRUE(waitUntil([&] { return lastToast() == QStringLiteral("The log is empty — nothing to export"); }));
    click(page, "shareLogButton");
    settle(50);
    // Without a file to hand over, sharing puts the text on the clipboard and opens no dialog.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("в памяти")));
    EXPECT_FALSE(lastDialog());
}

TEST_F(Logs, CopyingNoLinesPutsEmptyTextAndStillSaysCopied)
{
    LogsPage *page = openLogs();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->showsEmpty());
    // Known text is put there first, so an untouched clipboard would be noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(page, "copyLogButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_EQ(lastToast(), QStringLiteral("Copied"));
}

} // namespace
