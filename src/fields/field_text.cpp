/*
 * Turns field text into bytes or integers and a byte back into binary digits, with no state kept
 * between calls. Both hex field readers end in HexPairToByte, and a failed hex or decimal
 * conversion comes back as an empty optional. BinaryTextToByte has no failure result.
 */
#include "field_text.h"

#include <limits>

namespace {

std::optional<int> hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return std::nullopt;
}

QChar charOrNul(const QString &text, qsizetype index)
{
    return index < text.size() ? text.at(index) : QChar();
}

} // namespace

std::optional<uint8_t> HexPairToByte(QChar first, QChar second)
{
    const auto high = hexDigitValue(first);
    const auto low = hexDigitValue(second);
    if (!high || !low)
        return std::nullopt;
    // "A5" gives 10 * 16 + 5 = 165; the largest pair, "FF", gives 255, so the cast loses nothing.
    return static_cast<uint8_t>(*high * 16 + *low);
}

uint8_t BinaryTextToByte(const QString &text)
{
    unsigned value = 0;
    for (qsizetype position = 0; position < 8; ++position) {
        if (charOrNul(text, position) != u'0')
            value |= 1u << (7 - position);
    }
    return static_cast<uint8_t>(value);
}

QString ByteToBinaryText(uint8_t &byte)
{
    QString text;
    text.reserve(8);
    for (int i = 0; i < 8; ++i) {
        text += (byte & 0x80) != 0 ? u'1' : u'0';
        byte = static_cast<uint8_t>(byte << 1);
    }
    return text;
}

namespace veskor::fields {

std::optional<uint8_t> oneByteFieldToByte(const QString &text)
{
    if (text.size() != 2)
        return std::nullopt;
    return HexPairToByte(text.at(0), text.at(1));
}

std::vector<std::optional<uint8_t>> multiByteFieldToBytes(const QString &text, int count)
{
    std::vector<std::optional<uint8_t>> bytes;
    // With "12A" and a count of 2, the second pair is "A" and NUL, so the entries are 0x12 and
    // nothing.
    for (qsizetype k = 0; k < count; ++k)
        bytes.push_back(HexPairToByte(charOrNul(text, 2 * k), charOrNul(text, 2 * k + 1)));
    return bytes;
}

std::optional<int> parseDecimal(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum of int is reachable.
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 - (u - u'0');
        // Tested after each digit, so value stays close to the range of int and cannot overflow
        // long long, however long the text.
        if (value < std::numeric_limits<int>::min())
            return std::nullopt;
    }
    if (!negative) {
        value = -value;
        // Catches 2147483648: its negative passes the check in the loop, but the positive value is
        // one above the maximum.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace veskor::fields
