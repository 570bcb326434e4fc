// termios2 (250000 bit/s) comes from the kernel's header, which cannot be combined with
// <termios.h>: this file speaks to the driver through ioctl only.
#include "replay_floor.h"

#include <arpa/inet.h>
#include <asm/termbits.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

int openLine(const std::string &path, unsigned baud)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        ::close(fd);
        return -1;
    }
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CSTOPB | CREAD | CLOCAL | BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double runFloor(int fd, const std::vector<FloorFrame> &frames,
                std::vector<std::vector<std::uint8_t>> *replies)
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buffer(64);
    for (const FloorFrame &frame : frames) {
        if (::write(fd, frame.bytes.data(), frame.bytes.size())
            != static_cast<ssize_t>(frame.bytes.size()))
            return -1;
        std::vector<std::uint8_t> reply;
        while (reply.size() < frame.reply) {
            pollfd in {fd, POLLIN, 0};
            if (::poll(&in, 1, 500) != 1)
                return -1;
            const ssize_t n = ::read(fd, buffer.data(), frame.reply - reply.size());
            if (n <= 0)
                return -1;
            reply.insert(reply.end(), buffer.begin(), buffer.begin() + n);
        }
        if (replies)
            replies->push_back(std::move(reply));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace bench
