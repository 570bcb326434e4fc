/*
 * Turns field text and numbers into command frames, code byte first, and reply bytes back into
 * text or settings. Packet sizes are in bits and pass through packetSizeToSend before packetFrame
 * derives the byte count from them.
 */
#include "bus_frames.h"

#include "commands/command_codes.h"
#include "field_bytes.h"
#include "fields/field_text.h"

namespace veskor::bus {

namespace {

uint8_t lowByteOfPredecessor(int value)
{
    // Wraps within a byte: 0 gives 255, and 257 gives 0.
    return static_cast<uint8_t>(static_cast<unsigned>(value - 1) & 0xFFu);
}

} // namespace

std::vector<uint8_t> byteFrame(uint8_t code, const QString &fieldText)
{
    return {code, pages::oneByteArgument(fieldText)};
}

uint8_t oneWireBitArgument(int value)
{
    return value == 0 ? 0xF0 : 0x0F;
}

uint8_t packetSizeToSend(int fieldValue)
{
    // Works on size minus one, so the result stays within 1 to 64: 64 is kept, 65 becomes 1.
    uint8_t k = lowByteOfPredecessor(fieldValue);
    if (k >= 64)
        k &= 0x3F;
    return static_cast<uint8_t>(k + 1);
}

bool packetSizeFieldRewritten(int fieldValue)
{
    return lowByteOfPredecessor(fieldValue) >= 64;
}

QString packetSizeFieldText(int size)
{
    return QStringLiteral("%1").arg(size, 2, 10, QChar(u'0'));
}

int packetByteCount(int bits)
{
    // Rounds up to whole bytes: 8 bits need 1, 9 need 2.
    return (bits - 1) / 8 + 1;
}

std::optional<std::vector<uint8_t>> packetFrame(uint8_t code, int sizeFieldValue,
                                                const QString &packetFieldText)
{
    // Tested first, because packetSizeToSend would turn 0 into 64.
    if (sizeFieldValue == 0)
        return std::nullopt;
    const int count = packetByteCount(packetSizeToSend(sizeFieldValue));
    std::vector<uint8_t> frame {code};
    for (const std::optional<uint8_t> &byte : fields::multiByteFieldToBytes(packetFieldText, count))
        frame.push_back(byte.value_or(pages::kNoByteArgument));
    return frame;
}

std::array<uint8_t, 10> oneWireTimesFrame(const QString &timingFieldText)
{
    std::array<uint8_t, 10> frame {};
    frame[0] = cmd::cmdOwSetTimes;
    const auto bytes = fields::multiByteFieldToBytes(timingFieldText, 9);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        frame[i + 1] = bytes[i].value_or(pages::kNoByteArgument);
    return frame;
}

QString lineStateText(uint8_t reply)
{
    switch (reply) {
    case 0x0F:
        return QStringLiteral("0");
    case 0x8F:
        return QStringLiteral("1");
    default:
        return QStringLiteral("Error");
    }
}

bool isSpiConfig(uint8_t reply)
{
    return reply < 8;
}

int spiModeNumber(uint8_t spiMode)
{
    return spiMode & 0x03;
}

std::optional<QString> packetSizeReplyText(uint8_t reply)
{
    // From 100 on, the number would no longer fit the two digits of the size text.
    if (reply >= 100)
        return std::nullopt;
    return packetSizeFieldText(reply);
}

} // namespace veskor::bus
