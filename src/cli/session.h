#pragma once

#include "link/hand_over.h"
#include "link/link.h"
#include "link/reply_router.h"
#include "replay/runner.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class QEventLoop;

namespace vtsim {
class Gateway;
}

namespace veskor::cli {

// One connection of the command-line tool: the window's link layer, its hand-overs run by the
// Qt event loop of the thread that made it (the main thread), and no window.
class Session : private LinkEvents
{
public:
    // `hardware` as LinkState::Hardware: it sets the line rate and the built-in gateway's model.
    explicit Session(int32_t hardware);
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Opens the port as the window's "Connect" does; kBuiltInPort starts a simulated gateway
    // first. False with the reason in `why`.
    bool open(const std::string &portName, std::string &why, bool wireSpeed = false);

    // Hands a frame to the link (the runner's send).
    void transmit(std::span<const uint8_t> frame) { m_link.Transmit(frame); }
    // Runs `runner` on the event loop until it has finished, the port went away or a signal
    // came; the runner hears what the link does meanwhile, with the workers' moments.
    void run(replay::Runner &runner);

    bool isOpen() const { return m_link.IsOpen(); }
    // Why the port went away during a run; empty while it is open.
    const std::string &lostWhy() const { return m_lost; }
    int32_t hardware() const { return m_state.Hardware; }

    // Gives the port back (and ends the built-in gateway); a later open() may take another.
    void close();
    // The model for the next open(), as LinkState::Hardware.
    void setHardware(int32_t hardware) { m_state.Hardware = hardware; }
    // The port as open() was given it, while open.
    const std::string &portName() const { return m_portName; }

    // Who hears what the link does outside run(): the scripting server, whose calls run on the
    // application's own event loop.
    struct Listener
    {
        std::function<void(std::span<const uint8_t>, LinkClock::time_point)> written;
        std::function<void(std::span<const uint8_t>, LinkClock::time_point)> read;
        std::function<void(const std::string &why)> lost;
        std::function<void()> interrupted;
    };
    void setListener(Listener listener) { m_listener = std::move(listener); }

    // Ends a running replay at once (a signal to stop); later ones do not start.
    void interrupt();
    bool interrupted() const { return m_interrupted; }

private:
    void logLine(const std::string &line) override;
    void sendFailed() override;
    void portLost(const std::string &why) override;
    void linkFailed(const std::string &what) override;
    void openFailed(OpenResult result) override;
    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point writtenAt) override;
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point readAt,
                       const RouteReport &routed) override;
    void ended();
    // Runs the event loop (the workers' hand-overs) while `busy()` holds, checked every
    // millisecond, for at most `limitMs` (-1: no limit).
    void runWhile(const std::function<bool()> &busy, int limitMs);
    static constexpr int kInFlightWaitMs = 500;
    // A port on another machine is reached after OpenPort returned: waits until it is reached
    // or has failed (the link bounds the wait). False with the reason in `why`.
    bool waitUntilReached(std::string &why);

    QObject m_context; // where the workers' wake-ups are delivered
    LinkState m_state;
    HandOver m_handOver;
    ReplyRouter m_router;
    std::unique_ptr<vtsim::Gateway> m_gateway; // outlives the link's connection to it
    Link m_link;

    QEventLoop *m_loop = nullptr; // of the run under way
    replay::Runner *m_runner = nullptr;
    std::string m_lost;
    std::string m_portName;
    Listener m_listener;
    std::string m_openFailure; // why a port on another machine could not be reached
    bool m_interrupted = false;
};

} // namespace veskor::cli
