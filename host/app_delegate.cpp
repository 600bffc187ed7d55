/*
 * Runs the host's side of the application channel: a timed poll goes out, requests and links come
 * in. Each tick asks two questions, and both answers pass through follow(), which takes or drops a
 * sleep hold and marks the application as alive for healthCheck(). Links wait for the
 * application's readyForLinks request and are then sent straight on. Polling needs wireApp()
 * first. Coroutines that use the delegate after a wait check a QPointer, since it may be gone by
 * then.
 */
#include "host/app_delegate.h"

#include "app/utils/uncaught.h"
#include "support/error.h"

#include <QTextStream>

namespace orvane::host {

AppDelegate::AppDelegate(Platform platform, QObject *parent) : QObject(parent), m_platform(std::move(platform)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::log(const QString &line) const
{
    if (m_platform.log) {
        m_platform.log(line);
        return;
    }
    QTextStream(stderr) << line << Qt::endl;
}

QDateTime AppDelegate::now() const
{
    return m_platform.now ? m_platform.now() : QDateTime::currentDateTimeUtc();
}

void AppDelegate::wireApp(MethodChannel *channel)
{
    if (m_channel)
        return;
    m_channel = channel;
    QPointer<AppDelegate> self(this);
    channel->setHandler(MethodChannel::Side::host, [self](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
        if (!self)
            co_return ChannelReply::notImplemented();
        ChannelReply reply = co_await self->handle(method, argument);
        co_return reply;
    });
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_platform.pollInterval);
    connect(m_pollTimer, &QTimer::timeout, this, &AppDelegate::tick);
    m_pollTimer->start();
    poll();
}

void AppDelegate::poll()
{
    if (!m_channel)
        return;
    orvane::launch(askRuns());
    orvane::launch(askSync());
}

void AppDelegate::tick()
{
    poll();
    healthCheck();
    orvane::launch(sweepNotifications());
}

QCoro::Task<void> AppDelegate::askRuns()
{
    QPointer<AppDelegate> self(this);
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return;
    const ChannelReply reply = co_await channel->callApp(QStringLiteral("activeRunCount"));
    if (!self)
        co_return;
    const std::optional<qint64> runs = reply.integer();
    // A reply without an integer counts as no runs and lets the hold go.
    co_await follow(m_runs, runs && *runs > 0);
}

QCoro::Task<void> AppDelegate::askSync()
{
    QPointer<AppDelegate> self(this);
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return;
    const ChannelReply reply = co_await channel->callApp(QStringLiteral("syncBusy"));
    if (!self)
        co_return;
    co_await follow(m_sync, reply.isTrue());
}

// Brings one hold in line with the latest answer. A new poll may answer while begin() is still
// pending, so wanted records the newest answer and beginning prevents a second begin(). If true is
// followed by false during that wait, the finished hold finds wanted false and is dropped when the
// coroutine ends.
QCoro::Task<void> AppDelegate::follow(Hold &hold, bool wanted)
{
    QPointer<AppDelegate> self(this);
    m_engineAnswered = true;
    hold.wanted = wanted;
    if (!wanted) {
        hold.held.reset();
    } else if (!hold.held && !hold.beginning && m_platform.activities) {
        hold.beginning = true;
        const QString reason = QString::fromUtf8(hold.kind == Activities::Kind::runs ? kRunsReason : kSyncReason);
        std::unique_ptr<ActivityHold> begun = co_await m_platform.activities->begin(hold.kind, reason);
        // hold refers to a member of the delegate, so it must not be touched once self is null.
        if (!self)
            co_return;
        hold.beginning = false;
        // A later answer may have said "none" meanwhile.
        if (hold.wanted)
            hold.held = std::move(begun);
    }
    emit pollAnswered();
}

void AppDelegate::healthCheck()
{
    // Cleared at each tick, so that the next one needs a fresh answer from follow().
    if (m_engineAnswered) {
        m_engineAnswered = false;
        m_missedTicks = 0;
        return;
    }
    ++m_missedTicks;
    // Testing for exactly 2 clears the badge once per silence, not at each later tick. After a
    // last answer, the first tick resets the count, the second makes it 1 and the third makes it
    // 2.
    if (m_missedTicks == 2 && m_platform.badge && m_platform.badge->isShown()) {
        log(QStringLiteral("orvane: движок не отвечает (тик %1) — снимаю замерзший бейдж дока").arg(m_missedTicks));
        m_platform.badge->setCount(0);
    }
}

QCoro::Task<void> AppDelegate::sweepNotifications()
{
    DeliveredNotifications *notifications = m_platform.notifications;
    if (!notifications)
        co_return;
    QPointer<AppDelegate> self(this);
    const QList<DeliveredNotifications::Delivered> delivered = co_await notifications->delivered();
    if (!self)
        co_return;
    // The comparison below is strict: at 12:01:15 the cutoff is 12:00:15, so an item from 12:00:10
    // goes and one from 12:00:15 stays until a later tick.
    const QDateTime cutoff = now().addSecs(-60);
    QStringList old;
    for (const auto &item : delivered) {
        if (item.deliveredAt < cutoff)
            old << item.id;
    }
    if (!old.isEmpty())
        notifications->remove(old);
}

QCoro::Task<ChannelReply> AppDelegate::handle(QString method, QVariant argument)
{
    if (method == QLatin1String("readyForLinks")) {
        m_appReady = true;
        // Empties the store as the link is handed over, so a second request does not get it again.
        const std::optional<QString> link = std::exchange(m_pendingLink, std::nullopt);
        co_return link ? ChannelReply::of(*link) : ChannelReply::none();
    }
    if (method == QLatin1String("loginItemStatus")) {
        if (!m_platform.loginItem)
            co_return ChannelReply::none();
        const std::optional<bool> status = m_platform.loginItem->status();
        co_return status ? ChannelReply::of(*status) : ChannelReply::none();
    }
    if (method == QLatin1String("loginItemSet")) {
        if (!m_platform.loginItem)
            co_return ChannelReply::none();
        // Only a boolean true enables; a missing argument or another type switches the login item
        // off.
        const bool enable = argument.typeId() == QMetaType::Bool && argument.toBool();
        try {
            m_platform.loginItem->set(enable);
        } catch (const std::exception &failure) {
            co_return ChannelReply::error(QStringLiteral("loginItem"), QString::fromUtf8(failure.what()));
        }
        co_return ChannelReply::of(true);
    }
    if (method == QLatin1String("setBadge")) {
        // An argument that gives no integer sets the count to 0.
        const std::optional<qint64> count = ChannelReply::of(argument).integer();
        if (m_platform.badge)
            m_platform.badge->setCount(count.value_or(0));
        co_return ChannelReply::of(true);
    }
    if (method == QLatin1String("clearNotifications")) {
        if (m_platform.notifications)
            m_platform.notifications->removeAll();
        co_return ChannelReply::of(true);
    }
    co_return ChannelReply::notImplemented();
}

std::optional<QString> AppDelegate::linkOf(const QUrl &url)
{
    if (url.scheme().isEmpty() || url.scheme().toLower() != QLatin1String("orvane"))
        return std::nullopt;
    QString link = url.path(QUrl::FullyDecoded);
    if (link.isEmpty())
        link = QStringLiteral("/");
    const QString query = url.query(QUrl::FullyEncoded);
    if (url.hasQuery() && !query.isEmpty())
        link += QLatin1Char('?') + query;
    return link;
}

void AppDelegate::openUrls(const QList<QUrl> &urls)
{
    if (m_platform.windows)
        m_platform.windows->bringToFront();
    for (const QUrl &url : urls) {
        const std::optional<QString> link = linkOf(url);
        if (!link)
            continue;
        // Until the application has asked for links only one is kept, so of several URLs the last
        // with the orvane scheme wins.
        if (m_appReady && m_channel)
            m_channel->send(MethodChannel::Side::app, QStringLiteral("openLink"), *link);
        else
            m_pendingLink = link;
    }
}

void AppDelegate::reopen()
{
    if (!m_platform.windows || m_platform.windows->hasVisibleWindow())
        return;
    m_platform.windows->bringToFront();
}

void AppDelegate::woke()
{
    // Nothing is stored for later: without a channel the wake-up is dropped.
    if (m_channel)
        m_channel->send(MethodChannel::Side::app, QStringLiteral("woke"));
}

} // namespace orvane::host
