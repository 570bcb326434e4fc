#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The small devices on the simulated gateway's buses, so that a bus sequence typed by hand does
// something real. Each is a plain value (no threads, no I/O): the gateway's state holds them,
// copies them for tests, and drives them from its command handlers.
namespace vtsim {

// CRC-8 of the 1-Wire bus (x^8 + x^5 + x^4 + 1, bits taken least significant first): the last
// byte of a ROM code and of a scratchpad, so that a program can check what it read.
std::uint8_t oneWireCrc(std::span<const std::uint8_t> bytes);

// A 256-byte I2C EEPROM at 7-bit address 0x50 (address bytes 0xA0 to write, 0xA1 to read), with
// one word-address byte and 16-byte pages, erased to 0xFF.
//
// Write: START, 0xA0, word address, data bytes..., STOP. The data are latched and programmed at
// the STOP; a START before the STOP abandons them, as a real EEPROM does. Within one write the
// address wraps inside its 16-byte page, so a seventeenth byte overwrites the first.
// Read: (START, 0xA0, word address to set the pointer,) START, 0xA1, then reads; each read
// returns the byte at the pointer and moves it on, wrapping at the end of the memory. A read
// without acknowledge is the master's last: the EEPROM then waits for a STOP or a START.
struct I2cEeprom
{
    static constexpr std::uint8_t kAddress = 0x50;
    static constexpr std::size_t kSize = 256;
    static constexpr std::size_t kPageSize = 16;

    enum class Phase : std::uint8_t {
        Idle, // no START seen, or after STOP
        Address, // after START: the next byte is an address byte
        WordAddress, // addressed for writing: the next byte sets the pointer
        Writing, // data bytes are latched
        Reading, // addressed for reading
        ReadDone, // the master ended its read with a NACK
        Elsewhere, // another address was sent: this device keeps out until START
    };

    std::array<std::uint8_t, kSize> memory = erased();
    Phase phase = Phase::Idle;
    std::uint8_t pointer = 0;
    std::uint8_t writeStart = 0;
    std::vector<std::uint8_t> latched; // data of the write in progress

    void start();
    void stop();
    // A byte written by the master; true when the byte was acknowledged.
    bool write(std::uint8_t byte);
    // A byte read by the master, who then acknowledges it (`ack`) or not. 0xFF (the released
    // line) when the EEPROM has nothing to send.
    std::uint8_t read(bool ack);
    // The gateway's reset: the transfer in progress is abandoned, the memory kept.
    void abandon();

private:
    static std::array<std::uint8_t, kSize> erased();
};

// A device behind SS that answers an ID read and echoes everything else, byte for byte, so that
// both the data path and the select line can be seen working.
//
// A transaction starts when SS falls and ends when it rises; exchanges in between continue it.
// Its first byte is the command: 0x9F answers 0xFF under the command byte, then the three ID
// bytes, then 0xFF; any other first byte starts an echo, where each byte comes back as it was
// sent. While SS is high nothing drives the data line and every byte reads 0xFF. The model
// works in whole bytes: the clock mode and bit order of the SPI configuration do not change it.
struct SpiDevice
{
    // 0x5A has even parity, so it is no manufacturer's code: the device is nobody's part.
    static constexpr std::array<std::uint8_t, 3> kId {0x5A, 0x40, 0x10};
    static constexpr std::uint8_t kReadId = 0x9F;

    std::size_t index = 0; // bytes exchanged since SS fell
    std::uint8_t command = 0;

    // SS has fallen: a new transaction.
    void begin();
    // One byte while SS is low; the gateway itself reads 0xFF while SS is high.
    std::uint8_t exchange(std::uint8_t mosi);
};

// A 1-Wire temperature sensor with its own power supply, alone on the bus.
//
// After a reset with presence it takes a ROM command: 0x33 (read the 8-byte ROM code: family
// 0x5D, six serial bytes, CRC), 0xCC (skip ROM) or 0x55 (match ROM, then the 8 bytes of the
// code). Then a function command: 0x44 (convert: the temperature is measured at once, and read
// slots return 1, "done"), 0xBE (read the 9-byte scratchpad), 0x4E (write its three user bytes).
// Any other command leaves the sensor silent until the next reset. Bytes travel least
// significant bit first; a read slot with nothing to send reads 1. Write slots that come while
// the sensor is sending are not taken as data.
//
// Scratchpad: temperature of the last conversion in 1/16 degree Celsius, two's complement, low
// byte first (0x0000 until the first conversion); three user bytes (0x00 at power-up); three
// reserved bytes 0xFF; the CRC of the eight bytes before it.
struct OneWireSensor
{
    static constexpr std::array<std::uint8_t, 7> kRomBody {0x5D, 0xA1, 0xB2, 0xC3,
                                                           0xD4, 0xE5, 0xF6};

    enum class Phase : std::uint8_t {
        Idle, // waits for a reset
        RomCommand, // after the presence pulse
        MatchRom, // collects the 8 bytes of a match
        FunctionCommand, // selected
        WriteScratchpad, // collects the 3 user bytes
        Sending, // has bytes for read slots
        Silent, // done, or a command it does not know: read slots return 1
    };

    bool present = true; // the outside world: a test may remove the sensor
    std::int16_t temperature = 0x158; // what a conversion measures (21.5 degrees)
    std::int16_t converted = 0; // the temperature register
    std::array<std::uint8_t, 3> user {};

    Phase phase = Phase::Idle;
    Phase afterSending = Phase::Silent;
    std::vector<std::uint8_t> collected;
    std::vector<std::uint8_t> out;
    std::size_t outBit = 0;
    std::uint8_t inByte = 0;
    int inBits = 0;

    static std::array<std::uint8_t, 8> rom();
    std::array<std::uint8_t, 9> scratchpad() const;

    // A reset pulse; true when the sensor answered with its presence pulse.
    bool reset();
    void writeBit(bool bit);
    bool readBit();
    void writeByte(std::uint8_t byte);
    std::uint8_t readByte();

private:
    void takeByte(std::uint8_t byte);
    void send(std::span<const std::uint8_t> bytes, Phase then);
};

} // namespace vtsim
