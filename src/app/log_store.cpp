#include "log_store.h"

#include <algorithm>

namespace veskor {

namespace {

// A block holds many lines; a line longer than a block gets a block of its own size.
constexpr std::size_t kBlockBytes = std::size_t {1} << 20;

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
        if (line[at] == ' ')
            return {at, at + 1};
    }
    return {limit, limit};
}

std::uint32_t rowsOfLine(std::string_view line, int columns, bool ascii)
{
    std::uint32_t rows = 1;
    for (RowBreak row = nextRowBreak(line, 0, columns, ascii); row.next < line.size();
         row = nextRowBreak(line, row.next, columns, ascii))
        ++rows;
    return rows;
}

LogStore::LogStore() = default;

void LogStore::append(std::string_view utf8Line)
{
    if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < utf8Line.size()) {
        std::string block;
        block.reserve(std::max(kBlockBytes, utf8Line.size()));
        m_blocks.push_back(std::move(block));
    }
    std::string &block = m_blocks.back();
    const bool ascii = std::all_of(utf8Line.begin(), utf8Line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80u; });
    m_lines.push_back({static_cast<std::uint32_t>(m_blocks.size() - 1),
                       static_cast<std::uint32_t>(block.size()) | (ascii ? 0u : kNonAscii)});
    block.append(utf8Line);
}

void LogStore::clear()
{
    std::vector<std::string>().swap(m_blocks);
    std::vector<LineRef>().swap(m_lines);
    std::vector<std::uint64_t>().swap(m_groupFirstRow);
    m_countedLines = 0;
    m_countedRows = 0;
}

std::string_view LogStore::line(std::size_t index) const
{
    const LineRef ref = m_lines[index];
    const std::string &block = m_blocks[ref.block];
    const std::size_t begin = ref.offset & ~kNonAscii;
    std::size_t end = block.size();
    if (index + 1 < m_lines.size() && m_lines[index + 1].block == ref.block)
        end = m_lines[index + 1].offset & ~kNonAscii;
    return std::string_view(block).substr(begin, end - begin);
}

bool LogStore::isAscii(std::size_t index) const
{
    return (m_lines[index].offset & kNonAscii) == 0;
}

std::size_t LogStore::memoryBytes() const
{
    std::size_t bytes = m_lines.capacity() * sizeof(LineRef)
        + m_groupFirstRow.capacity() * sizeof(std::uint64_t)
        + m_blocks.capacity() * sizeof(std::string);
    for (const std::string &block : m_blocks)
        bytes += block.capacity();
    return bytes;
}

void LogStore::setColumns(int columns)
{
    columns = std::max(columns, 1);
    if (columns == m_columns)
        return;
    m_columns = columns;
    m_groupFirstRow.clear();
    m_countedLines = 0;
    m_countedRows = 0;
}

std::uint32_t LogStore::rowsOf(std::size_t index) const
{
    return rowsOfLine(line(index), m_columns, isAscii(index));
}

void LogStore::countRows()
{
    for (; m_countedLines < m_lines.size(); ++m_countedLines) {
        if (m_countedLines % kLinesPerGroup == 0)
            m_groupFirstRow.push_back(m_countedRows);
        m_countedRows += rowsOf(m_countedLines);
    }
}

std::uint64_t LogStore::rowCount()
{
    countRows();
    return m_countedRows;
}

LogStore::RowPosition LogStore::positionOfRow(std::uint64_t row)
{
    countRows();
    if (m_lines.empty())
        return {0, 0};
    row = std::min(row, m_countedRows - 1);
    const auto group = std::upper_bound(m_groupFirstRow.begin(), m_groupFirstRow.end(), row) - 1;
    std::uint64_t first = *group;
    for (auto index = static_cast<std::size_t>(group - m_groupFirstRow.begin()) * kLinesPerGroup;
         index < m_lines.size(); ++index) {
        const std::uint32_t rows = rowsOf(index);
        if (row < first + rows)
            return {index, static_cast<std::uint32_t>(row - first)};
        first += rows;
    }
    return {m_lines.size() - 1, 0}; // not reached: the row was clamped to the total
}

std::uint64_t LogStore::firstRowOf(std::size_t line)
{
    countRows();
    if (line >= m_lines.size())
        return m_countedRows;
    const std::size_t group = line / kLinesPerGroup;
    std::uint64_t first = m_groupFirstRow[group];
    for (std::size_t index = group * kLinesPerGroup; index < line; ++index)
        first += rowsOf(index);
    return first;
}

} // namespace veskor
