/*
 * Appends traffic to flat byte streams and to a list of separate frames, while counters advance
 * whether or not recording is on. Received bytes and commands are cleared together, sent bytes on
 * their own.
 */
#include "recorder.h"

namespace vtsim {

void Recorder::addReceived(std::span<const std::uint8_t> bytes)
{
    m_receivedCount += bytes.size();
    if (m_recording)
        m_received.insert(m_received.end(), bytes.begin(), bytes.end());
}

void Recorder::addCommand(std::span<const std::uint8_t> frame)
{
    ++m_commandCount;
    if (m_recording)
        m_commands.emplace_back(frame.begin(), frame.end());
}

void Recorder::addSent(std::span<const std::uint8_t> bytes)
{
    m_sentCount += bytes.size();
    if (m_recording)
        m_sent.insert(m_sent.end(), bytes.begin(), bytes.end());
}

void Recorder::clearReceived()
{
    m_received.clear();
    m_commands.clear();
    m_receivedCount = 0;
    m_commandCount = 0;
}

void Recorder::clearSent()
{
    m_sent.clear();
    m_sentCount = 0;
}

// Counts stay, so after switching off and on again they can exceed the sizes of the records, which
// restart empty.
void Recorder::setRecording(bool on)
{
    m_recording = on;
    if (!on) {
        // swap, not clear: the point is to give the memory back.
        std::vector<std::uint8_t>().swap(m_received);
        std::vector<std::vector<std::uint8_t>>().swap(m_commands);
        std::vector<std::uint8_t>().swap(m_sent);
    }
}

} // namespace vtsim
