/*
 * Keeps one bool in step with the desktop's colour-scheme setting. start() subscribes on the
 * session bus and then reads the current value; the reply and later signals both pass through
 * unwrap() and set(). Without a bus or a good reply the preference keeps its value, at first
 * false.
 */
#include "app/theme/appearance_portal.h"

#include <QCoroDBusPendingReply>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace orvane::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The value may come wrapped in one or two variants.
uint unwrap(QVariant value)
{
    // Peels one wrapper a pass, three at most; what toUInt() cannot convert gives 0, which does
    // not count as dark.
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}

} // namespace

AppearancePortal::AppearancePortal(QObject *parent) : QObject(parent) {}

QCoro::Task<void> AppearancePortal::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return;
    // Subscribed before the read, so a change made while the reply is awaited is not lost, and a
    // failed read leaves the subscription in place.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kGroup << kKey;
    QDBusPendingReply<QDBusVariant> reply = bus.asyncCall(call, 2000);
    co_await reply;
    if (reply.isError())
        co_return;
    set(colorSchemePrefersDark(unwrap(QVariant::fromValue(reply.value()))));
}

void AppearancePortal::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == kGroup && key == kKey)
        set(colorSchemePrefersDark(unwrap(value.variant())));
}

void AppearancePortal::set(bool dark)
{
    // Repeats stay silent: a first reading of light matches the initial false and emits nothing.
    if (dark == m_prefersDark)
        return;
    m_prefersDark = dark;
    emit prefersDarkChanged(dark);
}

} // namespace orvane::app
