#pragma once

#include "fd/mutex.h"
#include "fd/unique_fd.h"
#include "network_address.h"
#include "port.h"
#include "resolver.h"
#include "telnet.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A serial port on another machine, behind a serial port server (Debian's ser2net, for one):
// rfc2217://HOST:PORT speaks Telnet with Com Port Control (RFC 2217), so the line is set from
// here as on a local port; tcp://HOST:PORT is a raw TCP port, whose line the server's own
// configuration sets. Only the host and port typed are contacted; nothing listens here.
namespace veskor::net {

class NetworkPort final : public Port
{
public:
    // Resolving and connecting together; the line settings' answers each get kAnswerTimeout.
    static constexpr std::chrono::milliseconds kConnectTimeout {5000};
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
    // How long a close waits for the server to end its side of the connection: a round trip
    // on a working network, and a bound for a server that never does.
    static constexpr std::chrono::milliseconds kCloseWait {250};
    // Answers to the server's negotiation that may wait for a server that does not read; one
    // that sends requests and never reads the answers is cut off beyond this.
    static constexpr std::size_t kMaxOwed = std::size_t {64} << 10;

    NetworkPort() = default;
    ~NetworkPort() override;
    NetworkPort(const NetworkPort &) = delete;
    NetworkPort &operator=(const NetworkPort &) = delete;

    bool open(const std::string &name, PortFailure &failure) override;
    bool connectsSlowly() const override { return true; }
    bool connect(int stopEvent, PortFailure &failure) override;
    int descriptor() const override { return m_fd.get(); }
    bool readSettings(LineSettings &settings, int stopEvent, PortFailure &failure) override;
    bool applySettings(const LineSettings &settings, int stopEvent, PortFailure &failure) override;
    void setModemLinesInactive(int stopEvent) override;
    void purge(int stopEvent) override;
    std::string notice() const override { return m_notice; }
    PortIo read(std::span<std::uint8_t> buffer) override;
    PortIo write(std::span<const std::uint8_t> bytes) override;
    void close(bool portLost) override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { Done, TimedOut, Stopped, Lost };

    bool telnet() const { return m_address.protocol == Address::Protocol::Rfc2217; }
    // While opening: sends `request`, then reads and answers the server until `done` holds.
    // Data bytes that arrive meanwhile are dropped, those after the sequence that made `done`
    // hold are left for the reader.
    template<typename Done>
    Wait exchange(const std::vector<std::uint8_t> &request, int stopEvent, Clock::duration timeout,
                  Done done);
    Wait waitFor(short events, int stopEvent, Clock::time_point deadline) const;
    // Waits for the server's first bytes; `spoken` when they begin a Telnet negotiation. They
    // stay queued.
    Wait awaitTelnet(int stopEvent, bool &spoken);
    Wait sendAll(std::span<const std::uint8_t> bytes, int stopEvent, Clock::time_point deadline);
    bool takeAnswer(const telnet::Event &event); // false: nothing to act on
    // Sends what the protocol owes the server, if nothing of a data byte is half sent.
    // True when nothing is left owing.
    bool flushControl() REQUIRES(m_sendMutex);
    bool lostOrStopped(Wait wait, PortFailure &failure);
    void keepServerText(std::span<const std::uint8_t> data);
    void awaitServerEnd();

    std::string m_name;
    Address m_address;
    UniqueFd m_fd;
    std::string m_notice;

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

} // namespace veskor::net
