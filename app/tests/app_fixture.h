/*
 * Stands in for the application's services so that tests can drive real widgets and start-up code
 * without a server or a desktop. Many doubles write their calls into one shared CallLog, which
 * lets a test check the order across services; others keep what they were given in public fields.
 * AppFixture owns the doubles and builds a scope and a window over them before each test.
 * ReplicaData is separate: its replica and client count as local mode only once a test puts them
 * into FakeLocalMode.
 */
#pragma once

// Doubles of the application's services and a scope to put widgets in.

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/replica/ulid.h"
#include "_shared/sync/sync_engine.h"
#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/services/app_services.h"
#include "app/local/preferences.h"
#include "host/main_window.h"
#include "host/program_window.h"
#include "support/testing/run_task.h"

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvane::app::test {

using orvane::test::runTask;
using orvane::test::waitUntil;

// How far two colours stand apart, as the contrast ratio of their relative
// luminances: 1 for the same colour, 21 for black on white.
inline double contrastRatio(QRgb a, QRgb b)
{
    // Weighs the linear channels into a luminance from 0 to 1; alpha is ignored. Pure red gives
    // 0.2126, so red on white is 1.05 / 0.2626, about 4.0.
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double x = v / 255.0;
            // Undoes the sRGB curve: channel values up to 10 (10 / 255 = 0.0392) take the straight
            // part, higher ones the power.
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour is always on top, so the order of the arguments does not matter. The 0.05
    // also keeps black from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Records every call, in order, into one shared list.
struct CallLog {
    // QCoro tasks start running when they are called, so a call is listed even if nobody awaits
    // its task.
    QStringList calls;
};

class FakeLog final : public AppLog {
public:
    explicit FakeLog(CallLog &calls) : m_calls(calls) {}
    QCoro::Task<void> init() override
    {
        m_calls.calls << QStringLiteral("log.init");
        co_return;
    }
    // Logged text stays out of the shared list, so a new log line does not upset a test of the
    // call order.
    void append(const QString &line) override { lines << line; }
    QStringList lines;

private:
    CallLog &m_calls;
};

// Local mode over a real replica file that a test opens and closes.
class FakeLocalMode final : public LocalMode {
public:
    explicit FakeLocalMode(CallLog &calls) : m_calls(calls) {}
    QCoro::Task<void> init() override
    {
        m_calls.calls << QStringLiteral("localMode.init");
        co_return;
    }
    // On follows the replica alone. A replica without a client is the state in which orvane()
    // throws instead of returning a client.
    bool isOn() const override { return replicaPtr != nullptr; }
    Replica *replica() const override { return replicaPtr; }
    LocalOrvane *client() const override { return clientPtr; }
    bool isBootstrapping() const override { return bootstrapping; }

    // Neither pointer is owned: the test keeps the objects alive for as long as they are set here.
    Replica *replicaPtr = nullptr;
    LocalOrvane *clientPtr = nullptr;
    bool bootstrapping = false;

private:
    CallLog &m_calls;
};

class FakeSync final : public SyncService {
public:
    explicit FakeSync(CallLog &calls) : m_calls(calls) {}
    QCoro::Task<void> start() override
    {
        m_calls.calls << QStringLiteral("sync.start");
        co_return;
    }
    void stop() override { m_calls.calls << QStringLiteral("sync.stop"); }
    void poke() override
    {
        // Pokes are counted and not listed, so they do not show up in the order of calls.
        ++pokes;
        if (SyncEngine *e = engine)
            e->poke();
    }
    int pokes = 0;
    // The engine the wait goes to, when a test gives one.
    QCoro::Task<void> pokeAndAwaitSweep() override
    {
        // Without an engine the wait ends at once; with one it lasts as long as the engine's own
        // sweep.
        m_calls.calls << QStringLiteral("sync.pokeAndAwaitSweep");
        if (SyncEngine *e = engine)
            co_await e->pokeAndAwaitSweep();
    }
    SyncEngine *engine = nullptr;
    QCoro::Task<void> awaitDeepLinkSync(std::function<bool()> test) override
    {
        m_calls.calls << QStringLiteral("sync.awaitDeepLinkSync");
        // The condition is not evaluated here; it is kept so that a test can call it and check
        // what it answers.
        lastTest = test;
        co_return;
    }
    std::function<bool()> lastTest;

private:
    CallLog &m_calls;
};

class FakeThemeStore final : public ThemeStore {
public:
    explicit FakeThemeStore(CallLog &calls) : m_calls(calls) {}
    // Does not emit modeChanged, unlike PreferencesThemeStore; here only set() does.
    QCoro::Task<void> load() override
    {
        m_calls.calls << QStringLiteral("themeStore.load");
        co_return;
    }
    ThemeMode mode() const override { return m_mode; }
    void set(ThemeMode mode) override
    {
        m_mode = mode;
        emit modeChanged(mode);
    }

private:
    CallLog &m_calls;
    ThemeMode m_mode = ThemeMode::system;
};

class FakeAgents final : public AgentService {
public:
    explicit FakeAgents(CallLog &calls) : m_calls(calls) {}
    QCoro::Task<QStringList> startAll() override
    {
        m_calls.calls << QStringLiteral("agents.startAll");
        // Returns a copy, so the failures a test has set are reported again by a later start.
        QStringList result = failures;
        co_return result;
    }
    QCoro::Task<void> stopAll(QString reason) override
    {
        // The reason is part of the entry: LifecycleListener's exit gives "agents.stopAll:выход из
        // приложения".
        m_calls.calls << QStringLiteral("agents.stopAll:") + reason;
        co_return;
    }
    // Set before the start; AppStartup reports each entry as a diagnostic with "agent: " in front.
    QStringList failures;

private:
    CallLog &m_calls;
};

// Each entry names the part of the host concerned, so one double shows the order in which
// AppStartup brings up badge, network watcher, host channel, caffeine and device hub.
class FakeHost final : public HostServices {
public:
    explicit FakeHost(CallLog &calls) : m_calls(calls) {}
    void startBadge() override { m_calls.calls << QStringLiteral("badge.start"); }
    QCoro::Task<void> clearNotifications() override
    {
        m_calls.calls << QStringLiteral("badge.clearNotifications");
        co_return;
    }
    QCoro::Task<void> startNetWatcher() override
    {
        m_calls.calls << QStringLiteral("netWatcher.start");
        co_return;
    }
    void registerHostChannel() override { m_calls.calls << QStringLiteral("hostChannel.register"); }
    QCoro::Task<void> loadCaffeine() override
    {
        m_calls.calls << QStringLiteral("caffeine.load");
        co_return;
    }
    QCoro::Task<void> startDeviceHub() override
    {
        m_calls.calls << QStringLiteral("deviceHub.start");
        co_return;
    }

private:
    CallLog &m_calls;
};

class FakeLiveEvents final : public LiveEvents {
public:
    std::unique_ptr<LiveEventStream> liveEvents() override
    {
        auto stream = std::make_unique<LiveEventStream>();
        // The caller owns the stream and this list only watches it: an entry turns null when its
        // stream is destroyed. latest() may then answer null even though an earlier stream is
        // still alive.
        streams.push_back(stream.get());
        return stream;
    }
    // The stream handed out last (the one of the replica open now).
    LiveEventStream *latest() const { return streams.empty() ? nullptr : streams.back().data(); }
    std::vector<QPointer<LiveEventStream>> streams;
};

class FakeNotifications final : public LocalNotifications {
public:
    QCoro::Task<std::optional<NotificationResponse>> launchResponse() override
    {
        // Thrown inside the coroutine, so the error reaches the caller when it awaits the task.
        if (launchFails)
            throw Error("no launch details");
        std::optional<NotificationResponse> response = launch;
        co_return response;
    }
    QCoro::Task<void> initialize(std::function<void(const NotificationResponse &)> h) override
    {
        // Kept so that a test can play a tap on a notification by calling it; empty until
        // initialize() has run.
        handler = std::move(h);
        initialized = true;
        co_return;
    }
    std::optional<NotificationResponse> launch;
    bool launchFails = false;
    bool initialized = false;
    std::function<void(const NotificationResponse &)> handler;
};

class FakeBackground final : public BackgroundTasks {
public:
    QCoro::Task<bool> updateStatusInBackground(QString taskId, QString status,
                                               std::optional<QString> performerId) override
    {
        // One text per update: task "42" set to "done" without a performer is kept as
        // "42|done|none".
        updates << QStringList{taskId, status, performerId.value_or(QStringLiteral("none"))}.join(QLatin1Char('|'));
        co_return true;
    }
    QStringList updates;
};

// The account's operations as the program always has them: nothing pending,
// each server operation done at once (the personal screen's own tests use a
// double of their own).
class QuietAccount final : public AccountActions {
public:
    qint64 pendingOps() override { return 0; }
    void stopSync() override {}
    QCoro::Task<void> deactivateLocalMode() override { co_return; }
    QCoro::Task<bool> bootstrapNewDevice(QString) override { co_return true; }
    QCoro::Task<OrvaneUser> serverWhoami() override
    {
        OrvaneUser user;
        co_return user;
    }
    QCoro::Task<void> renameOnServer(QString) override { co_return; }
    QCoro::Task<void> deleteAccountOnServer() override { co_return; }
};

class RecordingOpener final : public UrlOpener {
public:
    // The address is only noted, so no browser opens during a test.
    void open(const QUrl &url) override { opened << url; }
    QList<QUrl> opened;
};

// The doubles, a scope over them and a root widget inside the scope.
struct AppFixture : ::testing::Test {
    // Declared before the doubles because they hold references to it; members are destroyed in
    // reverse order, so it outlives them.
    CallLog calls;
    FakeLog log{calls};
    FakeLocalMode localMode{calls};
    FakeSync sync{calls};
    FakeThemeStore themeStore{calls};
    FakeAgents agents{calls};
    FakeHost host{calls};
    FakeLiveEvents liveEvents;
    FakeNotifications notifications;
    FakeBackground background;
    RecordingOpener opener;
    QuietAccount account;
    MemoryPreferences preferences;
    QStringList diagnostics;
    // The clock stands still until a test assigns a new value. The closure in services() reads
    // this field on each call, so the scope sees the change at once.
    qint64 nowMs = 1'700'000'000'000;
    std::unique_ptr<AppScope> scope;
    // The program's window, carrying the scope as the program's does, and
    // the content in it that tests put their screens into.
    std::unique_ptr<orvane::host::MainWindow> window;
    QPointer<QWidget> root;

    // The result points into this fixture. remoteConfig, fetchConfig and cloudClient are not set
    // here.
    AppServices services()
    {
        AppServices s;
        s.log = &log;
        s.localMode = &localMode;
        s.sync = &sync;
        s.themeStore = &themeStore;
        s.agents = &agents;
        s.host = &host;
        s.liveEvents = &liveEvents;
        s.notifications = &notifications;
        s.background = &background;
        s.urlOpener = &opener;
        s.account = &account;
        s.preferences = &preferences;
        s.installedVersion = [] { return QStringLiteral("1.4.2+15"); };
        s.nowMs = [this] { return nowMs; };
        s.diagnostic = [this](const QString &line) { diagnostics << line; };
        return s;
    }

    void makeScope(const QString &language = QStringLiteral("en"))
    {
        scope = std::make_unique<AppScope>(services());
        scope->setLanguage(language);
        makeWindow({1200, 800});
    }
    // A new program window over the current scope with an empty content.
    void makeWindow(QSize size)
    {
        // The previous window is destroyed by this assignment, so pointers to its widgets must not
        // be used afterwards.
        window = std::make_unique<orvane::host::MainWindow>();
        orvane::host::carryScope(*window, *scope);
        root = new QWidget;
        window->setContent(root);
        resizeWindow(size);
    }
    void showWindow() { window->show(); }
    // The window at `size`, its content laid out in it even while hidden.
    void resizeWindow(QSize size)
    {
        window->resize(size);
        // Qt holds back the resize event of a hidden widget until it is shown, so the layout gets
        // its rectangle directly.
        window->layout()->setGeometry(window->rect());
    }
    // The application's root in a new program window of `size`, shown as
    // the program shows it and started at `location` (none: not started).
    AppRoot *showRoot(ScreenFactory &screens, QSize size, std::optional<QString> location = QStringLiteral("/"))
    {
        // Replaces the window that makeScope() built; root is not pointed at the new content.
        window = std::make_unique<orvane::host::MainWindow>();
        AppRoot *app = orvane::host::showAppRoot(*window, *scope, screens, nullptr, std::nullopt);
        resizeWindow(size);
        if (location)
            app->start(*location);
        return app;
    }

    void SetUp() override { makeScope(); }
    void TearDown() override
    {
        // The window goes first because its widgets still use the scope. Objects waiting in
        // deleteLater() are then deleted while the doubles exist, and not during a later test.
        window.reset();
        scope.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// A real replica with the owner's local client, and helpers to fill it.
struct ReplicaData {
    // The order of these members matters: the client refers to the replica and the replica's file
    // lies in the directory, so they must go in the reverse order.
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica;
    std::unique_ptr<LocalOrvane> client;
    QString owner;

    ReplicaData()
    {
        replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("dev-A"));
        // The client is built for this owner's id, so the owner has to be there first.
        owner = LocalOrvane::ensureOwner(*replica, QStringLiteral("owner@example.com"));
        client = std::make_unique<LocalOrvane>(*replica, owner);
    }

    QString project(const QString &key)
    {
        ProjectData data;
        // The key doubles as the name, and the returned id, not the key, is what task() needs.
        // runTask() lets a test call this without being a coroutine.
        data.data.key = key;
        data.data.name = key;
        return runTask(client->createProject(data));
    }

    QString task(const QString &projectId, qint64 number, const QString &status = QStringLiteral("open"))
    {
        TaskData data;
        data.title = QStringLiteral("Задача ") + QString::number(number);
        const QString id = runTask(client->newTask(projectId, newUlid(), data));
        // Gives the new task the number the test asked for, in place of the server: task(abc, 7)
        // makes "Задача 7" with number 7.
        replica->applyAssignedOrders({{id, number}});
        // A new task is taken to be open already, so only another status costs an extra update in
        // the replica.
        if (status != QLatin1String("open"))
            runTask(client->updateStatus(id, status, std::nullopt));
        return id;
    }
};

} // namespace orvane::app::test
