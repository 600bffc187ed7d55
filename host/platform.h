#pragma once

// What the host program needs of the desktop, one small interface each, so
// the delegate and the quit guard are tested with doubles and the program
// binds the freedesktop implementations (host/linux/).

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvane::host {

// The number on the program's launcher entry.
class LauncherBadge {
public:
    virtual ~LauncherBadge() = default;
    // At least 1 shows the number; anything else removes it.
    virtual void setCount(qint64 count) = 0;
    virtual bool isShown() const = 0;
};

// Starting the program at log-in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // None when the desktop has no such setting.
    virtual std::optional<bool> status() = 0;
    // Throws orvane::Error with the system's text when the change fails.
    virtual void set(bool enabled) = 0;
};

// Notifications this program has shown and which are still on screen or in
// the desktop's list.
class DeliveredNotifications {
public:
    virtual ~DeliveredNotifications() = default;
    struct Delivered {
        QString id;
        QDateTime deliveredAt;
    };
    virtual QCoro::Task<QList<Delivered>> delivered() = 0;
    virtual void remove(const QStringList &ids) = 0;
    virtual void removeAll() = 0;
};

// A hold on the system's sleep while work runs; released when destroyed.
class ActivityHold {
public:
    virtual ~ActivityHold() = default;
};

class Activities {
public:
    virtual ~Activities() = default;
    enum class Kind {
        runs, // bot runs: keeps the computer from falling asleep when idle
        sync, // background sync: the computer may still sleep when idle
    };
    // None when the system refused; the caller asks again at its next poll.
    virtual QCoro::Task<std::unique_ptr<ActivityHold>> begin(Kind kind, QString reason) = 0;
};

// The program's windows.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual bool hasVisibleWindow() const = 0;
    // Shows the main window (restored when minimised), raises and activates it.
    virtual void bringToFront() = 0;
};

// Lines for the system log (the standard error here).
using SystemLog = std::function<void(const QString &)>;

} // namespace orvane::host
