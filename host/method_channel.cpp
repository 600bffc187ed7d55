/*
 * Carries calls between two handlers inside one process. Both directions meet in invoke(), which
 * waits for a turn of the event loop, then picks the handler of the side called and awaits its
 * reply; send() runs the same path detached. Since the handler is looked up after the wait, one
 * installed meanwhile still gets the call.
 */
#include "host/method_channel.h"

#include "app/utils/uncaught.h"

#include <QPointer>

#include <chrono>
#include <limits>

namespace orvane::host {

std::optional<qint64> ChannelReply::integer() const
{
    if (kind != Kind::value)
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // 9223372036854775807 still fits qint64; 9223372036854775808 gives none instead of
        // wrapping to a negative number.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

bool ChannelReply::isTrue() const
{
    return kind == Kind::value && value.typeId() == QMetaType::Bool && value.toBool();
}

MethodChannel::MethodChannel(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

void MethodChannel::setHandler(Side side, Handler handler)
{
    (side == Side::host ? m_host : m_app) = std::move(handler);
}

bool MethodChannel::hasHandler(Side side) const { return bool(side == Side::host ? m_host : m_app); }

QCoro::Task<ChannelReply> MethodChannel::invoke(Side side, QString method, QVariant argument)
{
    // The channel may be destroyed during the wait, so this is tested before any member is read
    // again.
    QPointer<MethodChannel> self(this);
    // Answered from the event loop, as a call between two engines would be;
    // a channel that goes first answers "not implemented".
    const bool turned = co_await m_turns.sleep(std::chrono::milliseconds(0));
    if (!turned || !self)
        co_return ChannelReply::notImplemented();
    // A copy keeps the function object, and whatever it captured, alive while its coroutine runs,
    // even if setHandler() replaces it.
    Handler handler = side == Side::host ? m_host : m_app;
    if (!handler)
        co_return ChannelReply::notImplemented();
    try {
        ChannelReply reply = co_await handler(method, argument);
        co_return reply;
    } catch (const std::exception &failure) {
        co_return ChannelReply::error(QStringLiteral("error"), QString::fromUtf8(failure.what()));
    }
}

void MethodChannel::send(Side side, QString method, QVariant argument)
{
    // Captures nothing, because the closure ends with this statement; parameters are kept in the
    // coroutine's own frame.
    auto task = [](QPointer<MethodChannel> self, Side side, QString method, QVariant argument) -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await self->invoke(side, method, argument);
    }(QPointer<MethodChannel>(this), side, std::move(method), std::move(argument));
    // Runs on by itself; the answer is dropped.
    orvane::launch(std::move(task));
}

} // namespace orvane::host
