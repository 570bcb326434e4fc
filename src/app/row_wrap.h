#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veskor {

// Where one wrapped row of a line ends, and where the next row begins (a space the row broke
// at belongs to neither).
struct RowBreak
{
    std::size_t end;
    std::size_t next;
};

// Word wrap of one line at `columns` characters (code points of UTF-8 text): a row breaks at
// its last space, or mid-word when the word alone is wider than the row. `ascii` lets the
// common hex line jump straight to the column instead of counting characters.
RowBreak nextRowBreak(std::string_view line, std::size_t start, int columns, bool ascii);
std::uint32_t rowsOfLine(std::string_view line, int columns, bool ascii);
// Byte offset of the `column`th character after `start`, stopping at the line's end.
std::size_t advanceColumns(std::string_view line, std::size_t start, int columns, bool ascii);
// Number of characters in [start, end).
int columnsBetween(std::string_view line, std::size_t start, std::size_t end, bool ascii);

} // namespace veskor
