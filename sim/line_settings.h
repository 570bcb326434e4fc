#pragma once

// Line settings as the program applied them to the slave; a pty keeps them after the program has
// closed it. Data bits and parity are always 8 and none on a pty, whatever was asked for.
namespace vtsim {

struct LineSettings
{
    unsigned baud = 0; // 0 when they cannot be read
    int dataBits = 0;
    bool parity = false;
    bool twoStopBits = false;
    bool rtsCts = false;
    bool xonXoff = false;

    bool operator==(const LineSettings &) const = default;
};

// The default that a fresh pty gets and that resetLineSettings() restores: raw, 9600 baud
// (neither gateway's rate, so a program that applied nothing is caught), 8N1, no flow control.
inline constexpr unsigned kDefaultBaud = 9600;

bool applyDefaultLineSettings(int masterFd);
LineSettings readLineSettings(int masterFd);

} // namespace vtsim
