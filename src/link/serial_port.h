#pragma once

#include "link_state.h"
#include "port.h"

#include <array>
#include <climits>
#include <cstdint>
#include <string>

// A small POSIX serial layer: just what OpenPort needs, with each failure reported at the step
// where it happens so the caller can show the matching box, and with enough of its cause kept
// to tell the user what to do about it.
namespace veskor::serial {

// Device path for a port name: a name with '/' is a path, "COMn" is /dev/ttyS<n-1>, anything
// else is looked up under /dev/. Empty when the path would not fit the system's path limit.
std::string devicePathFor(const std::string &portName);

inline constexpr std::size_t kMaxDevicePath = PATH_MAX - 1; // the terminating zero excluded

// What is wrong with a port name that cannot name a device, in words for the user ("COM0 is no
// port: ..."); empty for a name that can. Looks at the name only.
std::string badPortName(const std::string &portName);

// Opens the port exclusively, non-blocking, without making it the controlling terminal.
// Returns the descriptor, or -1 with the cause in `failure`. A terminal that is some session's
// controlling terminal is refused: switching it to a raw gateway line would wreck that session.
// A pseudo-terminal of our own is not asked about.
int openPort(const std::string &portName, PortFailure &failure,
             DeviceOrigin origin = DeviceOrigin::Named);

// Who may open the device at `path`, for a refused open: its owner and mode, and the group to
// join when that would help (see PortFailure). Leaves them empty when the path cannot be read.
void readAccess(const std::string &path, PortFailure &failure);

// The terminal settings found at open, kept whole so that close can put every one of them
// back (the line the gateway needs is not what the next user of the port expects).
class OriginalSettings
{
public:
    bool valid() const { return m_valid; }

private:
    friend bool readSettings(int fd, LineSettings &settings, OriginalSettings &original);
    friend void closePort(int fd, const OriginalSettings &original, bool portLost);
    std::array<std::uint32_t, 16> m_raw {};
    bool m_valid = false;
};

// Reads the port's current line settings, and keeps them all for closePort; false when the
// device has none (not a terminal).
bool readSettings(int fd, LineSettings &settings, OriginalSettings &original);
bool readSettings(int fd, LineSettings &settings);

// Applies baud rate, data bits, parity, stop bits and flow control from `settings` in raw mode,
// keeping every other setting the port had, then reads them back: false when the port refused
// them or quietly kept other values, with the reason in `failure`: the error of the call that
// failed, or what the port kept.
bool applySettings(int fd, const LineSettings &settings, PortFailure &failure);

// DTR and RTS inactive; a port without modem lines (a pseudo-terminal) is not an error.
void setModemLinesInactive(int fd);

// Discards what both driver queues hold.
void purge(int fd);

// Gives the port back as it was found: waits briefly for queued output to leave, restores the
// settings read at open and lifts the exclusive mode (which on a pseudo-terminal outlives the
// descriptor and would lock every other user out), then closes. A lost port is only closed.
void closePort(int fd, const OriginalSettings &original, bool portLost);
void closePort(int fd);

// The functions above behind the Port interface: opening never waits, and close gives the
// port back as it was found.
class SerialPort final : public Port
{
public:
    explicit SerialPort(DeviceOrigin origin = DeviceOrigin::Named)
        : m_origin(origin)
    { }
    ~SerialPort() override;
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    bool open(const std::string &name, PortFailure &failure) override;
    bool connect(int, PortFailure &) override { return true; }
    int descriptor() const override { return m_fd; }
    // A local port never waits: the stop events are not needed.
    bool readSettings(LineSettings &settings, int, PortFailure &failure) override;
    bool applySettings(const LineSettings &settings, int, PortFailure &failure) override;
    void setModemLinesInactive(int) override;
    void purge(int) override;
    // Names the other programs that had the device open when it was opened.
    std::string notice() const override { return m_notice; }
    PortIo read(std::span<std::uint8_t> buffer) override;
    PortIo write(std::span<const std::uint8_t> bytes) override;
    void close(bool portLost) override;

private:
    const DeviceOrigin m_origin;
    int m_fd = -1;
    OriginalSettings m_original;
    std::string m_notice;
};

} // namespace veskor::serial
