#include "write_thread.h"

#include <cerrno>
#include <poll.h>
#include <span>

namespace veskor {

WriteThread::WriteThread(HandOver &handOver, LinkState &link, Port &port,
                         std::function<void()> onWriteDone, std::shared_ptr<FrameNotice> notice)
    : m_link(link)
    , m_port(port)
    , m_onWriteDone(std::move(onWriteDone))
    , m_notice(std::move(notice))
    , m_handOver(handOver)
    , m_worker(handOver, [this](const std::stop_token &stop) { execute(stop); })
{ }

void WriteThread::StartFrame()
{
    // The frame's place in the log is taken before the first byte leaves, so a reply that
    // beats OnWriteDone to the main thread (a device that echoes at once) is still logged
    // after the frame.
    m_place = m_handOver.reserve();
    m_lostWhy.clear();
    m_done = 0;
    try {
        const PortIo::Status status = writeWhatGoes();
        if (status != PortIo::Status::WouldBlock) {
            finish(status == PortIo::Status::Moved);
            return;
        }
        m_frameHandedOver.store(true, std::memory_order_release);
        m_worker.Resume();
    } catch (...) {
        // Out of memory or of threads: no frame is in flight, and nothing waits behind it.
        m_place.reset();
        throw;
    }
}

void WriteThread::finish(bool written)
{
    m_link.TxOk = written ? 1 : 0;
    // Taken here, not where the main thread logs the frame: a round trip measured from the
    // hand-over would include the time the main thread was busy.
    m_writtenAt = LinkClock::now();
    if (m_notice && written)
        m_notice->frameWritten();
    m_handOver.fill(m_place, m_onWriteDone);
}

void WriteThread::execute(const std::stop_token &stop)
{
    for (;;) {
        if (m_frameHandedOver.exchange(false, std::memory_order_acq_rel) && m_link.TxCount > 0) {
            try {
                finish(writeFrame());
            } catch (...) {
                // The worker ends and the link closes: the place must not hold up what the
                // reader delivers meanwhile.
                m_place.reset();
                throw;
            }
        }
        // Tested before sleeping, so a stop that came during the write cannot leave the worker
        // asleep with ClosePort waiting for it.
        if (stop.stop_requested())
            break;
        m_worker.Suspend(stop);
    }
}

PortIo::Status WriteThread::writeWhatGoes()
{
    const auto count = static_cast<std::size_t>(m_link.TxCount);
    while (m_done < count) {
        const PortIo put
            = m_port.write(std::span<const uint8_t>(m_link.TxBuf.data() + m_done, count - m_done));
        if (put.status != PortIo::Status::Moved) {
            if (put.status == PortIo::Status::Lost)
                m_lostWhy = put.why;
            return put.status;
        }
        m_done += put.bytes;
    }
    return PortIo::Status::Moved;
}

// Writes the rest of the frame; a stop request or a port that has gone away ends it as a
// failure.
bool WriteThread::writeFrame()
{
    for (;;) {
        const PortIo::Status status = writeWhatGoes();
        if (status != PortIo::Status::WouldBlock)
            return status == PortIo::Status::Moved;
        pollfd fds[2] = {{m_link.hPort, POLLOUT, 0}, {m_worker.stopEvent(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents != 0)
            return false;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            m_lostWhy = (fds[0].revents & POLLHUP) != 0 ? "the device hung up (unplugged?)"
                                                        : "device error";
            return false;
        }
    }
}

} // namespace veskor
