/*
 * Translates the configuration byte into the three-byte write frame and recognises such a frame
 * again, taking the first two bytes from the command codes.
 */
#include "common_config.h"

#include "command_codes.h"

namespace veskor::config {

uint8_t interfaceByte(uint8_t config)
{
    switch (config & kInterfaceBits) {
    case kI2c:
        return 0x01;
    case kSpi:
        return 0x02;
    case kOneWire:
        return 0x03;
    default:
        return 0x00;
    }
}

std::array<uint8_t, 3> writeFrame(uint8_t config)
{
    // A config of 0x1A becomes 09 07 02. A cleared bit sends the Off code rather than nothing, so
    // a write sets both settings.
    return {(config & kAutoload) ? cmd::cmdAutoloadOn : cmd::cmdAutoloadOff,
            (config & kReports) ? cmd::cmdReportsOn : cmd::cmdReportsOff, interfaceByte(config)};
}

bool isWriteFrame(std::span<const uint8_t> frame)
{
    return frame.size() == 3 && (frame[0] == cmd::cmdAutoloadOn || frame[0] == cmd::cmdAutoloadOff)
        && (frame[1] == cmd::cmdReportsOn || frame[1] == cmd::cmdReportsOff) && frame[2] <= 0x03;
}

bool hasSingleInterface(uint8_t config)
{
    const uint8_t bits = config & kInterfaceBits;
    return bits == kI2c || bits == kSpi || bits == kOneWire;
}

} // namespace veskor::config
