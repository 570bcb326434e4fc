/*
 * Wraps one line of UTF-8 text into rows by byte offsets: rowsOfLine feeds each break's next
 * offset back into nextRowBreak, which asks advanceColumns how far the width reaches and then
 * looks back for a space.
 */
#include "row_wrap.h"

#include <algorithm>

namespace veskor {

namespace {

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

} // namespace

std::size_t advanceColumns(std::string_view line, std::size_t start, int columns, bool ascii)
{
    if (columns <= 0)
        return std::min(start, line.size());
    if (ascii)
        return std::min(line.size(), start + static_cast<std::size_t>(columns));
    std::size_t at = start;
    for (int counted = 0; at < line.size() && counted < columns; ++counted) {
        ++at;
        while (at < line.size() && isContinuationByte(line[at]))
            ++at;
    }
    return at;
}

int columnsBetween(std::string_view line, std::size_t start, std::size_t end, bool ascii)
{
    end = std::min(end, line.size());
    if (start >= end)
        return 0;
    if (ascii)
        return static_cast<int>(end - start);
    int count = 0;
    for (std::size_t i = start; i < end; ++i)
        count += isContinuationByte(line[i]) ? 0 : 1;
    return count;
}

RowBreak nextRowBreak(std::string_view line, std::size_t start, int columns, bool ascii)
{
    const std::size_t limit = advanceColumns(line, start, std::max(columns, 1), ascii);
    if (limit >= line.size())
        return {line.size(), line.size()};
    // The row may end just before a space at the column, or at the last space inside it.
    for (std::size_t at = limit; at > start; --at) {
        // At 5 columns "abc defgh" has its limit at byte 5, finds the space at 3 and returns {3,
        // 4}. A space at start itself is not tried, as breaking there would make an empty row.
        if (line[at] == ' ')
            return {at, at + 1};
    }
    return {limit, limit};
}

std::uint32_t rowsOfLine(std::string_view line, int columns, bool ascii)
{
    // An empty line still takes one row. A space broken at with nothing after it opens no other:
    // "abcde " at 5 columns gives {5, 6} and a count of 1.
    std::uint32_t rows = 1;
    for (RowBreak row = nextRowBreak(line, 0, columns, ascii); row.next < line.size();
         row = nextRowBreak(line, row.next, columns, ascii))
        ++rows;
    return rows;
}

} // namespace veskor
