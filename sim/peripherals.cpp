/*
 * Simulates an I2C EEPROM, an SPI device and a 1-Wire temperature sensor at the level of their bus
 * protocols. Callers drive them byte by byte or bit by bit, and order matters: start(), begin() or
 * reset() opens a transfer, and what follows is judged by the state reached so far. The EEPROM
 * gathers written data and stores it at stop(). In the sensor, writeBit() gathers bytes for
 * takeByte(), which moves the phase and may call send() to load what readBit() then hands out.
 */
#include "peripherals.h"

#include <algorithm>

namespace vtsim {

// The CRC-8 of the 1-Wire bus, lowest bit first; 0x8C is the polynomial x^8 + x^5 + x^4 + 1 in
// reversed bit order. The single byte 0x01 gives 0x5E.
std::uint8_t oneWireCrc(std::span<const std::uint8_t> bytes)
{
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ byte) & 0x01) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix)
                crc ^= 0x8C;
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
    return crc;
}

// --- I2C EEPROM -----------------------------------------------------------------------------

std::array<std::uint8_t, I2cEeprom::kSize> I2cEeprom::erased()
{
    std::array<std::uint8_t, kSize> memory {};
    memory.fill(0xFF);
    return memory;
}

// Also serves as a repeated start: data not yet stored is dropped but the pointer stays, so a word
// address written just before sets where a read begins.
void I2cEeprom::start()
{
    latched.clear();
    phase = Phase::Address;
}

void I2cEeprom::stop()
{
    if (phase == Phase::Writing) {
        // The mask needs kPageSize to be a power of two. Data wraps inside its page: with pages of
        // 16 bytes, three bytes from 0x0E would go to 0x0E, 0x0F and 0x00, and the pointer would
        // end at 0x01.
        const auto page = static_cast<std::size_t>(writeStart) & ~(kPageSize - 1);
        std::size_t offset = writeStart & (kPageSize - 1);
        for (std::uint8_t byte : latched) {
            memory[page + offset] = byte;
            offset = (offset + 1) % kPageSize;
        }
        if (!latched.empty())
            pointer = static_cast<std::uint8_t>(page + offset);
    }
    latched.clear();
    phase = Phase::Idle;
}

bool I2cEeprom::write(std::uint8_t byte)
{
    switch (phase) {
    case Phase::Address:
        if ((byte >> 1) != kAddress) {
            phase = Phase::Elsewhere;
            return false;
        }
        phase = (byte & 0x01) != 0 ? Phase::Reading : Phase::WordAddress;
        return true;
    case Phase::WordAddress:
        pointer = byte;
        writeStart = byte;
        phase = Phase::Writing;
        return true;
    case Phase::Writing:
        latched.push_back(byte);
        return true;
    default:
        // Not addressed, or the EEPROM is the one sending: nobody pulls the line low.
        return false;
    }
}

std::uint8_t I2cEeprom::read(bool ack)
{
    if (phase != Phase::Reading)
        return 0xFF;
    const std::uint8_t byte = memory[pointer];
    pointer = static_cast<std::uint8_t>(pointer + 1);
    // A byte read without acknowledge is the last one: later reads give 0xFF until a new start()
    // and address.
    if (!ack)
        phase = Phase::ReadDone;
    return byte;
}

void I2cEeprom::abandon()
{
    latched.clear();
    phase = Phase::Idle;
}

// --- SPI device -----------------------------------------------------------------------------

void SpiDevice::begin()
{
    index = 0;
    command = 0;
}

// The first byte after begin() decides the whole transfer. With kReadId the answers are 0xFF, then
// the ID bytes, then 0xFF again; with another command each byte comes straight back.
std::uint8_t SpiDevice::exchange(std::uint8_t mosi)
{
    const std::size_t at = index++;
    if (at == 0)
        command = mosi;
    if (command != kReadId)
        return mosi;
    return at >= 1 && at <= kId.size() ? kId[at - 1] : 0xFF;
}

// --- 1-Wire temperature sensor --------------------------------------------------------------

namespace {

constexpr std::uint8_t kReadRom = 0x33;
constexpr std::uint8_t kMatchRom = 0x55;
constexpr std::uint8_t kSkipRom = 0xCC;
constexpr std::uint8_t kConvert = 0x44;
constexpr std::uint8_t kReadScratchpad = 0xBE;
constexpr std::uint8_t kWriteScratchpad = 0x4E;

} // namespace

std::array<std::uint8_t, 8> OneWireSensor::rom()
{
    std::array<std::uint8_t, 8> code {};
    std::copy(kRomBody.begin(), kRomBody.end(), code.begin());
    code[7] = oneWireCrc(kRomBody);
    return code;
}

std::array<std::uint8_t, 9> OneWireSensor::scratchpad() const
{
    // Two's complement, low byte first: -8 becomes 0xFFF8 and goes out as F8 FF.
    const auto raw = static_cast<std::uint16_t>(converted);
    std::array<std::uint8_t, 9> pad {static_cast<std::uint8_t>(raw & 0xFF),
                                     static_cast<std::uint8_t>(raw >> 8),
                                     user[0],
                                     user[1],
                                     user[2],
                                     0xFF,
                                     0xFF,
                                     0xFF,
                                     0x00};
    pad[8] = oneWireCrc(std::span(pad).first(8));
    return pad;
}

bool OneWireSensor::reset()
{
    inByte = 0;
    inBits = 0;
    collected.clear();
    out.clear();
    outBit = 0;
    phase = present ? Phase::RomCommand : Phase::Idle;
    return present;
}

void OneWireSensor::writeBit(bool bit)
{
    if (!present || phase == Phase::Idle || phase == Phase::Silent || phase == Phase::Sending)
        return;
    if (bit)
        inByte = static_cast<std::uint8_t>(inByte | (1u << inBits));
    if (++inBits < 8)
        return;
    const std::uint8_t byte = inByte;
    inByte = 0;
    inBits = 0;
    takeByte(byte);
}

bool OneWireSensor::readBit()
{
    // A released 1-Wire line is high, so a sensor with nothing to send reads as ones and
    // readByte() gives 0xFF.
    if (!present || phase != Phase::Sending)
        return true;
    // Lowest bit of each byte first: outBit 10 is bit 2 of out[1].
    const bool bit = ((out[outBit / 8] >> (outBit % 8)) & 0x01) != 0;
    if (++outBit == out.size() * 8) {
        out.clear();
        outBit = 0;
        phase = afterSending;
    }
    return bit;
}

void OneWireSensor::writeByte(std::uint8_t byte)
{
    for (int bit = 0; bit < 8; ++bit)
        writeBit(((byte >> bit) & 0x01) != 0);
}

std::uint8_t OneWireSensor::readByte()
{
    std::uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (readBit())
            byte = static_cast<std::uint8_t>(byte | (1u << bit));
    }
    return byte;
}

// Copies the bytes, as callers pass local arrays. They must not be empty, since readBit() looks at
// out[0] before it checks for the end.
void OneWireSensor::send(std::span<const std::uint8_t> bytes, Phase then)
{
    out.assign(bytes.begin(), bytes.end());
    outBit = 0;
    afterSending = then;
    phase = Phase::Sending;
}

void OneWireSensor::takeByte(std::uint8_t byte)
{
    switch (phase) {
    case Phase::RomCommand:
        if (byte == kReadRom) {
            const auto code = rom();
            send(code, Phase::FunctionCommand);
        } else if (byte == kSkipRom) {
            phase = Phase::FunctionCommand;
        } else if (byte == kMatchRom) {
            collected.clear();
            phase = Phase::MatchRom;
        } else {
            phase = Phase::Silent;
        }
        break;
    case Phase::MatchRom:
        collected.push_back(byte);
        if (collected.size() == 8) {
            const auto code = rom();
            phase = std::equal(code.begin(), code.end(), collected.begin()) ? Phase::FunctionCommand
                                                                            : Phase::Silent;
            collected.clear();
        }
        break;
    case Phase::FunctionCommand:
        if (byte == kConvert) {
            // The reading is frozen here, so a later change of temperature shows only after
            // another convert. The sensor then stays silent: reading the scratchpad takes a
            // reset() and a ROM command first.
            converted = temperature;
            phase = Phase::Silent;
        } else if (byte == kReadScratchpad) {
            const auto pad = scratchpad();
            send(pad, Phase::Silent);
        } else if (byte == kWriteScratchpad) {
            collected.clear();
            phase = Phase::WriteScratchpad;
        } else {
            phase = Phase::Silent;
        }
        break;
    case Phase::WriteScratchpad:
        collected.push_back(byte);
        // Stored only when complete: a reset() midway drops the collected bytes and leaves user as
        // it was.
        if (collected.size() == user.size()) {
            std::copy(collected.begin(), collected.end(), user.begin());
            collected.clear();
            phase = Phase::Silent;
        }
        break;
    default:
        break;
    }
}

} // namespace vtsim
