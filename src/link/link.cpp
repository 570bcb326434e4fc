#include "link.h"

#include "hex_line.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>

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

OpenResult Link::openFailed(OpenResult result, serial::Failure failure, int error)
{
    m_failure.failure = failure;
    m_failure.error = error;
    serial::closePort(m_state.hPort);
    m_state.hPort = kInvalidHandle;
    return result;
}

OpenResult Link::OpenPort(const std::string &portName)
{
    m_state.hPort = serial::openPort(portName, m_failure);
    if (m_state.hPort == kInvalidHandle)
        return OpenResult::CannotOpen;

    if (!serial::readSettings(m_state.hPort, m_state.Dcb, m_original))
        return openFailed(OpenResult::CannotReadSettings, serial::Failure::NotSerial, errno);

    m_state.Dcb.BaudRate = baudRateFor(m_state.Hardware);
    m_state.Dcb.ByteSize = 8;
    m_state.Dcb.Parity = 0;
    m_state.Dcb.StopBits = 2;
    m_state.Dcb.HardwareFlow = false;
    m_state.Dcb.SoftwareFlow = false;
    m_state.Dcb.Raw = true;
    if (!serial::applySettings(m_state.hPort, m_state.Dcb)) {
        const int error = errno;
        // Whatever part of the line was changed before the refusal is put back.
        serial::closePort(m_state.hPort, m_original, false);
        m_state.hPort = kInvalidHandle;
        m_failure.failure = serial::Failure::SettingsRefused;
        m_failure.error = error;
        return OpenResult::CannotApplySettings;
    }
    serial::setModemLinesInactive(m_state.hPort);

    m_state.TxBuf.fill(0);
    m_state.TxCount = 0;
    serial::purge(m_state.hPort);
    m_state.TxOk = 0;
    m_state.ExpectValue = 0;
    m_state.ExpectBits = 0;
    m_state.ExpectIogTime = 0;
    m_inFlight = false;
    m_lossReported = false;
    m_waiting.clear();

    try {
        m_rxThread = CreateWorker<ReadThread>(
            false, m_handOver, m_state,
            [this](std::span<const uint8_t> bytes, std::uint64_t lost) {
                OnDataReceived(bytes, lost);
            },
            [this](const std::string &why) { closeLost(why); }, m_backlogBytes);
        m_txThread
            = CreateWorker<WriteThread>(true, m_handOver, m_state, [this] { OnWriteDone(); });
    } catch (const std::exception &e) {
        // Out of threads or descriptors: no half-made connection is left behind.
        m_txThread.reset();
        m_rxThread.reset();
        m_failure.detail = e.what();
        serial::closePort(m_state.hPort, m_original, false);
        m_state.hPort = kInvalidHandle;
        m_failure.failure = serial::Failure::NoResources;
        return OpenResult::CannotOpen;
    }
    m_path = m_failure.path;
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
    // The writer first: a frame being written is finished (and logged or reported) before
    // the reader stops and the port closes.
    if (m_txThread && !m_txThread->Finished())
        m_txThread->Stop();
    if (m_rxThread && !m_rxThread->Finished())
        m_rxThread->Stop();
    if (m_state.hPort != kInvalidHandle) {
        serial::closePort(m_state.hPort, m_original, portLost);
        m_state.hPort = kInvalidHandle;
    }
    // What the reader took off the port before it ended is still delivered, before the next
    // connection can begin.
    m_handOver.drain();
    m_inFlight = false;
    m_closing = false;
}

bool Link::WorkersRunning() const
{
    auto running = [](const Worker *worker) {
        return worker != nullptr && worker->Started() && !worker->Finished();
    };
    return running(m_rxThread.get()) || running(m_txThread.get());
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
    if (m_inFlight) {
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
    else
        m_events.logLine(
            hexLine(kTxPrefix, m_state.TxBuf.data(), static_cast<std::size_t>(m_state.TxCount)));
    // The frame is the main thread's again once this hand-over has released the writer.
    m_handOver.defer([this, failed] {
        m_inFlight = false;
        // The frames queued behind a failed one were issued before the failure could be
        // seen; each would fail the same way and raise a box of its own. The one report
        // stands for them all.
        if (failed)
            m_waiting.clear();
        if (!m_waiting.empty() && IsOpen() && !m_txThread->Terminated()) {
            Frame next = std::move(m_waiting.front());
            m_waiting.pop_front();
            load(next.bytes, next.flag);
        }
    });
}

void Link::OnDataReceived(std::span<const uint8_t> bytes, std::uint64_t lostBefore)
{
    if (lostBefore != 0)
        m_events.logLine(lostBytesLine(lostBefore));
    if (bytes.empty())
        return;
    // Each read is its own pass through RxBuf, as the decoders expect.
    std::copy(bytes.begin(), bytes.end(), m_state.RxBuf.begin());
    m_state.RxCount = static_cast<int32_t>(bytes.size());
    m_events.logLine(
        hexLine(kRxPrefix, m_state.RxBuf.data(), static_cast<std::size_t>(m_state.RxCount)));
    m_router.route(m_state);
}

} // namespace veskor
