#pragma once

// The base of the screens' state containers.  A container holds the state a
// screen draws and announces each new one; once closed it announces nothing
// more.  It owns the three rules its coroutines follow:
//
// - the latest-load rule: a load takes a number from `startLoad()`, and its
//   result is shown only when `isLatestLoad(number)` says so (it is newer
//   than every result shown before), so a slow early load never replaces
//   what a later one showed, and loads that keep overlapping (changes that
//   come faster than a load takes) still show, each newer than the last;
// - the lifetime rule: a coroutine copies `lifetime()` before its first await
//   and asks it after every await whether the container is still open (or
//   still exists) before it touches the container again;
// - the replica rule: `followReplica` keeps one connection to the change
//   stream of the replica open now and moves it when local mode opens
//   another one; changes reach the container only while it is open.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

namespace orvane {
class Replica;
struct ReplicaChange;
} // namespace orvane

namespace orvane::app {

// The numbers of overlapping loads: a load's result is shown when it is
// newer than every result shown before; an older one that ends later is
// dropped.  (Showing only the load started last would show nothing at all
// while new loads keep starting before the one before them ends.)
class LoadSequence {
public:
    // The number of a load that starts now.
    quint64 start() { return ++m_last; }
    // Whether the result of `load` is to be shown (the caller shows it): no
    // load started after it has shown its result.
    bool isLatest(quint64 load)
    {
        if (load <= m_shown)
            return false;
        m_shown = load;
        return true;
    }
    // The number of the load started last (0 before the first).
    quint64 last() const { return m_last; }

private:
    quint64 m_last = 0;
    quint64 m_shown = 0;
};

// A container's lifetime as a coroutine holds it across an await.  The copy
// taken before the await answers afterwards; the container ends it when it
// closes and when it is destroyed.
class Lifetime {
public:
    // Neither closed nor destroyed meanwhile.
    bool isOpen() const { return *m_phase == Phase::open; }
    // Not destroyed (perhaps closed).
    bool exists() const { return *m_phase != Phase::gone; }

private:
    enum class Phase { open, closed, gone };
    friend class ContainerLife;
    explicit Lifetime(std::shared_ptr<const Phase> phase) : m_phase(std::move(phase)) {}
    std::shared_ptr<const Phase> m_phase;
};

// What every container shares whatever its state: the closed flag, the
// lifetime, the load numbers and the followed replica.
class ContainerLife {
public:
    ContainerLife();
    ~ContainerLife();
    ContainerLife(const ContainerLife &) = delete;
    ContainerLife &operator=(const ContainerLife &) = delete;

    bool isClosed() const { return *m_phase != Lifetime::Phase::open; }
    // Ends the lifetime's open phase and the replica's connection; false when
    // it already was closed.
    bool close();
    Lifetime lifetime() const { return Lifetime(m_phase); }
    LoadSequence &loads() { return m_loads; }
    const LoadSequence &loads() const { return m_loads; }

    // Connects `context` to the change stream of `replica` unless it already
    // follows that one or is closed (none: follows nothing new and keeps what
    // it has).
    // `onChange` runs for each change while open.  True when it moved.
    bool followReplica(QObject *context, Replica *replica, std::function<void(const ReplicaChange &)> onChange);
    // Drops the connection to the followed replica.
    void unfollowReplica();
    // None once the followed replica was freed.
    Replica *followedReplica() const { return m_replicaObject ? m_replica : nullptr; }

private:
    std::shared_ptr<Lifetime::Phase> m_phase;
    LoadSequence m_loads;
    Replica *m_replica = nullptr;
    QPointer<QObject> m_replicaObject;
    QMetaObject::Connection m_changes;
};

// A screen's state container over `State`.  The derived class declares its
// own `stateChanged` signal and emits it in `announce()`.
template <class State>
class StateContainer : public QObject {
public:
    const State &state() const { return m_state; }
    bool isClosed() const { return m_life.isClosed(); }

protected:
    explicit StateContainer(QObject *parent = nullptr, State initial = State())
        : QObject(parent), m_state(std::move(initial))
    {
    }

    // Emits the container's signal for the state now held.
    virtual void announce() = 0;

    // Holds `next` and announces it, unless closed.
    void setState(State next)
    {
        if (isClosed())
            return;
        m_state = std::move(next);
        announce();
    }
    // The state held, for a change in place that `announce()` then shows.
    State &heldState() { return m_state; }

    // Marks the container closed; false when it already was.
    bool markClosed() { return m_life.close(); }
    Lifetime lifetime() const { return m_life.lifetime(); }

    quint64 startLoad() { return m_life.loads().start(); }
    bool isLatestLoad(quint64 load) { return m_life.loads().isLatest(load); }
    quint64 lastLoad() const { return m_life.loads().last(); }

    bool followReplica(Replica *replica, std::function<void(const ReplicaChange &)> onChange)
    {
        return m_life.followReplica(this, replica, std::move(onChange));
    }
    void unfollowReplica() { m_life.unfollowReplica(); }
    Replica *followedReplica() const { return m_life.followedReplica(); }

private:
    State m_state;
    ContainerLife m_life;
};

} // namespace orvane::app
