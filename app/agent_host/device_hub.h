#pragma once

// The device hub: makes this computer visible to the account's other
// devices and lets them command it.  It publishes the device row (name,
// keep-awake state, battery) into the replica, refreshes it every minute
// while a bot is hosted here (the other devices' sign of life), and carries
// out the device commands addressed to this computer: "caffeine_on" and
// "caffeine_off" here, "run_stop" registered by the agent service.  Only
// the account owner's commands are obeyed.
//
// Commands are read after the stored watermark less a window of
// `kDeviceCmdMaxAgeMs`, and the ids consumed in that window are kept in
// the meta table, so a command whose id was made by a device whose clock
// lags behind (its id sorts before the watermark) is still received, once.
//
// At most one drain runs at a time; requests during a drain give exactly
// one more drain after it.

#include "_shared/device_cmd.h"
#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "app/agent_host/caffeine_service.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace orvane::agent_host {

// Meta key of the ids consumed within the window before the watermark.
inline const QString kDeviceCmdSeenKey = QStringLiteral("device_cmd_seen");

class DeviceHub : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::function<Replica *()> replica;
        std::function<LocalOrvane *()> client;
        CaffeineService *caffeine = nullptr;
        PowerReadings *power = nullptr;
        std::function<QString()> hostName;
        // Asks the sync service to sweep at once.
        std::function<void()> pokeSync;
        // A failing handler's error (the program's handler of uncaught errors).
        std::function<void(const QString &)> uncaught;
        std::function<QDateTime()> clock;
        std::chrono::milliseconds heartbeat{60000};
        std::chrono::milliseconds pushWait{8000};
        std::chrono::milliseconds pushPoll{300};
    };

    explicit DeviceHub(Inputs inputs, QObject *parent = nullptr);

    // Attaches the hub to the open replica; nothing without replica and client.
    void start();
    void registerCmd(const QString &kind, DeviceCmdHandler handler);
    // Writes this device's row through `client`.
    void publish(LocalOrvane &client, std::optional<int> battery);
    // Publishes when this device hosts a live bot.
    void beat(Replica &replica, LocalOrvane &client, std::optional<int> battery);
    // One heartbeat: battery reading, then beat.
    QCoro::Task<void> heartbeat();
    // Runs the commands that arrived (see the class comment).
    QCoro::Task<void> drain();
    // Waits (at most pushWait) until this device's operations are pushed.
    QCoro::Task<void> waitPushed();

    QString deviceName() const;
    std::optional<int> battery() const { return m_battery; }
    int drains() const { return m_drains; }
    int publishes() const { return m_publishes; }

private:
    QCoro::Task<void> drainOnce();
    void publishNow();

    Inputs m_in;
    DeviceCmdHandlers m_handlers;
    QPointer<Replica> m_watched;
    QMetaObject::Connection m_watch;
    bool m_keepAwakeWatch = false;
    QTimer m_heartbeat;
    bool m_draining = false;
    bool m_drainAgain = false;
    int m_drains = 0;
    int m_publishes = 0;
    std::optional<int> m_battery;
};

} // namespace orvane::agent_host
