#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The least a program can do to replay a session: write each frame, read exactly the reply it
// expects, next frame. Plain POSIX, as a user would write it in an afternoon; the replay
// benchmark times it beside veskor-cli.
namespace bench {

struct FloorFrame
{
    std::vector<std::uint8_t> bytes;
    std::size_t reply = 0; // bytes the gateway answers
};

// Opens a serial device raw at `baud`, 8 data bits, no parity, two stop bits; -1 on failure.
int openLine(const std::string &path, unsigned baud);
// Connects to 127.0.0.1:`port` (a raw TCP port of a serial server); -1 on failure.
int connectLocal(int port);

// Runs the frames on `fd`; the replies that came, frame by frame, in `replies` when given.
// Returns the seconds it took, or a negative number when a reply did not come within 500 ms.
double runFloor(int fd, const std::vector<FloorFrame> &frames,
                std::vector<std::vector<std::uint8_t>> *replies = nullptr);

} // namespace bench
