#pragma once

// A TCP socket of the test's own on 127.0.0.1, on a port the system picks: listening (for a
// server the test plays, or one that never answers: the system completes the connection and
// nobody takes it), or only bound (a port where nothing listens: connecting is refused).
class LoopbackSocket
{
public:
    explicit LoopbackSocket(bool listening); // throws std::runtime_error when it cannot
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    int fd() const { return m_fd; }
    int port() const { return m_port; }
    // A listening socket: a client waits to be accepted.
    bool clientWaiting(int timeoutMs = 0) const;

private:
    int m_fd = -1;
    int m_port = 0;
};
