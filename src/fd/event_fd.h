#pragma once

#include "unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace veskor {

// An eventfd used as a flag another thread's poll() can wait on: signal() makes it readable
// until clear(). Non-blocking, so a clear with nothing pending returns at once.
class EventFd
{
public:
    // Throws std::system_error ("eventfd: ...") when none can be made.
    EventFd()
        : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (!m_fd)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    // Any thread.
    void signal() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd.get(), &one, sizeof one);
    }
    void clear() const noexcept
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_fd.get(), &count, sizeof count);
    }
    // For poll(): readable once signalled.
    int fd() const noexcept { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

} // namespace veskor
