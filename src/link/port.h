#pragma once

#include "link_state.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace veskor {

// Why a port could not be opened or configured.
enum class Failure {
    None,
    BadName, // empty, or longer than the system's path limit
    NoSuchDevice,
    PermissionDenied,
    Busy, // held by another program
    NotSerial, // not a terminal: has no line settings
    SessionTerminal, // the controlling terminal of a session (someone's shell)
    SettingsRefused,
    NoResources, // the link's threads or events could not be created
    // A port on another machine.
    BadAddress, // not SCHEME://HOST:PORT
    HostNotFound,
    ConnectionRefused,
    NoConnection, // unreachable, or no answer in time
    NoPortControl, // the server does not let its serial port be set (no RFC 2217)
    Other,
};

struct PortFailure
{
    Failure failure = Failure::None;
    int error = 0; // errno of the failing call, 0 when there was none
    std::string path; // the device path, or the name of a port on another machine
    // For PermissionDenied: the group to join, set only when that group may read and write
    // the device (and is not root's); the device's owner as "user:group" and its permission
    // bits, when they could be read.
    std::string group;
    std::string owner;
    unsigned mode = 0;
    std::string detail; // what could not be created, for NoResources; more of the cause for
                        // the others, when there is more to say
};

// One sentence a user can act on, e.g. "Cannot open /dev/ttyUSB0: permission denied. ...".
std::string describe(const PortFailure &failure);

// What one read or one write of a port came to.
struct PortIo
{
    enum class Status {
        Moved, // `bytes` data bytes were read, or taken from the front of what was written
        WouldBlock, // nothing now: wait until the descriptor is ready, then call again
        Lost, // the port has gone away; `why` says how
        Failed, // this write failed; the port may still be there
    };
    Status status = Status::WouldBlock;
    std::size_t bytes = 0;
    std::string why;
};

// Where a device's name came from. A pseudo-terminal this program made itself (the built-in
// gateway's) can be no one's session terminal, whatever the process table seems to say.
enum class DeviceOrigin { Named, OwnPseudoTerminal };

// A port the link opens: the POSIX serial port, or a serial port on another machine reached
// over TCP through a serial port server. The link and its workers use nothing else, so they work
// the same whichever is open.
//
// Threads: open on the main thread; connect, the settings and purge on the main thread, or on
// the link's opening thread when connectsSlowly() (either way before any worker starts);
// read on the reader; write on the main thread (what the port takes of a frame at once) or on
// the writer (the rest), one after the other, never both at a time; close on the main thread
// once the workers ended.
class Port
{
public:
    virtual ~Port() = default;

    // What can be done at once: checks the name and takes the descriptor. False with the
    // cause in `failure`.
    virtual bool open(const std::string &name, PortFailure &failure) = 0;
    // Whether reaching the device takes network round trips: connect(), the settings and the
    // purge then run off the main thread, so that the window never waits for them.
    virtual bool connectsSlowly() const { return false; }
    // Reaches the device. Gives up after a few seconds, and at once when `stopEvent` (a
    // descriptor; -1 for none) becomes readable; the steps after it, which are given the same
    // descriptor, wait the same way. The port keeps none of it: the caller's stop event may be
    // gone once these steps have returned.
    virtual bool connect(int stopEvent, PortFailure &failure) = 0;

    // The descriptor the workers poll: readable when read() may find something, writable when
    // write() may take bytes. Valid from a successful connect() until close() (a local port's
    // from its open()); -1 before.
    virtual int descriptor() const = 0;

    // The line settings in force; false (with the cause) when the port has none to give.
    virtual bool readSettings(LineSettings &settings, int stopEvent, PortFailure &failure) = 0;
    // Applies rate, data bits, parity, stop bits and flow control, and checks them against
    // what the port then reports: false when it refused them or keeps other values.
    virtual bool applySettings(const LineSettings &settings, int stopEvent, PortFailure &failure)
        = 0;
    // DTR and RTS inactive; a port that has no such lines is not an error.
    virtual void setModemLinesInactive(int stopEvent) = 0;
    // Discards what was received and not read, and what was written and not sent.
    virtual void purge(int stopEvent) = 0;
    // Something the user should be told once about this connection, logged when it is up;
    // empty when there is nothing.
    virtual std::string notice() const { return {}; }

    // Moves received data bytes into `buffer`, at most its size. WouldBlock when nothing was
    // there, or only bytes of the transport's own.
    virtual PortIo read(std::span<std::uint8_t> buffer) = 0;
    // Writes from the front of `bytes`; Moved says how many were taken (never 0).
    virtual PortIo write(std::span<const std::uint8_t> bytes) = 0;

    // Gives the port back and closes it; a lost port is only closed. Safe to call on a port
    // that is not (or no longer) open.
    virtual void close(bool portLost) = 0;
};

// The port for a name: rfc2217://HOST:PORT and tcp://HOST:PORT name a port on another
// machine, anything else a local serial port (made by `origin`).
std::unique_ptr<Port> makePort(const std::string &name, DeviceOrigin origin = DeviceOrigin::Named);

} // namespace veskor
