#include "session.h"

#include "options.h"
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

bool Session::open(const std::string &portName, std::string &why, bool wireSpeed)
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
        m_gateway->setWireSpeed(wireSpeed);
        device = m_gateway->devicePath();
        origin = DeviceOrigin::OwnPseudoTerminal;
    }
    m_lost.clear();
    m_openFailure.clear();
    m_portName = portName;
    if (m_link.OpenPort(device, origin) == OpenResult::Opened)
        return waitUntilReached(why);
    why = m_link.OpenFailureText();
    m_gateway.reset();
    return false;
}

void Session::run(replay::Runner &runner)
{
    if (!m_link.IsOpen() || m_interrupted) {
        runner.stop(m_interrupted ? "interrupted" : "the port is closed");
        return;
    }
    QEventLoop loop;
    QObject::connect(&runner, &replay::Runner::finished, &loop, &QEventLoop::quit);
    m_runner = &runner;
    m_loop = &loop;
    runner.start();
    if (runner.running())
        loop.exec();
    m_loop = nullptr;
    if (runner.running()) {
        // Stopped while a frame was on its way: it may be out already, with the writer's word
        // on it a moment away. That word is waited for, briefly, so that a frame that reached
        // the gateway is never reported as not sent.
        if (m_link.FrameInFlight())
            runWhile([this] { return m_link.FrameInFlight(); }, kInFlightWaitMs);
        runner.stop(!m_lost.empty() ? m_lost : "interrupted");
    }
    m_runner = nullptr;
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
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (limitMs >= 0)
        limit.start(limitMs);
    loop.exec();
}

void Session::close()
{
    m_link.ClosePort();
    m_gateway.reset();
}

void Session::interrupt()
{
    m_interrupted = true;
    if (m_loop)
        m_loop->quit();
    if (m_listener.interrupted)
        m_listener.interrupted();
}

void Session::ended()
{
    if (m_loop)
        m_loop->quit();
}

void Session::logLine(const std::string &)
{
    // The bytes reach the replay from the workers directly (frameWritten, bytesReceived).
}

void Session::frameWritten(std::span<const uint8_t> frame, LinkClock::time_point writtenAt)
{
    if (m_runner)
        m_runner->frameWritten(frame, writtenAt);
    if (m_listener.written)
        m_listener.written(frame, writtenAt);
}

void Session::bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point readAt,
                            const RouteReport &)
{
    if (m_runner)
        m_runner->bytesReceived(bytes, readAt);
    if (m_listener.read)
        m_listener.read(bytes, readAt);
}

void Session::sendFailed()
{
    // The frame is not reported written: the replay says so at its time limit.
}

void Session::portLost(const std::string &why)
{
    m_lost = "Port lost: " + why;
    ended();
    if (m_listener.lost)
        m_listener.lost(m_lost);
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
    ended();
    if (m_listener.lost)
        m_listener.lost(m_lost);
}

} // namespace veskor::cli
