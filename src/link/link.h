#pragma once

#include "hand_over.h"
#include "link_state.h"
#include "read_thread.h"
#include "reply_router.h"
#include "write_thread.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace veskor {

// What the link tells the window; both run on the main thread.
class LinkEvents
{
public:
    virtual ~LinkEvents() = default;
    // A whole log line: a frame written, a read, or a decoder's message.
    virtual void logLine(const std::string &line) = 0;
    // A frame could not be written. Called after the transmit worker has been released, so
    // whatever the window does here cannot hold up a disconnect.
    virtual void sendFailed() = 0;
};

enum class OpenResult { Opened, CannotOpen, CannotReadSettings, CannotApplySettings };

uint32_t baudRateFor(int32_t hardware);

// The connection: opens and closes the port, owns the two workers of the open connection,
// and runs their hand-overs (OnWriteDone, OnDataReceived) on the main thread.
class Link
{
public:
    Link(LinkState &link, HandOver &handOver, ReplyRouter &router, LinkEvents &events);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    OpenResult OpenPort(const std::string &portName);
    void ClosePort();
    bool IsOpen() const { return m_link.hPort != kInvalidHandle; }

    // Puts a frame (1 to 1024 bytes) in TxBuf, sets its pending-reply flag and wakes the
    // writer. A frame issued while the previous one is still in flight waits for it and is
    // loaded as soon as its OnWriteDone has returned, so no frame is changed or lost.
    void Transmit(std::span<const uint8_t> frame, PendingFlag flag = PendingFlag::None);
    bool FrameInFlight() const { return m_inFlight; }
    std::size_t FramesWaiting() const { return m_waiting.size(); }

    LinkState &state() { return m_link; }
    ReadThread *RxThread() const { return m_rxThread.get(); }
    WriteThread *TxThread() const { return m_txThread.get(); }

private:
    struct Frame
    {
        std::vector<uint8_t> bytes;
        PendingFlag flag;
    };

    void load(std::span<const uint8_t> frame, PendingFlag flag);
    void OnWriteDone();
    void OnDataReceived();

    LinkState &m_link;
    HandOver &m_handOver;
    ReplyRouter &m_router;
    LinkEvents &m_events;
    // Ended workers stay until the next OpenPort replaces them; they are never run again.
    std::unique_ptr<ReadThread> m_rxThread;
    std::unique_ptr<WriteThread> m_txThread;
    bool m_inFlight = false;
    std::deque<Frame> m_waiting;
};

} // namespace veskor
