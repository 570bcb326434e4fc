#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskor {

// One block of the log's lines as LogStore keeps them in memory: whole lines of UTF-8, each
// followed by '\n', with where each starts and its time, and the rows the row index counted
// for them. A block read back from the log's file is made anew from the text and the times.
struct LogBlock
{
    std::string text; // every line followed by '\n'
    std::size_t limit = 0;
    // Where each line starts, with its kind (see lineKind) in the high bits.
    std::vector<std::uint32_t> starts;
    // Each line's time, milliseconds since midnight.
    std::vector<std::uint32_t> times;
    // The first row of each line within the block and, last, the block's rows, at the width
    // and with the times as `rowLayout` says; counted by RowIndex as far as they were needed.
    int rowLayout = 0;
    std::vector<std::uint32_t> rowStarts;

    std::string_view lineText(std::size_t index) const;
    std::size_t memoryBytes() const
    {
        return sizeof(LogBlock) + text.capacity()
            + (starts.capacity() + times.capacity() + rowStarts.capacity()) * sizeof(std::uint32_t);
    }
};

// A line's kind, kept in the high bits of its start.
inline constexpr std::uint32_t kNonAscii = 0x8000'0000u;
// Shaped as the transmit and receive lines are, whose rows follow from their length.
inline constexpr std::uint32_t kHexShape = 0x4000'0000u;
inline constexpr std::uint32_t kOffsetMask = kHexShape - 1;

// Whether a line has a byte above 0x7F (kNonAscii), or else whether it is a hex line
// (kHexShape).
std::uint32_t lineKind(std::string_view line);

} // namespace veskor
