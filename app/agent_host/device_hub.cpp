/*
 * Publishes this computer's row (battery, keep-awake, name) and carries out the commands other
 * devices address to it. start must find a replica and a client before anything runs; from then on
 * a timer drives heartbeat and replica changes drive drain. Progress through the commands is kept
 * in the replica's meta values as a watermark and a list of ids already fetched. A keep-awake
 * command goes to the caffeine service, which calls back into waitPushed before the computer may
 * sleep.
 */
#include "app/agent_host/device_hub.h"

#include "_shared/replica/ulid.h"
#include "app/local/launch.h"
#include "support/json.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QHostInfo>

#include <cstring>
#include <set>

namespace orvane::agent_host {

namespace {

// The milliseconds of a ULID, or none for text that is not one.
std::optional<quint64> ulidMs(const QString &id)
{
    // The time is the first ten characters, read as base-32 digits with the highest first. Shorter
    // text has no time.
    if (id.size() < 10)
        return std::nullopt;
    quint64 value = 0;
    for (int i = 0; i < 10; ++i) {
        const char *at = std::strchr(kUlidAlphabet, id.at(i).toUpper().toLatin1());
        // strchr also matches the terminating zero, which is what a character outside Latin-1 or a
        // null character can turn into, so a hit on the terminator is rejected too.
        if (!at || !*at)
            return std::nullopt;
        value = value * 32 + quint64(at - kUlidAlphabet);
    }
    return value;
}

// The lowest id of the window that ends at the watermark.
QString windowStart(const QString &watermark)
{
    const std::optional<quint64> ms = ulidMs(watermark);
    if (!ms)
        return watermark;
    // The values are unsigned, so an early watermark is clamped instead of wrapping round. If the
    // maximum age were 1000, a watermark at 5000 would give 4000 and one at 600 would give 0.
    const quint64 start = *ms > quint64(kDeviceCmdMaxAgeMs) ? *ms - quint64(kDeviceCmdMaxAgeMs) : 0;
    // Ten characters are the time part alone. As a prefix it sorts before every full id of the
    // same millisecond, so none of that millisecond is missed.
    return UlidFactory::encodeInt(start, 10);
}

// Missing or unparsable text gives an empty set and entries that are not strings are skipped, so a
// damaged value cannot stop the drain.
std::set<QString> readSeen(Replica &replica)
{
    std::set<QString> seen;
    const std::optional<QString> text = replica.getMeta(kDeviceCmdSeenKey);
    if (!text)
        return seen;
    try {
        const Json list = parseJson(text->toUtf8());
        if (list.is_array())
            for (const Json &id : list)
                if (id.is_string())
                    seen.insert(QString::fromStdString(id.get<std::string>()));
    } catch (...) {
    }
    return seen;
}

} // namespace

DeviceHub::DeviceHub(Inputs inputs, QObject *parent) : QObject(parent), m_in(std::move(inputs))
{
    // The defaults let the other methods call these functions without testing them first. A null
    // replica or client then means there is nothing to do.
    if (!m_in.replica)
        m_in.replica = [] { return static_cast<Replica *>(nullptr); };
    if (!m_in.client)
        m_in.client = [] { return static_cast<LocalOrvane *>(nullptr); };
    if (!m_in.clock)
        m_in.clock = [] { return QDateTime::currentDateTime(); };
    if (!m_in.hostName)
        m_in.hostName = [] { return QHostInfo::localHostName(); };
    m_heartbeat.setInterval(m_in.heartbeat);
    connect(&m_heartbeat, &QTimer::timeout, this, [this] { launch(heartbeat()); });
}

// The computer's own name, as its owner knows it (no platform prefix).
QString DeviceHub::deviceName() const { return m_in.hostName(); }

// May be called again, for example after the replica was replaced: the change watch moves to the
// new replica, while the keep-awake watch is connected only once.
void DeviceHub::start()
{
    Replica *replica = m_in.replica();
    LocalOrvane *client = m_in.client();
    if (!replica || !client)
        return;
    if (m_watched != replica) {
        disconnect(m_watch);
        m_watched = replica;
        m_watch = connect(replica, &Replica::changes, this, [this] { launch(drain()); });
    }
    CaffeineService *caffeine = m_in.caffeine;
    const auto onCommand = [this, caffeine](bool on) -> DeviceCmdHandler {
        return [this, caffeine, on](DeviceCmdRow) -> QCoro::Task<void> {
            if (caffeine) {
                QCoro::Task<void> apply = caffeine->applyCommand(on, [this] { return waitPushed(); });
                co_await std::move(apply);
            }
            // Publishes even when the command changed nothing, so the sender still gets a fresh
            // row. An error from applyCommand skips this.
            publishNow();
        };
    };
    registerCmd(device_cmd_kind::caffeineOn, onCommand(true));
    registerCmd(device_cmd_kind::caffeineOff, onCommand(false));
    if (!m_keepAwakeWatch) {
        m_keepAwakeWatch = true;
        // When a command switches keep-awake off, this signal publishes the row before
        // applyCommand reaches waitPushed, so the wait can cover that change.
        if (caffeine)
            connect(caffeine, &CaffeineService::keepAwakeChanged, this, [this] { publishNow(); });
        publishNow();
    }
    launch(drain());
    if (!m_heartbeat.isActive())
        m_heartbeat.start();
    launch(heartbeat());
}

void DeviceHub::registerCmd(const QString &kind, DeviceCmdHandler handler) { m_handlers[kind] = std::move(handler); }

void DeviceHub::publish(LocalOrvane &client, std::optional<int> battery)
{
    ++m_publishes;
    const std::optional<qint64> level = battery ? std::optional<qint64>(*battery) : std::nullopt;
    client.setDevice(level, m_in.caffeine && m_in.caffeine->keepAwake(), deviceName());
}

// Uses the battery level of the last heartbeat instead of waiting for a new reading, and publishes
// whether or not this device hosts an agent.
void DeviceHub::publishNow()
{
    if (LocalOrvane *client = m_in.client())
        publish(*client, m_battery);
}

// Publishes only if a member that is not deleted is an agent hosted on this device. It returns at
// the first match, so three such agents still cause one publish.
void DeviceHub::beat(Replica &replica, LocalOrvane &client, std::optional<int> battery)
{
    const QString device = replica.deviceId();
    for (const MemberRow &member : replica.members())
        if (!member.deleted && member.kind == QLatin1String("agent") && member.host == device) {
            publish(client, battery);
            return;
        }
}

QCoro::Task<void> DeviceHub::heartbeat()
{
    if (!m_in.replica() || !m_in.client())
        co_return;
    QPointer<DeviceHub> self(this);
    std::optional<int> level;
    if (PowerReadings *power = m_in.power)
        level = co_await power->batteryPercent();
    if (!self)
        co_return;
    m_battery = level;
    // Fetched again because the replica and the client may have been replaced or closed while the
    // battery was read.
    Replica *replica = m_in.replica();
    LocalOrvane *client = m_in.client();
    if (replica && client)
        beat(*replica, *client, m_battery);
}

QCoro::Task<void> DeviceHub::drain()
{
    // Only one drain runs at a time, since two would read the same watermark and could fetch the
    // same commands. Requests made meanwhile merge: three changes during one drain lead to a
    // single further drain.
    if (m_draining) {
        m_drainAgain = true;
        co_return;
    }
    QPointer<DeviceHub> self(this);
    m_draining = true;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> once = drainOnce();
        co_await std::move(once);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared after a failure too, otherwise every later drain would return at once.
    m_draining = false;
    if (std::exchange(m_drainAgain, false))
        launch(drain());
    if (failure) {
        if (m_in.uncaught) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                m_in.uncaught(QString::fromUtf8(e.what()));
            } catch (...) {
                m_in.uncaught(QStringLiteral("unknown error"));
            }
        } else {
            std::rethrow_exception(failure);
        }
    }
}

QCoro::Task<void> DeviceHub::drainOnce()
{
    ++m_drains;
    QPointer<Replica> replica(m_in.replica());
    LocalOrvane *client = m_in.client();
    if (!replica || !client)
        co_return;
    const QString watermark = replica->getMeta(kDeviceCmdWatermarkKey).value_or(QString());
    const QString from = windowStart(watermark);
    std::set<QString> seen = readSeen(*replica);
    // Shared with the fetch function, which notes here each id it hands out, so that the ids can
    // be added to the seen list after the run.
    auto fetched = std::make_shared<std::vector<QString>>();
    const QString device = replica->deviceId();
    DeviceCmdFetch fetch = [replica, device, from, seen, fetched]() -> QCoro::Task<std::vector<DeviceCmdRow>> {
        std::vector<DeviceCmdRow> fresh;
        // The replica is held by a guarded pointer and tested on each call, as it may be destroyed
        // while the commands run.
        if (!replica)
            co_return fresh;
        for (DeviceCmdRow &row : deviceCmdsFor(*replica, device, from))
            if (!seen.count(row.id)) {
                fetched->push_back(row.id);
                fresh.push_back(std::move(row));
            }
        co_return fresh;
    };
    QPointer<Replica> guarded = replica;
    DeviceCmdSenderCheck owner = [guarded](const DeviceCmdRow &command) {
        return guarded && deviceCmdFromOwner(*guarded, command);
    };
    QCoro::Task<QString> run = drainDeviceCmds(fetch, m_handlers, m_in.clock(), watermark, owner);
    const QString last = co_await std::move(run);
    if (!replica)
        co_return;
    // Ids sort by time as text, so the larger one is the later one and the watermark never moves
    // back.
    const QString next = std::max(watermark, last);
    for (const QString &id : *fetched)
        seen.insert(id);
    // Ids before the new window are dropped, which keeps the list from growing without end. The
    // next fetch starts at this same bound, so they are no longer needed.
    const QString keepFrom = windowStart(next);
    Json list = Json::array();
    for (const QString &id : seen)
        if (id >= keepFrom)
            list.push_back(id.toStdString());
    replica->setMeta(kDeviceCmdSeenKey, QString::fromStdString(list.dump()));
    replica->setMeta(kDeviceCmdWatermarkKey, next);
}

// Returns when no own change is left to push, when the time is up, or when the replica or the hub
// is gone. Running out of time is not an error.
QCoro::Task<void> DeviceHub::waitPushed()
{
    if (m_in.pokeSync)
        m_in.pokeSync();
    QPointer<DeviceHub> self(this);
    const QDateTime deadline = QDateTime::currentDateTimeUtc().addMSecs(m_in.pushWait.count());
    const std::chrono::milliseconds step = m_in.pushPoll;
    while (self) {
        Replica *replica = m_in.replica();
        if (!replica)
            co_return;
        bool ok = false;
        const qint64 seq = replica->getMeta(QStringLiteral("sync_push_seq")).value_or(QString()).toLongLong(&ok);
        // A missing or unreadable push position counts as 0, so every own change is then taken as
        // still waiting. The count is tested before the first pause, so nothing to push means no
        // delay.
        if (replica->ownOpsAfter(ok ? seq : 0) == 0 || QDateTime::currentDateTimeUtc() >= deadline)
            co_return;
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(step);
        co_await qCoro(wait).waitForTimeout();
    }
}

} // namespace orvane::agent_host
