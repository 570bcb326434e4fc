#pragma once

#include "link_state.h"

#include <string>

// A small POSIX serial layer: just what OpenPort needs, with each failure reported at the step
// where it happens so the caller can show the matching box.
namespace veskor::serial {

// Device path for a port name: a name with '/' is a path, "COMn" is /dev/ttyS<n-1>, anything
// else is looked up under /dev/. Empty when the path would not fit the device-path bound.
std::string devicePathFor(const std::string &portName);

inline constexpr std::size_t kMaxDevicePath = 99; // 100 bytes with the terminating zero

// Opens the port exclusively, non-blocking, without making it the controlling terminal.
// Returns the descriptor, or -1.
int openPort(const std::string &portName);

// Reads the port's current line settings; false when the device has none (not a terminal).
bool readSettings(int fd, LineSettings &settings);

// Applies baud rate, data bits, parity, stop bits and flow control from `settings` in raw mode,
// keeping every other setting the port had, then reads them back: false when the port refused
// them or quietly kept other values.
bool applySettings(int fd, const LineSettings &settings);

// DTR and RTS inactive; a port without modem lines (a pseudo-terminal) is not an error.
void setModemLinesInactive(int fd);

// Discards what both driver queues hold.
void purge(int fd);

void closePort(int fd);

} // namespace veskor::serial
