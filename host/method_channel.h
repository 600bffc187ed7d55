#pragma once

// A named method channel inside the process, between the host program and
// the application library: each side installs one handler for the calls of
// the other side.  A call carries a method name and one argument value (null,
// Booleans, 64-bit integers, doubles, texts, byte arrays, lists and maps with
// text keys, as QVariant); the answer is a value, an error with code, message
// and details, or "not implemented" (also the answer when the other side has
// no handler yet).  Calls are answered asynchronously on the UI thread, never
// inside the caller's own stack frame; a call still waiting for its turn when
// the channel goes is answered "not implemented".

#include "support/wake.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace orvane::host {

struct ChannelReply {
    enum class Kind { value, error, notImplemented };
    Kind kind = Kind::value;
    QVariant value;
    QString code;
    QString message;
    QVariant details;

    static ChannelReply of(QVariant v) { return ChannelReply{Kind::value, std::move(v), {}, {}, {}}; }
    static ChannelReply none() { return ChannelReply{}; }
    static ChannelReply error(QString code, QString message, QVariant details = {})
    {
        return ChannelReply{Kind::error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static ChannelReply notImplemented() { return ChannelReply{Kind::notImplemented, {}, {}, {}, {}}; }

    bool isValue() const { return kind == Kind::value; }
    // The value as a 64-bit integer, when it is one (not a double, text or Boolean).
    std::optional<qint64> integer() const;
    // True only for the Boolean true.
    bool isTrue() const;
};

class MethodChannel : public QObject {
    Q_OBJECT
public:
    enum class Side { host, app };
    using Handler = std::function<QCoro::Task<ChannelReply>(QString method, QVariant argument)>;

    explicit MethodChannel(QString name, QObject *parent = nullptr);
    QString name() const { return m_name; }

    // The handler of the calls that reach `side`; none removes it.
    void setHandler(Side side, Handler handler);
    bool hasHandler(Side side) const;

    // A call from the other side to `side`.
    QCoro::Task<ChannelReply> invoke(Side side, QString method, QVariant argument = {});
    // The same without waiting for the answer.
    void send(Side side, QString method, QVariant argument = {});

    QCoro::Task<ChannelReply> callApp(QString method, QVariant argument = {})
    {
        return invoke(Side::app, std::move(method), std::move(argument));
    }
    QCoro::Task<ChannelReply> callHost(QString method, QVariant argument = {})
    {
        return invoke(Side::host, std::move(method), std::move(argument));
    }

private:
    QString m_name;
    Handler m_host;
    Handler m_app;
    Sleeps m_turns; // the calls' waits for a turn of the event loop
};

} // namespace orvane::host
