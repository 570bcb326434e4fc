#include "link.h"

#include "hex_line.h"
#include "serial_port.h"

#include <algorithm>
#include <cassert>

namespace veskor {

uint32_t baudRateFor(int32_t hardware)
{
    return hardware == 1 ? 115200u : 250000u;
}

Link::Link(LinkState &link, HandOver &handOver, ReplyRouter &router, LinkEvents &events)
    : m_link(link)
    , m_handOver(handOver)
    , m_router(router)
    , m_events(events)
{ }

Link::~Link()
{
    ClosePort();
}

OpenResult Link::OpenPort(const std::string &portName)
{
    m_link.hPort = serial::openPort(portName);
    if (m_link.hPort == kInvalidHandle)
        return OpenResult::CannotOpen;

    auto fail = [this](OpenResult result) {
        serial::closePort(m_link.hPort);
        m_link.hPort = kInvalidHandle;
        return result;
    };
    if (!serial::readSettings(m_link.hPort, m_link.Dcb))
        return fail(OpenResult::CannotReadSettings);

    m_link.Dcb.BaudRate = baudRateFor(m_link.Hardware);
    m_link.Dcb.ByteSize = 8;
    m_link.Dcb.Parity = 0;
    m_link.Dcb.StopBits = 2;
    m_link.Dcb.HardwareFlow = false;
    m_link.Dcb.SoftwareFlow = false;
    m_link.Dcb.Raw = true;
    if (!serial::applySettings(m_link.hPort, m_link.Dcb))
        return fail(OpenResult::CannotApplySettings);
    serial::setModemLinesInactive(m_link.hPort);

    m_link.TxBuf.fill(0);
    m_link.TxCount = 0;
    serial::purge(m_link.hPort);
    m_link.TxOk = 0;
    m_link.ExpectValue = 0;
    m_link.ExpectBits = 0;
    m_link.ExpectIogTime = 0;
    m_inFlight = false;
    m_waiting.clear();

    m_rxThread = CreateWorker<ReadThread>(false, m_handOver, m_link, [this] { OnDataReceived(); });
    m_txThread = CreateWorker<WriteThread>(true, m_handOver, m_link, [this] { OnWriteDone(); });
    return OpenResult::Opened;
}

void Link::ClosePort()
{
    // Frames still waiting would go to a port that is closing: they are dropped, not sent to
    // the next connection.
    m_waiting.clear();
    // The writer first: a frame being written is finished (and logged or reported) before
    // the reader stops and the port closes.
    if (m_txThread && !m_txThread->Finished())
        m_txThread->Stop();
    if (m_rxThread && !m_rxThread->Finished())
        m_rxThread->Stop();
    if (m_link.hPort != kInvalidHandle) {
        serial::closePort(m_link.hPort);
        m_link.hPort = kInvalidHandle;
    }
    m_inFlight = false;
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
    std::copy_n(frame.begin(), count, m_link.TxBuf.begin());
    m_link.TxCount = static_cast<int32_t>(count);
    if (flag != PendingFlag::None)
        flagField(m_link, flag) = 1;
    m_inFlight = true;
    m_txThread->StartFrame();
}

void Link::OnWriteDone()
{
    const bool failed = m_link.TxOk == 0;
    if (failed)
        m_handOver.defer([this] { m_events.sendFailed(); });
    else
        m_events.logLine(
            hexLine(kTxPrefix, m_link.TxBuf.data(), static_cast<std::size_t>(m_link.TxCount)));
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

void Link::OnDataReceived()
{
    m_events.logLine(
        hexLine(kRxPrefix, m_link.RxBuf.data(), static_cast<std::size_t>(m_link.RxCount)));
    m_router.route(m_link);
}

} // namespace veskor
