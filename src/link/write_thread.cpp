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
    , m_worker(handOver, [this](const std::stop_token &stop) { execute(stop); })
{ }

void WriteThread::StartFrame()
{
    m_frameHandedOver.store(true, std::memory_order_release);
    m_worker.Resume();
}

void WriteThread::execute(const std::stop_token &stop)
{
    for (;;) {
        if (m_frameHandedOver.exchange(false, std::memory_order_acq_rel) && m_link.TxCount > 0) {
            // The frame's place in the log is taken before the bytes leave, so a reply that
            // beats OnWriteDone to the main thread is still logged after the frame.
            HandOver::Reservation report(m_worker.handOver());
            m_lostWhy.clear();
            m_link.TxOk = writeFrame() ? 1 : 0;
            // Taken here, not where the main thread logs the frame: a round trip measured from
            // the hand-over would include the time the main thread was busy.
            m_writtenAt = LinkClock::now();
            if (m_notice && m_link.TxOk != 0)
                m_notice->frameWritten();
            report.synchronize(m_onWriteDone);
        }
        // Tested before sleeping, so a stop that came during the write cannot leave the worker
        // asleep with ClosePort waiting for it.
        if (stop.stop_requested())
            break;
        m_worker.Suspend(stop);
    }
}

// Writes all TxCount bytes; a stop request or a port that has gone away ends it as a failure.
bool WriteThread::writeFrame()
{
    const auto count = static_cast<std::size_t>(m_link.TxCount);
    std::size_t done = 0;
    while (done < count) {
        const PortIo put
            = m_port.write(std::span<const uint8_t>(m_link.TxBuf.data() + done, count - done));
        if (put.status == PortIo::Status::Moved) {
            done += put.bytes;
            continue;
        }
        if (put.status == PortIo::Status::Lost) {
            m_lostWhy = put.why;
            return false;
        }
        if (put.status == PortIo::Status::Failed)
            return false;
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
    return true;
}

} // namespace veskor
