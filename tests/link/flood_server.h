#pragma once

#include "loopback_socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// A source of the test's own on 127.0.0.1, far faster than any log: it accepts one client and,
// once the client has sent its first byte (a command, so the connection is set up: a raw port
// drops what arrived before that), sends it the gateway's stream pattern (00 01 ... FF 00 ...)
// as fast as the connection takes it, until `limit` bytes have gone, the client leaves, or
// `longest` has passed (a guard, so a client that never lets go cannot keep a test running; longer
// than any test's own waits, as what it still holds for a slow client is lost when it ends). After
// the limit it keeps the connection open and sends nothing more.
class FloodServer
{
public:
    explicit FloodServer(std::uint64_t limit = UINT64_MAX,
                         std::chrono::seconds longest = std::chrono::seconds(300));
    ~FloodServer();
    FloodServer(const FloodServer &) = delete;
    FloodServer &operator=(const FloodServer &) = delete;

    // What a user types: tcp://127.0.0.1:PORT.
    std::string name() const;
    int port() const { return m_listener.port(); }
    std::uint64_t sent() const { return m_sent.load(); }
    // The client has closed its end (or reset it).
    bool clientGone() const { return m_gone.load(); }

private:
    void serve(std::uint64_t limit, std::chrono::seconds longest);

    LoopbackSocket m_listener {true};
    const int m_stop;
    std::atomic<std::uint64_t> m_sent {0};
    std::atomic<bool> m_gone {false};
    std::thread m_thread;
};
