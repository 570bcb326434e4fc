// openpty comes from <pty.h>, which pulls in <termios.h>; the termios2 code lives elsewhere.
#include "pty.h"

#include "fd/error_text.h"
#include "fd/unique_fd.h"
#include "line_settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vtsim::pty {

using veskor::UniqueFd;

namespace {

bool fail(std::string *error, const char *what)
{
    if (error)
        *error = std::string(what) + ": " + veskor::errorText(errno);
    return false;
}

} // namespace

bool openMaster(Master &master, std::string *error)
{
    int masterFd = -1;
    int slaveFd = -1;
    char name[128] = {};
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0)
        return fail(error, "openpty");
    UniqueFd fd(masterFd);
    const UniqueFd slave(slaveFd); // only the master is kept

    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0
        || ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0)
        return fail(error, "fcntl on the pty master");
    if (!applyDefaultLineSettings(fd.get()))
        return fail(error, "raw mode on the pty");
    master.fd = fd.release();
    master.slavePath = name;
    return true;
}

// Resetting fd to -1 makes a second call harmless; slavePath keeps its old value.
void closeMaster(Master &master)
{
    if (master.fd >= 0)
        ::close(master.fd);
    master.fd = -1;
}

int watchSlaveOpens(const Master &master)
{
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd || ::inotify_add_watch(fd.get(), master.slavePath.c_str(), IN_OPEN) < 0)
        return -1;
    return fd.release();
}

void drainEvents(int fd)
{
    char buffer[1024];
    // Ends when read() fails with EAGAIN, so the descriptor must be non-blocking. For an eventfd,
    // one read of 8 bytes resets the counter.
    while (::read(fd, buffer, sizeof buffer) > 0) { }
}

void closeEvents(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int openPeer(const Master &master)
{
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // Opens the slave through the master, without its path; where the kernel refuses this ioctl,
    // the path is tried.
    const int fd = ::ioctl(master.fd, TIOCGPTPEER, flags);
    if (fd >= 0)
        return fd;
    return ::open(master.slavePath.c_str(), flags);
}

bool peerHasUnread(int peer)
{
    // The tty's poll first pushes bytes still on their way from the master, so a reply that has
    // just been written never looks already read.
    pollfd p {peer, POLLIN, 0};
    // Timeout 0 never waits. A hang-up without POLLIN, or a failed poll, counts as nothing unread.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void closePeer(int peer)
{
    if (peer >= 0)
        ::close(peer);
}

} // namespace vtsim::pty
