/*
 * Builds a log line in a string sized once: the prefix, then three characters a byte, high nibble
 * first, so 0x4F gives " 4F".
 */
#include "hex_line.h"

namespace veskor {

std::string hexLine(std::string_view prefix, const uint8_t *bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line;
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

} // namespace veskor
