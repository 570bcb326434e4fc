/*
 * Formats bytes as log text and recognises such text by layout alone, both counting three
 * characters per byte.
 */
#include "hex_line.h"

namespace veskor {

std::string hexLine(std::string_view prefix, const uint8_t *bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line;
    // Full size up front, since `out` writes unchecked: a 9-character prefix and 2 bytes need 15.
    line.resize(prefix.size() + 3 * count);
    char *out = line.data();
    for (char c : prefix)
        *out++ = c;
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = ' ';
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0F];
    }
    return line;
}

bool hasHexLineShape(std::string_view line)
{
    static_assert(kTxPrefix.size() == 9 && kRxPrefix.size() == 9);
    // Whole groups of three keep `line[at + 2]` in range below; a bare prefix passes.
    if (line.size() < 9 || (line.size() - 9) % 3 != 0
        || line.substr(0, 9).find(' ') != std::string_view::npos)
        return false;
    for (std::size_t at = 9; at < line.size(); at += 3) {
        // Any non-space pair passes, hex digits or not.
        if (line[at] != ' ' || line[at + 1] == ' ' || line[at + 2] == ' ')
            return false;
    }
    return true;
}

} // namespace veskor
