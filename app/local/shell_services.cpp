/*
 * Joins the sign-in's token source to the REST client and the live socket. Both get an
 * OrvaneTokenProvider, which asks getAuthToken() on each request, and that reads the one shared
 * slot. A source installed or replaced later therefore takes effect without rebuilding either of
 * them.
 */
#include "app/local/shell_services.h"

#include "_shared/base_url.h"
#include "_shared/live_socket.h"
#include "app/local/app_log.h"

#include <QCoreApplication>

namespace orvane {

namespace {
std::shared_ptr<TokenProvider> &shellTokenSource()
{
    static std::shared_ptr<TokenProvider> source;
    return source;
}

QCoro::Task<void> connectNow()
{
    const QString base = orvaneBaseUrl();
    // Checked before the socket is given a token provider, so a refused base URL never gets as far
    // as a connection.
    if (auto problem = baseUrlProblem(base)) {
        appLog(QStringLiteral("ws: ") + *problem);
        co_return;
    }
    LiveSocket &socket = LiveSocket::instance();
    socket.setTokenProvider(std::make_shared<OrvaneTokenProvider>());
    // Named before the co_await: g++ 12 destroys temporaries of a co_await
    // expression twice.
    LiveSocket::ClientInfoSource clientInfo = []() -> QCoro::Task<LiveSocket::ClientInfo> {
        LiveSocket::ClientInfo info;
        info.first = QStringLiteral("macos");
        info.second = QCoreApplication::applicationVersion();
        co_return info;
    };
    QCoro::Task<void> connecting = socket.connect(base, clientInfo);
    co_await std::move(connecting);
}
} // namespace

void installAuthTokenSource(std::shared_ptr<TokenProvider> source) { shellTokenSource() = std::move(source); }

QCoro::Task<std::optional<QString>> getAuthToken()
{
    // A copy of the pointer keeps the source alive through the await, even if another is installed
    // meanwhile.
    std::shared_ptr<TokenProvider> source = shellTokenSource();
    if (!source)
        co_return std::nullopt;
    std::optional<QString> token = co_await source->getToken();
    co_return token;
}

QCoro::Task<std::optional<QString>> OrvaneTokenProvider::getToken()
{
    std::optional<QString> token = co_await getAuthToken();
    co_return token;
}

Orvane &cloudOrvane()
{
    // Made once and not deleted; the base URL is read at the first call only. The connection
    // identifier is passed as a function, since it can change after the client is made.
    static Orvane *client = new Orvane(orvaneBaseUrl(), std::make_shared<OrvaneTokenProvider>(),
                                       [] { return LiveSocket::instance().connectionId(); });
    return *client;
}

// The dropped task has already started: it runs to its first suspension here and continues from
// the event loop.
void connectLiveSocket() { connectNow(); }

} // namespace orvane
