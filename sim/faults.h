#pragma once

#include "commands.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vtsim {

// One write to the master. `afterDrain`: hold it back until the program has read everything
// written before it, so that the two parts of a split reply reach it in separate reads.
struct Chunk
{
    std::vector<std::uint8_t> bytes;
    bool afterDrain = false;
};

// Turns the reply that a command would give into what actually goes out, by the faults that a
// test has asked for:
// - scripted replies form a queue; each is taken by the next command that arrives, whether or
//   not that command answers by itself, and replaces its reply (an empty script: no reply);
// - with replies disabled nothing answers and the scripts stay queued;
// - a split applies to the next reply longer than its first part; that reply leaves as two
//   chunks, the second one after the program has read the first.
class FaultPlan
{
public:
    void scriptReply(std::vector<std::uint8_t> bytes) { m_scripts.push_back(std::move(bytes)); }
    void setReplyEnabled(bool enabled) { m_replyEnabled = enabled; }
    void splitNextReply(std::size_t firstPart) { m_splitAt = firstPart; }
    void clear();

    std::vector<Chunk> shape(Reply reply);

private:
    std::deque<std::vector<std::uint8_t>> m_scripts;
    bool m_replyEnabled = true;
    std::size_t m_splitAt = 0; // 0: no split armed
};

} // namespace vtsim
