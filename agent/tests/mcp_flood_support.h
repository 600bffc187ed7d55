#pragma once

// Plain loopback sockets against the bot's MCP server, for its tests and its
// benchmarks: the server's address, and a flood of local clients without
// the token on a thread of their own.

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace orvane::test {

inline sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Clients without the token that reconnect as soon as the server lets them
// go, on a thread of their own: half of them stay silent (dropped at the
// header time-out), half ask without the token (answered 401 and closed).
// The thread stops when the flood is destroyed, or after `maxRounds` turns.
class ChurningFlood {
public:
    ChurningFlood(quint16 port, int clients, int maxRounds = 1'000'000)
        : m_port(port), m_clients(clients), m_maxRounds(maxRounds)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~ChurningFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    ChurningFlood(const ChurningFlood &) = delete;
    ChurningFlood &operator=(const ChurningFlood &) = delete;

    int reconnects() const { return m_reconnects.load(); }

private:
    // Non-blocking sockets, so one connection that waits in the server's
    // queue holds up none of the others.
    int open()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopbackAddress(m_port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        ++m_reconnects;
        return fd;
    }

    void run()
    {
        static constexpr char tokenless[] = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
        std::vector<pollfd> fds(static_cast<size_t>(m_clients));
        std::vector<bool> sent(fds.size(), false);
        for (pollfd &p : fds)
            p = pollfd{open(), POLLIN | POLLOUT, 0};
        for (int round = 0; round < m_maxRounds && !m_stop; ++round) {
            ::poll(fds.data(), nfds_t(fds.size()), 1);
            for (size_t i = 0; i < fds.size(); ++i) {
                pollfd &p = fds[i];
                bool gone = p.fd < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL));
                if (!gone && (p.revents & POLLIN)) {
                    char chunk[512];
                    const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                    gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                }
                if (!gone && (p.revents & POLLOUT)) {
                    // Connected: half of them ask without the token, half stay silent.
                    if (i % 2 == 1 && !sent[i])
                        ::send(p.fd, tokenless, sizeof tokenless - 1, MSG_NOSIGNAL);
                    sent[i] = true;
                    p.events = POLLIN;
                }
                if (gone) {
                    if (p.fd >= 0)
                        ::close(p.fd);
                    p = pollfd{open(), POLLIN | POLLOUT, 0};
                    sent[i] = false;
                }
                p.revents = 0;
            }
        }
        for (const pollfd &p : fds)
            if (p.fd >= 0)
                ::close(p.fd);
    }

    quint16 m_port;
    int m_clients;
    int m_maxRounds;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reconnects{0};
    std::thread m_thread;
};

} // namespace orvane::test
