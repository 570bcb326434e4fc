#pragma once

#include "frame_notice.h"
#include "link_state.h"
#include "port.h"
#include "worker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace veskor {

class ReceiveQueue;

// Waits for received bytes or the stop request and reads what is queued, at most kBufferSize
// bytes a read (the rest comes with the next one). Each read is posted to the main thread as
// its own delivery, without waiting for it: the reader is back at the port at once, so bytes
// keep being taken off the driver while the main thread is busy, up to a bounded backlog.
//
// Touches, on its own thread: `hPort` (read only, polled), the port's read(), its own read
// buffer and the backlog count.
// Never RxBuf/RxCount: those are filled by the delivery, on the main thread.
// A read that throws (out of memory) is reported as the port lost, with what was thrown.
class ReadThread
{
public:
    // Main thread: `bytes` as one read, taken off the port at `readAt`; `lostBefore` bytes had
    // to be dropped just before them because the backlog was full (`bytes` may then be empty,
    // when the loss is the last news).
    using Delivery = std::function<void(std::span<const uint8_t> bytes, std::uint64_t lostBefore,
                                        LinkClock::time_point readAt)>;
    // Main thread: the port has gone away (hang-up, error, end of data); `why` says how.
    using LostReport = std::function<void(const std::string &why)>;

    // A backlog of 4 MiB holds minutes of the gateway's line rate (22,727 bytes/s).
    static constexpr std::size_t kDefaultBacklog = std::size_t {4} << 20;
    // While no frame has gone out for kReplyWindow, the reader lets a trickle gather this long
    // after each read: a stream then costs a wake-up per kGather instead of one per burst.
    // The driver holds far more than that at the gateway's rate, and reads of half the buffer
    // or more (a flood) are not held at all.
    static constexpr std::chrono::milliseconds kGather {10};
    // How long after a frame the reader takes every byte as it comes: the window's own wait
    // for a reply.
    static constexpr std::chrono::milliseconds kReplyWindow {500};

    // How long a full backlog may hold the reader off the port before it drops what arrives:
    // far less than a driver buffers at the gateway's rate, so a burst that the main thread
    // catches up with is never lost, and a flood from a device that can wait is paced.
    static constexpr int kBacklogWaitMs = 100;

    ReadThread(HandOver &handOver, LinkState &link, Port &port, Delivery deliver,
               LostReport portLost, std::size_t backlogBytes = kDefaultBacklog,
               std::shared_ptr<FrameNotice> notice = {},
               std::chrono::milliseconds gather = kGather);

    ~ReadThread();
    ReadThread(const ReadThread &) = delete;
    ReadThread &operator=(const ReadThread &) = delete;

    // Owner (main) thread: see Worker.
    void Start() { m_worker.Resume(); }
    void Stop() { m_worker.Stop(); }
    const Worker &worker() const { return m_worker; }

    // True once the port has gone away: the worker then only waits for its stop instead of
    // watching a port that reports hang-up for ever.
    bool PortLost() const { return m_portLost.load(std::memory_order_acquire); }

private:
    enum class Pass { Continue, PortLost };
    void execute(const std::stop_token &stop);
    void failed(const std::string &what);
    Pass readPass();
    void deliver(std::span<const uint8_t> bytes, LinkClock::time_point readAt = LinkClock::now());
    void waitForStop(const std::stop_token &stop);
    void letBytesGather();
    int stopEvent() const { return m_worker.stopEvent(); }

    LinkState &m_link;
    Port &m_port;
    LostReport m_reportLost;
    std::shared_ptr<ReceiveQueue> m_backlog;
    std::shared_ptr<FrameNotice> m_notice; // none: every byte is taken as it comes
    std::chrono::milliseconds m_gather;
    std::array<uint8_t, kBufferSize> m_buffer {};
    bool m_dropping = false; // the backlog stayed full: bytes are read and counted, not kept
    std::uint64_t m_lost = 0; // dropped since the last delivery
    std::string m_lostWhy;
    std::atomic<bool> m_portLost {false};
    Worker m_worker; // last: see Worker
};

} // namespace veskor
