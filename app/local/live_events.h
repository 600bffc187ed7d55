#pragma once

// Local live events: every change the replica publishes (an operation
// written here or pulled from the server) becomes one LiveEvent of the type
// "new_comment", "project_participant" or "edit_task", like the ones the live
// socket carries.  Nothing is filtered here; consumers filter.

#include "_shared/live_socket.h"
#include "_shared/replica/replica.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

namespace orvane {

// The stream of one replica's events; it ends (ended) when that replica
// closes, or at once when no replica was open.
class LiveEventStream : public QObject {
    Q_OBJECT
public:
    explicit LiveEventStream(Replica *replica);

signals:
    void events(const orvane::LiveEvent &event);
    void ended();

private:
    QPointer<Replica> m_replica;
};

// A stream over local mode's replica of this moment; take it again after
// local mode reopens.
std::unique_ptr<LiveEventStream> liveEvents();

// The event of one replica change.
LiveEvent opToEvent(Replica &replica, const ReplicaChange &change);

// The tasks whose comment thread is on screen.
QSet<QString> &openThreads();

} // namespace orvane
