#pragma once

#include "link/hand_over.h"
#include "link/link.h"
#include "link/reply_router.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
    bool open(const std::string &portName, std::string &why);

    struct Answer
    {
        std::vector<uint8_t> bytes; // what came, read after read
        bool sent = false; // the frame was written
        std::string failure; // why it was not, or why the port is gone
    };

    // Sends `frame` and collects what comes back until at least `enough` bytes have come or
    // `timeoutMs` has passed since the frame was handed to the link; `enough` 0 waits the
    // whole time. Bytes that come in after an exchange ended count towards the next one.
    Answer exchange(std::span<const uint8_t> frame, std::size_t enough, int timeoutMs);

    bool isOpen() const { return m_link.IsOpen(); }
    // Why the port went away during an exchange; empty while it is open.
    const std::string &lostWhy() const { return m_lost; }

    // Ends a running exchange at once (a signal to stop); later ones do not wait.
    void interrupt();

private:
    void logLine(const std::string &line) override;
    void sendFailed() override;
    void portLost(const std::string &why) override;
    void linkFailed(const std::string &what) override;
    void openFailed(OpenResult result) override;
    void settle();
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

    QEventLoop *m_loop = nullptr; // of the exchange under way
    std::size_t m_enough = 0;
    Answer m_answer;
    std::string m_lost;
    std::string m_openFailure; // why a port on another machine could not be reached
    bool m_interrupted = false;
};

} // namespace veskor::cli
