#include "_shared/sync/sync_transport.h"

#include "_shared/network_reply.h"
#include "_shared/replica/turns.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>


namespace orvane {

namespace {

QString timeoutMessage(std::chrono::milliseconds timeout)
{
    const auto seconds = (timeout.count() + 999) / 1000;
    return QStringLiteral("Сервер не ответил за %1с — сеть недоступна?").arg(seconds);
}

} // namespace

HttpSyncTransport::HttpSyncTransport(QNetworkAccessManager *client, QString baseUrl,
                                     std::shared_ptr<TokenProvider> tokenProvider, ConnectionIdGetter connectionId,
                                     std::chrono::milliseconds timeout)
    : m_client(client),
      m_baseUrl(std::move(baseUrl)),
      m_tokenProvider(std::move(tokenProvider)),
      m_connectionId(std::move(connectionId)),
      m_timeout(timeout)
{
    // Paths are appended as text: a trailing slash would double the first one.
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    if (!m_client) {
        m_client = new QNetworkAccessManager();
        m_ownsClient = true;
    }
}

HttpSyncTransport::~HttpSyncTransport()
{
    // The requests in flight end (from the event loop) before the manager
    // frees their replies, and so do the waits for pages being read.
    m_replies.endAll();
    m_reader.reset();
    if (m_ownsClient)
        delete m_client;
}

void HttpSyncTransport::_recycleClient()
{
    // A request that timed out may still hold a connection: drop them all.
    if (m_ownsClient)
        m_client->deleteLater();
    m_client = new QNetworkAccessManager();
    m_ownsClient = true;
}

QCoro::Task<SyncPushResult> HttpSyncTransport::push(std::vector<Op> ops)
{
    Json list = Json::array();
    for (const Op &op : ops)
        list.push_back(op.toLogJson());
    Json body = Json::object();
    body["ops"] = std::move(list);
    const Json reply = co_await _request(QStringLiteral("/api/sync-push"), dumpCompact(body));

    SyncPushResult result;
    result.accepted = requireInt(reply, "accepted");
    auto assigned = reply.find("assigned");
    if (assigned != reply.end() && assigned->is_object()) {
        for (auto it = assigned->begin(); it != assigned->end(); ++it) {
            if (!it.value().is_number_integer())
                throw JsonError("assigned." + it.key() + ": expected an integer");
            result.assigned.emplace_back(toQString(it.key()), int64Value(it.value(), "assigned." + it.key()));
        }
    }
    co_return result;
}

namespace {

// Each pulled operation is judged on its own: one that is not an operation
// (or holds a value cut for its depth) is refused alone, and the rest of the
// page applies.
void readPulledOp(Json &&op, SyncPullResult &result)
{
    // (The payload is taken over only once the operation has been read, so
    // a refused one is still whole below.)
    try {
        result.ops.push_back(Op::fromLogJson(std::move(op)));
    } catch (const JsonError &error) {
        RefusedOp refused;
        if (op.is_object()) {
            if (auto id = op.find("op_id"); id != op.end() && id->is_string())
                refused.opId = toQString(id->get_ref<const std::string &>());
        }
        refused.reason = error.message();
        result.refused.push_back(std::move(refused));
    }
}

// The optional count of the operations after the page: a non-negative
// integer, or none (a value of another type is not read).
std::optional<qint64> remainingOf(const Json &reply)
{
    auto found = reply.find("remaining");
    if (found == reply.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned())
        return found->get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                   ? std::nullopt
                   : std::optional<qint64>(qint64(found->get<quint64>()));
    const qint64 value = found->get<qint64>();
    return value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// A pulled page read into operations: what pull() gives, or the failure it
// throws.  Touches nothing but its arguments (it runs on the reading thread).
SyncPullResult HttpSyncTransport::_readPage(int status, const QByteArray &text)
{
    SyncPullResult result;
    std::optional<JsonArrayPieces> pieces;
    if (status == 200)
        pieces = splitArrayMember(std::string_view(text.constData(), size_t(text.size())), "ops");
    if (!pieces) {
        // Not in the plain form: read as a whole, as any other reply.
        const Json value = _valueOf(Reply{status, text});
        const Json &ops = requireField(value, "ops");
        if (!ops.is_array())
            throw JsonError("ops: expected an array");
        result.ops.reserve(ops.size());
        for (const Json &op : ops)
            readPulledOp(Json(op), result);
        result.watermark = requireInt(value, "watermark");
        result.hasMore = requireBool(value, "has_more");
        result.remaining = remainingOf(value);
        return result;
    }

    // The page without its operations first, then each operation alone: a
    // text that is not JSON fails as the whole would have.
    Json rest;
    try {
        rest = parseJsonCuttingDeep(pieces->rest);
    } catch (const JsonError &) {
        throw SyncTransportException(notJsonMessage());
    }
    result.ops.reserve(pieces->elements.size());
    for (const std::string_view element : pieces->elements) {
        Json op;
        try {
            op = parseJsonCuttingDeep(element, kJsonMaxDepth - 2);
        } catch (const JsonError &) {
            throw SyncTransportException(notJsonMessage());
        }
        readPulledOp(std::move(op), result);
    }
    result.watermark = requireInt(rest, "watermark");
    result.hasMore = requireBool(rest, "has_more");
    result.remaining = remainingOf(rest);
    return result;
}

// One page handed to the reading thread: the reply in, the page or its
// failure out, and the wake of the coroutine that waits for it (touched on
// the coroutine's thread only).
struct HttpSyncTransport::PageRead {
    int status = 0;
    QByteArray text;
    SyncPullResult result;
    std::exception_ptr failure;
    Wake read;
};

// The reading thread: pages in the order they were handed over, each
// answered from the event loop of the thread that made the reader.  Its end
// waits for the page being read, drops the answers not yet delivered and
// ends the waits of the pages it did not answer (with false).
class HttpSyncTransport::PageReader {
public:
    PageReader()
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PageReader()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
        m_context.reset(); // answers still queued go with it
        for (const std::weak_ptr<PageRead> &waiting : m_waiting) {
            if (const std::shared_ptr<PageRead> page = waiting.lock())
                page->read.cancel();
        }
    }

    void read(const std::shared_ptr<PageRead> &page)
    {
        std::erase_if(m_waiting, [](const std::weak_ptr<PageRead> &w) { return w.expired(); });
        m_waiting.push_back(page);
        {
            const std::lock_guard lock(m_mutex);
            m_pages.push_back(page);
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        turns::becomeBackgroundThread("sync-read", kReaderNiceAbove);
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pages.empty(); });
            if (m_stopping)
                break;
            std::shared_ptr<PageRead> page = std::move(m_pages.front());
            m_pages.pop_front();
            lock.unlock();
            try {
                page->result = _readPage(page->status, page->text);
            } catch (...) {
                page->failure = std::current_exception();
            }
            page->text = QByteArray();
            // (The queued call hands the page over to the waiting thread.)
            QMetaObject::invokeMethod(
                m_context.get(), [page] { page->read.fire(); }, Qt::QueuedConnection);
            lock.lock();
        }
    }

    // Lives on the thread that made the reader: the answers run there.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    std::vector<std::weak_ptr<PageRead>> m_waiting;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<PageRead>> m_pages;
    bool m_stopping = false;
    std::thread m_thread;
};

QCoro::Task<SyncPullResult> HttpSyncTransport::pull(qint64 since, int limit)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("since"), QString::number(since));
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    const QString path = QStringLiteral("/api/sync-pull?") + query.toString(QUrl::FullyEncoded);
    const std::optional<QByteArray> noBody;
    Reply reply = co_await _exchange(path, noBody);

    if (!m_reader)
        m_reader = std::make_unique<PageReader>();
    auto page = std::make_shared<PageRead>();
    page->status = reply.status;
    page->text = std::move(reply.text);
    m_reader->read(page);
    auto waiter = page->read.wait();
    const bool read = co_await waiter;
    // Nothing below touches the transport: it may have gone meanwhile.
    if (!read)
        throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    if (page->failure)
        std::rethrow_exception(page->failure);
    co_return std::move(page->result);
}

QCoro::Task<Json> HttpSyncTransport::_request(QString pathAndQuery, std::optional<QByteArray> body)
{
    const Reply reply = co_await _exchange(std::move(pathAndQuery), std::move(body));
    co_return _valueOf(reply);
}

QCoro::Task<HttpSyncTransport::Reply> HttpSyncTransport::_exchange(QString pathAndQuery,
                                                                   std::optional<QByteArray> body)
{
    const QUrl url(m_baseUrl + pathAndQuery, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        throw SyncTransportException(QStringLiteral("Неверный адрес сервера: ") + m_baseUrl);

    std::optional<QString> token;
    if (m_tokenProvider) {
        const std::shared_ptr<const bool> alive = m_replies.lifetime();
        token = co_await m_tokenProvider->getToken();
        ReplyWaits::requireAlive(alive);
    }
    QNetworkRequest request(url);
    if (token && !token->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (m_connectionId) {
            if (const std::optional<QString> id = m_connectionId(); id && !id->isEmpty())
                request.setRawHeader("X-Websocket-Connection-Id", id->toUtf8());
        }
    }
    // Redirects could carry the token to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    OwnedReply reply(body ? m_client->post(request, *body) : m_client->get(request));
    // The time-out bounds the whole reply, not the pauses between its bytes.
    const ReplyDeadline deadline(reply.get(), m_timeout);
    co_await m_replies.finished(reply.get());

    // The deadline aborts the request (also one whose reply had begun).
    const auto error = reply->error();
    if (deadline.expired() || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        _recycleClient();
        throw SyncTransportException(timeoutMessage(m_timeout));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkError(error, reply->errorString());
    co_return Reply{status.toInt(), reply->readAll()};
}

Json HttpSyncTransport::_valueOf(const Reply &reply)
{
    const int code = reply.status;
    Json value;
    try {
        // A value nested too deep is cut, not a reason to refuse the whole
        // page: the readers refuse the operation that holds it.
        value = parseJsonCuttingDeep(std::string_view(reply.text.constData(), size_t(reply.text.size())));
    } catch (const JsonError &) {
        throw SyncTransportException(notJsonMessage());
    }
    if (code == 200) {
        if (!value.is_object())
            throw JsonError("reply: expected an object");
        return value;
    }
    QString message;
    if (value.is_object()) {
        auto error = value.find("error");
        if (error == value.end())
            message = QStringLiteral("unknown error");
        else
            message = error->is_string() ? toQString(error->get<std::string>()) : toQString(error->dump());
    } else {
        message = QStringLiteral("HTTP ") + QString::number(code);
    }
    if (code == 400)
        throw SyncBadRequestException(message);
    if (code == 403)
        throw SyncForbiddenException(message);
    throw SyncTransportException(message);
}

} // namespace orvane
