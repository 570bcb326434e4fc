#pragma once

// Bytes of a fuzz input as a QString.

#include <QString>
#include <string_view>

namespace veskor::fuzz {

// Bytes as text three ways: one character per byte (every Latin-1 character is reachable), UTF-8
// (any character, malformed sequences as U+FFFD) and UTF-16 (byte pairs, low byte first: lone
// surrogates and every other code unit are reachable; an odd last byte is dropped).
inline QString latin1Text(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline QString utf8Text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline QString utf16Text(std::string_view bytes)
{
    QString text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        text += QChar(static_cast<char16_t>(low | (high << 8)));
    }
    return text;
}

} // namespace veskor::fuzz
