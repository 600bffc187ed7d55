#pragma once

// The application's side of the host channel "orvane.app" (MacLife, the
// name the host program knows it by): answers the host's calls, fetches a
// link that reached the host before the application was ready, and reads
// and sets the login item for the settings page.
//
// Calls from the host, answered here:
//   "activeRunCount" -> integer: bot runs in progress (the agent service)
//   "syncBusy"       -> true while the sync service has an engine
//   "openLink" text  -> nothing; opens the in-app link
//   "woke"           -> nothing; the sync service's onWake
//   anything else    -> nothing (never an error)
// Calls to the host: "readyForLinks" (at registration), "loginItemStatus",
// "loginItemSet" (and, from the dock-badge service, "setBadge" and
// "clearNotifications").

#include "app/local/host_channel.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class SyncService;

// The number of bot runs in progress: the agent service's runningRuns.  The
// agent host installs the real one; until then the count is 0.
class AgentRunCount {
public:
    virtual ~AgentRunCount() = default;
    virtual int runningRuns() const = 0;
};

// What opening a link needs of the user interface: whether the root
// navigator has a current context yet, whether the replica already holds
// what the link names (deepLinkTargetReady), navigating, and running a step
// after the next frame has been drawn.
class LinkNavigator {
public:
    virtual ~LinkNavigator() = default;
    virtual bool hasContext() const = 0;
    virtual bool targetReady(const QString &link) const = 0;
    virtual void navigate(const QString &link) = 0;
    virtual void afterNextFrame(std::function<void()> step) = 0;
};

class MacLife {
public:
    static MacLife &instance();
    MacLife() = default;

    // Installs the call handler on the channel, then asks "readyForLinks"
    // without waiting; a text answer is opened.  Start-up calls it once.
    void registerBridge();
    // The host's answer, or none when the call fails.
    QCoro::Task<std::optional<bool>> loginItemStatus();
    // The host's failure ("loginItem") reaches the caller.
    QCoro::Task<void> loginItemSet(bool enabled);

    // Answers one call of the host.
    QCoro::Task<QVariant> handle(QString method, QVariant argument);
    // Opens an in-app link once the replica holds its target (bounded wait)
    // and the user interface exists; nothing for an empty link.  Without a
    // navigator the link waits for one.
    void openLink(const QString &link);

    void setChannel(HostChannel *channel) { m_channel = channel; }
    void setRunCount(std::shared_ptr<AgentRunCount> count) { m_runCount = std::move(count); }
    // Sets the navigator and opens a link that waited for it.
    void setNavigator(std::shared_ptr<LinkNavigator> navigator);
    void setSyncService(SyncService *service) { m_sync = service; }
    // The debug output ("mac deep link: ..."); qDebug by default.
    void setDebugOutput(std::function<void(const QString &)> sink) { m_debug = std::move(sink); }

private:
    HostChannel &channel() const { return m_channel ? *m_channel : hostChannel(); }
    SyncService &sync() const;
    QCoro::Task<void> openingStep(QString link);
    QCoro::Task<void> fetchEarlyLink();

    HostChannel *m_channel = nullptr;
    std::shared_ptr<AgentRunCount> m_runCount;
    std::shared_ptr<LinkNavigator> m_navigator;
    std::optional<QString> m_waitingLink;
    SyncService *m_sync = nullptr;
    std::function<void(const QString &)> m_debug;
};

} // namespace orvane
