/*
 * Recognises and takes apart the names of ports on other machines. The scheme prefix alone decides
 * whether a name counts as a network name and which protocol it gets; the parser then cuts host
 * and port out of the rest and checks both before it fills the result. A name with a known scheme
 * and a broken rest is therefore still a network name, but parses to nothing.
 */
#include "network_address.h"

#include <algorithm>
#include <string_view>

namespace veskor::net {

namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kTcpScheme = "tcp://";

bool startsWithNoCase(const std::string &text, std::string_view prefix)
{
    // Only `text` is folded to lower case, so `prefix` must be lower case already. The size test
    // comes first because std::equal reads as many characters of `text` as `prefix` has.
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

} // namespace

bool isNetworkName(const std::string &name)
{
    return startsWithNoCase(name, kRfc2217Scheme) || startsWithNoCase(name, kTcpScheme);
}

std::optional<Address> parseAddress(const std::string &name)
{
    Address address;
    std::string_view rest(name);
    if (startsWithNoCase(name, kRfc2217Scheme)) {
        address.protocol = Address::Protocol::Rfc2217;
        rest.remove_prefix(kRfc2217Scheme.size());
    } else if (startsWithNoCase(name, kTcpScheme)) {
        address.protocol = Address::Protocol::RawTcp;
        rest.remove_prefix(kTcpScheme.size());
    } else {
        return std::nullopt;
    }
    static constexpr std::string_view kNameCharacters
        = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._";
    static constexpr std::string_view kIpv6Characters
        = "0123456789abcdefABCDEF:.%abcdefghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ";
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // The size test guards the index after it: "[::1]" ends at its bracket and is refused
        // there.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return std::nullopt;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (host.find(':') == std::string_view::npos
            || host.find_first_not_of(kIpv6Characters) != std::string_view::npos)
            return std::nullopt;
    } else {
        // An IPv6 address without brackets fails: fe80::1:80 is cut at its first colon, and the
        // port text ":1:80" is not all digits.
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find_first_not_of(kNameCharacters) != std::string_view::npos)
            return std::nullopt;
    }
    // 253: the longest name the name service carries.
    if (host.empty() || host.size() > 253 || port.empty() || port.size() > 5
        || port.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // One to five digits reach this call, so it cannot overflow; 0 and 99999 are refused by the
    // range check.
    const unsigned long number = std::stoul(std::string(port));
    if (number < 1 || number > 65535)
        return std::nullopt;
    address.host = std::string(host);
    address.port = static_cast<std::uint16_t>(number);
    return address;
}

} // namespace veskor::net
