#pragma once

// The force-update gate, the force-update screen and the one-time message of
// the remote configuration.

#include "app/local/remote_config.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

namespace orvane::app {

class AppScope;
class RemoteConfigStore;

inline const char *const kForcePushSeenKey = "orvane.forcePush.seen";

// The services' version comparison.
using orvane::versionBelowMinimum;

// True when the installed version is below the configuration's minimum; any
// failure answers false.
QCoro::Task<bool> forceUpdateRequired(const RemoteConfigStore *config, std::function<QString()> installedVersion);

class ForceUpdatePage : public QWidget {
    Q_OBJECT
public:
    ForceUpdatePage(const QString &version, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Shows the configuration's one-time message once per identifier, over the
// window of `root()` once there is one (looked for every 50 ms, 200 times).
QCoro::Task<void> showForcePushOnce(AppScope &scope, std::function<QWidget *()> root);

} // namespace orvane::app
