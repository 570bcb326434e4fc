/*
 * Stores each frame's write time before signalling, so a reader woken by the event sees that time.
 */
#include "frame_notice.h"

namespace veskor {

void FrameNotice::frameWritten()
{
    m_lastWritten.store(LinkClock::now().time_since_epoch().count(), std::memory_order_release);
    m_event.signal();
}

bool FrameNotice::recent(LinkClock::time_point now, LinkClock::duration window) const
{
    const LinkClock::rep last = m_lastWritten.load(std::memory_order_acquire);
    // The bound is strict: with a 5 ms window, a frame exactly 5 ms old is no longer recent.
    return last != 0 && now - LinkClock::time_point(LinkClock::duration(last)) < window;
}

} // namespace veskor
