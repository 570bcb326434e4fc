// termios2 (arbitrary baud rates such as 250000) lives in the kernel's own header, which cannot
// be combined with <termios.h>; this file therefore speaks to the driver through ioctl only.
#include "serial_port.h"

#include "fd/error_text.h"
#include "fd/unique_fd.h"
#include "port_holders.h"

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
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

std::string badPortName(const std::string &portName)
{
    if (portName.empty())
        return "no name was given";
    if (portName.find('\0') != std::string::npos)
        return "the name holds a NUL character";
    const std::string path = devicePathFor(portName);
    if (path.empty() && portName.find('/') == std::string::npos && portName.starts_with("COM"))
        return portName + " is no port: COM ports are numbered from COM1 (/dev/ttyS0)";
    if (path.empty())
        return "the name is longer than the system's limit of " + std::to_string(kMaxDevicePath)
            + " bytes for a path";
    // Each name between the slashes has a limit of its own, far below the path's.
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash - at > NAME_MAX)
            return "a name in it is " + std::to_string(slash - at)
                + " bytes long, longer than the system's limit of " + std::to_string(NAME_MAX)
                + " bytes for one name between slashes";
        at = slash + 1;
    }
    return {};
}

namespace {

// The name of a user or group, or its number when it has none.
std::string userName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return entry.pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid, bool &named)
{
    // The reentrant calls: the GUI and the workers never look names up at the same time, but
    // they cost nothing here.
    group entry {};
    group *found = nullptr;
    char buffer[4096];
    named = ::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
    return named ? std::string(entry.gr_name) : std::to_string(gid);
}

// Whether some process has this terminal as its controlling terminal.
bool isSomeonesTerminal(int fd)
{
    // The kernel answers this for the caller's own terminal (e.g. /dev/tty) only; every
    // other process is asked through /proc.
    pid_t session = 0;
    if (::ioctl(fd, TIOCGSID, &session) == 0)
        return true;
    struct stat st
    {
    };
    return ::fstat(fd, &st) == 0 && isSessionTerminal(st);
}

// The other programs that have the device open, for the user; empty when none can be seen.
std::string holdersOf(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return {};
    return describeHolders(findHolders(st));
}

int fail(PortFailure &failure, Failure why, int error)
{
    failure.failure = why;
    failure.error = error;
    return -1;
}

} // namespace

void readAccess(const std::string &path, PortFailure &failure)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return;
    bool named = false;
    const std::string group = groupName(st.st_gid, named);
    failure.owner = userName(st.st_uid) + ":" + group;
    failure.mode = st.st_mode & 07777U;
    // Joining helps only when the group may read and write it and the others may not (when
    // everyone may, the refusal has another cause).
    constexpr unsigned groupReadWrite = S_IRGRP | S_IWGRP;
    constexpr unsigned othersReadWrite = S_IROTH | S_IWOTH;
    if (named && st.st_gid != 0 && (st.st_mode & groupReadWrite) == groupReadWrite
        && (st.st_mode & othersReadWrite) != othersReadWrite)
        failure.group = group;
}

int openPort(const std::string &portName, PortFailure &failure, DeviceOrigin origin)
{
    failure = PortFailure {};
    failure.detail = badPortName(portName);
    if (!failure.detail.empty())
        return fail(failure, Failure::BadName, 0);
    failure.path = devicePathFor(portName);
    UniqueFd fd(::open(failure.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return fail(failure, Failure::NoSuchDevice, error);
        case EACCES:
        case EPERM:
            readAccess(failure.path, failure);
            return fail(failure, Failure::PermissionDenied, error);
        case EBUSY: {
            // Held exclusively: the holder has the device open, and may be found by its node.
            struct stat st
            {
            };
            if (::stat(failure.path.c_str(), &st) == 0)
                failure.detail = describeHolders(findHolders(st));
            return fail(failure, Failure::Busy, error);
        }
        case ENAMETOOLONG:
            failure.detail = "the name, with the links it leads through, is longer than the "
                             "system allows";
            return fail(failure, Failure::BadName, error);
        default:
            return fail(failure, Failure::Other, error);
        }
    }
    // A terminal some session has as its controlling terminal is a person's shell: opening
    // it raw at the gateway's rate would take that session over.
    if (origin != DeviceOrigin::OwnPseudoTerminal && isSomeonesTerminal(fd.get()))
        return fail(failure, Failure::SessionTerminal, 0);
    // flock keeps out other programs even when they run as root, which TIOCEXCL does not.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        failure.detail = holdersOf(fd.get());
        return fail(failure, Failure::Busy, 0);
    }
    ::ioctl(fd.get(), TIOCEXCL);
    return fd.release();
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

bool readSettings(int fd, LineSettings &settings, OriginalSettings &original)
{
    static_assert(sizeof(termios2) <= sizeof(original.m_raw));
    termios2 tio {};
    if (!getTermios(fd, tio))
        return false;
    settings = toSettings(tio);
    std::memcpy(original.m_raw.data(), &tio, sizeof tio);
    original.m_valid = true;
    return true;
}

bool readSettings(int fd, LineSettings &settings)
{
    OriginalSettings unused;
    return readSettings(fd, settings, unused);
}

namespace {

std::string parityName(int parity)
{
    switch (parity) {
    case 0:
        return "no parity";
    case 1:
        return "odd parity";
    case 2:
        return "even parity";
    default:
        return "mark or space parity";
    }
}

std::string onOff(bool on)
{
    return on ? "on" : "off";
}

// The first setting the port did not take, in words; empty when it took them all.
std::string settingRefused(const LineSettings &asked, const LineSettings &kept)
{
    if (kept.BaudRate != asked.BaudRate)
        return "this port cannot run at " + std::to_string(asked.BaudRate) + " bit/s; it stays at "
            + std::to_string(kept.BaudRate);
    if (kept.ByteSize != asked.ByteSize)
        return "this port cannot use " + std::to_string(asked.ByteSize) + " data bits; it stays at "
            + std::to_string(kept.ByteSize);
    if (kept.Parity != asked.Parity)
        return "this port cannot use " + parityName(asked.Parity) + "; it stays at "
            + parityName(kept.Parity);
    if (kept.StopBits != asked.StopBits)
        return "this port cannot use " + std::to_string(asked.StopBits) + " stop bits; it stays at "
            + std::to_string(kept.StopBits);
    if (kept.HardwareFlow != asked.HardwareFlow)
        return "this port cannot turn hardware flow control " + onOff(asked.HardwareFlow)
            + "; it stays " + onOff(kept.HardwareFlow);
    if (kept.SoftwareFlow != asked.SoftwareFlow)
        return "this port cannot turn software flow control " + onOff(asked.SoftwareFlow)
            + "; it stays " + onOff(kept.SoftwareFlow);
    if (!kept.Raw)
        return "this port does not pass bytes unchanged (it stays in a terminal mode)";
    return {};
}

} // namespace

bool applySettings(int fd, const LineSettings &settings, PortFailure &failure)
{
    failure.failure = Failure::SettingsRefused;
    termios2 tio {};
    if (!getTermios(fd, tio)) {
        failure.error = errno;
        return false;
    }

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

    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        failure.error = errno;
        return false;
    }

    // A driver may take the request and quietly keep what it cannot do (a 16550 keeps its
    // old rate for one its clock cannot divide down to): the reason then is what it kept, as
    // no call failed.
    LineSettings applied;
    if (!readSettings(fd, applied)) {
        failure.error = errno;
        return false;
    }
    failure.error = 0;
    failure.detail = settingRefused(settings, applied);
    if (!failure.detail.empty())
        return false;
    failure.failure = Failure::None;
    return true;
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

void closePort(int fd, const OriginalSettings &original, bool portLost)
{
    if (fd < 0)
        return;
    if (!portLost && original.valid()) {
        // The last frame may still be leaving at the gateway's rate; changing the rate under
        // it would garble it. A frame takes at most 45 ms at 250000 bit/s; a line held up by
        // flow control is not waited for.
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(200);
        int queued = 0;
        while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(2));
        termios2 tio {};
        std::memcpy(&tio, original.m_raw.data(), sizeof tio);
        ::ioctl(fd, TCSETS2, &tio);
    }
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void closePort(int fd)
{
    closePort(fd, OriginalSettings {}, false);
}

SerialPort::~SerialPort()
{
    close(false);
}

bool SerialPort::open(const std::string &name, PortFailure &failure)
{
    m_fd = openPort(name, failure, m_origin);
    if (m_fd < 0)
        return false;
    // Others that have the device open without excluding anyone read from the same queue:
    // whatever the gateway answers may reach them and never arrive here.
    const std::string holders = holdersOf(m_fd);
    m_notice = holders.empty() ? std::string()
                               : failure.path + " is open in other programs too: " + holders
            + "; the gateway's replies may go to them instead";
    return true;
}

bool SerialPort::readSettings(LineSettings &settings, int, PortFailure &failure)
{
    if (serial::readSettings(m_fd, settings, m_original))
        return true;
    failure.failure = Failure::NotSerial;
    failure.error = errno;
    return false;
}

bool SerialPort::applySettings(const LineSettings &settings, int, PortFailure &failure)
{
    return serial::applySettings(m_fd, settings, failure);
}

void SerialPort::setModemLinesInactive(int)
{
    serial::setModemLinesInactive(m_fd);
}

void SerialPort::purge(int)
{
    serial::purge(m_fd);
}

namespace {

// An unplugged adapter shows itself in more than one way: the reader's hang-up, or a write
// failing first (EIO, or ENODEV once the driver has let go). Each is the same port lost.
bool meansLost(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

std::string lostBecause(int error)
{
    return std::string("the device hung up (unplugged?): ") + errorText(error);
}

} // namespace

PortIo SerialPort::read(std::span<std::uint8_t> buffer)
{
    // Non-blocking: read() returns what is there without asking first.
    const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
    if (n > 0)
        return {PortIo::Status::Moved, static_cast<std::size_t>(n), {}};
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return {};
    // 0 bytes after "readable", or EIO: the device is gone.
    if (n == 0)
        return {PortIo::Status::Lost, 0, "the device hung up (unplugged?)"};
    const int error = errno;
    return {PortIo::Status::Lost, 0, meansLost(error) ? lostBecause(error) : errorText(error)};
}

PortIo SerialPort::write(std::span<const std::uint8_t> bytes)
{
    for (;;) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n > 0)
            return {PortIo::Status::Moved, static_cast<std::size_t>(n), {}};
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n == 0 ? EAGAIN : errno;
        if (error == EAGAIN)
            return {};
        if (meansLost(error))
            return {PortIo::Status::Lost, 0, lostBecause(error)};
        return {PortIo::Status::Failed, 0, {}};
    }
}

void SerialPort::close(bool portLost)
{
    if (m_fd < 0)
        return;
    closePort(m_fd, m_original, portLost);
    m_fd = -1;
}

} // namespace veskor::serial
