/*
 * Turns a port failure into a sentence for the user, and picks the port implementation for a name.
 * The sentence is put together from shared pieces (path, errno text, detail), of which each kind
 * of failure uses those that fit it; a refused permission also gets advice worked out from the
 * device's group, owner and mode bits. Making a port only constructs the object, so a bad name
 * shows up when the port is opened.
 */
#include "port.h"

#include "fd/error_text.h"
#include "network_port.h"
#include "serial_port.h"

#include <cstdio>
#include <cstring>

namespace veskor {

namespace {

std::string octal(unsigned mode)
{
    // The mask leaves four octal digits, which fit with their terminator: 0100660 becomes "0660".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}

// A group is worth joining only when it may read and write the device; and never root's,
// which opens far more than one port.
std::string permissionAdvice(const PortFailure &f)
{
    if (!f.group.empty())
        return " Join the group that owns it ('" + f.group + "') with: sudo usermod -aG " + f.group
            + " $USER, then log out and in again.";
    // Without an owner the mode is not known either, and its default of 0 would end up as "only
    // root can open it".
    if (f.owner.empty())
        return {};
    const std::string owned = " It is owned by " + f.owner + ", mode " + octal(f.mode) + ": ";
    // "root:dialout" gives "dialout". Without a colon, npos + 1 wraps to 0 and the whole text is
    // kept.
    const std::string group = f.owner.substr(f.owner.find(':') + 1);
    constexpr unsigned readWrite = 06;
    if ((f.mode & readWrite) == readWrite)
        return owned
            + "everyone may open it, so the refusal comes from elsewhere (an access control "
              "list or a security module).";
    // Owner bits sit six places up, group bits three: 0660 gives 6 for both. This test must
    // precede the two single ones, which would each name only half of who has access.
    if (((f.mode >> 6) & readWrite) == readWrite && ((f.mode >> 3) & readWrite) == readWrite)
        return owned + "only its owner and the group '" + group + "' can open it.";
    if (((f.mode >> 6) & readWrite) == readWrite)
        return owned + "only its owner can open it.";
    if (((f.mode >> 3) & readWrite) == readWrite)
        return owned + "only the group '" + group + "' can open it.";
    // Reached when no class has both read and write, as with 0444.
    return owned + "only root can open it.";
}

} // namespace

std::string describe(const PortFailure &f)
{
    const std::string what = "Cannot open " + (f.path.empty() ? std::string("the port") : f.path);
    // This piece and `detail` carry their own leading punctuation and are empty when there is
    // nothing to say, so the cases below can append them without a check.
    const std::string cause = f.error != 0 ? std::string(" (") + errorText(f.error) + ")" : "";
    const std::string detail = f.detail.empty() ? std::string() : ": " + f.detail;
    switch (f.failure) {
    case Failure::None:
        return {};
    case Failure::BadName:
        return "Cannot open the port: "
            + (f.detail.empty() ? std::string("the name names no device") : f.detail) + ".";
    case Failure::NoSuchDevice:
        return what + ": no such device" + cause
            + ". Check the cable or adapter, and the name in the port list.";
    case Failure::PermissionDenied:
        return what + ": permission denied" + cause + "." + permissionAdvice(f);
    case Failure::Busy:
        return what + ": busy, held by another program" + cause + detail
            + ". Close that program or pick another port.";
    case Failure::NotSerial:
        return what + ": not a serial port" + cause + ".";
    case Failure::SessionTerminal:
        return what
            + ": refused, it is the terminal of an interactive session (a shell's tty), not a "
              "gateway's port.";
    case Failure::SettingsRefused:
        return what + ": the port refused the gateway's line settings" + cause + detail + ".";
    case Failure::NoResources:
        return what + ": the program could not start its reader and writer (" + f.detail + ").";
    case Failure::BadAddress:
        return what
            + ": not a network port name. Type rfc2217://HOST:PORT for a serial port "
              "server with RFC 2217, or tcp://HOST:PORT for a raw TCP port, e.g. "
              "rfc2217://192.168.1.20:2217.";
    case Failure::HostNotFound:
        return what + ": the host was not found" + detail
            + ". Check the name, or type the server's IP address.";
    case Failure::ConnectionRefused:
        return what + ": the connection was refused" + cause
            + ". Check the port number, and that the serial port server runs there.";
    case Failure::NoConnection:
        return what + ": no connection" + cause + detail
            + ". Check the address, the network and the server.";
    case Failure::NoPortControl:
        return what + ": the server does not let its serial port be set (RFC 2217)" + detail
            + ". For a raw TCP port of the server type tcp://HOST:PORT.";
    // Leaves the switch for the general sentence below, which has the path and the errno text but
    // no advice.
    case Failure::Other:
        break;
    }
    return what + cause + ".";
}

std::unique_ptr<Port> makePort(const std::string &name, DeviceOrigin origin)
{
    if (net::isNetworkName(name))
        return std::make_unique<net::NetworkPort>();
    return std::make_unique<serial::SerialPort>(origin);
}

} // namespace veskor
