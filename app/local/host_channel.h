#pragma once

// The method channel "orvane.app" between the application and the native
// host program (the window, the dock or launcher badge, the login item, the
// URL scheme).  Each call carries a method name and at most one argument;
// values are what the channel's codec carries: nothing (an invalid
// QVariant), true/false, integers (qint64) and texts.
//
// `HostChannel` is the application's end of it.  The host program installs
// its implementation with `installHostChannel`; until it does (and in a
// build without a host) every call from the application fails with
// HostChannelError, which the callers treat as "no answer".
// `HostChannelDouble` is an in-process host for tests and for running
// without the host program: it records the application's calls, answers
// them from a script, and calls the application's handler as the host would.

#include "support/error.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvane {

// A call over the channel failed: no host, or the host answered with an
// error (its code and message).
class HostChannelError : public Error {
public:
    HostChannelError(QString code, const QString &message) : Error(message), m_code(std::move(code)) {}
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

class HostChannel {
public:
    // The application's answer to one call of the host.
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

    static constexpr char kName[] = "orvane.app";
    // The error code of every call while no host program is connected.
    static constexpr char kMissingHost[] = "missingHost";

    virtual ~HostChannel() = default;
    // Calls the host and gives its answer; HostChannelError on failure.
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) = 0;
    // Installs the handler of the host's calls (replacing an earlier one).
    virtual void setMethodCallHandler(Handler handler) = 0;
};

// The process-wide channel: the installed one, else one without a host.
HostChannel &hostChannel();
void installHostChannel(std::shared_ptr<HostChannel> channel);

class HostChannelDouble final : public HostChannel {
public:
    struct Call {
        QString method;
        QVariant argument;
    };
    // A scripted answer: a value, or an error with this code.
    struct Answer {
        QVariant value;
        std::optional<QString> errorCode;
    };

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) override;
    void setMethodCallHandler(Handler handler) override { m_handler = std::move(handler); }

    // Every later call of the method answers this (nothing by default).
    void answer(const QString &method, QVariant value) { m_answers[method] = Answer{std::move(value), {}}; }
    void fail(const QString &method, QString code = QStringLiteral("error"))
    {
        m_answers[method] = Answer{{}, std::move(code)};
    }
    // The next calls of the method answer these first, in order.
    void answerOnce(const QString &method, Answer answer) { m_once[method].push_back(std::move(answer)); }

    // The host calls the application; throws when no handler is installed.
    QCoro::Task<QVariant> callFromHost(QString method, QVariant argument = {});
    bool hasHandler() const { return bool(m_handler); }

    const std::vector<Call> &calls() const { return m_calls; }
    std::vector<QVariant> argumentsOf(const QString &method) const;
    void clearCalls() { m_calls.clear(); }

private:
    Handler m_handler;
    std::vector<Call> m_calls;
    std::map<QString, Answer> m_answers;
    std::map<QString, std::deque<Answer>> m_once;
};

} // namespace orvane
