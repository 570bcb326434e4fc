#include "read_thread.h"

#include "fd/error_text.h"
#include "fd/event_fd.h"
#include "fd/mutex.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <vector>

namespace veskor {

// The reads not yet delivered, with their bytes counted, and the delivery they go to; shared
// by the reader and the deliveries it posted, which may outlive it in the hand-over queue.
// Each read's posted routine delivers the oldest read queued here: the hand-over runs them in
// the order they were posted, so that is the read it was posted for.
//
// Nothing is allocated per read: a delivered read's buffer comes back to a bounded pool for
// the reader's next read, and the posted routine holds one pointer. A buffer made on the
// reader's thread and freed on the main thread makes the main thread wait for the reader's
// allocator lock, and a loaded machine may have taken the reader off the processor while it
// held it. Reads are at most kBufferSize bytes, so no pooled buffer is larger than that.
class ReceiveQueue : public std::enable_shared_from_this<ReceiveQueue>
{
public:
    ReceiveQueue(std::size_t capacity, ReadThread::Delivery deliver)
        : m_capacity(capacity)
        , m_spareLimit(std::max<std::size_t>(kMinSpares,
                                             capacity / 2 / static_cast<std::size_t>(kBufferSize)))
        , m_deliver(std::move(deliver))
    {
        MutexLock lock(m_mutex);
        // Reserved at once, so that giving a buffer back never allocates.
        m_spare.reserve(m_spareLimit);
        m_delivered.reserve(m_spareLimit);
        m_reads.resize(kFirstReads);
    }

    // Reader.
    bool hasRoom() const
    {
        MutexLock lock(m_mutex);
        return m_queued < m_capacity;
    }
    // Reader: queues `bytes`, read at `readAt`, with `lost` bytes dropped just before them.
    // One lock a read: the buffer for the next read is taken from the pool with it.
    void add(std::span<const uint8_t> bytes, std::uint64_t lost, LinkClock::time_point readAt)
    {
        // Outside the lock: this may allocate, and the main thread must not wait for that.
        std::vector<uint8_t> buffer;
        if (!bytes.empty()) {
            buffer.swap(m_nextBuffer);
            buffer.assign(bytes.begin(), bytes.end());
        }
        std::vector<Read> shrunk; // let go of once the lock is released
        MutexLock lock(m_mutex);
        if (m_count == 0 && m_reads.size() > kKeptReads) {
            // A backlog of many small reads is over: its room for them is not kept.
            shrunk.swap(m_reads);
            m_reads.resize(kKeptReads);
            m_first = 0;
        } else if (m_count == m_reads.size()) {
            grow();
        }
        m_reads[(m_first + m_count) % m_reads.size()] = Read {std::move(buffer), lost, readAt};
        ++m_count;
        m_queued += bytes.size();
        if (!bytes.empty() && !m_spare.empty()) {
            m_nextBuffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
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
    // Owner, once the reader has ended: whether reads wait for their deliveries.
    bool queued() const
    {
        MutexLock lock(m_mutex);
        return m_count != 0;
    }

    // Main thread, as each read's posted routine runs: delivers the oldest read.
    void deliverNext()
    {
        // The delivery may end the reader (a close), and with it the reader's hold on this.
        const std::shared_ptr<ReceiveQueue> keep = shared_from_this();
        Read read = takeNext();
        m_deliver(read.bytes, read.lost, read.readAt);
        // Back to the pool with the next delivery's lock: one lock a delivery.
        if (read.bytes.capacity() != 0 && m_delivered.size() < m_spareLimit)
            m_delivered.push_back(std::move(read.bytes));
    }

private:
    struct Read
    {
        std::vector<uint8_t> bytes;
        std::uint64_t lost = 0;
        LinkClock::time_point readAt;
    };
    // Room for this many reads (a full default backlog of whole reads) is kept once made;
    // more is made while a backlog of smaller reads needs it, and let go of once it is over.
    static constexpr std::size_t kKeptReads = 4096;
    static constexpr std::size_t kFirstReads = 256;
    static constexpr std::size_t kMinSpares = 16;

    // The reader is woken once, at half: waking it for every delivery would cost a thread
    // wake-up per read.
    Read takeNext()
    {
        MutexLock lock(m_mutex);
        Read read = std::move(m_reads[m_first]);
        m_first = (m_first + 1) % m_reads.size();
        --m_count;
        m_queued -= read.bytes.size();
        while (!m_delivered.empty() && m_spare.size() < m_spareLimit) {
            m_spare.push_back(std::move(m_delivered.back()));
            m_delivered.pop_back();
        }
        if (m_waiting && m_queued <= m_capacity / 2) {
            m_waiting = false;
            m_roomEvent.signal();
        }
        return read;
    }
    void grow() REQUIRES(m_mutex)
    {
        std::vector<Read> grown(2 * m_reads.size());
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = std::move(m_reads[(m_first + i) % m_reads.size()]);
        m_reads.swap(grown);
        m_first = 0;
    }

    mutable Mutex m_mutex;
    const std::size_t m_capacity;
    const std::size_t m_spareLimit; // half the backlog: what the reader refills after a wait
    const ReadThread::Delivery m_deliver;
    std::size_t m_queued GUARDED_BY(m_mutex) = 0;
    bool m_waiting GUARDED_BY(m_mutex) = false;
    std::vector<Read> m_reads GUARDED_BY(m_mutex); // a ring: m_count reads from m_first on
    std::size_t m_first GUARDED_BY(m_mutex) = 0;
    std::size_t m_count GUARDED_BY(m_mutex) = 0;
    std::vector<std::vector<uint8_t>> m_spare GUARDED_BY(m_mutex);
    std::vector<uint8_t> m_nextBuffer; // reader only: taken from m_spare for the next read
    std::vector<std::vector<uint8_t>> m_delivered; // main thread only: for m_spare
    const EventFd m_roomEvent;
};

ReadThread::ReadThread(HandOver &handOver, LinkState &link, Port &port, Delivery deliver,
                       LostReport portLost, std::size_t backlogBytes,
                       std::shared_ptr<FrameNotice> notice, std::chrono::milliseconds gather)
    : m_link(link)
    , m_port(port)
    , m_reportLost(std::move(portLost))
    , m_backlog(std::make_shared<ReceiveQueue>(backlogBytes, std::move(deliver)))
    , m_notice(std::move(notice))
    , m_gather(gather)
    , m_worker(
          handOver, [this](const std::stop_token &stop) { execute(stop); },
          [this](const std::string &what) { failed(what); })
{ }

ReadThread::~ReadThread()
{
    m_worker.Stop();
    // The reads' posted routines hold the queue by a plain pointer (so that posting allocates
    // nothing); this one, behind them, keeps it until they have run or the hand-over let go.
    if (m_backlog->queued())
        m_worker.handOver().post([keep = m_backlog] {});
}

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
    m_backlog->add(bytes, m_lost, readAt);
    m_lost = 0;
    m_worker.handOver().post([backlog = m_backlog.get()] { backlog->deliverNext(); });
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
