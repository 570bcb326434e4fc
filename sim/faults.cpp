/*
 * Turns a command's reply, or bytes that arrived at a wrong rate, into chunks for the output
 * queue, with the armed faults applied. Nothing here locks or writes: the gateway calls it under
 * its own mutex and queues the chunks in the order given. A one-shot fault is used up only by a
 * reply that gets as far as its step.
 */
#include "faults.h"

namespace vtsim {

std::uint8_t scramble(std::uint8_t byte)
{
    // 0x01 has bit 0 moved to bit 7, giving 0x80, and comes out as 0xDC.
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((byte >> bit) & 0x01)
            reversed = static_cast<std::uint8_t>(reversed | (0x80 >> bit));
    }
    return static_cast<std::uint8_t>(reversed ^ 0x5C);
}

void FaultPlan::appendToNextReply(std::vector<std::uint8_t> bytes)
{
    m_extraNext.insert(m_extraNext.end(), bytes.begin(), bytes.end());
}

void FaultPlan::clear()
{
    *this = FaultPlan {};
}

std::vector<Chunk> FaultPlan::shape(Reply reply, Clock::time_point arrived)
{
    if (!m_replyEnabled)
        return {};
    if (!m_scripts.empty()) {
        reply = std::move(m_scripts.front());
        m_scripts.pop_front();
    }
    if (reply.empty())
        return {};
    if (m_garble) {
        for (std::uint8_t &byte : reply)
            byte = scramble(byte);
    }
    reply.insert(reply.end(), m_extraNext.begin(), m_extraNext.end());
    m_extraNext.clear();
    reply.insert(reply.end(), m_extraEvery.begin(), m_extraEvery.end());

    const Clock::time_point notBefore
        = m_delay.count() > 0 ? arrived + m_delay : Clock::time_point {};
    const std::size_t splitAt = m_splitNext != 0 ? m_splitNext : m_splitEvery;
    if (splitAt == 0 || reply.size() <= splitAt)
        return {Chunk {std::move(reply), false, notBefore}};

    // Disarmed only once a cut is certain: a reply too short to split leaves the one-shot split
    // waiting for a longer one.
    m_splitNext = 0;
    const auto cut = reply.begin() + static_cast<std::ptrdiff_t>(splitAt);
    return {Chunk {{reply.begin(), cut}, false, notBefore},
            Chunk {{cut, reply.end()}, true, notBefore}};
}

std::vector<Chunk> FaultPlan::misread(std::span<const std::uint8_t> received,
                                      Clock::time_point arrived)
{
    if (!m_replyEnabled || received.empty())
        return {};
    Chunk chunk;
    chunk.bytes.reserve(received.size());
    for (std::uint8_t byte : received)
        chunk.bytes.push_back(scramble(byte));
    if (m_delay.count() > 0)
        chunk.notBefore = arrived + m_delay;
    return {std::move(chunk)};
}

} // namespace vtsim
