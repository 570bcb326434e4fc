#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The name of a port on another machine: rfc2217://HOST:PORT or tcp://HOST:PORT.
namespace veskor::net {

struct Address
{
    enum class Protocol { Rfc2217, RawTcp };
    Protocol protocol = Protocol::Rfc2217;
    std::string host; // a name or a numeric address, IPv6 without its brackets
    std::uint16_t port = 0;

    bool operator==(const Address &) const = default;
};

// Whether the name asks for a port on another machine (it starts with "rfc2217://" or
// "tcp://", in any case), whether or not the rest is valid.
bool isNetworkName(const std::string &name);
// SCHEME://HOST:PORT with HOST a name, an IPv4 address or an IPv6 address in brackets, and PORT
// 1 to 65535; nothing when the name is not that.
std::optional<Address> parseAddress(const std::string &name);

} // namespace veskor::net
