#pragma once

#include "link/link.h"
#include "pty_pair.h"

#include <asm/termbits.h>
#include <chrono>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

inline std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// The bytes a gateway sends at line rate: 0x00, 0x01, ... 0xFF, 0x00, ...
inline std::vector<uint8_t> stream(std::size_t from, std::size_t count)
{
    std::vector<uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(from + i);
    return out;
}

// The bytes of the "HEX<----:" lines, in order.
inline std::vector<uint8_t> receivedBytes(const std::vector<std::string> &lines)
{
    std::vector<uint8_t> out;
    for (const std::string &line : lines) {
        if (!line.starts_with("HEX<----:"))
            continue;
        for (std::size_t at = 10; at + 2 <= line.size(); at += 3)
            out.push_back(static_cast<uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16)));
    }
    return out;
}

// The line settings of the device side, as the device sees them.
inline termios2 deviceSettings(const PtyPair &pty)
{
    termios2 tio {};
    ::ioctl(pty.master(), TCGETS2, &tio);
    return tio;
}

// Records what the link tells the window.
struct RecordingEvents : veskor::LinkEvents
{
    std::vector<std::string> lines;
    int sendFailures = 0;
    std::vector<std::string> portsLost; // why, one entry per report
    std::vector<std::string> failures;
    std::vector<veskor::OpenResult> openFailures; // of ports on another machine
    void logLine(const std::string &line) override { lines.push_back(line); }
    void sendFailed() override { ++sendFailures; }
    void portLost(const std::string &why) override { portsLost.push_back(why); }
    void linkFailed(const std::string &what) override { failures.push_back(what); }
    void openFailed(veskor::OpenResult result) override { openFailures.push_back(result); }

    struct Moment
    {
        std::vector<uint8_t> bytes;
        veskor::LinkClock::time_point at;
    };
    std::vector<Moment> written;
    std::vector<Moment> reads;
    std::vector<std::string> decodedInto; // the targets of the decoders that ran
    void frameWritten(std::span<const uint8_t> frame, veskor::LinkClock::time_point at) override
    {
        written.push_back({{frame.begin(), frame.end()}, at});
    }
    void bytesReceived(std::span<const uint8_t> bytes, veskor::LinkClock::time_point at,
                       const veskor::RouteReport &routed) override
    {
        reads.push_back({{bytes.begin(), bytes.end()}, at});
        for (std::size_t i = 0; i < routed.count; ++i) {
            if (routed.entries[i].decoded)
                decodedInto.push_back(*routed.entries[i].target);
        }
    }
};

// Plays the GUI loop for the hand-overs until `done` holds (false on time-out).
inline bool pumpUntil(veskor::HandOver &handOver, const std::function<bool()> &done,
                      int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        handOver.drain();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One connection over a pty, with the test on the device side.
struct LinkFixture
{
    veskor::LinkState state;
    veskor::HandOver handOver;
    veskor::ReplyRouter router;
    RecordingEvents events;
    PtyPair device;
    veskor::Link link {state, handOver, router, events};

    LinkFixture() { state.Hardware = 2; }

    bool open() { return link.OpenPort(device.slavePath()) == veskor::OpenResult::Opened; }
    void send(std::vector<uint8_t> frame, veskor::PendingFlag flag = veskor::PendingFlag::None)
    {
        link.Transmit(frame, flag);
    }
    bool waitForLines(std::size_t count, int timeoutMs = 5000)
    {
        return pumpUntil(
            handOver, [&] { return events.lines.size() >= count; }, timeoutMs);
    }
};

// Queues far more than the port holds (`frames` of 1 KiB) while nobody reads the device side,
// and lets frames flow until the port is full and the writer sits in its write.
inline bool blockTheWriter(LinkFixture &f, int frames = 2000)
{
    const std::vector<uint8_t> big(1024, 0x44);
    for (int i = 0; i < frames; ++i)
        f.send(big);
    std::size_t lastLines = 0;
    auto quietSince = std::chrono::steady_clock::now();
    return pumpUntil(
        f.handOver,
        [&] {
            if (f.events.lines.size() != lastLines) {
                lastLines = f.events.lines.size();
                quietSince = std::chrono::steady_clock::now();
            }
            return lastLines > 0
                && std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(100);
        },
        60000);
}
