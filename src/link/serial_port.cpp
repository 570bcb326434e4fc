// termios2 (arbitrary baud rates such as 250000) lives in the kernel's own header, which cannot
// be combined with <termios.h>; this file therefore speaks to the driver through ioctl only.
#include "serial_port.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace veskor::serial {

std::string devicePathFor(const std::string &portName)
{
    std::string path;
    if (portName.find('/') != std::string::npos) {
        path = portName;
    } else if (portName.size() > 3 && portName.compare(0, 3, "COM") == 0
               && portName.find_first_not_of("0123456789", 3) == std::string::npos
               && portName.size() <= 8) {
        const long number = std::stol(portName.substr(3));
        if (number < 1)
            return {};
        path = "/dev/ttyS" + std::to_string(number - 1);
    } else {
        path = "/dev/" + portName;
    }
    if (portName.empty() || path.size() > kMaxDevicePath || path.find('\0') != std::string::npos)
        return {};
    return path;
}

int openPort(const std::string &portName)
{
    const std::string path = devicePathFor(portName);
    if (path.empty())
        return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // flock keeps out other programs even when they run as root, which TIOCEXCL does not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    ::ioctl(fd, TIOCEXCL);
    return fd;
}

namespace {

bool getTermios(int fd, termios2 &tio)
{
    return ::ioctl(fd, TCGETS2, &tio) == 0;
}

LineSettings toSettings(const termios2 &tio)
{
    LineSettings s;
    s.BaudRate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        s.ByteSize = 5;
        break;
    case CS6:
        s.ByteSize = 6;
        break;
    case CS7:
        s.ByteSize = 7;
        break;
    default:
        s.ByteSize = 8;
        break;
    }
    s.Parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 1 : 2) : 0;
    s.StopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    s.HardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
    s.SoftwareFlow = (tio.c_iflag & (IXON | IXOFF)) != 0;
    s.Raw = (tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (tio.c_oflag & OPOST) == 0;
    return s;
}

} // namespace

bool readSettings(int fd, LineSettings &settings)
{
    termios2 tio {};
    if (!getTermios(fd, tio))
        return false;
    settings = toSettings(tio);
    return true;
}

bool applySettings(int fd, const LineSettings &settings)
{
    termios2 tio {};
    if (!getTermios(fd, tio))
        return false;

    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD
                                          | CSTOPB | CRTSCTS);
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CLOCAL | CREAD;
    tio.c_ispeed = tio.c_ospeed = settings.BaudRate;
    switch (settings.ByteSize) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    if (settings.Parity != 0)
        tio.c_cflag |= PARENB | (settings.Parity == 1 ? PARODD : 0);
    if (settings.StopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (settings.HardwareFlow)
        tio.c_cflag |= CRTSCTS;

    // Binary mode: every byte, 0x00, 0x11, 0x13 and 0x0D included, passes unchanged.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                          | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    if (settings.SoftwareFlow)
        tio.c_iflag |= IXON | IXOFF;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    if (::ioctl(fd, TCSETS2, &tio) != 0)
        return false;

    LineSettings applied;
    if (!readSettings(fd, applied))
        return false;
    return applied.BaudRate == settings.BaudRate && applied.ByteSize == settings.ByteSize
        && applied.Parity == settings.Parity && applied.StopBits == settings.StopBits
        && applied.HardwareFlow == settings.HardwareFlow
        && applied.SoftwareFlow == settings.SoftwareFlow && applied.Raw;
}

void setModemLinesInactive(int fd)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
}

void purge(int fd)
{
    ::ioctl(fd, TCFLSH, TCIOFLUSH);
}

void closePort(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace veskor::serial
