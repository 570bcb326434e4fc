#pragma once

#include "link/link.h"
#include "pty_pair.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Records what the link tells the window.
struct RecordingEvents : veskor::LinkEvents
{
    std::vector<std::string> lines;
    int sendFailures = 0;
    std::vector<std::string> portsLost; // why, one entry per report
    std::vector<std::string> failures;
    void logLine(const std::string &line) override { lines.push_back(line); }
    void sendFailed() override { ++sendFailures; }
    void portLost(const std::string &why) override { portsLost.push_back(why); }
    void linkFailed(const std::string &what) override { failures.push_back(what); }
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
