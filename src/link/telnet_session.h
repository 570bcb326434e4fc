#pragma once

#include "fd/mutex.h"
#include "port.h"
#include "resolver.h"
#include "telnet.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The Telnet / Com Port Control session of an rfc2217:// port, on the socket its port has
// connected: the option negotiation and its answers, the settings exchange while opening, the
// server's requests during the session, and the escaping of the data both ways. The socket
// stays the port's; each call is given its descriptor.
namespace veskor::net {

class TelnetSession
{
public:
    // Each exchange of the line settings waits this long for the server's answers.
    static constexpr std::chrono::milliseconds kAnswerTimeout {3000};
    // How long an answer to the DTR/RTS request is waited for, in round trips of the settings
    // exchange, and within these bounds: a server that cannot set them (ser2net in front of a
    // pseudo-terminal) never answers, and that is no error.
    static constexpr int kModemLineRoundTrips = 4;
    static constexpr std::chrono::milliseconds kModemLineWaitMin {50};
    static constexpr std::chrono::milliseconds kModemLineWaitMax {1000};
    // How long an rfc2217:// server has to start Telnet before anything is sent to it. Debian's
    // ser2net does within a millisecond; a raw TCP port never does, and what it would be sent
    // reaches the gateway as commands.
    static constexpr std::chrono::milliseconds kGreetingTimeout = kAnswerTimeout;
    // Answers to the server's negotiation that may wait for a server that does not read; one
    // that sends requests and never reads the answers is cut off beyond this.
    static constexpr std::size_t kMaxOwed = std::size_t {64} << 10;

    // The opening thread's steps, in this order; each is Port's of the same name. Telnet's
    // requests go out only once the server has shown it speaks Telnet (readSettings): sent to
    // a raw TCP port they would reach the gateway as commands.
    bool readSettings(int fd, LineSettings &settings, int stopEvent, PortFailure &failure);
    bool applySettings(int fd, const LineSettings &settings, int stopEvent, PortFailure &failure);
    void setModemLinesInactive(int fd, int stopEvent);
    void purge(int fd, int stopEvent);

    // The reader's: takes the bytes just received into `bytes`, leaves their data at its
    // front and answers the server's negotiation. Moved with the data's count; nothing when
    // all of it was protocol; Lost when the server reads none of the answers.
    PortIo received(int fd, std::span<std::uint8_t> bytes);
    // The writer's: sends `bytes` escaped, after the answers owed to the server.
    PortIo write(int fd, std::span<const std::uint8_t> bytes);

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { Done, TimedOut, Stopped, Lost };

    // While opening: sends `request`, then reads and answers the server until `done` holds.
    // Data bytes that arrive meanwhile are dropped, those after the sequence that made `done`
    // hold are left for the reader.
    template<typename Done>
    Wait exchange(int fd, const std::vector<std::uint8_t> &request, int stopEvent,
                  Clock::duration timeout, Done done);
    static Wait waitFor(int fd, short events, int stopEvent, Clock::time_point deadline);
    // Waits for the server's first bytes; `spoken` when they begin a Telnet negotiation. They
    // stay queued.
    static Wait awaitTelnet(int fd, int stopEvent, bool &spoken);
    Wait sendAll(int fd, std::span<const std::uint8_t> bytes, int stopEvent,
                 Clock::time_point deadline);
    bool takeAnswer(const telnet::Event &event); // false: nothing to act on
    // Sends what the protocol owes the server, if nothing of a data byte is half sent.
    // True when nothing is left owing.
    bool flushControl(int fd) REQUIRES(m_sendMutex);
    bool lostOrStopped(Wait wait, PortFailure &failure) const;
    void keepServerText(std::span<const std::uint8_t> data);

    // Opening thread, then the reader.
    telnet::Decoder m_decoder;
    telnet::Negotiation m_negotiation;
    std::vector<telnet::Event> m_events;
    // The server's answers to the requests of the step under way (opening thread only).
    std::array<std::optional<std::vector<std::uint8_t>>, 13> m_answers;
    std::vector<std::uint8_t> m_controlAnswers; // SET-CONTROL answers, several per step
    Clock::duration m_roundTrip {};
    std::string m_serverText; // the printable end of the data dropped while opening

    // Socket writes come from the writer (data) and the reader (answers to the server's
    // negotiation); one at a time, and never inside an escaped 0xFF.
    Mutex m_sendMutex;
    // Protocol bytes owed to the server.
    std::vector<std::uint8_t> m_control GUARDED_BY(m_sendMutex);
    std::vector<std::uint8_t> m_escaped GUARDED_BY(m_sendMutex); // the writer's data, escaped
    // The first byte of an escaped 0xFF went out, the second did not.
    bool m_halfIac GUARDED_BY(m_sendMutex) = false;
};

// What a send's error means for the link: nothing (try again), the connection lost, or this
// write failed.
PortIo sendFailure(int error);

} // namespace veskor::net
