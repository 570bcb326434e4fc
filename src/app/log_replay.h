#pragma once

#include "commands/transaction_log.h"
#include "replay/runner.h"
#include "replay/script_reader.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veskor {

// "Replay Log...": a saved log's frames sent again on the open port by the replay engine that
// veskor-cli runs too, each frame's row of the transactions marked as matching the saved reply
// or not. The file is read twice as a stream, never whole: once to check that it is a script
// (nothing is sent from a file that is not), a slice at a time so that the window keeps
// answering, then a step at a time as the frames go.
class LogReplay : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<void(std::span<const uint8_t> frame)> send;
        // The row `seq` of the transactions: whether its reply matched, and how it differed.
        std::function<void(std::uint64_t seq, Match match, const std::string &detail)> mark;
        // A line for the log: each difference as it is found.
        std::function<void(const std::string &line)> log;
    };

    LogReplay(const std::string &path, replay::EngineSettings settings, Hooks hooks,
              QObject *parent = nullptr);

    // Reads on through the file for about `budget`; true once it has been read to its end or
    // to its first bad line (error() then says which).
    bool check(std::chrono::milliseconds budget);
    const std::optional<replay::ScriptError> &error() const
    {
        return m_regular ? m_check.error() : m_read.error();
    }
    bool readFailed() const { return m_regular ? m_check.readFailed() : m_read.readFailed(); }
    // A regular file is checked through; anything else (a pipe, a device) is sent as it is read,
    // once its first step has been read.
    bool readThrough() const { return m_regular; }
    // The file's first line, once checked: a saved log's header, when it has one.
    const std::string &firstLine() const { return (m_regular ? m_check : m_read).firstLine(); }

    // Sends the first frames, once check() is done without an error; the rest follow as the
    // link reports back.
    void start();
    // What the link did, as the window hears it; `seq` is the row the frame got.
    void frameWritten(std::span<const uint8_t> frame, std::uint64_t seq, LinkClock::time_point at);
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at);
    // Ends the replay before its end (the port closed, the user stopped it): what is left is
    // not sent, and finished() says why.
    void stop(const std::string &why);

    bool running() const { return !m_done; }
    // Frames in the file, once checked (read through); frames sent so far otherwise.
    std::size_t steps() const { return m_regular ? m_steps : m_runner.summary().frames; }
    std::size_t matched() const { return m_runner.summary().matched; }

signals:
    // Once, at the end or at a stop: how it went, for the log.
    void finished(const QString &summary);

private:
    void settled(const replay::StepResult &result);
    void finish(const QString &stoppedWhy);
    static std::string where(const replay::Step &step);

    static constexpr std::size_t kSliceBytes = std::size_t {1} << 20;

    Hooks m_hooks;
    bool m_regular;
    replay::ScriptReader m_check;
    replay::ScriptReader m_read;
    std::size_t m_steps = 0;
    replay::Runner m_runner;
    std::size_t m_sent = 0; // frames handed to the link
    std::deque<std::pair<std::size_t, std::vector<uint8_t>>> m_unwritten; // sent, not written
    std::map<std::size_t, std::uint64_t> m_rows; // the rows of the frames written, by step
    bool m_done = false;
};

} // namespace veskor
