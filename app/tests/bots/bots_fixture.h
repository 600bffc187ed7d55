/*
 * Prepares a bots screen whose files, settings and services belong to one test. SetUp() points the
 * product folder at a temporary directory and binds the file access, the bots double and the login
 * host into the app's services; TearDown() restores the environment. A test first writes its bot
 * folders, device rows and doubles' answers, then calls openBotsTab(), because the page reads them
 * while it loads. Later changes reach the page through the replica, and what the page asked of the
 * doubles is read from their logs.
 */
#pragma once

// The bots screens over real parts: the replica file of BoardsFixture, a
// private product folder (XDG_DATA_HOME) with real bot folders and their
// files, the agent host's HostIo with a folder chooser that answers as
// told and agent tools in a folder of scripts, and a recording double of
// the embedded bots.

#include "../boards_fixture.h"

#include "_shared/replica/op.h"
#include "agent/agent_paths.h"
#include "app/agent_host/host_io.h"
#include "app/page/bots/agent_details_page.h"
#include "app/page/bots/agents_page.h"
#include "app/page/home/home_shell.h"
#include "app/widgets/toast_host.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

namespace orvane::app::test {

// An answer without a value stands for a chooser closed without a choice. The counter lets a test
// prove that the chooser was opened, or that it was not.
class AnsweringChooser final : public agent_host::FolderChooser {
public:
    std::optional<QString> answer;
    int asked = 0;
    QCoro::Task<std::optional<QString>> choose() override
    {
        ++asked;
        co_return answer;
    }
};

// The embedded bots: every call recorded into the fixture's call log.
class RecordingAgents final : public AgentService {
public:
    explicit RecordingAgents(CallLog &calls) : m_calls(calls) {}
    QCoro::Task<QStringList> startAll() override
    {
        // Running becomes true even when failures are listed, as when one bot fails and the others
        // start. Stopping does not reset it, so a test that needs stopped bots clears the flag
        // itself.
        m_calls.calls << QStringLiteral("startAll");
        running = true;
        QStringList out = failures;
        co_return out;
    }
    QCoro::Task<void> stopAll(QString reason) override
    {
        m_calls.calls << QStringLiteral("stopAll:") + reason;
        co_return;
    }
    QCoro::Task<void> stopBot(QString path, QString reason) override
    {
        // The path names a file inside the bot folder, and only the folder's name is logged:
        // ".../local-x/config.json" with reason "user" gives "stopBot:local-x:user". Log entries
        // thus do not depend on the temporary directory.
        m_calls.calls << QStringLiteral("stopBot:") + QFileInfo(path).dir().dirName() + QLatin1Char(':') + reason;
        co_return;
    }
    QCoro::Task<void> retireBot(QString path) override
    {
        m_calls.calls << QStringLiteral("retireBot:") + QFileInfo(path).dir().dirName();
        co_return;
    }
    bool isRunning() const override { return running; }
    bool running = false;
    QStringList failures;

private:
    CallLog &m_calls;
};

class LoginItemHost final : public HostServices {
public:
    void startBadge() override {}
    QCoro::Task<void> clearNotifications() override { co_return; }
    QCoro::Task<void> startNetWatcher() override { co_return; }
    void registerHostChannel() override {}
    QCoro::Task<void> loadCaffeine() override { co_return; }
    QCoro::Task<void> startDeviceHub() override { co_return; }
    QCoro::Task<std::optional<bool>> loginItemStatus() override
    {
        std::optional<bool> v = status;
        co_return v;
    }
    QCoro::Task<void> loginItemSet(bool on) override
    {
        // Recorded before the refusal, so the list holds attempts and not only successful changes.
        // A refused one leaves status untouched.
        sets.push_back(on);
        if (refuse)
            throw Error("loginItem");
        status = on;
        co_return;
    }
    // Without a value the host cannot tell whether the login item is set, and this is the default.
    std::optional<bool> status;
    bool refuse = false;
    std::vector<bool> sets;
};

// Members are destroyed in reverse order, so the file access object goes before the chooser and
// the folders it was given. The call log belongs to the base class and therefore exists before the
// bots double refers to it.
struct BotsFixture : BoardsFixture {
    QTemporaryDir dataHome;
    QTemporaryDir tools;
    QByteArray oldDataHome;
    AnsweringChooser chooser;
    std::unique_ptr<agent_host::HostIo> io;
    RecordingAgents bots{calls};
    LoginItemHost loginHost;

    void SetUp() override
    {
        BoardsFixture::SetUp();
        // Device rows are dated relative to this moment, and the page judges presence by their
        // age, so the real time is used.
        nowMs = QDateTime::currentMSecsSinceEpoch();
        oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        agent_host::HostIo::Options options;
        options.shell = QStringLiteral("/bin/false"); // no login shell: only the tools folder
        options.fallbackFolders = {tools.path()};
        options.versionLimit = std::chrono::milliseconds(5000);
        options.chooser = &chooser;
        io = std::make_unique<agent_host::HostIo>(options);
        bind();
    }
    void TearDown() override
    {
        // The base closes its parts first, while the product folder still points at the temporary
        // directory; only then is the variable restored.
        BoardsFixture::TearDown();
        // An unset variable and an empty one both read as empty here, so either ends up unset.
        if (oldDataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldDataHome);
    }
    // The fixture's services are set first and the caller's function runs last, so a test can
    // replace any of them for itself.
    virtual void bind(const std::function<void(AppServices &)> &more = {})
    {
        rebindServices([&](AppServices &s) {
            s.hostIo = io.get();
            s.agents = &bots;
            s.host = &loginHost;
            if (more)
                more(s);
        });
    }

    // A bot folder with its configuration.
    QString writeBot(const QString &folder, const QString &json)
    {
        const QString dir = agent::agentsDir() + QLatin1Char('/') + folder;
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(json.toUtf8());
        return dir + QStringLiteral("/config.json");
    }
    // extra is pasted right after the last value, so it must bring its own leading comma, as in
    // ,"key":"value". Neither argument is escaped.
    QString localBot(const QString &folder, const QString &memberId, const QString &extra = {})
    {
        return writeBot(folder, QStringLiteral(R"({"server":"local","memberId":"%1","runner":"claude"%2})")
                                    .arg(memberId, extra));
    }
    static QJsonObject readJson(const QString &path);

    // A script in the tools folder named like an agent tool.
    void tool(const QString &name, const QString &body = QStringLiteral("echo 1.0.0"))
    {
        const QString path = tools.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        // Closed before it can be run: the text must be on disk, and Linux refuses to execute a
        // file still open for writing. The execute permission makes it usable as a tool.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Another device's row, written as the sync would bring it.
    void deviceRow(const QString &id, const QString &name, bool caffeine, std::optional<qint64> battery,
                   qint64 writtenMs, const QString &platform = QStringLiteral("mac"))
    {
        DeviceRow row;
        row.setVersion(HlcVersion{writtenMs, 0, id});
        row.id = id;
        row.platform = platform;
        row.name = name;
        row.caffeine = caffeine;
        row.battery = battery;
        data->replica->appendOp(row.toOp(QString::fromLatin1(op_type::kSetDevice), data->owner, newUlid()));
        data->replica->deliverPendingChanges();
    }

    // The home shell on its bots tab, once the bots page has loaded.
    AgentsPage *openBotsTab()
    {
        if (!app)
            startApp();
        HomeShell *shell = nullptr;
        waitUntil([&] { return (shell = top<HomeShell>()) != nullptr; });
        if (!shell)
            return nullptr;
        shell->onTab(int(HomeTab::bots));
        auto *page = qobject_cast<AgentsPage *>(shell->tabPage(HomeTab::bots));
        // The cubit's state arrives before the widgets are necessarily drawn, hence the short
        // settle that follows.
        if (page)
            waitUntil([&] { return page->cubit()->state().agents.has_value(); }, 3000);
        settle(50);
        return page;
    }
    template <typename W = QWidget>
    static W *child(QWidget *in, const QString &name)
    {
        return in ? in->findChild<W *>(name) : nullptr;
    }
    // A missing label and an empty one both give an empty string, so a check for absence should
    // use child() instead.
    static QString textOf(QWidget *in, const QString &name)
    {
        auto *label = child<QLabel>(in, name);
        return label ? label->text() : QString();
    }
    QString lastToast() const
    {
        ToastHost *toasts = scope->toasts();
        QWidget *toast = toasts ? toasts->currentToast() : nullptr;
        auto *label = qobject_cast<QLabel *>(toast);
        return label ? label->text() : QString();
    }
};

// A missing or malformed file gives an empty object, so a test sees absent keys and not a crash.
inline QJsonObject BotsFixture::readJson(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace orvane::app::test
