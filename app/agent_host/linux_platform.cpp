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

QCoro::Task<std::optional<QVariant>> property(QDBusConnection bus, QString service, QString path, QString iface,
                                              QString name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
    call << iface << name;
    QDBusPendingCall pending = bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    const QDBusReply<QDBusVariant> reply(answer);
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
    const qint64 value = file.read(64).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QCoro::Task<bool> LogindKeepAwake::set(bool on)
{
    if (!on) {
        m_fd = QDBusUnixFileDescriptor();
        co_return true;
    }
    if (m_fd.isValid())
        co_return true;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:handle-lid-switch") << QStringLiteral("Orvane")
         << QStringLiteral("orvane: боты работают с закрытой крышкой") << QStringLiteral("block");
    QDBusPendingCall pending = m_bus.asyncCall(call, 5000);
    const QDBusMessage answer = co_await pending;
    const QDBusReply<QDBusUnixFileDescriptor> reply(answer);
    if (!reply.isValid() || !reply.value().isValid())
        co_return false;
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

std::optional<int> cpufreqSpeedLimit(const QString &sysRoot)
{
    const QDir cpus(sysRoot + QStringLiteral("/sys/devices/system/cpu"));
    std::optional<int> lowest;
    const QStringList names = cpus.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString base = cpus.filePath(name) + QStringLiteral("/cpufreq/");
        const std::optional<qint64> max = readNumber(base + QStringLiteral("cpuinfo_max_freq"));
        const std::optional<qint64> limit = readNumber(base + QStringLiteral("scaling_max_freq"));
        if (!max || !limit || *max <= 0)
            continue;
        const int percent = int(std::clamp<qint64>(*limit * 100 / *max, 0, 100));
        lowest = lowest ? std::min(*lowest, percent) : percent;
    }
    return lowest;
}

QCoro::Task<std::optional<int>> LinuxPowerReadings::speedLimit()
{
    co_return cpufreqSpeedLimit(m_sysRoot).value_or(100);
}

QCoro::Task<std::optional<int>> LinuxPowerReadings::batteryPercent()
{
    const QString device = QStringLiteral("org.freedesktop.UPower.Device");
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
    co_return int(percent + 0.5);
}

void LinuxPowerReadings::blankDisplay()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("SetActive"));
    call << true;
    m_session.asyncCall(call, 5000);
}

void notifyDesktop(QDBusConnection sessionBus, const QString &title, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Orvane") << uint(0) << QStringLiteral("orvane") << title << body << QStringList()
         << QVariantMap() << int(-1);
    sessionBus.asyncCall(call, 5000);
}

} // namespace orvane::agent_host
