#include "read_thread.h"

#include "fd/error_text.h"
#include "fd/event_fd.h"
#include "fd/mutex.h"

#include <cerrno>
#include <poll.h>
#include <vector>

namespace veskor {

// The bytes read and not yet delivered, counted; shared by the reader and the deliveries it
// posted, which may outlive it in the hand-over queue.
class ReceiveQueue
{
public:
    explicit ReceiveQueue(std::size_t capacity)
        : m_capacity(capacity)
    { }

    // Reader.
    bool hasRoom() const
    {
        MutexLock lock(m_mutex);
        return m_queued < m_capacity;
    }
    void add(std::size_t bytes)
    {
        MutexLock lock(m_mutex);
        m_queued += bytes;
    }
    // Reader: asks to be woken through roomEvent() once the main thread has worked the
    // backlog down to half.
    void wakeWhenRoom()
    {
        MutexLock lock(m_mutex);
        m_waiting = true;
    }
    int roomEvent() const { return m_roomEvent.fd(); }
    void clearRoomEvent() { m_roomEvent.clear(); }
    // Reader: waits until there is room, the stop event fires, or `timeoutMs` passed. True
    // when there is room again.
    bool waitForRoom(int stopEvent, int timeoutMs)
    {
        wakeWhenRoom();
        if (hasRoom())
            return true;
        pollfd fds[2] = {{m_roomEvent.fd(), POLLIN, 0}, {stopEvent, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        clearRoomEvent();
        return hasRoom();
    }

    // Main thread, as each delivery runs. The reader is woken once, at half: waking it for
    // every delivery would cost a thread wake-up per read.
    void remove(std::size_t bytes)
    {
        MutexLock lock(m_mutex);
        m_queued -= bytes;
        if (m_waiting && m_queued <= m_capacity / 2) {
            m_waiting = false;
            m_roomEvent.signal();
        }
    }

private:
    mutable Mutex m_mutex;
    const std::size_t m_capacity;
    std::size_t m_queued GUARDED_BY(m_mutex) = 0;
    bool m_waiting GUARDED_BY(m_mutex) = false;
    const EventFd m_roomEvent;
};

ReadThread::ReadThread(HandOver &handOver, LinkState &link, Port &port, Delivery deliver,
                       LostReport portLost, std::size_t backlogBytes,
                       std::shared_ptr<FrameNotice> notice, std::chrono::milliseconds gather)
    : m_link(link)
    , m_port(port)
    , m_deliver(std::move(deliver))
    , m_reportLost(std::move(portLost))
    , m_backlog(std::make_shared<ReceiveQueue>(backlogBytes))
    , m_notice(std::move(notice))
    , m_gather(gather)
    , m_worker(
          handOver, [this](const std::stop_token &stop) { execute(stop); },
          [this](const std::string &what) { failed(what); })
{ }

void ReadThread::execute(const std::stop_token &stop)
{
    while (!stop.stop_requested()) {
        if (readPass() == Pass::PortLost) {
            m_portLost.store(true, std::memory_order_release);
            deliver({});
            m_worker.handOver().post([report = m_reportLost, why = m_lostWhy] { report(why); });
            // A vanished port reports hang-up for ever; watching it further would spin.
            waitForStop(stop);
            return;
        }
    }
    // Bytes dropped just before a stop are still news.
    deliver({});
}

void ReadThread::deliver(std::span<const uint8_t> bytes, LinkClock::time_point readAt)
{
    if (bytes.empty() && m_lost == 0)
        return;
    m_backlog->add(bytes.size());
    m_worker.handOver().post([backlog = m_backlog, deliverTo = m_deliver,
                              copy = std::vector<uint8_t>(bytes.begin(), bytes.end()),
                              lost = m_lost, readAt] {
        backlog->remove(copy.size());
        deliverTo(copy, lost, readAt);
    });
    m_lost = 0;
}

ReadThread::Pass ReadThread::readPass()
{
    // While bytes are being dropped, room coming back ends the loss, and the loss is
    // reported then, even if nothing more arrives.
    if (m_dropping)
        m_backlog->wakeWhenRoom();
    pollfd fds[3] = {{m_link.hPort, POLLIN, 0},
                     {stopEvent(), POLLIN, 0},
                     {m_dropping ? m_backlog->roomEvent() : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR)
            return Pass::Continue;
        m_lostWhy = errorText(errno);
        return Pass::PortLost;
    }
    if (fds[1].revents != 0)
        return Pass::Continue; // the loop test sees the stop
    if (fds[2].revents != 0) {
        m_backlog->clearRoomEvent();
        if (m_backlog->hasRoom()) {
            m_dropping = false;
            deliver({});
        }
    }
    if ((fds[0].revents & POLLIN) == 0) {
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
            return Pass::Continue;
        m_lostWhy
            = (fds[0].revents & POLLHUP) != 0 ? "the device hung up (unplugged?)" : "device error";
        return Pass::PortLost;
    }

    if (!m_backlog->hasRoom()) {
        if (!m_dropping) {
            // Held off the port for a moment: the driver keeps what arrives meanwhile.
            if (!m_backlog->waitForRoom(stopEvent(), kBacklogWaitMs))
                m_dropping = true;
            return Pass::Continue;
        }
    } else {
        m_dropping = false;
    }

    // Take everything queued in one read (bounded by the buffer), so bursts batch into one
    // delivery. The port does not wait: it returns what is there without asking first.
    const PortIo got = m_port.read(m_buffer);
    // Taken where the bytes left the port, so a round trip does not include the hand-over.
    const LinkClock::time_point readAt = LinkClock::now();
    switch (got.status) {
    case PortIo::Status::Moved:
        if (m_dropping)
            m_lost += got.bytes;
        else
            deliver(std::span<const uint8_t>(m_buffer.data(), got.bytes), readAt);
        if (m_notice && got.bytes < m_buffer.size() / 2 && !m_notice->recent(readAt, kReplyWindow))
            letBytesGather();
        return Pass::Continue;
    case PortIo::Status::WouldBlock: // nothing, or only the transport's own bytes
        return Pass::Continue;
    case PortIo::Status::Lost:
    case PortIo::Status::Failed:
        break;
    }
    m_lostWhy = got.why.empty() ? "read error" : got.why;
    return Pass::PortLost;
}

// Ends at once when a frame goes out (its reply is taken as it comes) or a stop is requested.
void ReadThread::letBytesGather()
{
    pollfd fds[2] = {{m_notice->event(), POLLIN, 0}, {stopEvent(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(m_gather.count())) > 0 && fds[0].revents != 0)
        m_notice->clear();
}

void ReadThread::waitForStop(const std::stop_token &stop)
{
    pollfd stopped {stopEvent(), POLLIN, 0};
    while (!stop.stop_requested())
        ::poll(&stopped, 1, -1);
}

void ReadThread::failed(const std::string &what)
{
    // The reader has ended: for the link that is the port lost, and the log says why.
    m_portLost.store(true, std::memory_order_release);
    m_worker.handOver().post(
        [report = m_reportLost, why = "the receive worker failed: " + what] { report(why); });
}

} // namespace veskor
