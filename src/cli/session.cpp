#include "session.h"

#include "link/hex_line.h"
#include "options.h"
#include "replay/script.h"
#include "sim/gateway.h"

#include <QEventLoop>
#include <QTimer>

namespace veskor::cli {

Session::Session(int32_t hardware)
    : m_link(m_state, m_handOver, m_router, *this)
{
    m_state.Hardware = hardware;
    // As in the window: workers post one event per batch of hand-overs.
    m_handOver.setWakeup([this] {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_handOver.drain(); }, Qt::QueuedConnection);
    });
}

Session::~Session()
{
    m_link.ClosePort();
    m_gateway.reset();
}

bool Session::open(const std::string &portName, std::string &why)
{
    std::string device = portName;
    DeviceOrigin origin = DeviceOrigin::Named;
    if (portName == kBuiltInPort) {
        m_gateway = std::make_unique<vtsim::Gateway>(m_state.Hardware == 1 ? vtsim::Model::VT5120
                                                                           : vtsim::Model::VT5340);
        std::string error;
        if (!m_gateway->open(&error)) {
            m_gateway.reset();
            why = "Cannot start the simulated gateway: no pseudo-terminal is available (" + error
                + ").";
            return false;
        }
        m_gateway->setRecording(false);
        device = m_gateway->devicePath();
        origin = DeviceOrigin::OwnPseudoTerminal;
    }
    if (m_link.OpenPort(device, origin) == OpenResult::Opened)
        return waitUntilReached(why);
    why = m_link.OpenFailureText();
    m_gateway.reset();
    return false;
}

Session::Answer Session::exchange(std::span<const uint8_t> frame, std::size_t enough, int timeoutMs)
{
    m_answer = {};
    m_enough = enough;
    if (!m_link.IsOpen() || m_interrupted) {
        m_answer.failure = m_interrupted ? "interrupted" : "the port is closed";
        return std::move(m_answer);
    }
    m_link.Transmit(frame);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
    // Stopped while the frame was on its way: it may be out already, with the writer's word on
    // it a moment away. That word is waited for, briefly, so that a frame that reached the
    // gateway is never reported as not sent.
    if (m_interrupted && m_link.FrameInFlight())
        runWhile([this] { return m_link.FrameInFlight(); }, kInFlightWaitMs);
    return std::move(m_answer);
}

void Session::runWhile(const std::function<bool()> &busy, int limitMs)
{
    QEventLoop loop;
    QTimer poll; // the link tells nothing when its state changes: it is asked
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!busy())
            loop.quit();
    });
    poll.start(1);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (limitMs >= 0)
        limit.start(limitMs);
    loop.exec();
}

void Session::interrupt()
{
    m_interrupted = true;
    if (m_loop)
        m_loop->quit();
}

void Session::settle()
{
    if (m_loop)
        m_loop->quit();
}

void Session::logLine(const std::string &line)
{
    // The link tells what passed in log lines; the bytes are read back from them exactly as a
    // saved log's are.
    const replay::ScriptLine read = replay::readLine(line);
    if (read.kind == replay::LineKind::Frame) {
        m_answer.sent = true;
    } else if (read.kind == replay::LineKind::Reply) {
        m_answer.bytes.insert(m_answer.bytes.end(), read.bytes.begin(), read.bytes.end());
        if (m_enough != 0 && m_answer.bytes.size() >= m_enough)
            settle();
    }
}

void Session::sendFailed()
{
    m_answer.failure = "the frame could not be written";
    settle();
}

void Session::portLost(const std::string &why)
{
    m_lost = "Port lost: " + why;
    m_answer.failure = m_lost;
    settle();
}

void Session::openFailed(OpenResult)
{
    m_openFailure = m_link.OpenFailureText();
    if (m_loop)
        m_loop->quit();
}

bool Session::waitUntilReached(std::string &why)
{
    // The link bounds the attempt itself; a signal ends the wait.
    if (m_link.IsConnecting())
        runWhile([this] { return m_link.IsConnecting() && !m_interrupted; }, -1);
    if (m_link.IsOpen() && !m_interrupted)
        return true;
    why = !m_openFailure.empty() ? m_openFailure
        : m_interrupted          ? std::string("interrupted")
                                 : m_link.OpenFailureText();
    m_link.ClosePort();
    m_gateway.reset();
    return false;
}

void Session::linkFailed(const std::string &what)
{
    m_lost = "The port was closed after an internal failure: " + what;
    m_answer.failure = m_lost;
    settle();
}

} // namespace veskor::cli
