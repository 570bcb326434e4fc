#pragma once

#include <array>
#include <cstdint>
#include <span>

// The gateway's common configuration byte: bit 4 Autoload, bit 3 Reports, bits 2..0 the bus
// interface (1-Wire, SPI, I2C; at most one). Bits 7..5 mean nothing to the program.
namespace veskor::config {

inline constexpr uint8_t kAutoload = 0x10;
inline constexpr uint8_t kReports = 0x08;
inline constexpr uint8_t kOneWire = 0x04;
inline constexpr uint8_t kSpi = 0x02;
inline constexpr uint8_t kI2c = 0x01;
inline constexpr uint8_t kInterfaceBits = 0x07;

// `config` with `bits` set or cleared.
constexpr uint8_t withBits(uint8_t config, uint8_t bits, bool on)
{
    return static_cast<uint8_t>(on ? (config | bits) : (config & ~bits));
}

// `config` with the interface bits replaced by `interface` (0 clears the choice).
constexpr uint8_t withInterface(uint8_t config, uint8_t interface)
{
    return static_cast<uint8_t>(withBits(config, kInterfaceBits, false) | interface);
}

// Interface byte of the write frame: 0x01 I2C, 0x02 SPI, 0x03 1-Wire, 0x00 for none or for
// more than one choice.
uint8_t interfaceByte(uint8_t config);

// "Write common config": the Autoload code, the Reports code and the interface byte.
std::array<uint8_t, 3> writeFrame(uint8_t config);
// Whether `frame` is such a frame.
bool isWriteFrame(std::span<const uint8_t> frame);

// Whether the interface bits name exactly one bus (the only pattern the radio group can show).
bool hasSingleInterface(uint8_t config);

} // namespace veskor::config
