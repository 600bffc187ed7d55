/*
 * Carries SIGTERM and SIGHUP from the signal handler to the event loop through a socket pair. The
 * handler only writes a byte; the notifier wakes readSignal, which runs the callback for the first
 * signal and exits the process on a later one.
 */
#include "host/termination_signal.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::host {

namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
} // namespace

TerminationSignal::TerminationSignal(std::function<void()> callback, QObject *parent)
    : QObject(parent), m_onSignal(std::move(callback))
{
    // The pair is global, so a second watcher in the process stays inert: it has no notifier, and
    // its destructor leaves the first one's handlers alone.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignal::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

TerminationSignal::~TerminationSignal()
{
    if (!m_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignal::readSignal()
{
    char bytes[16];
    // Empties the non-blocking socket, so signals that arrived together count as one here.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_received) {
        ::_exit(128 + SIGTERM);
    }
    // Set before the callback, so a signal read while the callback's work is still going on takes
    // the exit above.
    m_received = true;
    if (m_onSignal)
        m_onSignal();
}

} // namespace orvane::host
