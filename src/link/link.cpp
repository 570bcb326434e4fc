#include "link.h"

#include "hex_line.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>
#include <functional>

namespace veskor {

uint32_t baudRateFor(int32_t hardware)
{
    return hardware == 1 ? 115200u : 250000u;
}

std::string lostBytesLine(std::uint64_t count)
{
    return "Lost " + std::to_string(count)
        + " received bytes: the program could not keep up and its receive queue was full";
}

Link::Link(LinkState &state, HandOver &handOver, ReplyRouter &router, LinkEvents &events)
    : m_state(state)
    , m_handOver(handOver)
    , m_router(router)
    , m_events(events)
{
    m_handOver.setFailureHandler([this](const std::string &what) { closeFailed(what); });
}

Link::~Link()
{
    ClosePort();
    m_handOver.setFailureHandler({});
}

namespace {

// The steps of Connect that talk to the port: reach it, read its settings, put the gateway's
// line on it, DTR and RTS, purge. `settings` is read, changed and applied in between.
OpenResult setUpPort(Port &port, int stopEvent, int32_t hardware, LineSettings &settings,
                     PortFailure &failure)
{
    // A connection that ends while the line is being set up was never really open (a server
    // that turns away a second client, for one): the open box, as for a busy local port.
    auto refused = [&](OpenResult step) {
        return failure.failure == Failure::NoConnection ? OpenResult::CannotOpen : step;
    };
    if (!port.connect(stopEvent, failure))
        return OpenResult::CannotOpen;
    if (!port.readSettings(settings, stopEvent, failure))
        return refused(OpenResult::CannotReadSettings);
    settings.BaudRate = baudRateFor(hardware);
    settings.ByteSize = 8;
    settings.Parity = 0;
    settings.StopBits = 2;
    settings.HardwareFlow = false;
    settings.SoftwareFlow = false;
    settings.Raw = true;
    if (!port.applySettings(settings, stopEvent, failure))
        return refused(OpenResult::CannotApplySettings);
    port.setModemLinesInactive(stopEvent);
    port.purge(stopEvent);
    return OpenResult::Opened;
}

} // namespace

// Sets up a port on another machine off the main thread, and hands the outcome to it. Its stop
// event cuts every wait of the port short; a stopped attempt reports nothing.
class PortOpener
{
public:
    using Done
        = std::function<void(PortOpener *, OpenResult, const LineSettings &, const PortFailure &)>;

    PortOpener(HandOver &handOver, Port &port, int32_t hardware, PortFailure failure, Done done)
        : m_port(port)
        , m_hardware(hardware)
        , m_failure(std::move(failure))
        , m_done(std::move(done))
        , m_worker(handOver, [this](const std::stop_token &stop) { execute(stop); })
    { }

    void Start() { m_worker.Resume(); }
    const Worker &worker() const { return m_worker; }

private:
    void execute(const std::stop_token &stop)
    {
        LineSettings settings;
        const OpenResult result
            = setUpPort(m_port, m_worker.stopEvent(), m_hardware, settings, m_failure);
        if (stop.stop_requested())
            return;
        m_worker.handOver().post([done = m_done, self = this, result, settings,
                                  failure = m_failure] { done(self, result, settings, failure); });
    }

    Port &m_port;
    const int32_t m_hardware;
    PortFailure m_failure;
    Done m_done;
    Worker m_worker; // last: see Worker
};

OpenResult Link::OpenPort(const std::string &portName, DeviceOrigin origin)
{
    m_failure = PortFailure {};
    std::unique_ptr<Port> port = makePort(portName, origin);
    if (!port->open(portName, m_failure))
        return OpenResult::CannotOpen;
    m_port = std::move(port);
    m_state.hPort = m_port->descriptor();
    m_inFlight = false;
    m_lossReported = false;
    m_waiting.clear();

    if (m_port->connectsSlowly()) {
        try {
            m_opener = std::make_unique<PortOpener>(
                m_handOver, *m_port, m_state.Hardware, m_failure,
                [this](PortOpener *from, OpenResult result, const LineSettings &settings,
                       const PortFailure &failure) { connected(from, result, settings, failure); });
            m_opener->Start();
        } catch (const std::exception &e) {
            m_opener.reset();
            m_failure.failure = Failure::NoResources;
            m_failure.detail = e.what();
            dropPort(false);
            return OpenResult::CannotOpen;
        }
        return OpenResult::Opened;
    }

    const OpenResult result = setUpPort(*m_port, -1, m_state.Hardware, m_state.Dcb, m_failure);
    if (result != OpenResult::Opened) {
        // Whatever part of the line was changed before a refusal is put back.
        dropPort(false);
        return result;
    }
    return startWorkers();
}

void Link::connected(PortOpener *from, OpenResult result, const LineSettings &settings,
                     const PortFailure &failure)
{
    // An attempt that ClosePort ended is not news.
    if (m_closing || from != m_opener.get())
        return;
    m_opener.reset(); // it posted this as its last act
    if (result == OpenResult::Opened) {
        m_state.hPort = m_port->descriptor();
        m_state.Dcb = settings;
        result = startWorkers();
        if (result == OpenResult::Opened) {
            // Frames issued while the port was being reached go out now, in order.
            loadNextWaiting();
            m_events.portReady();
            return;
        }
    } else {
        m_failure = failure;
        dropPort(false);
    }
    m_events.openFailed(result);
}

void Link::dropPort(bool portLost)
{
    m_waiting.clear();
    if (m_port)
        m_port->close(portLost);
    m_state.hPort = kInvalidHandle;
}

OpenResult Link::startWorkers()
{
    m_state.TxBuf.fill(0);
    m_state.TxCount = 0;
    m_state.TxOk = 0;
    m_state.ExpectValue = 0;
    m_state.ExpectBits = 0;
    m_state.ExpectIogTime = 0;
    try {
        const auto notice = std::make_shared<FrameNotice>();
        m_rxThread = std::make_unique<ReadThread>(
            m_handOver, m_state, *m_port,
            [this](std::span<const uint8_t> bytes, std::uint64_t lost,
                   LinkClock::time_point readAt) { OnDataReceived(bytes, lost, readAt); },
            [this](const std::string &why) { closeLost(why); }, m_backlogBytes, notice, m_gather);
        m_rxThread->Start();
        // The writer's thread starts with its first frame.
        m_txThread = std::make_unique<WriteThread>(
            m_handOver, m_state, *m_port, [this] { OnWriteDone(); }, notice);
    } catch (const std::exception &e) {
        // Out of threads or descriptors: no half-made connection is left behind.
        m_txThread.reset();
        m_rxThread.reset();
        m_failure.detail = e.what();
        m_failure.failure = Failure::NoResources;
        dropPort(false);
        return OpenResult::CannotOpen;
    }
    m_path = m_failure.path;
    if (const std::string notice = m_port->notice(); !notice.empty())
        m_events.logLine(notice);
    return OpenResult::Opened;
}

void Link::ClosePort()
{
    closePort(false);
}

void Link::closePort(bool portLost)
{
    // A loss or failure reported while a close is under way (its workers' hand-overs run
    // while it waits) needs no close of its own.
    if (m_closing)
        return;
    m_closing = true;
    // Frames still waiting would go to a port that is closing: they are dropped, not sent to
    // the next connection.
    m_waiting.clear();
    const bool open = IsOpen();
    // An attempt still reaching a port on another machine ends here, its waits cut short.
    m_opener.reset();
    // The writer first: a frame being written is finished (and logged or reported) before
    // the reader stops and the port closes.
    if (m_txThread)
        m_txThread->Stop();
    if (m_rxThread)
        m_rxThread->Stop();
    if (open)
        dropPort(portLost);
    // What the reader took off the port before it ended is still delivered, before the next
    // connection can begin.
    m_handOver.drainAll();
    m_inFlight = false;
    m_closing = false;
}

bool Link::WorkersRunning() const
{
    auto running = [](const auto &owner) {
        return owner != nullptr && owner->worker().Started() && !owner->worker().Finished();
    };
    return running(m_rxThread) || running(m_txThread) || running(m_opener);
}

void Link::closeLost(const std::string &why)
{
    // A user's Disconnect already under way needs no report; an older connection's news is
    // stale.
    if (m_closing || m_lossReported || !IsOpen())
        return;
    m_lossReported = true;
    // Closed once the worker that saw the loss has been released.
    m_handOver.defer([this, why] {
        if (!IsOpen())
            return;
        closePort(true);
        m_events.portLost(m_path + ": " + why);
    });
}

void Link::closeFailed(const std::string &what)
{
    if (IsOpen())
        closePort(false);
    m_events.linkFailed(what);
}

void Link::Transmit(std::span<const uint8_t> frame, PendingFlag flag)
{
    assert(!frame.empty() && frame.size() <= kBufferSize);
    if (!IsOpen() || frame.empty())
        return;
    if (m_inFlight || m_opener) {
        m_waiting.push_back({{frame.begin(), frame.end()}, flag});
        return;
    }
    load(frame, flag);
}

void Link::load(std::span<const uint8_t> frame, PendingFlag flag)
{
    const std::size_t count = std::min<std::size_t>(frame.size(), kBufferSize);
    std::copy_n(frame.begin(), count, m_state.TxBuf.begin());
    m_state.TxCount = static_cast<int32_t>(count);
    if (flag != PendingFlag::None)
        flagField(m_state, flag) = 1;
    m_inFlight = true;
    m_txThread->StartFrame();
}

void Link::OnWriteDone()
{
    const bool failed = m_state.TxOk == 0;
    if (failed && m_txThread->LastWriteLostPort())
        closeLost(m_txThread->LostWhy()); // one report for the lost port, not one per frame
    else if (failed)
        m_handOver.defer([this] { m_events.sendFailed(); });
    else {
        const std::span<const uint8_t> frame(m_state.TxBuf.data(),
                                             static_cast<std::size_t>(m_state.TxCount));
        m_events.logLine(hexLine(kTxPrefix, frame.data(), frame.size()));
        m_events.frameWritten(frame, m_txThread->LastWriteTime());
    }
    // The frame is the main thread's again once this hand-over has released the writer.
    m_handOver.defer([this, failed] {
        m_inFlight = false;
        // The frames queued behind a failed one were issued before the failure could be
        // seen; each would fail the same way and raise a box of its own. The one report
        // stands for them all.
        if (failed)
            m_waiting.clear();
        if (IsOpen() && !m_txThread->Stopping())
            loadNextWaiting();
    });
}

void Link::loadNextWaiting()
{
    if (m_waiting.empty())
        return;
    Frame next = std::move(m_waiting.front());
    m_waiting.pop_front();
    load(next.bytes, next.flag);
}

void Link::OnDataReceived(std::span<const uint8_t> bytes, std::uint64_t lostBefore,
                          LinkClock::time_point readAt)
{
    if (lostBefore != 0) {
        m_events.logLine(lostBytesLine(lostBefore));
        m_events.bytesLost(lostBefore);
    }
    if (bytes.empty())
        return;
    // Each read is its own pass through RxBuf, as the decoders expect.
    std::copy(bytes.begin(), bytes.end(), m_state.RxBuf.begin());
    m_state.RxCount = static_cast<int32_t>(bytes.size());
    m_events.logLine(
        hexLine(kRxPrefix, m_state.RxBuf.data(), static_cast<std::size_t>(m_state.RxCount)));
    RouteReport routed;
    m_router.route(m_state, &routed);
    m_events.bytesReceived(bytes, readAt, routed);
}

} // namespace veskor
