#include "log_block.h"

#include "link/hex_line.h"

namespace veskor {

std::uint32_t lineKind(std::string_view line)
{
    unsigned char any = 0;
    for (const char c : line)
        any |= static_cast<unsigned char>(c);
    if ((any & 0x80u) != 0)
        return kNonAscii;
    return line.size() <= kOffsetMask && hasHexLineShape(line) ? kHexShape : 0;
}

std::string_view LogBlock::lineText(std::size_t index) const
{
    const std::size_t begin = starts[index] & kOffsetMask;
    const std::size_t end
        = index + 1 < starts.size() ? starts[index + 1] & kOffsetMask : text.size();
    return std::string_view(text).substr(begin, end - 1 - begin);
}

} // namespace veskor
