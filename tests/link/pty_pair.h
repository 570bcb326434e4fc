#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A bare pseudo-terminal for the link's own tests: the test plays the device on the master.
class PtyPair
{
public:
    PtyPair(); // fails the test (throws) when no pty can be had
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const std::string &slavePath() const { return m_slavePath; }
    int master() const { return m_master; }

    void write(const std::vector<uint8_t> &bytes);
    // Writes what the pty takes now, without waiting: a device that cannot be held up (a
    // UART's receiver) loses what does not fit. Returns the number of bytes taken.
    std::size_t writeWithoutWaiting(const std::vector<uint8_t> &bytes);
    // Reads until `count` bytes arrived or `timeoutMs` passed.
    std::vector<uint8_t> read(std::size_t count, int timeoutMs = 5000);
    // Closes the master: the port vanishes for whoever holds the slave.
    void unplug();

private:
    int m_master = -1;
    std::string m_slavePath;
};
