#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace orvane::host::test {

// Collects the launcher-entry signals of the bus.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> updates;
    QStringList uris;
public slots:
    void update(const QString &uri, const QVariantMap &properties)
    {
        uris << uri;
        updates << properties;
    }
};

} // namespace orvane::host::test
