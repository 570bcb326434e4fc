#pragma once

// Conversions between the text of an entry field and the bytes of a frame. Pure functions: no
// widgets, no I/O, so the pages' frame building can be tested without a window.

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// Two hex digits, high digit first, to one byte. Either character not being 0-9, A-F or a-f
// (a space from an unfilled position, a NUL past the end of a short text, a pasted letter)
// gives no byte.
std::optional<uint8_t> HexPairToByte(QChar first, QChar second);

// Eight binary digits, bit 7 first. The first eight characters of the text are read into a
// NUL-filled work area and every position that does not hold "0" counts as a one, so an empty
// text gives 0xFF, "1010" gives 0xAF and any digit other than "0" is a one.
uint8_t BinaryTextToByte(const QString &text);

// The byte as eight binary digits, bit 7 first. The byte is consumed: it is shifted left once
// per digit and is 0 afterwards; the reply decoding relies on that for its received byte.
QString ByteToBinaryText(uint8_t &byte);

namespace veskor::fields {

// A one-byte hex field: a text of exactly two characters converts through HexPairToByte; an
// empty text, a single character or anything longer gives no byte.
std::optional<uint8_t> oneByteFieldToByte(const QString &text);

// A multi-byte hex field: pair k (characters 2k and 2k + 1) gives byte k through
// HexPairToByte; characters beyond the end of the text read as NUL, so a short text yields
// no byte for the pairs it does not reach. Always returns `count` entries.
std::vector<std::optional<uint8_t>> multiByteFieldToBytes(const QString &text, int count);

// A decimal integer as the framework's string-to-integer conversion reads it: leading spaces,
// an optional sign, at least one digit 0-9 and nothing after them, within the range of int.
// Anything else gives nothing.
std::optional<int> parseDecimal(const QString &text);

} // namespace veskor::fields
