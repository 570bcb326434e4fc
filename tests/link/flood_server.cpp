/*
 * The constructor starts one thread that runs serve() from accept to close, and the destructor
 * ends it. Both sides share only the eventfd m_stop, which sits in each poll beside the socket,
 * and the atomics m_sent and m_gone, through which a test follows progress. serve() passes through
 * three phases: it waits for a client, waits for that client's first byte, then sends until a
 * stop, a departure or the deadline.
 */
#include "flood_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

FloodServer::FloodServer(std::uint64_t limit, std::chrono::seconds longest)
    : m_stop(::eventfd(0, EFD_CLOEXEC))
{
    if (m_stop < 0)
        throw std::runtime_error("eventfd");
    m_thread = std::thread([this, limit, longest] { serve(limit, longest); });
}

FloodServer::~FloodServer()
{
    const std::uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and whichever poll comes next sees the stop.
    // It is closed only after the join, as the thread still polls it.
    [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
    m_thread.join();
    ::close(m_stop);
}

std::string FloodServer::name() const
{
    return "tcp://127.0.0.1:" + std::to_string(port());
}

void FloodServer::serve(std::uint64_t limit, std::chrono::seconds longest)
{
    pollfd waiting[2] = {{m_listener.fd(), POLLIN, 0}, {m_stop, POLLIN, 0}};
    if (::poll(waiting, 2, -1) <= 0 || waiting[1].revents != 0)
        return;
    const int client = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return;
    // One block of the pattern and a turn more, so that a send may start at any byte of it.
    std::array<std::uint8_t, 65536 + 256> block {};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);
    // The clock starts at the accept; the wait for a client has no limit.
    const auto end = std::chrono::steady_clock::now() + longest;
    std::uint64_t sent = 0;
    bool spoken = false; // the client has sent something
    while (std::chrono::steady_clock::now() < end) {
        if (!spoken) {
            pollfd fds[2] = {{client, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, 100) < 0 || fds[1].revents != 0)
                break;
            std::uint8_t byte = 0;
            const ssize_t n = (fds[0].revents & POLLIN) != 0 ? ::recv(client, &byte, 1, 0) : -1;
            if (n == 0) {
                m_gone.store(true);
                break;
            }
            spoken = n == 1;
            continue;
        }
        const bool sending = sent < limit;
        // POLLOUT is asked for only below the limit: an idle socket is nearly always writable, and
        // poll would return at once, over and over.
        pollfd fds[2] = {{client, static_cast<short>(POLLRDHUP | (sending ? POLLOUT : 0)), 0},
                         {m_stop, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 || fds[1].revents != 0)
            break;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
            m_gone.store(true);
            break;
        }
        if (!sending || (fds[0].revents & POLLOUT) == 0)
            continue;
        const std::size_t length
            = static_cast<std::size_t>(std::min<std::uint64_t>(65536, limit - sent));
        // A send may take only part, so the next resumes the pattern by offset: after 1000 bytes,
        // 1000 % 256 = 232 starts it at 0xE8. MSG_NOSIGNAL turns a closed connection into an error
        // instead of a SIGPIPE that would end the test.
        const ssize_t n = ::send(client, block.data() + sent % 256, length, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            m_gone.store(true);
            break;
        }
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            m_sent.store(sent);
        }
    }
    ::close(client);
}
