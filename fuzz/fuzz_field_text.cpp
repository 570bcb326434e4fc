// Fuzz target: the conversions between a field's text and bytes (src/fields/field_text.h) and the
// decimal conversion of a command handler (src/fields/str_to_int.h).
//
// The input is read as a text three ways (Latin-1, UTF-8, UTF-16) and every conversion is held to
// its documented rule, written here independently of the code under test:
// - HexPairToByte gives a byte exactly when both characters are 0-9, A-F or a-f, and then the
//   value its digits say; upper and lower case give the same byte;
// - BinaryTextToByte: bit 7 - i is 0 exactly when character i exists and is "0";
// - ByteToBinaryText gives eight "0"/"1" digits, bit 7 first, leaves 0 in the byte and touches
//   nothing beside it; BinaryTextToByte reads the digits back to the byte;
// - oneByteFieldToByte reads exactly two hex digits; multiByteFieldToBytes returns `count`
//   entries (none for a negative count), pair k from characters 2k and 2k + 1, NUL past the end;
// - parseDecimal accepts leading spaces, one sign and digits only, and a value it gives is the
//   value written, within int; QString::number's text of any int reads back to it;
// - StrToInt gives what parseDecimal gives and reports "'<text>' is not a valid integer value"
//   exactly when it gives nothing.
// The small domains (every byte, every pair of Latin-1 characters) are checked once, exhaustively,
// at start-up.

#include "fields/error_box.h"
#include "fields/field_text.h"
#include "fields/str_to_int.h"
#include "fuzz_support.h"
#include "fuzz_text.h"

#include <QStringList>
#include <array>
#include <limits>
#include <optional>

using namespace veskor::fuzz;

namespace {

QStringList g_errorBoxes;

// The value of a hex digit, by lookup in the digits as written; -1 for any other character.
int hexDigit(QChar c)
{
    static constexpr char16_t kUpper[] = u"0123456789ABCDEF";
    static constexpr char16_t kLower[] = u"0123456789abcdef";
    for (int v = 0; v < 16; ++v) {
        if (c.unicode() == kUpper[v] || c.unicode() == kLower[v])
            return v;
    }
    return -1;
}

std::optional<uint8_t> expectedPair(QChar first, QChar second)
{
    const int high = hexDigit(first);
    const int low = hexDigit(second);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<uint8_t>(high * 16 + low);
}

QChar charOrNul(const QString &text, qsizetype index)
{
    return index >= 0 && index < text.size() ? text.at(index) : QChar();
}

void checkHexPair(QChar first, QChar second)
{
    const std::optional<uint8_t> byte = HexPairToByte(first, second);
    require(byte == expectedPair(first, second), "HexPairToByte gives the value of its digits");
    if (byte && first.unicode() < 128 && second.unicode() < 128) {
        require(HexPairToByte(first.toUpper(), second.toLower()) == byte,
                "HexPairToByte ignores the case of the digits");
    }
}

void checkBinaryDigits(uint8_t byte)
{
    // The byte stands in a buffer between others, as RxBuf[0] does before RxBuf[1].
    std::array<uint8_t, 3> buffer {0xA5, byte, 0x5A};
    const QString text = ByteToBinaryText(buffer[1]);
    require(buffer[0] == 0xA5 && buffer[2] == 0x5A, "ByteToBinaryText touches only its byte");
    require(buffer[1] == 0, "ByteToBinaryText leaves 0 in the byte it consumed");
    require(text.size() == 8, "ByteToBinaryText gives eight digits");
    for (qsizetype i = 0; i < 8; ++i) {
        const bool one = (byte >> (7 - i) & 1) != 0;
        require(text.at(i) == (one ? u'1' : u'0'), "ByteToBinaryText: bit 7 first, 0/1 digits");
    }
    require(BinaryTextToByte(text) == byte, "BinaryTextToByte reads ByteToBinaryText back");
}

void checkBinaryText(const QString &text)
{
    unsigned expected = 0;
    for (qsizetype i = 0; i < 8; ++i) {
        if (!(i < text.size() && text.at(i) == u'0'))
            expected |= 1u << (7 - i);
    }
    const uint8_t byte = BinaryTextToByte(text);
    require(byte == expected, "BinaryTextToByte: a position that is not \"0\" is a one");
    // What the field would show again: the same eight positions, canonical digits.
    uint8_t copy = byte;
    const QString digits = ByteToBinaryText(copy);
    for (qsizetype i = 0; i < 8; ++i) {
        const bool zero = i < text.size() && text.at(i) == u'0';
        require(digits.at(i) == (zero ? u'0' : u'1'), "binary digits read and shown agree");
    }
}

void checkHexFields(const QString &text)
{
    const std::optional<uint8_t> one = veskor::fields::oneByteFieldToByte(text);
    if (text.size() == 2)
        require(one == expectedPair(text.at(0), text.at(1)), "one-byte field: its two digits");
    else
        require(!one, "one-byte field: only a text of two characters gives a byte");

    for (const qsizetype count :
         {qsizetype(-1), qsizetype(0), text.size() / 2, (text.size() + 1) / 2 + 2}) {
        const auto bytes = veskor::fields::multiByteFieldToBytes(text, static_cast<int>(count));
        require(bytes.size() == static_cast<std::size_t>(std::max<qsizetype>(count, 0)),
                "multi-byte field: always `count` entries");
        for (qsizetype k = 0; k < count; ++k) {
            require(bytes[static_cast<std::size_t>(k)]
                        == expectedPair(charOrNul(text, 2 * k), charOrNul(text, 2 * k + 1)),
                    "multi-byte field: pair k from characters 2k and 2k + 1, NUL past the end");
        }
    }
    // Neighbouring characters as a pair, whatever they are.
    for (qsizetype i = 0; i + 1 < text.size() && i < 64; ++i)
        checkHexPair(text.at(i), text.at(i + 1));
}

// The decimal rule, by another route: the digits without leading zeros are at most ten, and ten
// digits are compared with the bounds as numbers wide enough to hold them.
std::optional<int> expectedDecimal(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text.at(j) < u'0' || text.at(j) > u'9')
            return std::nullopt;
    }
    while (i + 1 < text.size() && text.at(i) == u'0')
        ++i;
    if (text.size() - i > 10)
        return std::nullopt;
    long long magnitude = 0;
    for (; i < text.size(); ++i)
        magnitude = magnitude * 10 + (text.at(i).unicode() - u'0');
    const long long value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

void checkDecimal(const QString &text)
{
    const std::optional<int> value = veskor::fields::parseDecimal(text);
    require(value == expectedDecimal(text), "parseDecimal: spaces, a sign, digits, within int");
    if (value) {
        require(veskor::fields::parseDecimal(QString::number(*value)) == value,
                "parseDecimal reads the number it gave, written out, back");
    }

    g_errorBoxes.clear();
    const std::optional<int> converted = veskor::fields::StrToInt(text);
    require(converted == value, "StrToInt gives what parseDecimal gives");
    if (value) {
        require(g_errorBoxes.isEmpty(), "StrToInt reports nothing for a number");
    } else {
        require(g_errorBoxes.size() == 1
                    && g_errorBoxes.at(0)
                        == QLatin1Char('\'') + text
                            + QLatin1String("' is not a valid integer value"),
                "StrToInt reports the conversion error once, with the text");
    }
}

void checkDecimalNumber(long long value)
{
    const QString written = QString::number(value);
    const bool inRange
        = value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
    const std::optional<int> expected
        = inRange ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
    require(veskor::fields::parseDecimal(written) == expected,
            "parseDecimal gives an int exactly when the number is within int");
    require(veskor::fields::parseDecimal(QStringLiteral("  ") + written) == expected,
            "parseDecimal skips leading spaces");
    if (value >= 0) {
        require(veskor::fields::parseDecimal(QLatin1Char('+') + written) == expected,
                "parseDecimal takes a plus sign");
        require(veskor::fields::parseDecimal(QStringLiteral("000") + written) == expected,
                "parseDecimal takes leading zeros");
    }
}

void checkText(const QString &text)
{
    checkBinaryText(text);
    checkHexFields(text);
    checkDecimal(text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    // Conversion errors are recorded, not shown: no window, no application object needed.
    veskor::fields::setErrorBoxHandler([](const QString &text) { g_errorBoxes << text; });

    for (unsigned byte = 0; byte < 256; ++byte)
        checkBinaryDigits(static_cast<uint8_t>(byte));
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second)
            checkHexPair(QChar(char16_t(first)), QChar(char16_t(second)));
    }
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (const QString &written :
             {QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')),
              QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper()}) {
            require(veskor::fields::oneByteFieldToByte(written) == byte,
                    "a byte written as two hex digits reads back");
        }
    }
    for (const long long edge : {0LL, 1LL, -1LL, 2147483647LL, 2147483648LL, -2147483648LL,
                                 -2147483649LL, 9999999999LL, -9999999999LL}) {
        checkDecimalNumber(edge);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string_view input = bytesOf(data, size);
    checkText(latin1Text(input));
    checkText(utf8Text(input));
    checkText(utf16Text(input));
    for (std::size_t i = 0; i < size && i < 16; ++i)
        checkBinaryDigits(data[i]);
    // The first eight bytes as a number, near the bounds of int as often as anywhere.
    if (size >= 8) {
        uint64_t bits = 0;
        for (std::size_t i = 0; i < 8; ++i)
            bits = bits << 8 | data[i];
        const auto value = static_cast<long long>(bits);
        checkDecimalNumber(value % 10000000000LL);
        checkDecimalNumber(2147483647LL - (value % 4096));
        checkDecimalNumber(-2147483648LL + (value % 4096));
    }
    return 0;
}
