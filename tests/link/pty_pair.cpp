/*
 * Sets up a pseudo-terminal in raw mode and keeps only its master end open, with the slave known
 * by its path for the code under test to open. Writing, reading and unplugging all act on that one
 * master descriptor.
 */
#include "pty_pair.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    int slave = -1;
    char name[128] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Without raw mode the terminal would echo input and translate bytes, such as 0x0D into 0x0A.
    // The setting holds after the slave is closed, because the master stays open.
    termios tio {};
    ::tcgetattr(m_master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_master, TCSANOW, &tio);
    ::close(slave);
    m_slavePath = name;
}

PtyPair::~PtyPair()
{
    unplug();
}

void PtyPair::write(const std::vector<uint8_t> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            throw std::runtime_error("pty write failed");
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

std::size_t PtyPair::writeWithoutWaiting(const std::vector<uint8_t> &bytes)
{
    // The old flags are put back at the end, so that write() waits again on a full pty.
    const int flags = ::fcntl(m_master, F_GETFL);
    ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::fcntl(m_master, F_SETFL, flags);
    return done;
}

std::vector<uint8_t> PtyPair::read(std::size_t count, int timeoutMs)
{
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd {m_master, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        uint8_t buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        // A failed read, as when nobody holds the slave open, only means another try until the
        // deadline.
        if (n <= 0)
            continue;
        // The whole chunk is kept, so the result can exceed `count`: with 10 asked for and 64
        // waiting, 64 come back.
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void PtyPair::unplug()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
