#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What passed the gateway's pty, for tests to check: every byte received, the same bytes cut
// into commands, every byte sent; and how many of each since the last clear. The counts are
// kept while recording is off, so waiting for traffic works in a session that records nothing.
// It holds no lock of its own: the gateway calls it under its lock.
namespace vtsim {

class Recorder
{
public:
    void addReceived(std::span<const std::uint8_t> bytes);
    void addCommand(std::span<const std::uint8_t> frame);
    void addSent(std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t> &received() const { return m_received; }
    const std::vector<std::vector<std::uint8_t>> &commands() const { return m_commands; }
    const std::vector<std::uint8_t> &sent() const { return m_sent; }
    std::size_t receivedCount() const { return m_receivedCount; }
    std::size_t commandCount() const { return m_commandCount; }
    std::size_t sentCount() const { return m_sentCount; }

    void clearReceived(); // bytes and commands, records and counts
    void clearSent();

    // On by default. Off drops what was recorded, gives its memory back and records nothing
    // more; the counts go on.
    void setRecording(bool on);
    bool isRecording() const { return m_recording; }

private:
    bool m_recording = true;
    std::size_t m_receivedCount = 0;
    std::size_t m_commandCount = 0;
    std::size_t m_sentCount = 0;
    std::vector<std::uint8_t> m_received;
    std::vector<std::vector<std::uint8_t>> m_commands;
    std::vector<std::uint8_t> m_sent;
};

} // namespace vtsim
