#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// The simulated gateway in a child process that streams reports to the program. Running it in
// its own process keeps its CPU time and memory out of the program's figures.
namespace bench {

// Byte `index` of the stream the gateway sends. A function of the position, so that a checker
// can tell where an order breaks and the child needs to keep nothing it sent.
inline std::uint8_t streamByte(std::uint64_t index)
{
    const std::uint64_t mixed = (index + 1) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint8_t>((mixed >> 56) ^ (index >> 8));
}

struct StreamResult
{
    std::uint64_t bytes = 0; // written to the pty, all of them
    bool ok = false;
};

class Feeder
{
public:
    Feeder() = default;
    ~Feeder();
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

    // Forks the device side. Call before any thread exists (before QApplication).
    bool start(std::string *error);
    std::string devicePath() const { return m_path; }

    // Both return at once; the child streams and then reports on resultFd(). The stream
    // position carries on from one command to the next.
    // Bursts of `burst` bytes at `bytesPerSecond` for `seconds`.
    void startPaced(double bytesPerSecond, std::uint32_t burst, double seconds);
    // As fast as the program reads, for `seconds`.
    void startFlood(double seconds);

    // Readable when the stream has ended and every byte has been written to the pty.
    int resultFd() const { return m_resultFd; }
    StreamResult readResult();

    void stop();

private:
    pid_t m_child = -1;
    int m_commandFd = -1;
    int m_resultFd = -1;
    std::string m_path;
};

} // namespace bench
