#pragma once

#include "faults.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

// What the gateway has made for the program and not written yet, in the order it goes out:
// replies, reports, flood bytes and the test's own bytes. It holds no lock of its own: the
// gateway calls it under its lock, from the serving thread and from the test's.
namespace vtsim {

class OutputQueue
{
public:
    // Chunks queued beyond `limit` unwritten bytes are dropped.
    explicit OutputQueue(std::size_t limit);

    // A chunk the gateway made. Dropped whole when it would take the unwritten bytes beyond the
    // limit, as by a device whose transmit buffer has overflowed (only a program that stops
    // reading gets there). A chunk that may follow at once joins the last one: one write then
    // carries replies that follow each other, and a flood of one-byte commands is not held to
    // one system call per reply byte. A chunk due no later than the last one may join it, for
    // it could not overtake it anyway; one that waits for a drain never does.
    void queue(Chunk chunk);
    // A chunk as it is, never joined nor dropped (bytes a test sends).
    void push(Chunk chunk);

    bool empty() const { return m_chunks.empty(); }
    // The chunk that goes next, and whether part of it has been written already: held chunks
    // are held only until their first byte goes.
    const Chunk &front() const { return m_chunks.front(); }
    bool frontStarted() const { return m_frontWritten != 0; }
    // What is left to write of the chunk that goes next.
    std::span<const std::uint8_t> frontUnwritten() const;
    // `count` bytes of that chunk have been written; a chunk written whole leaves the queue.
    void written(std::size_t count);
    // Drops what is left of that chunk: the write failed, the line is gone.
    void dropFront();

    // Unwritten bytes, all chunks.
    std::size_t unwritten() const { return m_unwritten; }
    // Every chunk held for a time goes as soon as it is its turn.
    void releaseHeld();
    void clear();

private:
    std::size_t m_limit;
    std::deque<Chunk> m_chunks;
    std::size_t m_frontWritten = 0;
    std::size_t m_unwritten = 0;
};

} // namespace vtsim
