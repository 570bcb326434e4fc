#pragma once

#include <string>
#include <vector>

namespace veskor {

// A serial port the machine has: the device path a port name may be, and what the device is.
struct PortEntry
{
    std::string path;
    std::string description;
    bool operator==(const PortEntry &) const = default;
};

// The serial ports of the system whose root folder is `root` ("/" for this machine), read
// from sysfs each time: every tty with a device behind it (a serial port the kernel knows to
// have no hardware is left out), by name in numeric order, each followed by its stable names
// under /dev/serial/by-id. A USB adapter is described by its maker and product, serial number
// and vendor:product; another port by its driver. Paths are as seen from `root`.
std::vector<PortEntry> listSerialPorts(const std::string &root = "/");

} // namespace veskor
