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
    return {(config & kAutoload) ? cmd::cmdAutoloadOn : cmd::cmdAutoloadOff,
            (config & kReports) ? cmd::cmdReportsOn : cmd::cmdReportsOff, interfaceByte(config)};
}

bool hasSingleInterface(uint8_t config)
{
    const uint8_t bits = config & kInterfaceBits;
    return bits == kI2c || bits == kSpi || bits == kOneWire;
}

} // namespace veskor::config
