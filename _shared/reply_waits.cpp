/*
 * Suspends a request's coroutine until its reply finishes, its reply is destroyed, or the owner
 * ends the waits. Each wait is a list entry whose Wake the reply's signals fire or cancel;
 * endAll() drops the entries.
 */
#include "_shared/reply_waits.h"

#include "_shared/sync/network_error.h"

#include <QNetworkReply>
#include <QPointer>

namespace orvane {

namespace {

[[noreturn]] void throwCancelled()
{
    throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

} // namespace

QCoro::Task<void> ReplyWaits::finished(QNetworkReply *reply)
{
    if (!reply)
        throwCancelled();
    if (reply->isFinished())
        co_return;
    // Taken before suspending: after endAll() the waiter may read only this copy, not the members
    // or its entry.
    const std::shared_ptr<const bool> alive = m_alive;
    const QPointer<QNetworkReply> guard(reply);
    // A list entry keeps its address while others come and go, so the handlers may point into it.
    const auto entry = m_inFlight.emplace(m_inFlight.end());
    Wake *wake = &entry->wake;
    entry->finished = QObject::connect(reply, &QNetworkReply::finished, reply, [wake] { wake->fire(); });
    entry->destroyed = QObject::connect(reply, &QObject::destroyed, [wake] { wake->cancel(); });
    auto waiting = wake->wait();
    const bool fired = co_await waiting;
    if (!*alive)
        throwCancelled(); // the entry went with the owner
    QObject::disconnect(entry->finished);
    QObject::disconnect(entry->destroyed);
    m_inFlight.erase(entry);
    if (!fired || !guard)
        throwCancelled();
}

void ReplyWaits::endAll()
{
    *m_alive = false;
    for (InFlight &request : m_inFlight) {
        QObject::disconnect(request.finished);
        QObject::disconnect(request.destroyed);
    }
    // Each wait ends with false as its wake goes.
    m_inFlight.clear();
    // Later waits get a fresh flag; earlier ones still read false.
    m_alive = std::make_shared<bool>(true);
}

void ReplyWaits::requireAlive(const std::shared_ptr<const bool> &lifetime)
{
    if (!*lifetime)
        throwCancelled();
}

} // namespace orvane
