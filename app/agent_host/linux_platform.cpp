/*
 * Answers the agent host's questions on Linux by calling D-Bus services and reading files under
 * /sys. The bus calls that need an answer are coroutines that wait up to five seconds, and an
 * error, timeout or wrong reply type becomes an empty optional or false. Keep-awake rests on one
 * descriptor: holding it is the lock, and its validity is also the state reported. The speed limit
 * combines three thermal sources and carries the processors' throttle counters from one reading to
 * the next, so that only growth counts. Screen blanking and notifications are sent without
 * waiting.
 */
#include "app/agent_host/linux_platform.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace orvane::agent_host {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kDisplayDevice = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The parameters are taken by value because the coroutine suspends on the reply: its frame then
// owns copies, while references to a caller's temporaries could dangle.
QCoro::Task<std::optional<QVariant>> property(QDBusConnection bus, QString service, QString path, QString iface,
                                              QString name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    call << iface << name;
    QDBusPendingCall pending = bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    const QDBusReply<QDBusVariant> reply(answer);
    // An error reply, a timeout and a value of another type all end here, so callers cannot tell a
    // missing service from a missing property.
    if (!reply.isValid())
        co_return std::nullopt;
    co_return reply.value().variant();
}

std::optional<qint64> readNumber(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // The trailing newline of a /sys file has to go before parsing. An empty or failed read leaves
    // ok false, so it gives none and is not mistaken for a real 0.
    const qint64 value = file.read(64).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QCoro::Task<bool> LogindKeepAwake::set(bool on)
{
    if (!on) {
        // Dropping the descriptor is the whole release: logind ends an inhibitor when its last
        // descriptor is closed. Switching off while nothing is held also succeeds.
        m_fd = QDBusUnixFileDescriptor();
        co_return true;
    }
    // A lock already held is kept, so repeated calls do not ask logind for a second one.
    if (m_fd.isValid())
        co_return true;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:handle-lid-switch") << QStringLiteral("Orvane")
         << QStringLiteral("orvane: боты работают с закрытой крышкой") << QStringLiteral("block");
    QDBusPendingCall pending = m_bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    const QDBusReply<QDBusUnixFileDescriptor> reply(answer);
    // A well-formed reply can still carry an unusable descriptor, so both are checked. On failure
    // m_fd stays invalid, isOn() goes on saying false and a later call asks again.
    if (!reply.isValid() || !reply.value().isValid())
        co_return false;
    // Keeping this copy holds the lock after the reply object is gone.
    m_fd = reply.value();
    co_return true;
}

QCoro::Task<std::optional<bool>> LogindKeepAwake::isOn()
{
    // The inhibitor is this process's own; nobody else can end it.
    co_return m_fd.isValid();
}

QCoro::Task<std::optional<bool>> LinuxPowerReadings::lidClosed()
{
    const std::optional<QVariant> value =
        co_await property(m_system, kLogind, kLogindPath, kLogindManager, QStringLiteral("LidClosed"));
    if (!value)
        co_return std::nullopt;
    co_return value->toBool();
}

namespace {

// Unlike readNumber(), an empty file gives an empty text here; none means that the file could not
// be opened.
std::optional<QByteArray> readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(256).trimmed();
}

QStringList entries(const QString &folder, const QString &pattern)
{
    // Entries of /sys/class are symbolic links to folders, which QDir::Dirs includes. A missing
    // folder gives an empty list, so the loops over it simply do nothing.
    return QDir(folder).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A cooling device that slows the processor down (the ACPI processor
// states, a cpufreq cooling device, intel_powerclamp's idle injection).
bool isProcessorCooling(const QByteArray &type)
{
    // The cpufreq name is matched as a part because the kernel adds to it, as in "cpufreq-cpu0";
    // the other two must match whole.
    return type == "Processor" || type.contains("cpufreq") || type == "intel_powerclamp";
}

} // namespace

int thermalSpeedLimit(const QString &sysRoot, ThrottleCounts &counts)
{
    // Kept apart from limit because a hot zone or a grown counter shows that throttling happens
    // but not how much.
    bool throttled = false;
    int limit = 100;

    // A thermal zone at or above one of its passive (or hotter) trip points
    // is being cooled by slowing the processor down.
    const QString zones = sysRoot + QStringLiteral("/sys/class/thermal");
    for (const QString &zone : entries(zones, QStringLiteral("thermal_zone*"))) {
        const QString base = zones + QLatin1Char('/') + zone + QLatin1Char('/');
        // A zone without a readable mode file counts as enabled.
        if (readText(base + QStringLiteral("mode")).value_or("enabled") == "disabled")
            continue;
        const std::optional<qint64> temp = readNumber(base + QStringLiteral("temp"));
        if (!temp)
            continue;
        // Trip points are numbered from 0, so the first missing type file ends the list; 32 bounds
        // the search.
        for (int trip = 0; trip < 32; ++trip) {
            const QString prefix = base + QStringLiteral("trip_point_%1_").arg(trip);
            const std::optional<QByteArray> type = readText(prefix + QStringLiteral("type"));
            if (!type)
                break;
            const std::optional<qint64> at = readNumber(prefix + QStringLiteral("temp"));
            // Both temperatures are in thousandths of a degree: 96000 against a passive trip at
            // 95000 is throttling. Active trips are left out because they start fans, and a trip
            // at or below zero is ignored since any warm zone would pass it.
            if ((*type == "passive" || *type == "hot" || *type == "critical") && at && *at > 0 && *temp >= *at)
                throttled = true;
        }
    }

    // A processor cooling device in use: its share of the way to its
    // deepest state is the share of speed taken away.
    for (const QString &device : entries(zones, QStringLiteral("cooling_device*"))) {
        const QString base = zones + QLatin1Char('/') + device + QLatin1Char('/');
        if (!isProcessorCooling(readText(base + QStringLiteral("type")).value_or(QByteArray())))
            continue;
        const std::optional<qint64> current = readNumber(base + QStringLiteral("cur_state"));
        const std::optional<qint64> deepest = readNumber(base + QStringLiteral("max_state"));
        // State 0 means the device is idle. The check on the deepest state also keeps the division
        // below from dividing by zero.
        if (!current || !deepest || *deepest <= 0 || *current <= 0)
            continue;
        throttled = true;
        // State 3 of 10 takes 30 percent and leaves 70. State 1 of 200 rounds down to 0, which the
        // clamp raises to 1, leaving 99; a state beyond the deepest leaves 0. With several devices
        // the lowest result wins.
        limit = std::min(limit, int(100 - std::clamp<qint64>(*current * 100 / *deepest, 1, 100)));
    }

    // The processor's own throttle counters grew since the last reading.
    const QString cpus = sysRoot + QStringLiteral("/sys/devices/system/cpu");
    // The digit in the pattern keeps out sibling folders such as cpufreq and cpuidle.
    for (const QString &cpu : entries(cpus, QStringLiteral("cpu[0-9]*"))) {
        for (const QString &name : {QStringLiteral("core_throttle_count"), QStringLiteral("package_throttle_count")}) {
            const QString path = cpus + QLatin1Char('/') + cpu + QStringLiteral("/thermal_throttle/") + name;
            const std::optional<qint64> count = readNumber(path);
            if (!count)
                continue;
            const auto before = counts.constFind(path);
            // The first reading of a file only sets the baseline, since the counters run from boot
            // and may record old throttling. A count that went down is not growth either.
            if (before != counts.constEnd() && *count > *before)
                throttled = true;
            // Stored after the comparison, so growth shows in one reading only: 5, 7, 7 reports
            // throttling at the second reading and not at the third.
            counts.insert(path, *count);
        }
    }

    // Throttling without a measured share gives 99, so a result of 100 means that no source
    // reported any.
    return throttled ? std::min(limit, 99) : 100;
}

QCoro::Task<std::optional<int>> LinuxPowerReadings::speedLimit()
{
    // The counters must live in the object: with a fresh map on each call, growth would go unseen.
    // This gives a number even when nothing under /sys can be read, namely 100.
    co_return thermalSpeedLimit(m_sysRoot, m_throttleCounts);
}

QCoro::Task<std::optional<int>> LinuxPowerReadings::batteryPercent()
{
    const QString device = QStringLiteral("org.freedesktop.UPower.Device");
    // UPower's display device exists even on a computer without a battery, so presence is asked
    // before the percentage is taken as a level.
    const std::optional<QVariant> present =
        co_await property(m_system, kUPower, kDisplayDevice, device, QStringLiteral("IsPresent"));
    if (!present || !present->toBool())
        co_return std::nullopt;
    const std::optional<QVariant> value =
        co_await property(m_system, kUPower, kDisplayDevice, device, QStringLiteral("Percentage"));
    if (!value)
        co_return std::nullopt;
    bool ok = false;
    const double percent = value->toDouble(&ok);
    if (!ok || percent < 0 || percent > 100)
        co_return std::nullopt;
    // Rounds to the nearest whole number: 63.5 becomes 64. The range check above keeps the result
    // within 0 to 100.
    co_return int(percent + 0.5);
}

void LinuxPowerReadings::blankDisplay()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SetActive"));
    call << true;
    // Dropping the pending call does not cancel it; a failure goes unnoticed.
    m_session.asyncCall(call, 5000);
}

void notifyDesktop(QDBusConnection sessionBus, const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // D-Bus matches arguments by type, hence the explicit uint and int. The 0 asks for a new
    // notification instead of replacing one, and -1 leaves the display time to the notification
    // server.
    call << QStringLiteral("Orvane") << uint(0) << QStringLiteral("orvane") << title << body << QStringList()
         << QVariantMap() << int(-1);
    sessionBus.asyncCall(call, 5000);
}

} // namespace orvane::agent_host
