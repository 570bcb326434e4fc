// Carries the bytes of one emulated serial port of the guest (a QEMU socket chardev) to a
// simulated gateway on a pseudo-terminal, and puts on that pseudo-terminal the line the guest's
// driver really programmed, as QEMU's trace reports it. QEMU's own tty backend would round the
// rate to a standard one, and its socket backend drops it: either would mislead the gateway's
// line check.
//
//   guest_relay --socket PATH --link PATH --trace FILE --port uart|usb --log FILE
//
// The gateway may be replaced while the relay runs (another model, a flood): when its
// pseudo-terminal goes away the relay waits for the link to point at a new one and puts the
// last line on it.
#include "fd/c_file.h"

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

struct Line
{
    unsigned baud = 9600;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;
    bool flow = false;
};

// A receiver samples each bit in its middle: rates within this much of each other read the
// same bytes, as the FTDI chip's 115384 does for 115200.
constexpr double kRateTolerance = 0.03;
constexpr unsigned kGatewayRates[] = {115200, 250000};

unsigned receivedRate(unsigned programmed)
{
    for (const unsigned rate : kGatewayRates) {
        const double error = (static_cast<double>(programmed) - rate) / rate;
        if (error < kRateTolerance && error > -kRateTolerance)
            return rate;
    }
    return programmed;
}

class Relay
{
public:
    std::string socketPath, linkPath, tracePath, logPath;
    bool usb = false;

    int run()
    {
        m_log = veskor::openCFile(logPath, "a");
        if (m_log == nullptr) {
            std::perror(logPath.c_str());
            return 2;
        }
        std::setvbuf(m_log.get(), nullptr, _IOLBF, 0);
        if (!connectSocket())
            return 2;
        for (;;) {
            if (m_pty < 0 && !openPty())
                continue;
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_pty, POLLIN, 0}};
            if (::poll(fds, 2, 5) < 0 && errno != EINTR)
                return 2;
            // The trace is read before any byte is passed on: QEMU writes the event for a line
            // change before the bytes sent at the new line.
            followTrace();
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0 && !pass(m_socket, m_pty))
                return 0; // QEMU has ended
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !pass(m_pty, m_socket))
                dropPty();
        }
    }

private:
    bool connectSocket()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        for (int attempt = 0; attempt < 2000; ++attempt) {
            m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                return true;
            ::close(m_socket);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(m_log.get(), "no QEMU socket at %s\n", socketPath.c_str());
        return false;
    }

    bool openPty()
    {
        m_pty = ::open(linkPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_pty < 0) {
            // Meanwhile the guest's bytes wait in the socket, as on a line with no gateway.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            followTrace();
            return false;
        }
        applyLine();
        return true;
    }

    void dropPty()
    {
        ::close(m_pty);
        m_pty = -1;
    }

    // False when the reading side has ended.
    static bool pass(int from, int to)
    {
        unsigned char buffer[4096];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        for (ssize_t done = 0; done < n;) {
            if (to < 0)
                return true; // no gateway: the bytes are lost, as on an open line
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (put < 0 && errno != EINTR)
                return true;
            if (put > 0)
                done += put;
        }
        return true;
    }

    void followTrace()
    {
        if (m_trace == nullptr) {
            m_trace = veskor::openCFile(tracePath, "r");
            if (m_trace == nullptr)
                return;
        }
        char text[512];
        bool changed = false;
        for (;;) {
            if (std::fgets(text, sizeof text, m_trace.get()) == nullptr) {
                std::clearerr(m_trace.get());
                break;
            }
            m_partial += text;
            if (m_partial.empty() || m_partial.back() != '\n')
                continue; // QEMU is still writing this line
            changed |= parse(m_partial);
            m_partial.clear();
        }
        if (changed)
            applyLine();
    }

    bool parse(const std::string &text)
    {
        unsigned long long rate = 0;
        int bus = 0, address = 0, data = 0, stop = 0, flow = 0;
        char parity = 0;
        const char *at = nullptr;
        if (!usb && (at = std::strstr(text.c_str(), "serial_update_parameters ")) != nullptr) {
            if (std::sscanf(
                    at, "serial_update_parameters baudrate=%llu parity=%*c%c%*c data=%d stop=%d",
                    &rate, &parity, &data, &stop)
                != 4)
                return false;
            m_line.baud = static_cast<unsigned>(rate);
            m_line.parity = parity;
            m_line.dataBits = data;
            m_line.stopBits = stop;
            return true;
        }
        if (!usb)
            return false;
        if ((at = std::strstr(text.c_str(), "usb_serial_set_baud ")) != nullptr
            && std::sscanf(at, "usb_serial_set_baud dev %d:%d baud rate %llu", &bus, &address,
                           &rate)
                == 3) {
            m_line.baud = static_cast<unsigned>(rate);
            return true;
        }
        if ((at = std::strstr(text.c_str(), "usb_serial_set_data ")) != nullptr
            && std::sscanf(at,
                           "usb_serial_set_data dev %d:%d parity %c, data bits %d, stop bits %d",
                           &bus, &address, &parity, &data, &stop)
                == 5) {
            m_line.parity = parity;
            m_line.dataBits = data;
            m_line.stopBits = stop;
            return true;
        }
        if ((at = std::strstr(text.c_str(), "usb_serial_set_flow_control ")) != nullptr
            && std::sscanf(at, "usb_serial_set_flow_control dev %d:%d flow control %d", &bus,
                           &address, &flow)
                == 3) {
            m_line.flow = flow != 0;
            return true;
        }
        return false;
    }

    // The pseudo-terminal carries only the rate and the stop bits to the gateway; a line the
    // gateway cannot read in other ways (data bits, parity) is given one stop bit, which it
    // cannot read either.
    void applyLine()
    {
        const bool readable = m_line.dataBits == 8 && m_line.parity == 'N';
        const unsigned rate = receivedRate(m_line.baud);
        std::fprintf(m_log.get(), "line %u %d%c%d flow %s (as received: %u, %s)\n", m_line.baud,
                     m_line.dataBits, m_line.parity, m_line.stopBits, m_line.flow ? "on" : "none",
                     rate, readable && m_line.stopBits == 2 ? "two stop bits" : "one stop bit");
        if (m_pty < 0)
            return;
        termios2 tio {};
        if (::ioctl(m_pty, TCGETS2, &tio) != 0)
            return;
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        tio.c_cflag = BOTHER | CS8 | CREAD | CLOCAL;
        if (readable && m_line.stopBits == 2)
            tio.c_cflag |= CSTOPB;
        if (m_line.flow)
            tio.c_cflag |= CRTSCTS;
        tio.c_ispeed = tio.c_ospeed = rate;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::ioctl(m_pty, TCSETS2, &tio);
    }

    veskor::CFile m_log;
    veskor::CFile m_trace;
    std::string m_partial;
    int m_socket = -1;
    int m_pty = -1;
    Line m_line;
};

} // namespace

int main(int argc, char **argv)
{
    Relay relay;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--socket")
            relay.socketPath = value;
        else if (option == "--link")
            relay.linkPath = value;
        else if (option == "--trace")
            relay.tracePath = value;
        else if (option == "--log")
            relay.logPath = value;
        else if (option == "--port")
            relay.usb = value == "usb";
    }
    if (relay.socketPath.empty() || relay.linkPath.empty() || relay.tracePath.empty()
        || relay.logPath.empty()) {
        std::fprintf(stderr,
                     "usage: guest_relay --socket PATH --link PATH --trace FILE --port uart|usb "
                     "--log FILE\n");
        return 2;
    }
    return relay.run();
}
