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
// 0x1E, 0x4A-0x4C, 0x65-0x6A), are one-byte commands without effect or reply that record
// kErrorUnknownCommand.
//
// Rule for replies: a command that only acts answers nothing; a command that reads answers what
// it read. One-bit answers (a line, an I2C acknowledge, a 1-Wire presence or bit) all use the
// line-state byte: kLineLow when the line was at 0, kLineHigh when it was at 1.
//
//   0x00 reset            none; clears bits 3-7 of the common configuration, keeps the
//                         interface, abandons an I2C transfer, ends the strong pull-up and any
//                         programming mode
//   0x01-0x03             none; the interface of the write-config frame (0x00 there: none)
//   0x04 read error       the last error code (below), then kErrorNone until the next error
//   0x05 / 0x06 EPROM     none; save / load the configuration (SavedConfig in device.h)
//   0x07-0x0A             none; Reports / Autoload bits
//   0x1A                  the common configuration byte
//   0x1B                  kFirmwareVersion
//   0x1C SetIOG           none; one pulse on the IOG line (counted)
//   0x20 / 0x21           none; I2C START / STOP
//   0x22 send byte        the acknowledge: kLineLow (ACK) or kLineHigh (NACK)
//   0x23 / 0x24           the byte read (0xFF when no device is sending)
//   0x25 / 0x26           none; CS low / high       0x27: CS as a line-state byte
//   0x40 / 0x42           none; SPI configuration / packet size (1-64, else kErrorBadArgument)
//   0x41 / 0x43           the SPI configuration byte / the packet size in bits
//   0x44 load packet      none
//   0x45 read packet      the bytes the last exchange clocked in (0xFF each before the first)
//   0x46 exchange         none; clocks the loaded packet out and the answer in
//   0x47 / 0x48           none; SS low / high       0x49: SS as a line-state byte
//   0x4A (VT-5340)        exchange the loaded packet, answer what came in
//   0x4B (VT-5340)        exchange 0x00 bytes, answer what came in
//   0x4C (VT-5340)        none; load and exchange
//   0x60 1-Wire reset     presence: kLineLow when a device answered, kLineHigh when none did
//   0x61 / 0x63           none; write a byte / a bit (0x0F: 1, 0xF0: 0, else kErrorBadArgument)
//   0x62 / 0x64           the byte read / the bit read as a line-state byte
//   0x65 / 0x66 (VT-5340) none / the nine timing bytes
//   0x67 (VT-5340)        none; writes a byte, then holds the strong pull-up
//   0x68-0x6A (VT-5340)   none; pull-up off / a 580 us or 110 ms low pulse (resets the devices)
//   VT-5120 0x0B-0x16     none; direction and latch of I/O line (code - 0x0B) / 4
//   VT-5120 0x17-0x19     the line's level as a line-state byte
//   VT-5340 0x0B-0x15 odd none; DDR or PORT of B, C, D
//   VT-5340 0x0C-0x16 even the DDR or PORT register; 0x17-0x19 the PIN of B, C, D
//   0x1D 0x0F (VT-5340)   the IOG time count, as last written by 0x1D 0x0E; every other
//                         sub-command answers nothing (0x10 and above: kErrorBadArgument)
//   0x1E (VT-5340)        kSerialNumber
// Any 1-Wire bus command other than 0x67 ends the strong pull-up.
namespace vtsim {

using Reply = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 2> kFirmwareVersion {0x01, 0x00};
inline constexpr std::array<std::uint8_t, 4> kSerialNumber {0x00, 0x00, 0x12, 0x34};

// Error codes of 0x04.
inline constexpr std::uint8_t kErrorNone = 0x00;
inline constexpr std::uint8_t kErrorUnknownCommand = 0x01; // a code this model does not have
inline constexpr std::uint8_t kErrorBadArgument = 0x02; // a value the command refuses
inline constexpr std::uint8_t kErrorNoDevice = 0x03; // I2C address NACK, no 1-Wire presence
inline constexpr std::uint8_t kErrorLine = 0x04; // bytes arrived at a rate or framing not its own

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

// Power off and on: everything volatile back to its power-up value. Kept: what is non-volatile
// (the saved configuration, the EEPROM's memory) and the outside world (input levels, the
// sensor's presence and temperature). With Autoload set in the saved configuration, the saved
// configuration is loaded, which is what Autoload is for.
void powerCycle(DeviceState &state);

} // namespace vtsim
