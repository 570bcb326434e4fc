/*
 * Translates between rows of the wrapped log and its blocks and lines. addLine() only tallies
 * lines; rows are worked out when asked for, and countRows() carries a running sum of first rows
 * from block to block. Blocks holding nothing but hex-shaped lines are summed from their tallies,
 * while others are laid out from their text. A change of width or timestamps drops the sums but
 * keeps the tallies.
 */
#include "row_index.h"

#include "line_times.h"
#include "link/hex_line.h"
#include "row_wrap.h"

#include <algorithm>

namespace veskor {

void RowIndex::clear()
{
    // Swapping with an empty vector gives the memory back, which clear() on the vector would not.
    std::vector<BlockRows>().swap(m_blocks);
    m_countedBlocks = 0;
    m_hexRows.clear();
}

void RowIndex::addBlock()
{
    m_blocks.emplace_back();
}

// Needs an addBlock() first, as the line goes to the last block. Tallies stay sorted by length,
// one entry each: lengths 50, 20, 50 become {20, 1}, {50, 2}.
void RowIndex::addLine(std::size_t length, bool hexShape)
{
    BlockRows &block = m_blocks.back();
    if (!hexShape) {
        ++block.otherLines;
        return;
    }
    auto &lengths = block.hexLengths;
    const auto at
        = std::lower_bound(lengths.begin(), lengths.end(), length,
                           [](const auto &entry, std::size_t l) { return entry.first < l; });
    if (at != lengths.end() && at->first == length)
        ++at->second;
    else
        lengths.insert(at, {static_cast<std::uint32_t>(length), 1});
}

void RowIndex::setColumns(int columns)
{
    columns = std::max(columns, 1);
    if (columns == m_columns)
        return;
    m_columns = columns;
    // First rows depend on the width, so counting starts over at block 0. Row starts kept in the
    // blocks are dropped later, when rowStarts() sees another layout.
    m_countedBlocks = 0;
    m_hexRows.clear();
}

void RowIndex::setTimestamps(bool shown)
{
    if (shown == m_timestamps)
        return;
    m_timestamps = shown;
    m_countedBlocks = 0;
    m_hexRows.clear();
}

std::size_t RowIndex::memoryBytes() const
{
    std::size_t bytes = m_blocks.capacity() * sizeof(BlockRows);
    for (const BlockRows &block : m_blocks)
        bytes += block.hexLengths.capacity() * sizeof(block.hexLengths[0]);
    return bytes;
}

std::uint32_t RowIndex::hexRows(std::size_t length)
{
    const auto [entry, added] = m_hexRows.try_emplace(length, 0);
    if (added) {
        // Every line of the shape wraps the same way: one stands for all of its length, with
        // its time if shown.
        std::string line = m_timestamps ? "00:00:00.000 " : "";
        line += kRxPrefix;
        const std::size_t shown = length + (m_timestamps ? kTimestampBytes : 0);
        line.reserve(shown);
        while (line.size() < shown)
            line += " 00";
        entry->second = rowsOfLine(line, m_columns, true);
    }
    return entry->second;
}

std::uint32_t RowIndex::rowsOf(const LogBlock &block, std::size_t index)
{
    const std::string_view text = block.lineText(index);
    const std::uint32_t kind = block.starts[index];
    if ((kind & kHexShape) != 0)
        return hexRows(text.size());
    const bool ascii = (kind & kNonAscii) == 0;
    if (!m_timestamps)
        return rowsOfLine(text, m_columns, ascii);
    char stamp[kTimestampBytes];
    formatTimestamp(block.times[index], stamp);
    m_stamped.assign(stamp, kTimestampBytes);
    m_stamped += text;
    return rowsOfLine(m_stamped, m_columns, ascii);
}

const std::vector<std::uint32_t> &RowIndex::rowStarts(LogBlock &block)
{
    // Row starts made for another layout are thrown away here, when the block is next used.
    if (block.rowLayout != rowLayout()) {
        block.rowStarts.clear();
        block.rowLayout = rowLayout();
    }
    if (block.rowStarts.empty())
        block.rowStarts.push_back(0);
    // The list holds one entry more than the lines laid out, so this resumes at the first line not
    // yet done. Lines of 1, 2 and 1 rows give 0, 1, 3, 4, and the last entry is the block's total.
    for (std::size_t i = block.rowStarts.size() - 1; i < block.starts.size(); ++i)
        block.rowStarts.push_back(block.rowStarts.back() + rowsOf(block, i));
    return block.rowStarts;
}

std::uint64_t RowIndex::rowsOfBlock(std::size_t block)
{
    const BlockRows &rows = m_blocks[block];
    // A single line of another shape means the whole block is fetched and laid out.
    if (rows.otherLines != 0)
        return rowStarts(*m_data(block)).back();
    std::uint64_t count = 0;
    for (const auto &[length, lines] : rows.hexLengths)
        count += static_cast<std::uint64_t>(lines) * hexRows(length);
    return count;
}

void RowIndex::countRows()
{
    if (m_blocks.empty())
        return;
    if (m_countedBlocks == 0) {
        m_blocks[0].firstRow = 0;
        m_countedBlocks = 1;
    }
    // The last block's own rows are left out of the sums because it can still grow; rowCount()
    // adds them afresh.
    for (; m_countedBlocks < m_blocks.size(); ++m_countedBlocks) {
        const std::uint64_t rows = rowsOfBlock(m_countedBlocks - 1);
        m_blocks[m_countedBlocks].firstRow = m_blocks[m_countedBlocks - 1].firstRow + rows;
    }
}

std::uint64_t RowIndex::rowCount()
{
    countRows();
    if (m_blocks.empty())
        return 0;
    return m_blocks.back().firstRow + rowStarts(*m_data(m_blocks.size() - 1)).back();
}

std::size_t RowIndex::blockOfRow(std::uint64_t row)
{
    countRows();
    // The block before the first one starting past the row: with first rows 0, 100, 250, row 120
    // falls in block 1.
    const auto after = std::ranges::upper_bound(m_blocks, row, {}, &BlockRows::firstRow);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - m_blocks.begin() - 1, 0));
}

RowIndex::RowPosition RowIndex::positionOfRow(std::uint64_t row)
{
    const std::uint64_t rows = rowCount();
    if (rows == 0)
        return {0, 0, 0};
    row = std::min(row, rows - 1);
    const std::size_t b = blockOfRow(row);
    // Held until the return, since `starts` refers into the block.
    const std::shared_ptr<LogBlock> block = m_data(b);
    const std::vector<std::uint32_t> &starts = rowStarts(*block);
    const std::uint64_t inBlock = row - m_blocks[b].firstRow;
    const auto line = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end() - 1, inBlock) - starts.begin() - 1);
    // A block that could not be read back holds fewer rows than were counted for it.
    const std::uint64_t rowInLine
        = std::min<std::uint64_t>(inBlock - starts[line], starts[line + 1] - starts[line] - 1);
    return {b, line, static_cast<std::uint32_t>(rowInLine)};
}

std::uint64_t RowIndex::firstRowOf(std::size_t block, std::size_t line)
{
    countRows();
    return m_blocks[block].firstRow + rowStarts(*m_data(block))[line];
}

} // namespace veskor
