#pragma once

// The waits of a network client for its replies in flight, ended with the
// client.  A client whose replies go with it (its own manager freed, or
// recycled) would otherwise leave each request suspended for ever; here the
// client's end, or the reply's, ends the wait and the request fails with
// NetworkError (OperationCanceledError) without touching the client again.

#include "support/wake.h"

#include <QCoroTask>
#include <QObject>

#include <list>
#include <memory>

class QNetworkReply;

namespace orvane {

class ReplyWaits {
public:
    ReplyWaits() = default;
    ReplyWaits(const ReplyWaits &) = delete;
    ReplyWaits &operator=(const ReplyWaits &) = delete;
    ~ReplyWaits() { endAll(); }

    // Waits for the reply to finish.  Throws NetworkError
    // (OperationCanceledError) when the owner of these waits ended first, or
    // the reply was freed unfinished; after the first the caller touches
    // nothing of the owner.
    QCoro::Task<void> finished(QNetworkReply *reply);
    // Ends every wait in flight; a reply that finishes later is not heard.
    void endAll();

    // Cleared by endAll(): a request asks it after a wait of its own (the
    // token's), before it touches the owner again.
    std::shared_ptr<const bool> lifetime() const { return m_alive; }
    // Throws as an ended wait does once the owner has ended.
    static void requireAlive(const std::shared_ptr<const bool> &lifetime);

private:
    struct InFlight {
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        Wake wake;
    };
    std::list<InFlight> m_inFlight;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvane
