#pragma once

#include <array>
#include <cstdint>
#include <vector>

// What the simulated gateway remembers between commands. Only the serving thread changes it
// while the gateway runs; tests read and edit it through Gateway::state() and editState().
namespace vtsim {

enum class Model { VT5120 = 1, VT5340 = 2 };

// Indices into DeviceState::ports.
enum PortIndex { PortB = 0, PortC = 1, PortD = 2 };

// One eight-bit port of VT-5340. `input` is the level that the outside world drives onto the
// pins; a pin reads back its PORT bit where DDR makes it an output and `input` elsewhere.
struct Port
{
    std::uint8_t ddr = 0x00;
    std::uint8_t output = 0x00;
    std::uint8_t input = 0x00;

    std::uint8_t pin() const { return static_cast<std::uint8_t>((output & ddr) | (input & ~ddr)); }
};

// One I/O line of VT-5120, the same idea on a single bit: it reads back its output latch while
// it is an output and the outside level while it is an input.
struct IoLine
{
    bool isOutput = false;
    bool latch = false;
    bool input = false;

    bool level() const { return isOutput ? latch : input; }
};

struct DeviceState
{
    // Bit 4 Autoload, bit 3 Reports, bits 0-2 the interface (I2C 0x01, SPI 0x02, 1-Wire 0x04).
    // Bits 5-7 mean nothing to the program; a test may set them to see them read back.
    std::uint8_t commonConfig = 0x00;
    std::uint8_t spiConfig = 0x00;
    // 1 to 64; 8 bits makes a packet one byte long, the same as the program's initial size.
    std::uint8_t spiPacketBits = 8;
    std::vector<std::uint8_t> spiPacket; // the last packet loaded by 0x44 or 0x4C
    // Chip-select lines idle high, so an untouched gateway answers 0x8F to a read.
    bool cs = true;
    bool ss = true;
    std::array<Port, 3> ports {};
    std::array<IoLine, 3> lines {};
    bool pgOutput = false;
    bool pgDdr = false;
    std::uint8_t iogTime = 0x00;
};

} // namespace vtsim
