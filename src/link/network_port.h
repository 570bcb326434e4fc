#pragma once

#include "fd/unique_fd.h"
#include "network_address.h"
#include "port.h"
#include "resolver.h"
#include "telnet_session.h"

#include <chrono>
#include <string>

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
    static constexpr std::chrono::milliseconds kAnswerTimeout = TelnetSession::kAnswerTimeout;
    // How long a close waits for the server to end its side of the connection: a round trip
    // on a working network, and a bound for a server that never does.
    static constexpr std::chrono::milliseconds kCloseWait {250};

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
    bool telnet() const { return m_address.protocol == Address::Protocol::Rfc2217; }
    void awaitServerEnd();

    std::string m_name;
    Address m_address;
    UniqueFd m_fd;
    std::string m_notice;
    TelnetSession m_session; // rfc2217:// only
};

} // namespace veskor::net
