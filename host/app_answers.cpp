/*
 * Answers the host's calls from the callbacks in Sources and, once its handler is installed, asks
 * the host for a link that arrived early. That link and a later openLink call end in the same
 * callback. The handler and the early request hold this object through a QPointer, so the channel
 * may outlast it.
 */
#include "host/app_answers.h"

#include "app/utils/uncaught.h"

#include <QDebug>

namespace orvane::host {

AppAnswers::AppAnswers(Sources sources, QObject *parent) : QObject(parent), m_sources(std::move(sources)) {}

void AppAnswers::install(MethodChannel *channel)
{
    m_channel = channel;
    QPointer<AppAnswers> self(this);
    channel->setHandler(MethodChannel::Side::app, [self](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
        if (!self)
            co_return ChannelReply::none();
        // The captures live in the handler's closure, not in the coroutine's frame, so self is not
        // read after this wait.
        ChannelReply reply = co_await self->answer(method, argument);
        co_return reply;
    });
    // Comes after setHandler, because the host may send links as soon as it has answered
    // readyForLinks.
    app::launch(fetchEarlyLink());
}

QCoro::Task<ChannelReply> AppAnswers::answer(QString method, QVariant argument)
{
    if (method == QLatin1String("activeRunCount"))
        co_return ChannelReply::of(qint64(m_sources.runningRuns ? m_sources.runningRuns() : 0));
    if (method == QLatin1String("syncBusy"))
        co_return ChannelReply::of(m_sources.syncBusy ? m_sources.syncBusy() : false);
    if (method == QLatin1String("openLink")) {
        // An argument that is not a string becomes an empty link and is ignored.
        const QString link = argument.typeId() == QMetaType::QString ? argument.toString() : QString();
        if (!link.isEmpty() && m_sources.openLink) {
            qDebug().noquote() << "mac deep link:" << link;
            m_sources.openLink(link);
        }
        co_return ChannelReply::none();
    }
    if (method == QLatin1String("woke")) {
        if (m_sources.woke)
            m_sources.woke();
        co_return ChannelReply::none();
    }
    co_return ChannelReply::none();
}

QCoro::Task<void> AppAnswers::fetchEarlyLink()
{
    QPointer<AppAnswers> self(this);
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return;
    const ChannelReply reply = co_await channel->callHost(QStringLiteral("readyForLinks"));
    if (!self)
        co_return;
    if (reply.isValue() && reply.value.typeId() == QMetaType::QString && !reply.value.toString().isEmpty() &&
        m_sources.openLink)
        m_sources.openLink(reply.value.toString());
}

} // namespace orvane::host
