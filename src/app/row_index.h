#pragma once

#include "log_block.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veskor {

// Which wrapped row of the log starts where, at a given width and with the times shown or
// not: the first row of every block, and counts per block that let the rows of a block of hex
// lines be reckoned without its text (a hex line's rows depend only on its length). Rows are
// counted lazily, as far as they are asked for, and again only when the layout changes; the
// rows of each line within a block are kept with the block (LogBlock::rowStarts).
//
// The lines themselves are LogStore's: the index is told of each block and line as they are
// stored, and asks for a block's data (which may have to be read back from the log's file)
// only for blocks that hold lines other than hex lines, and for the rows within a block.
class RowIndex
{
public:
    using BlockData = std::function<std::shared_ptr<LogBlock>(std::size_t block)>;
    explicit RowIndex(BlockData data)
        : m_data(std::move(data))
    { }

    void clear();
    // A new last block, and a line added to it.
    void addBlock();
    void addLine(std::size_t length, bool hexShape);

    // Wrapping width in characters (at least 1), and whether each line is shown after its
    // time. Changing either re-counts rows on demand.
    void setColumns(int columns);
    int columns() const { return m_columns; }
    void setTimestamps(bool shown);

    std::uint64_t rowCount();
    struct RowPosition
    {
        std::size_t block;
        std::size_t line; // within the block
        std::uint32_t rowInLine;
    };
    // The line holding `row` (clamped to the last row); the index must not be empty.
    RowPosition positionOfRow(std::uint64_t row);
    std::uint64_t firstRowOf(std::size_t block, std::size_t line);
    // The block holding `row` and the first row of a block, with every block counted.
    std::size_t blockOfRow(std::uint64_t row);
    std::uint64_t firstRowOfBlock(std::size_t block) const { return m_blocks[block].firstRow; }
    std::size_t blocks() const { return m_blocks.size(); }

    // Bytes held for the counts.
    std::size_t memoryBytes() const;

private:
    struct BlockRows
    {
        std::uint64_t firstRow = 0; // valid for the blocks counted so far
        // (length, count) of the hex lines, by length, and the number of other lines: what
        // counting the block's rows needs without its text.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> hexLengths;
        std::size_t otherLines = 0;
    };

    int rowLayout() const { return m_columns * 2 + (m_timestamps ? 1 : 0); }
    std::uint32_t hexRows(std::size_t length);
    std::uint32_t rowsOf(const LogBlock &block, std::size_t index);
    // Counts the rows of the block's lines at the current layout, up to its last line.
    const std::vector<std::uint32_t> &rowStarts(LogBlock &block);
    std::uint64_t rowsOfBlock(std::size_t block);
    void countRows();

    BlockData m_data;
    std::vector<BlockRows> m_blocks;
    int m_columns = 80;
    bool m_timestamps = false;
    // Blocks whose first row is known at the current layout, and the rows of a hex line by
    // length in it.
    std::size_t m_countedBlocks = 0;
    std::unordered_map<std::size_t, std::uint32_t> m_hexRows;
    // Scratch room for a line as shown with its time, while counting rows.
    std::string m_stamped;
};

} // namespace veskor
