/*
 * Pairs a timestamp with an eventfd: frameWritten() stores the time before it signals, so a reader
 * woken by the event already finds the new time in recent().
 */
#include "frame_notice.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace veskor {

FrameNotice::FrameNotice()
    : m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_event < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

FrameNotice::~FrameNotice()
{
    ::close(m_event);
}

void FrameNotice::frameWritten()
{
    m_lastWritten.store(LinkClock::now().time_since_epoch().count(), std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_event, &one, sizeof one);
}

bool FrameNotice::recent(LinkClock::time_point now, LinkClock::duration window) const
{
    const LinkClock::rep last = m_lastWritten.load(std::memory_order_acquire);
    return last != 0 && now - LinkClock::time_point(LinkClock::duration(last)) < window;
}

void FrameNotice::clear()
{
    std::uint64_t count = 0;
    // One read resets the counter to 0 however many frames were signalled; with none pending, the
    // non-blocking read fails at once and the result is ignored.
    [[maybe_unused]] const ssize_t n = ::read(m_event, &count, sizeof count);
}

} // namespace veskor
