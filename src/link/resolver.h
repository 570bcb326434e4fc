#pragma once

#include "network_address.h"
#include "port.h"

#include <chrono>
#include <sys/socket.h>
#include <vector>

// Finding the addresses of a port on another machine, and waiting on a socket, within a
// deadline and cut short by a stop event.
namespace veskor::net {

using Clock = std::chrono::steady_clock;

enum class Ready { Yes, Stopped, TimedOut, Failed };

// Waits until `fd` has one of `events`, the stop event fires or the deadline passes. A passed
// deadline ends the wait even when `fd` is ready: a peer that keeps sending must not keep a
// wait for something else going for ever.
Ready waitFor(int fd, short events, int stopEvent, Clock::time_point deadline);

struct SocketAddress
{
    sockaddr_storage storage {};
    socklen_t length = 0;
};

enum class Outcome { Done, Failed, Stopped };

// The addresses of `address`, at once for a numeric one, else from the name service on a
// thread of its own; `budget` is the time the deadline allowed, for the failure's words.
Outcome resolve(const Address &address, int stopEvent, Clock::time_point deadline,
                std::chrono::milliseconds budget, std::vector<SocketAddress> &out,
                PortFailure &failure);

} // namespace veskor::net
