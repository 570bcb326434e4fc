// What the guest's checks ask of the kernel's drivers that veskor-cli does not show: the port
// list, the modem lines and the line after the link's own open, a second opener, a flood read
// byte by byte, and the moment a port lost is reported after an unplug. Each prints facts as
// "key: value" lines for the check script; it fails only when it cannot find them out.
//
//   guest_probe ports
//   guest_probe open DEVICE RATE          (then tries a second open as the user nobody)
//   guest_probe flood DEVICE RATE SECONDS
//   guest_probe unplug DEVICE DELAY_MS COMMAND...
//   guest_probe hold DEVICE               (until killed)
#include "fd/error_text.h"
#include "link/port.h"
#include "link/port_list.h"
#include "link/serial_port.h"

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage()
{
    std::fprintf(stderr,
                 "usage: guest_probe ports | open DEVICE RATE | flood DEVICE RATE SECONDS"
                 " | unplug DEVICE DELAY_MS COMMAND... | hold DEVICE\n");
    return 2;
}

int listPorts()
{
    for (const veskor::PortEntry &entry : veskor::listSerialPorts())
        std::printf("port: %s\t%s\n", entry.path.c_str(), entry.description.c_str());
    return 0;
}

// The port opened and set up as the link does it: exclusive, the gateway's line, DTR and RTS
// inactive, the queues purged.
bool openLikeTheLink(veskor::serial::SerialPort &port, const std::string &device, unsigned rate)
{
    constexpr int kNoStop = -1; // a local port never waits
    veskor::PortFailure failure;
    veskor::LineSettings settings;
    if (!port.open(device, failure) || !port.readSettings(settings, kNoStop, failure)) {
        std::printf("open: %s\n", veskor::describe(failure).c_str());
        return false;
    }
    settings.BaudRate = rate;
    settings.ByteSize = 8;
    settings.Parity = 0;
    settings.StopBits = 2;
    settings.HardwareFlow = false;
    settings.SoftwareFlow = false;
    if (!port.applySettings(settings, kNoStop, failure)) {
        std::printf("open: %s\n", veskor::describe(failure).c_str());
        return false;
    }
    port.setModemLinesInactive(kNoStop);
    port.purge(kNoStop);
    return true;
}

std::vector<unsigned char> readFor(int fd, std::size_t want, int timeoutMs)
{
    std::vector<unsigned char> got;
    const auto start = Clock::now();
    while (got.size() < want && msSince(start) < timeoutMs) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        unsigned char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

int openPort(const std::string &device, unsigned rate)
{
    veskor::serial::SerialPort port;
    if (!openLikeTheLink(port, device, rate))
        return 1;
    const int fd = port.descriptor();
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        std::printf("modem lines: %s\n", veskor::errorText(errno).c_str());
    else
        std::printf("modem lines: DTR %s, RTS %s\n", (lines & TIOCM_DTR) ? "active" : "inactive",
                    (lines & TIOCM_RTS) ? "active" : "inactive");
    termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) == 0) {
        const int bits = (tio.c_cflag & CSIZE) == CS8 ? 8 : (tio.c_cflag & CSIZE) == CS7 ? 7 : 6;
        const char parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 'O' : 'E') : 'N';
        std::printf("line: %u %d%c%d flow %s\n", tio.c_ospeed, bits, parity,
                    (tio.c_cflag & CSTOPB) ? 2 : 1,
                    (tio.c_cflag & CRTSCTS)              ? "rts/cts"
                        : (tio.c_iflag & (IXON | IXOFF)) ? "xon/xoff"
                                                         : "none");
    }
    const unsigned char version = 0x1B;
    if (::write(fd, &version, 1) == 1) {
        const std::vector<unsigned char> reply = readFor(fd, 2, 2000);
        std::printf("reply to 1B:");
        for (const unsigned char byte : reply)
            std::printf(" %02X", byte);
        std::printf("\n");
    }
    std::fflush(stdout);

    // A second program, as an ordinary user, while this one holds the port: nobody, in the
    // group that owns serial ports. Looked up before the fork, which leaves the child one
    // thread and whatever locks the others held.
    group entry {};
    group *dialout = nullptr;
    char names[4096];
    const gid_t groups[]
        = {::getgrnam_r("dialout", &entry, names, sizeof names, &dialout) == 0 && dialout != nullptr
               ? entry.gr_gid
               : 20};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        veskor::PortFailure failure;
        const int other = veskor::serial::openPort(device, failure);
        std::printf("second opener: %s\n",
                    other >= 0 ? "opened it" : veskor::describe(failure).c_str());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
}

// The gateway's flood counts 00 01 ... FF over and over. What came before the line was set
// up (scrambled) is skipped: the count is taken from the first 256 bytes in order on.
int flood(const std::string &device, unsigned rate, int seconds)
{
    veskor::serial::SerialPort port;
    if (!openLikeTheLink(port, device, rate))
        return 1;
    const int fd = port.descriptor();
    std::size_t inOrder = 0, counted = 0, outOfOrder = 0;
    int expected = -1;
    bool synced = false;
    Clock::time_point syncedAt;
    const auto start = Clock::now();
    while (msSince(start) < seconds * 1000.0) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        unsigned char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            std::printf("flood: the port failed: %s\n",
                        n == 0 ? "hung up" : veskor::errorText(errno).c_str());
            return 1;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const int byte = buffer[i];
            if (!synced) {
                inOrder = (expected < 0 || byte == expected) ? inOrder + 1 : 1;
                expected = (byte + 1) & 0xFF;
                if (inOrder == 256) {
                    synced = true;
                    syncedAt = Clock::now();
                }
                continue;
            }
            ++counted;
            if (byte != expected)
                ++outOfOrder;
            expected = (byte + 1) & 0xFF;
        }
    }
    if (!synced) {
        std::printf("flood: never 256 bytes in order\n");
        return 1;
    }
    const double ms = msSince(syncedAt);
    std::printf("flood: %zu bytes, %zu out of order, %.0f bytes/s\n", counted, outOfOrder,
                ms > 0 ? static_cast<double>(counted) * 1000.0 / ms : 0.0);
    return 0;
}

bool holds(pid_t pid, const std::string &device)
{
    char real[PATH_MAX];
    if (::realpath(device.c_str(), real) == nullptr)
        return false;
    for (int fd = 0; fd < 64; ++fd) {
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (std::strcmp(target, real) == 0)
                return true;
        }
    }
    return false;
}

std::size_t countOf(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Runs COMMAND; once it holds DEVICE and DELAY_MS more have passed, asks the host to unplug
// the adapter (on standard error, the console) and times the first "Port lost" in the
// command's output (the report, or a replay's next frame refused) from the moment the kernel began
// to handle the removal ("USB disconnect" in its log, read as it comes), which is before any sign
// reaches the port.
int unplug(const std::string &device, int delayMs, char **command)
{
    int output[2];
    if (::pipe(output) != 0)
        return 2;
    const int kernelLog = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (kernelLog >= 0)
        ::lseek(kernelLog, 0, SEEK_END);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        ::close(output[0]);
        ::close(output[1]);
        ::execvp(command[0], command);
        _exit(127);
    }
    ::close(output[1]);
    const auto started = Clock::now();
    while (!holds(child, device) && msSince(started) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::fprintf(stderr, "@@UNPLUG\n");
    const auto asked = Clock::now();
    Clock::time_point disconnected {};
    std::string text;
    std::size_t beforeLoss = 0;
    double shownMs = -1, shownAfterDisconnectMs = -1, reportMs = -1;
    for (bool open = true; open;) {
        pollfd fds[2] = {{output[0], POLLIN, 0}, {kernelLog, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if ((fds[1].revents & POLLIN) != 0) {
            char record[2048];
            const ssize_t n = ::read(kernelLog, record, sizeof record - 1);
            if (n > 0) {
                record[n] = '\0';
                if (disconnected == Clock::time_point {}
                    && std::strstr(record, "USB disconnect") != nullptr)
                    disconnected = Clock::now();
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) {
            open = false;
            continue;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // The first word of the loss: the report itself, or a replay's next frame refused.
        const std::size_t lost = std::min(text.find("Port lost"), text.find("NOT SENT"));
        if (shownMs < 0 && lost != std::string::npos) {
            shownMs = msSince(asked);
            if (disconnected != Clock::time_point {})
                shownAfterDisconnectMs = msSince(disconnected);
            beforeLoss = countOf(text.substr(0, lost), ": OK\n");
        }
        if (reportMs < 0 && text.find("Port lost") != std::string::npos
            && disconnected != Clock::time_point {})
            reportMs = msSince(disconnected);
    }
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    auto msOf = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    const double cpuMs = msOf(usage.ru_utime) + msOf(usage.ru_stime);
    // The lines that are not a frame's verdict, and how many verdicts there were.
    std::size_t notSent = 0;
    std::string previous;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find("NOT SENT") != std::string::npos) {
            if (notSent++ == 0)
                std::printf("output: %s\noutput: %s\n", previous.c_str(), line.c_str());
        } else if (line.size() < 4 || line.compare(line.size() - 4, 4, ": OK") != 0)
            std::printf("output: %s\n", line.c_str());
        start = end + 1;
        previous = line;
    }
    std::printf("answered before the loss: %zu\nnot sent after it: %zu\n", beforeLoss, notSent);
    std::printf("loss shown after: %.1f ms from the kernel's USB disconnect (%.1f ms from the "
                "request)\n\"Port lost\" after: %.1f ms from the disconnect\nreports: %zu\n"
                "exit: %d\ncpu: %.0f ms, wall %.0f ms\n",
                shownAfterDisconnectMs, shownMs, reportMs, countOf(text, "veskor-cli: Port lost"),
                WIFEXITED(status) ? WEXITSTATUS(status) : 128, cpuMs, msSince(started));
    return 0;
}

// Holds DEVICE open, as a program that has not noticed the loss yet, until killed.
int hold(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::printf("hold: %s\n", veskor::errorText(errno).c_str());
        return 1;
    }
    std::printf("holding %s\n", device.c_str());
    std::fflush(stdout);
    ::pause();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "ports" && argc == 2)
        return listPorts();
    if (what == "open" && argc == 4)
        return openPort(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
    if (what == "flood" && argc == 5)
        return flood(argv[2], static_cast<unsigned>(std::atoi(argv[3])), std::atoi(argv[4]));
    if (what == "hold" && argc == 3)
        return hold(argv[2]);
    if (what == "unplug" && argc > 4)
        return unplug(argv[2], std::atoi(argv[3]), argv + 4);
    return usage();
}
