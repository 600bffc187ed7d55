#pragma once

// Desktop notifications of other members' new comments while the window is
// not in front (hidden in the tray, minimised, or another program focused):
// the same events as the in-window banner, shown through the desktop's
// notification server with the task actions ("Задача решена", ...) as
// buttons.  A click on the notification brings the window back and opens
// the comment; an action button goes to the application's notification
// handler like a notification of the push service would.

#include "app/services/app_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace orvane::app {
class AppScope;
class BannerListener;
} // namespace orvane::app

namespace orvane::host {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Shows one notification: title, body, (key, label) actions, payload.
        std::function<void(const QString &, const QString &, const QList<QPair<QString, QString>> &,
                           const QString &)>
            show;
        // The window is visible, not minimised and focused.
        std::function<bool()> windowInFront;
        // A click on a notification: its data.
        std::function<void(const NotificationMessageData &)> open;
    };
    DesktopNotifier(app::AppScope &scope, Options options, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // The desktop answered a notification of ours.
    void actionInvoked(const QString &key, const QString &payload);

private:
    void attach();
    void onEvent(const app::LiveEvent &event);

    app::AppScope &m_scope;
    Options m_options;
    QPointer<app::BannerListener> m_rule;
    std::unique_ptr<app::LiveEventStream> m_stream;
};

} // namespace orvane::host
