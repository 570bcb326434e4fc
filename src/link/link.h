#pragma once

#include "hand_over.h"
#include "link_state.h"
#include "port.h"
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

class PortOpener;

enum class OpenResult { Opened, CannotOpen, CannotReadSettings, CannotApplySettings };

// What the link tells the window; all of it runs on the main thread.
class LinkEvents
{
public:
    virtual ~LinkEvents() = default;
    // A whole log line: a frame written, a read, or a decoder's message.
    virtual void logLine(const std::string &line) = 0;
    // A frame could not be written. Called after the transmit worker has been released, so
    // whatever the window does here cannot hold up a disconnect.
    virtual void sendFailed() = 0;
    // The port went away (unplugged, hung up); the link has already closed it. Once per
    // connection, after the workers were released.
    virtual void portLost(const std::string &why) = 0;
    // A hand-over routine threw; the link has closed the port. `what` names the failure.
    virtual void linkFailed(const std::string &what) = 0;
    // A port on another machine could not be reached or set after all (OpenPort had already
    // said Opened, see there); the link has closed it. `result` is what OpenPort would have
    // returned, OpenFailureText() says why.
    virtual void openFailed(OpenResult result) = 0;
    // A port on another machine has been reached and its line set (OpenPort had already said
    // Opened); the settings are in LinkState::Dcb.
    virtual void portReady() { }
    // The receive backlog overflowed: `count` bytes read were dropped (the log says so too).
    virtual void bytesLost(std::uint64_t count) { (void)count; }
    // The raw traffic, for those who follow it by the byte (the transactions pane): a frame
    // written whole at `writtenAt`, just after its log line; the bytes of one read, taken off
    // the port at `readAt`, just after their log line and their routing (`routed`: which
    // decoders they reached). Both moments are the workers' own, on LinkClock.
    virtual void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point writtenAt)
    {
        (void)frame;
        (void)writtenAt;
    }
    virtual void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point readAt,
                               const RouteReport &routed)
    {
        (void)bytes;
        (void)readAt;
        (void)routed;
    }
};

uint32_t baudRateFor(int32_t hardware);

// The text of the log line that reports bytes dropped by a full receive backlog.
std::string lostBytesLine(std::uint64_t count);

// The connection: opens and closes the port, owns the two workers of the open connection,
// and runs their hand-overs (OnWriteDone, OnDataReceived) on the main thread. Main thread only.
class Link
{
public:
    Link(LinkState &state, HandOver &handOver, ReplyRouter &router, LinkEvents &events);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // A local port is opened, set and purged before OpenPort returns. A port on another
    // machine (rfc2217://, tcp://) is reached off the main thread, so that the window never
    // waits on the network: OpenPort returns Opened once the name is valid, frames issued
    // meanwhile wait, and a failure comes later through LinkEvents::openFailed. ClosePort
    // (Disconnect, Exit) ends the attempt at once.
    // `origin` says whether the name is the user's or a pseudo-terminal the program made itself.
    OpenResult OpenPort(const std::string &portName, DeviceOrigin origin = DeviceOrigin::Named);
    // Why the last OpenPort failed, in words a user can act on; empty after a success.
    std::string OpenFailureText() const { return describe(m_failure); }
    void ClosePort();
    // Open from a successful OpenPort until ClosePort or a loss, including while a port on
    // another machine is still being reached (it has no descriptor yet).
    bool IsOpen() const { return m_state.hPort != kInvalidHandle || IsConnecting(); }
    // The device path (or network name) of the last connection opened.
    const std::string &PortPath() const { return m_path; }
    // A port on another machine is still being reached.
    bool IsConnecting() const { return m_opener != nullptr; }

    // Puts a frame (1 to 1024 bytes) in TxBuf, sets its pending-reply flag and writes it, on
    // this thread as far as the port takes it at once, the rest on the writer (see
    // WriteThread::StartFrame); OnWriteDone follows from the hand-over either way. A frame
    // issued while the previous one is still in flight waits for it and is loaded as soon as
    // its OnWriteDone has returned, so no frame is changed or lost.
    void Transmit(std::span<const uint8_t> frame, PendingFlag flag = PendingFlag::None);
    bool FrameInFlight() const { return m_inFlight; }
    std::size_t FramesWaiting() const { return m_waiting.size(); }
    // Whether a worker of this or an earlier connection is still running.
    bool WorkersRunning() const;

    // The receive backlog of the next connections (tests make it small to see it overflow).
    void setReceiveBacklog(std::size_t bytes) { m_backlogBytes = bytes; }
    // How long a stream's bytes may gather between reads, for the next connections (tests make
    // it long, to see that a reply never waits for it).
    void setReceiveGather(std::chrono::milliseconds gather) { m_gather = gather; }

private:
    struct Frame
    {
        std::vector<uint8_t> bytes;
        PendingFlag flag;
    };

    void load(std::span<const uint8_t> frame, PendingFlag flag);
    void loadNextWaiting();
    void OnWriteDone();
    void OnDataReceived(std::span<const uint8_t> bytes, std::uint64_t lostBefore,
                        LinkClock::time_point readAt);
    void closeLost(const std::string &why);
    void closeFailed(const std::string &what);
    void closePort(bool portLost);
    OpenResult startWorkers();
    void connected(PortOpener *from, OpenResult result, const LineSettings &settings,
                   const PortFailure &failure);
    void dropPort(bool portLost);

    LinkState &m_state;
    HandOver &m_handOver;
    ReplyRouter &m_router;
    LinkEvents &m_events;
    std::unique_ptr<Port> m_port; // the open port; kept closed after ClosePort
    PortFailure m_failure;
    std::string m_path; // the device path of the open connection, for its reports
    std::size_t m_backlogBytes = ReadThread::kDefaultBacklog;
    std::chrono::milliseconds m_gather = ReadThread::kGather;
    // Ended workers stay until the next OpenPort replaces them; they are never run again.
    std::unique_ptr<ReadThread> m_rxThread;
    std::unique_ptr<WriteThread> m_txThread;
    // Reaches a port on another machine; null once that has ended, either way.
    std::unique_ptr<PortOpener> m_opener;
    bool m_inFlight = false;
    bool m_closing = false; // inside ClosePort: a loss or failure reported meanwhile only adds
                            // its report
    bool m_lossReported = false; // this connection's loss or failure has been reported
    std::deque<Frame> m_waiting;
};

} // namespace veskor
