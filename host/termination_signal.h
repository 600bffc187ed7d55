#pragma once

// SIGTERM and SIGHUP (the session ending, a service manager stopping the
// program) turned into a call on the event loop, so the program can stop
// its bots before it ends instead of dying at once.  One watcher per
// process; a second signal while the first is handled ends the program at
// once, as without the watcher.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace orvane::host {

class TerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(std::function<void()> onSignal, QObject *parent = nullptr);
    ~TerminationSignal() override;

private:
    void readSignal();
    std::function<void()> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
    bool m_received = false;
};

} // namespace orvane::host
