#pragma once

#include "commands.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vtsim {

using Clock = std::chrono::steady_clock;

// One write to the master. `afterDrain`: hold it back until the program has read everything
// written before it, so that the two parts of a split reply reach it in separate reads.
// `notBefore`: hold it back until then (a delayed reply); the epoch means at once.
// `answers`: on a paced line, when the command it answers had come whole: its first byte turns
// round from then, whatever else is arriving meanwhile; the epoch for bytes that answer no
// command of their own.
struct Chunk
{
    std::vector<std::uint8_t> bytes;
    bool afterDrain = false;
    Clock::time_point notBefore {};
    Clock::time_point answers {};
};

// The "wrong bytes" of a garbled reply and of a line at the wrong rate: every byte maps to
// another one (bit order reversed, then XOR 0x5C; 0x5C is no palindrome, so no byte maps to
// itself), the same way every time, so that a test can name the bytes it expects.
std::uint8_t scramble(std::uint8_t byte);

// Turns the reply that a command would give into what actually goes out, by the faults that a
// test has asked for, in this order:
// - with replies disabled nothing answers, and the one-shot faults below wait for a reply;
// - scripted replies form a queue; each is taken by the next command that arrives, whether or
//   not that command answers by itself, and replaces its reply (an empty script: no reply);
// - a reply that is still empty stops here: the faults below apply to replies that exist;
// - garbling scrambles every byte of every reply;
// - extra bytes follow the reply: those of appendToNextReply() once, those of setExtraBytes()
//   every time;
// - a split cuts the reply after its first `n` bytes when it is longer than that: the one of
//   splitNextReply() once, the one of setSplitEveryReply() every time; the second part leaves
//   after the program has read the first;
// - a delay holds the reply that long after its command arrived. Commands are still carried
//   out as they arrive and replies keep their order.
class FaultPlan
{
public:
    void scriptReply(std::vector<std::uint8_t> bytes) { m_scripts.push_back(std::move(bytes)); }
    void setReplyEnabled(bool enabled) { m_replyEnabled = enabled; }
    bool replyEnabled() const { return m_replyEnabled; }
    void splitNextReply(std::size_t firstPart) { m_splitNext = firstPart; }
    void setSplitEveryReply(std::size_t firstPart) { m_splitEvery = firstPart; }
    void appendToNextReply(std::vector<std::uint8_t> bytes);
    void setExtraBytes(std::vector<std::uint8_t> bytes) { m_extraEvery = std::move(bytes); }
    void setGarble(bool on) { m_garble = on; }
    void setReplyDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    void clear();

    std::vector<Chunk> shape(Reply reply, Clock::time_point arrived);
    // What a gateway whose line runs at another rate sends back for `received`: one scrambled
    // byte for each. Only "no reply" and the delay apply to it.
    std::vector<Chunk> misread(std::span<const std::uint8_t> received, Clock::time_point arrived);

private:
    std::deque<std::vector<std::uint8_t>> m_scripts;
    bool m_replyEnabled = true;
    std::size_t m_splitNext = 0; // 0: no split armed
    std::size_t m_splitEvery = 0;
    std::vector<std::uint8_t> m_extraNext;
    std::vector<std::uint8_t> m_extraEvery;
    bool m_garble = false;
    std::chrono::milliseconds m_delay {0};
};

} // namespace vtsim
