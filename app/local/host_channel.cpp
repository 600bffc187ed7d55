#include "app/local/host_channel.h"

namespace orvane {

namespace {

// No host program answers: every call fails, the handler is kept for a host
// installed later.
class NoHostChannel final : public HostChannel {
public:
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant) override
    {
        throw HostChannelError(QString::fromLatin1(kMissingHost),
                               QStringLiteral("no host answers ") + QLatin1String(kName) + QStringLiteral(" ") +
                                   method);
        co_return QVariant();
    }
    void setMethodCallHandler(Handler handler) override { m_handler = std::move(handler); }
    Handler m_handler;
};

std::shared_ptr<HostChannel> &installed()
{
    static std::shared_ptr<HostChannel> channel;
    return channel;
}

NoHostChannel &noHost()
{
    static NoHostChannel *channel = new NoHostChannel();
    return *channel;
}

} // namespace

HostChannel &hostChannel()
{
    if (installed())
        return *installed();
    return noHost();
}

void installHostChannel(std::shared_ptr<HostChannel> channel)
{
    // A handler installed before the host program connected moves over.
    if (channel && !installed() && noHost().m_handler)
        channel->setMethodCallHandler(noHost().m_handler);
    installed() = std::move(channel);
}

QCoro::Task<QVariant> HostChannelDouble::invokeMethod(QString method, QVariant argument)
{
    m_calls.push_back(Call{method, argument});
    Answer answer;
    if (auto once = m_once.find(method); once != m_once.end() && !once->second.empty()) {
        answer = once->second.front();
        once->second.pop_front();
    } else if (auto fixed = m_answers.find(method); fixed != m_answers.end()) {
        answer = fixed->second;
    }
    if (answer.errorCode)
        throw HostChannelError(*answer.errorCode, QStringLiteral("host refused ") + method);
    co_return answer.value;
}

QCoro::Task<QVariant> HostChannelDouble::callFromHost(QString method, QVariant argument)
{
    if (!m_handler)
        throw HostChannelError(QStringLiteral("noHandler"), QStringLiteral("no handler on ") + QLatin1String(kName));
    Handler handler = m_handler;
    QCoro::Task<QVariant> answering = handler(method, argument);
    QVariant value = co_await std::move(answering);
    co_return value;
}

std::vector<QVariant> HostChannelDouble::argumentsOf(const QString &method) const
{
    std::vector<QVariant> arguments;
    for (const Call &call : m_calls)
        if (call.method == method)
            arguments.push_back(call.argument);
    return arguments;
}

} // namespace orvane
