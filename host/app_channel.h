#pragma once

// The application's end of "orvane.app" over the program's in-process method
// channel: installed with installHostChannel, it carries the application's
// calls ("readyForLinks", "loginItemStatus", "loginItemSet", "setBadge",
// "clearNotifications") to the host's delegate and the host's calls
// ("activeRunCount", "syncBusy", "openLink", "woke") to the application's
// handler (MacLife).
//
// Answers of the host: a value is the call's result; an error is a
// HostChannelError with the host's code; "not implemented" is the error
// "notImplemented".  While the host has no handler on the channel (or the
// channel is gone) every call fails with "missingHost", as with no host at all.

#include "app/local/host_channel.h"
#include "host/method_channel.h"

#include <QPointer>

namespace orvane::host {

class ApplicationChannel final : public orvane::HostChannel {
public:
    static constexpr char kNotImplemented[] = "notImplemented";

    explicit ApplicationChannel(MethodChannel *channel) : m_channel(channel) {}

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) override;
    // The handler answers the host's calls on the channel's application side.
    void setMethodCallHandler(Handler handler) override;

private:
    QPointer<MethodChannel> m_channel;
};

} // namespace orvane::host
