/*
 * Connects the application to its host program over one channel, answering the host's calls and
 * making a few of its own. Links come in either as the answer to "readyForLinks" or by an
 * "openLink" call, and both end in openLink. From there a link waits for a navigator, then for a
 * frame if there is no context yet, and lastly for the sync service before it navigates.
 */
#include "app/local/mac_life.h"

#include "app/local/launch.h"
#include "app/local/sync_service.h"

#include <QDebug>

namespace orvane {

MacLife &MacLife::instance()
{
    static MacLife *life = new MacLife();
    return *life;
}

SyncService &MacLife::sync() const { return m_sync ? *m_sync : SyncService::instance(); }

void MacLife::registerBridge()
{
    // The handler goes in before the host is told the application is ready, so a call prompted by
    // that message finds it in place.
    channel().setMethodCallHandler([this](QString method, QVariant argument) { return handle(method, argument); });
    launch(fetchEarlyLink());
}

QCoro::Task<void> MacLife::fetchEarlyLink()
{
    // A failure of the host reaches the handler of uncaught errors (launch);
    // with no host program at all there is no early link to fetch.
    QVariant answer;
    try {
        QCoro::Task<QVariant> asking = channel().invokeMethod(QStringLiteral("readyForLinks"));
        answer = co_await std::move(asking);
    } catch (const HostChannelError &error) {
        if (error.code() == QLatin1String(HostChannel::kMissingHost))
            co_return;
        throw;
    }
    if (answer.typeId() == QMetaType::QString)
        openLink(answer.toString());
}

QCoro::Task<std::optional<bool>> MacLife::loginItemStatus()
{
    std::optional<bool> status;
    try {
        QCoro::Task<QVariant> asking = channel().invokeMethod(QStringLiteral("loginItemStatus"));
        const QVariant answer = co_await std::move(asking);
        if (answer.typeId() == QMetaType::Bool)
            status = answer.toBool();
    } catch (...) {
        // A failed call and an answer that is not a boolean both give an empty status, which
        // callers must keep apart from false.
        status.reset();
    }
    co_return status;
}

QCoro::Task<void> MacLife::loginItemSet(bool enabled)
{
    QCoro::Task<QVariant> setting = channel().invokeMethod(QStringLiteral("loginItemSet"), QVariant(enabled));
    co_await std::move(setting);
}

QCoro::Task<QVariant> MacLife::handle(QString method, QVariant argument)
{
    if (method == QLatin1String("activeRunCount"))
        co_return QVariant(qint64(m_runCount ? m_runCount->runningRuns() : 0));
    if (method == QLatin1String("syncBusy"))
        co_return QVariant(sync().engine() != nullptr);
    if (method == QLatin1String("openLink")) {
        if (argument.typeId() == QMetaType::QString)
            openLink(argument.toString());
        co_return QVariant();
    }
    if (method == QLatin1String("woke")) {
        sync().onWake();
        co_return QVariant();
    }
    co_return QVariant();
}

void MacLife::setNavigator(std::shared_ptr<LinkNavigator> navigator)
{
    m_navigator = std::move(navigator);
    if (m_navigator && m_waitingLink) {
        // The link is copied out and the slot emptied first, because openLink takes a reference
        // and may fill the slot again. Setting a null navigator leaves the waiting link where it
        // is.
        const QString link = *m_waitingLink;
        m_waitingLink.reset();
        openLink(link);
    }
}

void MacLife::openLink(const QString &link)
{
    if (link.isEmpty())
        return;
    if (m_debug)
        m_debug(QStringLiteral("mac deep link: ") + link);
    else
        qDebug().noquote() << "mac deep link:" << link;
    if (!m_navigator) {
        // One link is held at a time: if A and then B arrive before a navigator, only B is opened.
        m_waitingLink = link;
        return;
    }
    if (!m_navigator->hasContext()) {
        m_navigator->afterNextFrame([this, link] { launch(openingStep(link)); });
        return;
    }
    launch(openingStep(link));
}

QCoro::Task<void> MacLife::openingStep(QString link)
{
    // This copy keeps the navigator alive across the wait, even if setNavigator replaces it
    // meanwhile.
    std::shared_ptr<LinkNavigator> navigator = m_navigator;
    if (!navigator)
        co_return;
    std::function<bool()> ready = [navigator, link] { return navigator->targetReady(link); };
    QCoro::Task<void> waiting = sync().awaitDeepLinkSync(ready);
    co_await std::move(waiting);
    // The context is asked for again because it may have gone during the wait; without one the
    // link is dropped.
    if (navigator->hasContext())
        navigator->navigate(link);
}

} // namespace orvane
