#pragma once

#include "peripherals.h"

#include <array>
#include <cstdint>
#include <vector>

// What the simulated gateway remembers between commands. Only the serving thread changes it
// while the gateway runs; tests read and edit it through Gateway::state() and editState().
namespace vtsim {

enum class Model { VT5120 = 1, VT5340 = 2 };

// The rate each model's line runs at (always 8 data bits, no parity, two stop bits).
inline constexpr unsigned modelBaud(Model model)
{
    return model == Model::VT5120 ? 115200u : 250000u;
}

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

// What the "EPROM" commands save and load: the gateway's configuration, not its lines.
struct SavedConfig
{
    std::uint8_t commonConfig = 0x00;
    std::uint8_t spiConfig = 0x00;
    std::uint8_t spiPacketBits = 8;

    bool operator==(const SavedConfig &) const = default;
};

// A programming mode entered by a cmdExtended sub-command.
enum class ProgramMode : std::uint8_t { None, HvpAvr, Pic };

// Power-up 1-Wire timing table: standard-speed slot times in microseconds (write-1 low, write-1
// release, write-0 low, write-0 release, read low, read release, reset delay), the reset low time
// in units of 8 us (60: 480 us) and the presence sample time. The model does not time the bus:
// the table is only kept and read back.
inline constexpr std::array<std::uint8_t, 9> kDefaultOneWireTimes {6, 64, 60, 10, 9, 55, 0, 60, 70};

struct DeviceState
{
    // Bit 4 Autoload, bit 3 Reports, bits 0-2 the interface (I2C 0x01, SPI 0x02, 1-Wire 0x04).
    // Bits 5-7 mean nothing to the program; a test may set them to see them read back.
    std::uint8_t commonConfig = 0x00;
    // The code of the last error (commands.h), cleared when read.
    std::uint8_t error = 0x00;
    // Non-volatile: survives powerCycle(); a fresh gateway holds the power-up configuration.
    SavedConfig eprom {};

    std::uint8_t spiConfig = 0x00;
    // 1 to 64; 8 bits makes a packet one byte long, the same as the program's initial size.
    std::uint8_t spiPacketBits = 8;
    std::vector<std::uint8_t> spiPacket; // loaded by 0x44 or 0x4C, sent by an exchange
    std::vector<std::uint8_t> spiReceived; // what the last exchange clocked in
    // Chip-select lines idle high, so an untouched gateway answers 0x8F to a read.
    bool cs = true;
    bool ss = true;

    std::array<Port, 3> ports {};
    std::array<IoLine, 3> lines {};
    bool pgOutput = false;
    bool pgDdr = false;
    std::uint8_t iogTime = 0x00;
    std::uint32_t iogPulses = 0; // given by cmdSetIog (0x1C)
    ProgramMode programMode = ProgramMode::None;
    std::array<std::uint32_t, 16> subCommandCount {}; // cmdExtended, by sub-command

    std::array<std::uint8_t, 9> oneWireTimes = kDefaultOneWireTimes;
    bool strongPullUp = false;

    I2cEeprom eeprom;
    SpiDevice spiDevice;
    OneWireSensor sensor;
};

} // namespace vtsim
