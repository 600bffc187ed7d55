#pragma once

// The wire of the sync engine: pushing a batch of this device's operations and
// pulling a page of everyone's operations.  HttpSyncTransport speaks HTTP with
// a bearer token:
//
//   POST <base>/api/sync-push  {"ops":[op...]}  -> {"accepted":n,"assigned":{task id: number}}
//   GET  <base>/api/sync-pull?since=<n>&limit=500 -> {"ops":[op...],"watermark":n,"has_more":b}
//
// Failures: SyncTransportException for a time-out, a reply that is not JSON
// and any status but 200, 400 and 403; SyncBadRequestException for 400;
// SyncForbiddenException for 403.  A failure of the HTTP client itself comes
// as NetworkError; a 200 reply of the wrong shape as JsonError.  An entry of
// a pulled page that is no readable operation is refused alone (`refused`).

#include "_shared/replica/op.h"
#include "_shared/reply_waits.h"
#include "_shared/sync/network_error.h"
#include "_shared/token_provider.h"
#include "support/error.h"
#include "support/json.h"
#include "support/wake.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace orvane {

class SyncTransportException : public Error {
public:
    using Error::Error;
};

// The server rejected the request as bad (HTTP 400).
class SyncBadRequestException : public SyncTransportException {
public:
    using SyncTransportException::SyncTransportException;
};

// The server refused access (HTTP 403).
class SyncForbiddenException : public SyncTransportException {
public:
    using SyncTransportException::SyncTransportException;
};

// Task numbers the server gave, task id -> number, in the reply's order.
using AssignedOrders = std::vector<std::pair<QString, qint64>>;

struct SyncPushResult {
    qint64 accepted = 0;
    AssignedOrders assigned;
};

struct SyncPullResult {
    std::vector<Op> ops;
    qint64 watermark = 0;
    bool hasMore = false;
    // How many operations follow the page, when the server says so (the
    // optional "remaining" of the reply); only shown as the progress of a
    // long pull, never relied on.
    std::optional<qint64> remaining;
    // Entries of the page that are not operations this client can read; the
    // engine counts them with the replica's refusals.
    std::vector<RefusedOp> refused;
};

class SyncTransport {
public:
    virtual ~SyncTransport() = default;
    virtual QCoro::Task<SyncPushResult> push(std::vector<Op> ops) = 0;
    virtual QCoro::Task<SyncPullResult> pull(qint64 since, int limit) = 0;
};

class HttpSyncTransport : public SyncTransport {
public:
    using ConnectionIdGetter = std::function<std::optional<QString>()>;
    static constexpr std::chrono::milliseconds defaultTimeout{30000};
    static constexpr int pageSize = 500;

    // `client` may be a shared HTTP client (not owned); nullptr makes one of
    // the transport's own.  `baseUrl` must be an http or https address.
    HttpSyncTransport(QNetworkAccessManager *client, QString baseUrl, std::shared_ptr<TokenProvider> tokenProvider,
                      ConnectionIdGetter connectionId = {}, std::chrono::milliseconds timeout = defaultTimeout);
    ~HttpSyncTransport() override;
    HttpSyncTransport(const HttpSyncTransport &) = delete;
    HttpSyncTransport &operator=(const HttpSyncTransport &) = delete;

    QCoro::Task<SyncPushResult> push(std::vector<Op> ops) override;
    // Asks for `limit` operations (the engine always asks for 500).  The
    // reply is read into operations on a thread of the transport's own (the
    // window's thread is free meanwhile), in the reply's order; the result,
    // or the failure the reply stands for, comes back to the caller's
    // thread.  Pages read one after another, in the order they arrived.
    QCoro::Task<SyncPullResult> pull(qint64 since, int limit = pageSize) override;
    // How much nicer (Linux) the reading thread is than the thread that made
    // the transport: on a shared processor the window's work comes first.
    static constexpr int kReaderNiceAbove = 5;

    // The client requests currently go through (changes after a time-out).
    QNetworkAccessManager *client() const { return m_client; }

private:
    struct Reply {
        int status = 0;
        QByteArray text;
    };
    // The reply's status and text; a time-out or a network failure throws.
    QCoro::Task<Reply> _exchange(QString pathAndQuery, std::optional<QByteArray> body);
    // The reply's JSON object; any status but 200 throws.
    QCoro::Task<Json> _request(QString pathAndQuery, std::optional<QByteArray> body);
    static Json _valueOf(const Reply &reply);
    struct PageRead;
    static SyncPullResult _readPage(int status, const QByteArray &text);
    void _recycleClient();

    QNetworkAccessManager *m_client = nullptr;
    bool m_ownsClient = false;
    QString m_baseUrl;
    std::shared_ptr<TokenProvider> m_tokenProvider;
    ConnectionIdGetter m_connectionId;
    std::chrono::milliseconds m_timeout;
    // The requests' waits for their replies, ended with the transport.
    ReplyWaits m_replies;
    // The thread that reads pulled pages (made at the first pull) and the
    // waits for its pages, ended with the transport.
    class PageReader;
    std::unique_ptr<PageReader> m_reader;
};

} // namespace orvane
