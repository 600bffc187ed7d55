/*
 * Runs server probes one at a time on the event loop and turns their results into a published
 * state. The loop in start() awaits tick(), which serialises probes through m_busy and m_queued;
 * runProbe() counts failures and hands the resulting state to apply(), which signals only real
 * changes. These coroutines can resume after the watcher is destroyed, so they consult a QPointer
 * or the result of a wait before touching members again. The members have no locks, so everything
 * must run on one thread.
 */
#include "app/local/net_watcher.h"

#include "_shared/base_url.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace orvane {

NetWatcher &NetWatcher::instance()
{
    // Held by pointer and not deleted here, so no destructor runs during static destruction, when
    // the application object may already be gone.
    static NetWatcher *watcher = [] {
        auto *made = new NetWatcher();
        // Nothing of its loop is left waiting once the event loop has ended.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &NetWatcher::stop);
        return made;
    }();
    return *watcher;
}

NetWatcher::NetWatcher(QObject *parent) : QObject(parent) {}

bool NetWatcher::vpnLikelyActive(const std::vector<NetInterface> &interfaces)
{
    static const QRegularExpression pattern(QStringLiteral("tun|tap|ppp|ipsec|wg|vpn"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (const auto &[name, addresses] : interfaces) {
        if (!pattern.match(name).hasMatch())
            continue;
        for (const QString &text : addresses) {
            QHostAddress address;
            // A link-local IPv6 address can carry a scope, as in "fe80::1%en0"; only the part
            // before "%" is parsed. Text that is not an address is skipped.
            if (!address.setAddress(text.section(QLatin1Char('%'), 0, 0)))
                continue;
            if (!address.isLoopback() && !address.isLinkLocal() && !address.isMulticast())
                return true;
        }
    }
    return false;
}

std::vector<NetInterface> NetWatcher::systemInterfaces()
{
    std::vector<NetInterface> list;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        QStringList addresses;
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            addresses << entry.ip().toString();
        list.emplace_back(iface.name(), addresses);
    }
    return list;
}

QCoro::Task<bool> NetWatcher::tcpProbe(QUrl url, std::chrono::milliseconds timeout)
{
    // Lives in this coroutine's frame, which outlasts the inner probe because it awaits it; the
    // inner one keeps only a reference. Nobody else can cancel these sleeps, so just the result or
    // the time limit ends the probe.
    Sleeps sleeps;
    QCoro::Task<bool> probing = tcpProbe(std::move(url), timeout, sleeps);
    co_return co_await std::move(probing);
}

QCoro::Task<bool> NetWatcher::tcpProbe(QUrl url, std::chrono::milliseconds timeout, Sleeps &sleeps)
{
    if (!url.isValid() || url.host().isEmpty())
        co_return false;
    // An explicit port wins; otherwise http gives 80 and any other scheme 443.
    const int port = url.port(url.scheme().toLower() == QLatin1String("http") ? 80 : 443);
    auto socket = std::make_shared<QTcpSocket>();
    bool done = false;
    bool connected = false;
    // The handlers write to locals of this coroutine's frame by reference, so they must be
    // disconnected before the frame ends.
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [&] {
        connected = true;
        done = true;
    });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [&](QAbstractSocket::SocketError) {
        done = true;
    });
    socket->connectToHost(url.host(), quint16(port));
    // Bounded: a connect that the network swallows ends at the time limit.
    const auto step = std::chrono::milliseconds(20);
    // Polls in 20 ms steps, so a 5 second limit allows at most 250 sleeps, and a result is noticed
    // up to about one step late.
    for (auto waited = std::chrono::milliseconds(0); !done && waited < timeout; waited += step) {
        if (!co_await sleeps.sleep(step))
            break; // ended by the owner of the sleeps: the socket is this frame's own
    }
    // This is QObject's disconnect: it drops the handlers first, so that nothing abort() emits can
    // reach the locals.
    socket->disconnect();
    socket->abort();
    co_return connected;
}

void NetWatcher::apply(NetWatchState state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so a slot that calls state() sees the new value.
    m_state = state;
    emit stateChanged(state);
}

NetWatcher::~NetWatcher()
{
    // The loop and a probe under way end from the event loop without
    // touching this watcher.
    stop();
}

void NetWatcher::stop()
{
    // The flags change before the waits are cancelled, so a coroutine that resumes finds the
    // watcher already stopped.
    m_running = false;
    m_stopped = true;
    m_idle.cancel();
    m_sleeps.cancelAll();
    m_probeSleeps.cancelAll();
}

QCoro::Task<void> NetWatcher::runProbe()
{
    QPointer<NetWatcher> self(this);
    // A copy, because setProbe() may replace m_probe, or the watcher may go, during the await; a
    // coroutine lambda still needs its closure then.
    const Probe probe = m_probe;
    bool reached = false;
    try {
        if (probe) {
            QCoro::Task<bool> probing = probe();
            reached = co_await std::move(probing);
        } else {
            QCoro::Task<bool> probing = tcpProbe(QUrl(orvaneBaseUrl()), probeTimeout, m_probeSleeps);
            reached = co_await std::move(probing);
        }
    } catch (...) {
        // A probe that throws counts as a failed one.
        reached = false;
    }
    if (!self || m_stopped)
        co_return; // gone, or stopped: an ended probe tells nothing
    if (reached) {
        m_failures = 0;
        apply(NetWatchState::ok);
        co_return;
    }
    // The first failure only raises the count to 1 and keeps the state; the second reaches the
    // threshold of 2. Later failures look at the interfaces again, so offline can still become
    // vpnBlocking, and one success resets the count.
    if (++m_failures >= failureThreshold) {
        bool vpn = false;
        try {
            vpn = vpnLikelyActive(m_interfaces ? m_interfaces() : systemInterfaces());
        } catch (...) {
            vpn = false;
        }
        apply(vpn ? NetWatchState::vpnBlocking : NetWatchState::offline);
    }
}

// The caller that finds no probe running becomes the runner and also works off the queue. Any
// other caller only adds to the count and returns at once, before its probe has run.
QCoro::Task<void> NetWatcher::tick()
{
    if (m_busy) {
        // Behind the running probe (and the ones already queued).
        ++m_queued;
        co_return;
    }
    m_busy = true;
    QPointer<NetWatcher> self(this);
    co_await runProbe();
    while (self && m_queued > 0) {
        // Taken off before the probe runs, so pokes arriving meanwhile add to what remains. Two
        // pokes during one probe give two more probes, one after the other.
        --m_queued;
        co_await runProbe();
    }
    if (!self)
        co_return;
    m_busy = false;
    // Wakes start() if it waits for the queue; m_busy is cleared first, because the loop there
    // tests it again.
    m_idle.fire();
}

QCoro::Task<void> NetWatcher::start()
{
    if (m_running)
        co_return;
    m_running = true;
    m_stopped = false;
    QPointer<NetWatcher> self(this);
    while (self && m_running) {
        // The first probe runs at once, without waiting for an interval. If a poke's probe is
        // already under way, this returns immediately and the loop below does the waiting.
        co_await tick();
        // Wait for queued probes too, so the interval runs from the last one.
        while (self && m_running && m_busy) {
            auto idle = m_idle.wait();
            if (!co_await idle)
                co_return; // the watcher is gone, or stopped
        }
        if (!self || !m_running)
            co_return; // gone, or stopped
        if (!co_await m_sleeps.sleep(m_interval))
            co_return; // the watcher is gone, or stopped
    }
}

void NetWatcher::poke()
{
    // The task is dropped on purpose: a QCoro task starts when called and goes on from the event
    // loop without being awaited.
    if (m_running)
        tick();
}

} // namespace orvane
