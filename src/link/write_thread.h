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

// Writes the frame in TxBuf/TxCount, records the outcome in TxOk and has the main thread run
// OnWriteDone. A frame the port takes whole at once (most: a frame is small, the port's buffer
// large) is written by StartFrame itself, on the main thread, which spares it the wake-up of a
// thread on the way to the gateway; what the port does not take then is finished by the worker,
// which is resumed for it and sleeps again afterwards. Either way OnWriteDone runs from the
// hand-over, after StartFrame has returned, in the place taken before the first byte left.
//
// Touches, on its own thread (only while it has a frame): `hPort` (read only, polled), the
// port's write(), TxBuf/TxCount (read between StartFrame and OnWriteDone, while the main thread
// leaves them alone), TxOk, the time of the write and the cause of a failed write (written
// before OnWriteDone, which reads them). The main thread touches the same in StartFrame, before
// it hands the frame over. A write that throws (out of memory) ends the worker; the link closes
// and says what failed.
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

    // Main thread, while no frame is in flight: writes the frame now in TxBuf/TxCount as far as
    // the port takes it without waiting, and hands the rest, if any, to the worker, waking it.
    // A frame handed over is always finished, even when a stop follows at once; a plain Resume
    // (from ClosePort) only lets the worker end.
    void StartFrame();

    // Main thread, inside OnWriteDone: the last write failed because the port has gone away
    // (not because of a stop), and how.
    bool LastWriteLostPort() const { return !m_lostWhy.empty(); }
    const std::string &LostWhy() const { return m_lostWhy; }
    // Main thread, inside OnWriteDone: when the last byte of the frame had been written.
    LinkClock::time_point LastWriteTime() const { return m_writtenAt; }

private:
    void execute(const std::stop_token &stop);
    // Writes from m_done on until the frame is out or the port would block; Moved when the
    // frame is out, the failure otherwise (its cause in m_lostWhy when the port is lost).
    PortIo::Status writeWhatGoes();
    bool writeFrame();
    // The frame's outcome, for OnWriteDone in the place taken for it.
    void finish(bool written);

    LinkState &m_link;
    Port &m_port;
    std::function<void()> m_onWriteDone;
    std::shared_ptr<FrameNotice> m_notice;
    HandOver &m_handOver;
    std::atomic<bool> m_frameHandedOver {false};
    HandOver::Place m_place; // the frame's place in the log, from StartFrame to finish()
    std::size_t m_done = 0; // bytes of the frame written so far
    std::string m_lostWhy;
    LinkClock::time_point m_writtenAt {};
    Worker m_worker; // last: see Worker
};

} // namespace veskor
