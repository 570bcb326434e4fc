#pragma once

#include "device.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The gateway's command set, written out on its own from the protocol description rather than
// shared with the program, so that a wrong code in one cannot hide the same mistake in the other.
//
// Frame lengths: one byte, but two for 0x22, 0x40, 0x42, 0x61, 0x63, 0x67 and the VT-5340 port
// writes 0x0B, 0x0D, 0x0F, 0x11, 0x13, 0x15; ten for 0x65; 0x1D takes a sub-command byte and,
// after sub-command 0x0E, one more; 0x44 and 0x4C take (bits - 1) / 8 + 1 packet bytes for the
// packet size that the gateway holds (8 bits at power-up), so a test that loads packets of
// another length sends 0x42 first. Unused codes, and the VT-5340-only codes on VT-5120 (0x1D,
// 0x1E, 0x4A-0x4C, 0x65-0x6A), are one-byte commands without effect or reply.
//
// State: 0x00 clears bits 3-7 of the common configuration and nothing else (all the program
// relies on); 0x01-0x03 and the interface byte choose the interface bits; a packet size outside
// 1-64 is refused; the SPI configuration is stored as written.
//
// Reply bytes (everything else answers nothing for now):
//   0x27 CS, 0x49 SS             0x0F for level 0, 0x8F for level 1
//   VT-5120 0x17-0x19           the same encoding, for the line's level
//   VT-5340 0x0C-0x16 even      the DDR or PORT register; 0x17-0x19 the PIN of B, C, D
//   0x1A                        the common configuration byte
//   0x41                        the SPI configuration byte, as last written by 0x40
//   0x43                        the SPI packet size in bits
//   0x1D 0x0F (VT-5340)         the IOG time count, as last written by 0x1D 0x0E
//   0x04                        kErrorNone: no error recorded
//   0x1B                        kFirmwareVersion
//   0x1E (VT-5340)              kSerialNumber
namespace vtsim {

using Reply = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 2> kFirmwareVersion {0x01, 0x00};
inline constexpr std::array<std::uint8_t, 4> kSerialNumber {0x00, 0x00, 0x12, 0x34};
inline constexpr std::uint8_t kErrorNone = 0x00;

// Reply byte of the line reads.
inline constexpr std::uint8_t kLineLow = 0x0F;
inline constexpr std::uint8_t kLineHigh = 0x8F;

struct CommandSpec
{
    // The command's name (cmdReset, ...); nullptr when this model has no command with this code.
    // An unknown code is taken as a one-byte command that answers nothing.
    const char *name = nullptr;
    // Frame length including the code byte, when it is fixed.
    std::size_t length = 1;
    // For frames whose length depends on their own bytes or on the device state: the length
    // needed so far, given the bytes already at hand (at least the code byte).
    std::size_t (*lengthOf)(const DeviceState &, std::span<const std::uint8_t>) = nullptr;
    // Carries the command out and returns its reply; nullptr: no effect, no reply.
    Reply (*handler)(DeviceState &, std::span<const std::uint8_t>) = nullptr;
};

using CommandTable = std::array<CommandSpec, 256>;

const CommandTable &commandTable(Model model);

// The interface byte 0x00 of a write-common-config frame ("no interface"). Out of that frame,
// 0x00 is cmdReset; the parser decides which one applies.
const CommandSpec &selectNoInterface();

// Frame length that `spec` needs, given the bytes received so far.
std::size_t frameLength(const CommandSpec &spec, const DeviceState &state,
                        std::span<const std::uint8_t> frame);

} // namespace vtsim
