/*
 * Keeps a container's phase in shared memory, so that coroutines and the replica handler can still
 * read it after the container is gone. Closing and destruction both change the phase first and
 * then drop the connection.
 */
#include "app/utils/state_container.h"

#include "_shared/replica/replica.h"

namespace orvane::app {

ContainerLife::ContainerLife() : m_phase(std::make_shared<Lifetime::Phase>(Lifetime::Phase::open)) {}

ContainerLife::~ContainerLife()
{
    *m_phase = Lifetime::Phase::gone;
    QObject::disconnect(m_changes);
}

bool ContainerLife::close()
{
    if (isClosed())
        return false;
    *m_phase = Lifetime::Phase::closed;
    unfollowReplica();
    return true;
}

bool ContainerLife::followReplica(QObject *context, Replica *replica,
                                  std::function<void(const ReplicaChange &)> onChange)
{
    // A freed replica reads as null in followedReplica(), so a new one allocated at the same
    // address is still connected.
    if (isClosed() || !replica || replica == followedReplica())
        return false;
    QObject::disconnect(m_changes);
    m_replica = replica;
    m_replicaObject = replica;
    std::shared_ptr<const Lifetime::Phase> phase = m_phase;
    // The handler captures the shared phase instead of `this`, so its test does not touch the
    // container.
    m_changes = QObject::connect(replica, &Replica::changes, context,
                                 [phase, onChange = std::move(onChange)](const ReplicaChange &change) {
                                     if (*phase == Lifetime::Phase::open)
                                         onChange(change);
                                 });
    return true;
}

void ContainerLife::unfollowReplica()
{
    QObject::disconnect(m_changes);
    m_changes = {};
    m_replica = nullptr;
    m_replicaObject = nullptr;
}

} // namespace orvane::app
