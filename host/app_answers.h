#pragma once

// The application's end of "orvane.app" in this program: it answers the
// host's calls ("activeRunCount", "syncBusy", "openLink", "woke"; any other
// call gets null) and, once installed, asks the host for a link that came
// before the application was ready ("readyForLinks").

#include "host/method_channel.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace orvane::host {

class AppAnswers : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<qint64()> runningRuns; // none: no bot runs here
        std::function<bool()> syncBusy;
        // Opens an in-app link (waiting for its target as needed).
        std::function<void(const QString &link)> openLink;
        std::function<void()> woke;
    };
    explicit AppAnswers(Sources sources, QObject *parent = nullptr);

    // Installs the handler, then asks for an early link.
    void install(MethodChannel *channel);

private:
    QCoro::Task<ChannelReply> answer(QString method, QVariant argument);
    QCoro::Task<void> fetchEarlyLink();
    Sources m_sources;
    QPointer<MethodChannel> m_channel;
};

} // namespace orvane::host
