// The application's end of the attachment channel.

#include "host/attachment_channel.h"

#include "app/widgets/attachment_sources.h"

namespace orvane::host {

using orvane::app::HostAnswer;
using orvane::app::MacDropChannel;

// The lambda stored below keeps a reference to channel, so channel has to stay alive for as long
// as the MacDropChannel instance can still use its invoker.
void wireAttachmentChannel(MethodChannel &channel)
{
    MacDropChannel::instance().setInvoker([&channel](QString method, QVariant argument) -> QCoro::Task<HostAnswer> {
        auto call = channel.callHost(method, argument);
        const ChannelReply reply = co_await call;
        HostAnswer answer;
        // The two enums are mapped by hand, and whatever is neither error nor notImplemented
        // becomes a value. A kind added to ChannelReply would arrive as a success unless it gets a
        // branch here.
        answer.kind = reply.kind == ChannelReply::Kind::error ? HostAnswer::Kind::error
                      : reply.kind == ChannelReply::Kind::notImplemented
                          ? HostAnswer::Kind::notImplemented
                          : HostAnswer::Kind::value;
        answer.value = reply.value;
        answer.message = reply.message;
        co_return answer;
    });
    channel.setHandler(MethodChannel::Side::app,
                       [](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
                           // An exception from handleHostCall becomes a "malformed" error reply
                           // carrying its text, instead of leaving through the task into the
                           // channel.
                           try {
                               co_return ChannelReply::of(
                                   MacDropChannel::instance().handleHostCall(method, argument));
                           } catch (const std::exception &e) {
                               co_return ChannelReply::error(QStringLiteral("malformed"),
                                                                           QString::fromUtf8(e.what()));
                           }
                       });
}

} // namespace orvane::host
