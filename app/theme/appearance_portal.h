#pragma once

// The system's dark preference from the freedesktop appearance portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme": 1 prefers dark).  Without a portal the answer is light.

#include <QCoroTask>
#include <QDBusVariant>
#include <QObject>

namespace orvane::app {

class AppearancePortal : public QObject {
    Q_OBJECT
public:
    explicit AppearancePortal(QObject *parent = nullptr);

    bool prefersDark() const { return m_prefersDark; }
    // Reads the setting once and follows its changes from then on.
    QCoro::Task<void> start();

    // The portal's value of "color-scheme" read as the preference.
    static bool colorSchemePrefersDark(uint value) { return value == 1; }

signals:
    void prefersDarkChanged(bool dark);

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void set(bool dark);
    bool m_prefersDark = false;
};

} // namespace orvane::app
