#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The log's text, kept as it will be shown: whole lines of UTF-8 in large fixed blocks so
// that neither a growing buffer's spare half nor a per-line allocation costs memory, plus a
// row index that maps the wrapped rows of a given width back to lines. Appending costs only
// the copy; rows are counted lazily, and again only when the width changes.
class LogStore
{
public:
    LogStore();

    void append(std::string_view utf8Line);
    void clear();

    std::size_t lineCount() const { return m_lines.size(); }
    std::string_view line(std::size_t index) const;
    bool isAscii(std::size_t index) const;
    // Bytes held for the text and its index, spare room of the blocks included.
    std::size_t memoryBytes() const;

    // Wrapping width in characters (at least 1). Changing it re-counts rows on demand.
    void setColumns(int columns);
    int columns() const { return m_columns; }

    std::uint64_t rowCount();
    struct RowPosition
    {
        std::size_t line;
        std::uint32_t rowInLine;
    };
    // The line holding `row` (clamped to the last row).
    RowPosition positionOfRow(std::uint64_t row);
    std::uint64_t firstRowOf(std::size_t line);

private:
    struct LineRef
    {
        std::uint32_t block;
        std::uint32_t offset; // high bit: the line has a byte above 0x7F
    };
    static constexpr std::uint32_t kNonAscii = 0x8000'0000u;
    // Lines are grouped so the row index needs one entry per group, not per line.
    static constexpr std::size_t kLinesPerGroup = 64;

    std::uint32_t rowsOf(std::size_t index) const;
    void countRows();

    std::vector<std::string> m_blocks;
    std::vector<LineRef> m_lines;
    int m_columns = 80;
    // Rows before the first line of each group counted so far, and the rows of all lines
    // counted so far.
    std::vector<std::uint64_t> m_groupFirstRow;
    std::size_t m_countedLines = 0;
    std::uint64_t m_countedRows = 0;
};

} // namespace veskor
