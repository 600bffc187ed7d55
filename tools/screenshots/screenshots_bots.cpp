// The bots and logs screens for the screenshot run.

#include "tools/screenshots/screenshots_bots.h"
#include "tools/screenshots/screenshots.h"
#include "tools/screenshots/screenshots_boards.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/op.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"
#include "agent/agent_paths.h"
#include "app/agent_host/host_io.h"
#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/local/app_log.h"
#include "app/page/bots/agent_details_page.h"
#include "app/page/bots/agents_page.h"
#include "app/page/bots/vm_bot_wizard.h"
#include "app/page/home/home_shell.h"
#include "app/page/logs/logs_page.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme_controller.h"
#include "app/utils/uncaught.h"
#include "app/widgets/chip.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loading_button.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>

namespace orvane::app {

namespace {

// Bots that "run" without starting anything.
class ShotAgents final : public AgentService {
public:
    QCoro::Task<QStringList> startAll() override { co_return QStringList(); }
    QCoro::Task<void> stopAll(QString) override { co_return; }
    // The answer is fixed: startAll and stopAll change nothing, so pages that ask see a running
    // service however often it is started or stopped.
    bool isRunning() const override { return true; }
};

// An app log kept in memory alone. Appending and both ways of reading go through m_log, so lines
// that the run adds straight to that member reach the logs screen like any others.
class ShotLog final : public AppLog {
public:
    QCoro::Task<void> init() override { co_return; }
    void append(const QString &line) override { m_log.add(line); }
    QCoro::Task<QStringList> read() override { co_return m_log.memoryLines(); }
    QString memoryText() const override { return m_log.memoryText(); }
    // The outer namespace has to be spelled out, since inside this class a plain AppLog means the
    // service interface it derives from.
    orvane::AppLog m_log;
};

// Creates the parent folders first, because QFile does not make them. An existing file is
// replaced, and a failed open leaves no file and reports nothing. The file is closed on return, so
// a caller can change its permissions or run it at once.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Adds a device to the replica by appending the same kind of op a device row turns into, signed by
// the owner and under a fresh op id. The caller picks writtenMs, so a device can be made to look
// recently or long ago updated.
void deviceRow(Replica &replica, const QString &owner, const QString &id, const QString &name, bool caffeine,
               std::optional<qint64> battery, qint64 writtenMs)
{
    DeviceRow row;
    // The version carries the described device's own id, not the id of the replica that appends
    // the op, so the row reads as written by that device.
    row.setVersion(HlcVersion{writtenMs, 0, id});
    row.id = id;
    row.platform = QStringLiteral("mac");
    row.name = name;
    row.caffeine = caffeine;
    row.battery = battery;
    replica.appendOp(row.toOp(QString::fromLatin1(op_type::kSetDevice), owner, newUlid()));
}

} // namespace

// Builds one set of demo data, then makes four passes over it, two languages by two themes, each
// with its own scope and window. A pass can save eleven pictures, so a full run answers 44. Steps
// whose page did not open are skipped, which lowers the number instead of failing the run.
QCoro::Task<int> writeBotsScreenshots(QString folder, AppServices baseServices)
{
    // Each pass closes its windows. With Qt's default the application would quit when the last of
    // them goes, before the later passes are drawn.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Declared ahead of the replica and so destroyed after it: the database is let go before its
    // folder is deleted.
    QTemporaryDir dir;
    // Bot folders of the run's own (the product folder is private to it).
    const QString agents = agent::agentsDir();
    // Each tool is a two-line script that prints a version whatever its arguments are, so no real
    // agent tool has to be installed on the machine.
    QTemporaryDir tools;
    for (const char *name : {"claude", "opencode", "codex"}) {
        const QString path = tools.filePath(QString::fromLatin1(name));
        writeFile(path, "#!/bin/sh\necho 1.0.0\n");
        // A file made through QFile is not executable by default, and without this the scripts
        // could not be started.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // /bin/false prints nothing and exits with an error, so asking this shell gives no tool paths.
    // The one fallback folder holds the three scripts above, which keeps the result the same on
    // every machine.
    agent_host::HostIo::Options options;
    options.shell = QStringLiteral("/bin/false");
    options.fallbackFolders = {tools.path()};
    agent_host::HostIo io(options);

    std::unique_ptr<Replica> replica =
        Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-laptop"));
    const QString owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("demo@orvane.test"));
    LocalOrvane client(*replica, owner);
    QStringList ids;
    // The order matters, as ids are picked by position below: the first is the coder, then the
    // reviewer, the nightly bot and the server bot. The fifth gets no host, rules or folder, so
    // the list also shows a bot that is not set up.
    for (const QString &name : {QStringLiteral("Кодекс"), QStringLiteral("Ревьюер"), QStringLiteral("Ночной"),
                                QStringLiteral("Сборщик"), QStringLiteral("Новичок")}) {
        QCoro::Task<CreatedAgent> creating = client.createAgent(name);
        const CreatedAgent created = co_await std::move(creating);
        ids << created.agent.id;
    }
    const QString coder = ids[0], reviewer = ids[1], nightly = ids[2], server = ids[3];
    // Two bots live on this replica's own device and the other two on different hosts, so one
    // picture shows both local and remote bots.
    client.setMemberHost(coder, replica->deviceId());
    client.setMemberHost(reviewer, replica->deviceId());
    client.setMemberHost(nightly, QStringLiteral("dev-studio"));
    client.setMemberHost(server, QStringLiteral("agent-build01"));
    client.setMemberRules(coder, QStringLiteral("Пиши тесты до кода. Коммиты — маленькими шагами."));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The id matches the nightly bot's host above, which ties that bot to a named device. The row
    // is dated 20 seconds before now, so it counts as a fresh report. The server bot's host gets
    // no device row.
    deviceRow(*replica, owner, QStringLiteral("dev-studio"), QStringLiteral("mac-studio"), true, 64, now - 20'000);
    const QString coderFolder = agents + QStringLiteral("/local-coder");
    // The memberId inside the config links the folder to the bot, not the folder's name. That is
    // why the folders are written after the bots exist and their ids are known.
    writeFile(coderFolder + QStringLiteral("/config.json"),
              QStringLiteral(R"({"server":"local","memberId":"%1","runner":"codex","model":"gpt-5-codex",)"
                             R"("workdir":"/home/demo/src/orvane","pollSeconds":10})")
                  .arg(coder)
                  .toUtf8());
    // Repeating four characters 16 times gives a token of 64 characters, long enough to show how
    // the page lays out a long value.
    writeFile(coderFolder + QStringLiteral("/codex-mcp.json"),
              QStringLiteral(R"({"mcpServers":{"orvane":{"url":"http://127.0.0.1:47311/mcp","headers":)"
                             R"({"Authorization":"Bearer %1"}}}})")
                  .arg(QStringLiteral("5f0c").repeated(16))
                  .toUtf8());
    QByteArray log;
    const char *lines[] = {"▲ Поднимаю бота в приложении (локальный)", "▶ DEMO-3: беру в работу",
                           "  git worktree add …/DEMO-3", "  codex exec: 4 шага", "✔ DEMO-3: ответ отправлен",
                           "⏹ перезапуск: применились новые настройки", "▲ Поднимаю бота в приложении (локальный)"};
    int second = 0;
    // Stamps start at 09:10:00 and move on by 17 seconds a line. The fifth line is at 68 seconds,
    // so 10 + 68 / 60 gives minute 11 and 68 % 60 gives 8, padded to 09:11:08. The text is already
    // UTF-8 and is joined as bytes, with no conversion.
    for (const char *line : lines) {
        log += QStringLiteral("[2026-12-17T09:%1:%2] ")
                   .arg(10 + second / 60)
                   .arg(second % 60, 2, 10, QLatin1Char('0'))
                   .toUtf8() +
               line + "\n";
        second += 17;
    }
    writeFile(coderFolder + QStringLiteral("/agent.log"), log);
    writeFile(agents + QStringLiteral("/local-reviewer/config.json"),
              QStringLiteral(R"({"server":"local","memberId":"%1","runner":"claude","pollSeconds":10})")
                  .arg(reviewer)
                  .toUtf8());
    writeFile(agents + QStringLiteral("/providers.json"), R"({"providers":[]})");
    replica->deliverPendingChanges();

    ShotLog appLog;
    // Indexes 0, 5, 10, 15 and 20 give the sync line and the other 19 give task lines with their
    // own number, so the lines differ from one another.
    for (int i = 0; i < 24; ++i)
        appLog.m_log.add(i % 5 == 0 ? QStringLiteral("синк: старт") : QStringLiteral("▶ DEMO-%1: беру в работу").arg(i));
    ShotAgents bots;

    int written = 0;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            // The suffix keeps the passes apart: the bots picture of the first language becomes
            // bots-en-, then the theme's name, then .png.
            const QString suffix = QLatin1Char('-') + language + QLatin1Char('-') + themeModeName(mode) +
                                   QStringLiteral(".png");
            // The scope reaches the replica and the client through this object by plain pointers.
            // It is declared before the scope and the window so that it outlives both.
            FixedLocalMode local;
            local.replica_ = replica.get();
            local.client_ = &client;
            // A copy for each pass, so the caller's services stay as they were. Sign-in and config
            // fetching are cleared, which leaves the pages with local data alone.
            AppServices services = baseServices;
            services.localMode = &local;
            services.signIn = nullptr;
            services.fetchConfig = nullptr;
            services.hostIo = &io;
            services.agents = &bots;
            services.log = &appLog;
            AppScope scope(services);
            scope.setLanguage(language);
            ThemeController theme(scope, nullptr);
            theme.forceMode(mode);
            ScreenFactory screens;
            // Counts a picture when the file was really written. A failed save is not retried or
            // reported, it just leaves the number lower.
            const auto save = [&](QWidget *widget, const QString &name) {
                if (widget->grab().save(QDir(folder).filePath(name + suffix)))
                    ++written;
            };
            const auto closeDialogs = [](QWidget *root) {
                for (OrvaneAlertDialog *dialog : OrvaneAlertDialog::openDialogs(root))
                    dialog->close();
            };
            AppRoot root(scope, screens);
            root.resize(1100, 820);
            root.show();
            root.start(QStringLiteral("/"));
            co_await settle(500);
            // If the top page is not the home shell, page stays null. The bots picture is still
            // taken, but the set-up, details and settings steps below are skipped.
            auto *shell = qobject_cast<HomeShell *>(root.navigator()->topPage());
            AgentsPage *page = nullptr;
            if (shell) {
                shell->onTab(1);
                page = qobject_cast<AgentsPage *>(shell->tabPage(HomeTab::bots));
            }
            co_await settle(600);
            save(&root, QStringLiteral("bots"));
            if (page) {
                page->startVmBotSetup();
                co_await settle(400);
                save(&root, QStringLiteral("bots-vm-ask"));
                closeDialogs(&root);
                co_await settle(200);
                // Opened directly with fixed values, since the set-up flow started above was
                // closed at its first question.
                showVmConfigDialog(&root, QStringLiteral("https://orvane.example"), QStringLiteral("secret"), server,
                                   QStringLiteral("Сборщик"));
                co_await settle(400);
                save(&root, QStringLiteral("bots-vm-config"));
                closeDialogs(&root);
                co_await settle(200);
                // The details of the bot configured here.
                for (const AgentView &agent : page->cubit()->state().agents.value_or(QList<AgentView>{}))
                    if (agent.user.id == coder)
                        page->openDetails(agent);
                co_await settle(600);
                save(&root, QStringLiteral("bot-details"));
                if (auto *details = qobject_cast<AgentDetailsPage *>(root.navigator()->topPage())) {
                    if (details->settingsButton())
                        details->settingsButton()->button()->click();
                    co_await settle(1500);
                    save(&root, QStringLiteral("bot-settings"));
                    closeDialogs(&root);
                    co_await settle(200);
                    details->startEditRules();
                    co_await settle(400);
                    save(&root, QStringLiteral("bot-rules"));
                    closeDialogs(&root);
                    co_await settle(200);
                }
            }
            root.navigator()->go(QStringLiteral("/logs"));
            co_await settle(600);
            save(&root, QStringLiteral("logs"));
            if (auto *logs = qobject_cast<LogsPage *>(root.navigator()->topPage())) {
                // The chip is matched by object name and by the bot's name, as the page has other
                // chips too. Its signal is emitted directly, so no mouse event or visible position
                // is needed.
                for (Chip *chip : logs->chips())
                    if (chip->objectName() == QLatin1String("botLogChip") && chip->text() == QStringLiteral("Кодекс"))
                        emit chip->clicked();
                co_await settle(500);
                save(&root, QStringLiteral("logs-bot"));
                // Started without waiting for it: the picture has to be taken while the share
                // dialog is open, and awaiting the share here could hold the run until someone
                // closed it.
                launch(logs->share());
                co_await settle(400);
                save(&root, QStringLiteral("logs-share"));
                closeDialogs(&root);
            }
            // The same window is reused at a narrow width. The shell is asked for again after
            // going home, because navigation may have put a different page on top than the one
            // held in shell.
            root.resize(700, 900);
            root.navigator()->go(QStringLiteral("/"));
            co_await settle(400);
            if (auto *narrow = qobject_cast<HomeShell *>(root.navigator()->topPage())) {
                narrow->onTab(1);
                co_await settle(600);
                save(&root, QStringLiteral("bots-narrow"));
            }
            root.close();
            co_await settle(100);

            // No bots anywhere yet: the set-up banner.
            {
                // Moves the data home to an empty folder, so code that looks there for bot folders
                // finds none of those written above. The old value is kept for the end of the
                // block.
                QTemporaryDir emptyHome;
                const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
                qputenv("XDG_DATA_HOME", emptyHome.path().toUtf8());
                std::unique_ptr<Replica> empty =
                    Replica::open(emptyHome.filePath(QStringLiteral("empty.sqlite3")), QStringLiteral("dev-laptop"));
                LocalOrvane emptyClient(*empty, LocalOrvane::ensureOwner(*empty, QStringLiteral("demo@orvane.test")));
                // The scope still points at local, so switching these two pointers gives the new
                // window an empty replica without building a second scope. The next pass makes a
                // new local that points at the full replica again.
                local.replica_ = empty.get();
                local.client_ = &emptyClient;
                AppRoot fresh(scope, screens);
                fresh.resize(1100, 820);
                fresh.show();
                fresh.start(QStringLiteral("/"));
                co_await settle(400);
                if (auto *emptyShell = qobject_cast<HomeShell *>(fresh.navigator()->topPage())) {
                    emptyShell->onTab(1);
                    co_await settle(600);
                    save(&fresh, QStringLiteral("bots-empty"));
                }
                fresh.close();
                co_await settle(100);
                // Put back before the next pass, whose pages need the bot folders again.
                qputenv("XDG_DATA_HOME", dataHome);
            }
        }
    }
    QTextStream(stdout) << "screenshots: bots screens written\n";
    co_return written;
}

} // namespace orvane::app
