/*
 * Carries calls between the application and the host, turning channel replies into values or
 * HostChannelError and back. Outgoing calls unwrap a ChannelReply; the installed handler wraps
 * what the application's handler returns or throws. The channel is held weakly: once it is gone,
 * calls fail and handler changes do nothing.
 */
#include "host/app_channel.h"

namespace orvane::host {

QCoro::Task<QVariant> ApplicationChannel::invokeMethod(QString method, QVariant argument)
{
    QPointer<MethodChannel> channel = m_channel;
    if (!channel || !channel->hasHandler(MethodChannel::Side::host))
        throw orvane::HostChannelError(QString::fromLatin1(kMissingHost),
                                       QStringLiteral("no host answers ") + QLatin1String(kName) +
                                           QStringLiteral(" ") + method);
    QCoro::Task<ChannelReply> calling = channel->callHost(method, argument);
    const ChannelReply reply = co_await std::move(calling);
    switch (reply.kind) {
    case ChannelReply::Kind::value:
        break;
    case ChannelReply::Kind::error:
        // An error without text takes the method's name as its message, so the exception still
        // tells which call failed.
        throw orvane::HostChannelError(reply.code, reply.message.isEmpty() ? method : reply.message);
    case ChannelReply::Kind::notImplemented:
        throw orvane::HostChannelError(QString::fromLatin1(kNotImplemented),
                                       QStringLiteral("the host does not implement ") + method);
    }
    QVariant value = reply.value;
    co_return value;
}

void ApplicationChannel::setMethodCallHandler(Handler handler)
{
    if (!m_channel)
        return;
    // An empty handler is passed on as empty: wrapped in the lambda below it would count as
    // present, and calls would fail inside it.
    if (!handler) {
        m_channel->setHandler(MethodChannel::Side::app, {});
        return;
    }
    m_channel->setHandler(MethodChannel::Side::app,
                          [handler = std::move(handler)](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
                              // Copied into the coroutine's frame, because the closure that owns
                              // handler may be replaced while the answer is pending.
                              Handler answering = handler;
                              try {
                                  QCoro::Task<QVariant> answer = answering(method, argument);
                                  QVariant value = co_await std::move(answer);
                                  co_return ChannelReply::of(value);
                              } catch (const orvane::HostChannelError &failure) {
                                  co_return ChannelReply::error(failure.code(), QString::fromUtf8(failure.what()));
                              }
                          });
}

} // namespace orvane::host
