#pragma once

#include "fd/event_fd.h"
#include "link_state.h"

#include <atomic>
#include <chrono>

namespace veskor {

// The transmit worker's word to the receive worker that a frame has gone out. Bytes nobody
// asked for may gather on the port for a few milliseconds between reads, which spares a
// thread wake-up per burst of a stream; a reply must never wait so, and this is how the reader
// knows one may be coming. Shared by the two workers, so neither outlives it.
class FrameNotice
{
public:
    // Throws std::system_error when its event cannot be created.
    FrameNotice() = default;

    // Writer: a frame has just been written. Wakes a reader that lets bytes gather.
    void frameWritten();

    // Reader: whether a frame went out less than `window` before `now`.
    bool recent(LinkClock::time_point now, LinkClock::duration window) const;
    // Reader: readable after frameWritten(), until clear(); for poll().
    int event() const { return m_event.fd(); }
    void clear() { m_event.clear(); }

private:
    EventFd m_event;
    // Since the clock's epoch; the epoch itself stands for "never".
    std::atomic<LinkClock::rep> m_lastWritten {0};
};

} // namespace veskor
