/*
 * Creates one IPv4 loopback socket for a test, reads back the port number the system gave it, and
 * polls it for arriving clients.
 */
#include "loopback_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

LoopbackSocket::LoopbackSocket(bool listening)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays 0, so bind() picks a free one; getsockname() then writes it into the same
    // structure.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || (listening && ::listen(m_fd, 4) != 0)
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket()
{
    ::close(m_fd);
}

bool LoopbackSocket::clientWaiting(int timeoutMs) const
{
    pollfd fd {m_fd, POLLIN, 0};
    // A timeout and a poll error both give false.
    return ::poll(&fd, 1, timeoutMs) == 1;
}
