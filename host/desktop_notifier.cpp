/*
 * Turns live events into desktop notifications and routes a click on one back to the program.
 * Events from the stream pass the in-window banner's rule, then the check for a window in front,
 * and go out through the show callback with the event's data as compact JSON. That JSON returns as
 * the payload of actionInvoked, so no table of open notifications is kept here.
 */
#include "host/desktop_notifier.h"

#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "support/json.h"

namespace orvane::host {

DesktopNotifier::DesktopNotifier(app::AppScope &scope, Options options, QObject *parent)
    : QObject(parent), m_scope(scope), m_options(std::move(options))
{
    // The banner's rule (its own epoch); without a window it shows nothing.
    m_rule = new app::BannerListener(scope, nullptr);
    // Services may have no liveEvents at construction, so attaching is tried at once and again at
    // each ownerReady.
    if (app::LocalMode *local = scope.services().localMode)
        connect(local, &app::LocalMode::ownerReady, this, &DesktopNotifier::attach);
    attach();
}

DesktopNotifier::~DesktopNotifier() { delete m_rule.data(); }

void DesktopNotifier::attach()
{
    // The old stream goes first: its connection ends with it, so onEvent cannot run twice for one
    // event.
    m_stream.reset();
    if (!m_scope.services().liveEvents)
        return;
    m_stream = m_scope.services().liveEvents->liveEvents();
    if (m_stream)
        connect(m_stream.get(), &app::LiveEventStream::event, this, &DesktopNotifier::onEvent);
}

void DesktopNotifier::onEvent(const app::LiveEvent &event)
{
    if (!m_rule || !m_rule->shouldShowBanner(event))
        return;
    if (m_options.windowInFront && m_options.windowInFront())
        return; // the banner in the window says it
    if (!m_options.show)
        return;
    QList<QPair<QString, QString>> actions{{QStringLiteral("default"), QStringLiteral("Открыть")}};
    for (const app::NotificationAction &action : app::taskNotificationActions())
        actions.append({QString::fromLatin1(action.id), QString::fromUtf8(action.title)});
    m_options.show(event.title, event.body.value_or(QString()), actions,
                   QString::fromUtf8(dumpCompact(event.data.toJson())));
}

void DesktopNotifier::actionInvoked(const QString &key, const QString &payload)
{
    // Task action keys stop here; only a click on the notification itself opens anything.
    if (key != QLatin1String("default") || !m_options.open)
        return;
    try {
        m_options.open(NotificationMessageData::fromJson(parseJson(payload.toUtf8())));
    } catch (const std::exception &) {
        // not one of ours
    }
}

} // namespace orvane::host
