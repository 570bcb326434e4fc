#pragma once

// The frames and reply texts of the gateway's I/O and programming pages, kept apart from the
// widgets so they can be checked without a window.

#include "commands/command_codes.h"

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>

namespace veskor::io {

// VT-5120: the five commands of one I/O line.
struct IoLineCodes
{
    uint8_t output;
    uint8_t input;
    uint8_t low;
    uint8_t high;
    uint8_t read;
};

inline constexpr std::array<IoLineCodes, 3> kIoLines {{
    {cmd::cmdIo0Output, cmd::cmdIo0Input, cmd::cmdIo0Low, cmd::cmdIo0High, cmd::cmdIo0Read},
    {cmd::cmdIo1Output, cmd::cmdIo1Input, cmd::cmdIo1Low, cmd::cmdIo1High, cmd::cmdIo1Read},
    {cmd::cmdIo2Output, cmd::cmdIo2Input, cmd::cmdIo2Low, cmd::cmdIo2High, cmd::cmdIo2Read},
}};

// The level a line read reports. The gateway answers exactly 0x0F or 0x8F; anything else is
// not a level.
enum class LineLevel { Low, High, Invalid };
LineLevel lineLevelFromReply(uint8_t reply);

// VT-5340: the five commands of one port (B, C, D).
struct PortCodes
{
    uint8_t setDdr;
    uint8_t readDdr;
    uint8_t setPort;
    uint8_t readPort;
    uint8_t readPin;
};

inline constexpr std::array<PortCodes, 3> kPorts {{
    {cmd::cmdSetDdrB, cmd::cmdReadDdrB, cmd::cmdSetPortB, cmd::cmdReadPortB, cmd::cmdReadPinB},
    {cmd::cmdSetDdrC, cmd::cmdReadDdrC, cmd::cmdSetPortC, cmd::cmdReadPortC, cmd::cmdReadPinC},
    {cmd::cmdSetDdrD, cmd::cmdReadDdrD, cmd::cmdSetPortD, cmd::cmdReadPortD, cmd::cmdReadPinD},
}};

// High-voltage parallel AVR programming: the lines' resting state, also the way out of
// programming mode. Port C lines 1-5 become outputs with only line 2 high; port D goes low
// with lines 2, 3, 4, 6 and 7 as outputs.
inline constexpr std::array<uint8_t, 8> kHvpInitStateFrame {
    cmd::cmdSetPortC, 0x04, cmd::cmdSetDdrC, 0x3E, cmd::cmdSetPortD, 0x00, cmd::cmdSetDdrD, 0xDC,
};

// PIC programming: port C all low, lines 4 and 5 outputs. Port D is left alone.
inline constexpr std::array<uint8_t, 4> kPicInitStateFrame {
    cmd::cmdSetPortC,
    0x00,
    cmd::cmdSetDdrC,
    0x30,
};

// The six control lines of the AVR programming interface, true for "1".
struct HvpControlLines
{
    bool xa1 = false;
    bool xa0 = false;
    bool bs2 = false;
    bool bs1 = false;
    bool oe = false;
    bool wr = false;
};

// Where each control line sits. Every line has a bit of its own, so any combination of levels
// can be set at once. BS2 is on port D line 7: an output of the resting state that no other
// control line uses (sharing XA0's line would make the two levels indistinguishable and their
// sum spill into line 7).
namespace hvp {
inline constexpr uint8_t kPortCBs1 = 0x02;
inline constexpr uint8_t kPortCHeld = 0x08; // port C line 3 stays high while the lines are set
inline constexpr uint8_t kPortCXa1 = 0x10;
inline constexpr uint8_t kPortDOe = 0x04;
inline constexpr uint8_t kPortDWr = 0x10;
inline constexpr uint8_t kPortDXa0 = 0x40;
inline constexpr uint8_t kPortDBs2 = 0x80;
} // namespace hvp

// "Set XA / BS / OE / WR": the port C output byte, then the port D output byte.
std::array<uint8_t, 4> hvpControlFrame(const HvpControlLines &lines);

// The IOG time a "Read IOG Time" reply stands for, r x 0.3755 x 0.001, with four decimals
// (ties away from zero) and the locale's decimal separator.
QString formatIogTime(uint8_t count, const QLocale &locale);

// The log line of that reply: "IOG_Time is set to approximately <time> us".
QString iogTimeLogLine(uint8_t count, const QLocale &locale);

} // namespace veskor::io
