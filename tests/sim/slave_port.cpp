// termios2 comes from the kernel's header, which cannot be combined with <termios.h>.
#include "slave_port.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Wraps one non-blocking file descriptor for the slave end of a pty. The constructor opens it and
// the destructor closes it; a failed open leaves a negative descriptor, which isOpen() reports.
// Since read() does not block, the timed reads wait in poll() first, through events().
SlavePort::SlavePort(const std::string &path)
    : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{ }

SlavePort::~SlavePort()
{
    close();
}

void SlavePort::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SlavePort::write(const QByteArray &bytes)
{
    // A partial write counts as failure and is not resumed.
    return ::write(m_fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
}

short SlavePort::events(int timeoutMs)
{
    pollfd p {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return 0;
    // POLLHUP and POLLERR can appear here though only POLLIN was asked for.
    return p.revents;
}

QByteArray SlavePort::readOnce(int timeoutMs)
{
    if ((events(timeoutMs) & POLLIN) == 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, static_cast<qsizetype>(n)) : QByteArray();
}

int SlavePort::readResult()
{
    char byte = 0;
    const ssize_t n = ::read(m_fd, &byte, 1);
    return n < 0 ? -errno : static_cast<int>(n);
}

QByteArray SlavePort::read(int count, int timeoutMs)
{
    QByteArray bytes;
    // The timeout starts again for each chunk, and the last chunk may carry the result past
    // `count`.
    while (bytes.size() < count) {
        const QByteArray more = readOnce(timeoutMs);
        if (more.isEmpty())
            break;
        bytes += more;
    }
    return bytes;
}

bool SlavePort::applySettings(unsigned baud, bool standardCode, bool twoStopBits, bool rtsCts,
                              bool xonXoff)
{
    termios2 tio {};
    if (::ioctl(m_fd, TCGETS2, &tio) != 0)
        return false;
    tcflag_t rate = BOTHER;
    if (standardCode && baud == 57600)
        rate = B57600;
    else if (standardCode && baud == 115200)
        rate = B115200;
    // Clearing the input rate bits as well makes the input speed follow the output speed.
    tio.c_cflag
        &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag
        |= rate | CS8 | CREAD | CLOCAL | (twoStopBits ? CSTOPB : 0) | (rtsCts ? CRTSCTS : 0);
    tio.c_ispeed = tio.c_ospeed = baud;
    tio.c_iflag = xonXoff ? (IXON | IXOFF) : 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    return ::ioctl(m_fd, TCSETS2, &tio) == 0;
}
