/*
 * Keeps chunks in order and remembers how much of the front one has gone out, so a partial write
 * resumes where it stopped. The unwritten total follows every append, write and drop, and queue()
 * tests it against the limit. Callers must check empty() before touching the front.
 */
#include "output_queue.h"

#include <algorithm>

namespace vtsim {

OutputQueue::OutputQueue(std::size_t limit)
    : m_limit(limit)
{ }

void OutputQueue::queue(Chunk chunk)
{
    if (m_unwritten + chunk.bytes.size() > m_limit)
        return;
    // The answer to a later command keeps its own turnaround on a paced line.
    if (!chunk.afterDrain && !m_chunks.empty() && chunk.notBefore <= m_chunks.back().notBefore
        && chunk.answers == m_chunks.back().answers) {
        // Appending keeps m_frontWritten valid even when this chunk is partly written.
        auto &tail = m_chunks.back().bytes;
        tail.insert(tail.end(), chunk.bytes.begin(), chunk.bytes.end());
        m_unwritten += chunk.bytes.size();
        return;
    }
    push(std::move(chunk));
}

void OutputQueue::push(Chunk chunk)
{
    // Pushed bytes count too, so they can make queue() drop later chunks.
    m_unwritten += chunk.bytes.size();
    m_chunks.push_back(std::move(chunk));
}

std::span<const std::uint8_t> OutputQueue::frontUnwritten() const
{
    return std::span<const std::uint8_t>(m_chunks.front().bytes).subspan(m_frontWritten);
}

void OutputQueue::written(std::size_t count)
{
    count = std::min(count, frontUnwritten().size());
    m_frontWritten += count;
    m_unwritten -= count;
    if (m_frontWritten == m_chunks.front().bytes.size()) {
        m_chunks.pop_front();
        m_frontWritten = 0;
    }
}

void OutputQueue::dropFront()
{
    // written() already subtracted what went out: with 4 of 10 bytes written, 6 come off here.
    m_unwritten -= frontUnwritten().size();
    m_chunks.pop_front();
    m_frontWritten = 0;
}

void OutputQueue::releaseHeld()
{
    // Clears only the time; afterDrain stays set.
    for (Chunk &chunk : m_chunks)
        chunk.notBefore = {};
}

void OutputQueue::clear()
{
    m_chunks.clear();
    m_frontWritten = 0;
    m_unwritten = 0;
}

} // namespace vtsim
