#include "network_port.h"

#include "fd/error_text.h"
#include "fd/poll_timeout.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veskor::net {

namespace {

// Tries each address in turn, each on a socket of its own; the one that connects is handed
// over in `connected`.
Outcome connectTo(const std::vector<SocketAddress> &addresses, int stopEvent,
                  Clock::time_point deadline, int &lastError, UniqueFd &connected)
{
    for (const SocketAddress &address : addresses) {
        UniqueFd fresh(
            ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fresh) {
            lastError = errno;
            continue;
        }
        const int fd = fresh.get();
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address.storage), address.length)
            == 0) {
            connected = std::move(fresh);
            return Outcome::Done;
        }
        if (errno != EINPROGRESS) {
            lastError = errno;
            continue;
        }
        switch (waitFor(fd, POLLOUT, stopEvent, deadline)) {
        case Ready::Yes:
            break;
        case Ready::Stopped:
            return Outcome::Stopped;
        case Ready::TimedOut:
        case Ready::Failed:
            lastError = ETIMEDOUT;
            return Outcome::Failed;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            connected = std::move(fresh);
            return Outcome::Done;
        }
        lastError = error;
    }
    return Outcome::Failed;
}

// Drops what has been received so far, and no more: a peer that keeps sending would keep a
// loop that reads until nothing is left going for ever.
void dropReceived(int fd)
{
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0)
        return;
    std::array<std::uint8_t, 4096> buffer {};
    while (queued > 0) {
        const ssize_t n
            = ::recv(fd, buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(queued)),
                     MSG_DONTWAIT);
        if (n <= 0)
            return;
        queued -= static_cast<int>(n);
    }
}

} // namespace

NetworkPort::~NetworkPort()
{
    close(false);
}

bool NetworkPort::open(const std::string &name, PortFailure &failure)
{
    failure = PortFailure {};
    failure.path = name;
    m_name = name;
    const std::optional<Address> address = parseAddress(name);
    if (!address) {
        failure.failure = Failure::BadAddress;
        return false;
    }
    m_address = *address;
    // Nothing to hold yet: the port has a descriptor once connect() has reached the server.
    return true;
}

bool NetworkPort::connect(int stopEvent, PortFailure &failure)
{
    const auto deadline = Clock::now() + kConnectTimeout;
    std::vector<SocketAddress> addresses;
    if (resolve(m_address, stopEvent, deadline, kConnectTimeout, addresses, failure)
        != Outcome::Done)
        return false;
    int lastError = 0;
    switch (connectTo(addresses, stopEvent, deadline, lastError, m_fd)) {
    case Outcome::Done:
        break;
    case Outcome::Stopped:
        return false;
    case Outcome::Failed:
        failure.failure
            = lastError == ECONNREFUSED ? Failure::ConnectionRefused : Failure::NoConnection;
        failure.error = lastError;
        return false;
    }
    // A command is one to a few bytes: each goes out at once, not held for more to come.
    const int one = 1;
    ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Telnet's requests go out only once the server has shown it speaks Telnet (readSettings):
    // sent to a raw TCP port they would reach the gateway as commands.
    return true;
}

bool NetworkPort::readSettings(LineSettings &settings, int stopEvent, PortFailure &failure)
{
    settings.Raw = true; // bytes pass unchanged both ways (BINARY, IAC doubled)
    if (!telnet())
        return true; // nothing to ask: the server's configuration sets the line
    return m_session.readSettings(m_fd.get(), settings, stopEvent, failure);
}

bool NetworkPort::applySettings(const LineSettings &settings, int stopEvent, PortFailure &failure)
{
    if (!telnet()) {
        m_notice = m_name
            + ": a raw TCP port, no line control: the server's own configuration "
              "sets the line, and the gateway needs "
            + std::to_string(settings.BaudRate)
            + " bit/s, 8 data bits, no parity, 2 stop bits, no flow control.";
        return true;
    }
    return m_session.applySettings(m_fd.get(), settings, stopEvent, failure);
}

void NetworkPort::setModemLinesInactive(int stopEvent)
{
    if (telnet())
        m_session.setModemLinesInactive(m_fd.get(), stopEvent);
}

void NetworkPort::purge(int stopEvent)
{
    if (telnet()) {
        m_session.purge(m_fd.get(), stopEvent);
        return;
    }
    // A raw port has no purge: what has arrived so far is dropped.
    dropReceived(m_fd.get());
}

void NetworkPort::awaitServerEnd()
{
    // A server of one client at a time (ser2net) turns away a connection that arrives before
    // it has seen this one end, and on a raw TCP port its words reach that client as the
    // gateway's bytes; the next Connect, or veskor-cli run again at once, would be that client.
    // So the close waits for the server to end its side too, dropping what it still sends.
    const auto deadline = Clock::now() + kCloseWait;
    std::array<std::uint8_t, 4096> buffer {};
    while (net::waitFor(m_fd.get(), POLLIN, -1, deadline) == Ready::Yes) {
        const ssize_t n = ::recv(m_fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

PortIo NetworkPort::read(std::span<std::uint8_t> buffer)
{
    const ssize_t n = ::recv(m_fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0)
        return {PortIo::Status::Lost, 0, "the server closed the connection"};
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return {};
        return {PortIo::Status::Lost, 0, errorText(errno)};
    }
    const auto count = static_cast<std::size_t>(n);
    if (telnet())
        return m_session.received(m_fd.get(), buffer.first(count));
    return {PortIo::Status::Moved, count, {}};
}

PortIo NetworkPort::write(std::span<const std::uint8_t> bytes)
{
    if (telnet())
        return m_session.write(m_fd.get(), bytes);
    const ssize_t n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        return {PortIo::Status::Moved, static_cast<std::size_t>(n), {}};
    return sendFailure(errno);
}

void NetworkPort::close(bool portLost)
{
    if (!m_fd)
        return;
    if (!portLost) {
        // The last frame still reaches the server: a close with unread bytes in the receive
        // queue would answer with a reset, which may discard it there.
        ::shutdown(m_fd.get(), SHUT_WR);
        dropReceived(m_fd.get());
        awaitServerEnd();
    }
    m_fd.reset();
}

} // namespace veskor::net
