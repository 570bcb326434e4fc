#pragma once

#include "frame_notice.h"
#include "link_state.h"
#include "port.h"
#include "worker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace veskor {

// Writes the frame in TxBuf/TxCount each time it is resumed, records the outcome in TxOk, has
// the main thread run OnWriteDone, and sleeps again.
//
// Touches, on its own thread: `hPort` (read only, polled), the port's write(), TxBuf/TxCount (read
// between StartFrame and OnWriteDone, while the main thread leaves them alone), TxOk, the time of
// the write and the cause of a failed write (written before OnWriteDone, which reads them).
// A write that throws (out of memory) ends the worker; the link closes and says what failed.
class WriteThread
{
public:
    // `notice`, when given, hears of each frame written, on this worker, before OnWriteDone.
    WriteThread(HandOver &handOver, LinkState &link, Port &port, std::function<void()> onWriteDone,
                std::shared_ptr<FrameNotice> notice = {});

    // Owner (main) thread: see Worker.
    void Stop() { m_worker.Stop(); }
    bool Stopping() const { return m_worker.Terminated(); }
    const Worker &worker() const { return m_worker; }

    // Hands the frame now in TxBuf/TxCount to the worker and wakes it. A frame handed over is
    // always written, even when a stop follows at once; a plain Resume (from ClosePort) only
    // lets the worker end.
    void StartFrame();

    // Main thread, inside OnWriteDone: the last write failed because the port has gone away
    // (not because of a stop), and how.
    bool LastWriteLostPort() const { return !m_lostWhy.empty(); }
    const std::string &LostWhy() const { return m_lostWhy; }
    // Main thread, inside OnWriteDone: when the last byte of the frame had been written.
    LinkClock::time_point LastWriteTime() const { return m_writtenAt; }

private:
    void execute(const std::stop_token &stop);
    bool writeFrame();

    LinkState &m_link;
    Port &m_port;
    std::function<void()> m_onWriteDone;
    std::shared_ptr<FrameNotice> m_notice;
    std::atomic<bool> m_frameHandedOver {false};
    std::string m_lostWhy;
    LinkClock::time_point m_writtenAt {};
    Worker m_worker; // last: see Worker
};

} // namespace veskor
