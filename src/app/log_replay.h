#pragma once

#include "commands/transaction_log.h"
#include "replay/script.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veskor {

// "Replay Log...": a saved log's frames sent again on the open port, one at a time. The next
// frame goes once the reply expected to the last has come whole or its wait has ended, so a
// difference in one reply never shifts the replies of the frames after it. Each frame's row
// of the transactions is marked as matching the saved reply or not.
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

    LogReplay(std::vector<replay::Step> steps, std::chrono::milliseconds wait, Hooks hooks,
              QObject *parent = nullptr);

    // Sends the first frame; the rest follow as the link reports back.
    void start();
    // What the link did, as the window hears it; `seq` is the row the frame got.
    void frameWritten(std::span<const uint8_t> frame, std::uint64_t seq);
    void bytesReceived(std::span<const uint8_t> bytes);
    // Ends the replay before its end (the port closed, the user stopped it): what is left is
    // not sent, and finished() says why.
    void stop(const std::string &why);

    bool running() const { return m_phase != Phase::Done; }
    std::size_t steps() const { return m_steps.size(); }
    std::size_t matched() const { return m_matched; }

signals:
    // Once, at the end or at a stop: how it went, for the log.
    void finished(const QString &summary);

private:
    enum class Phase { Idle, Sending, AwaitingReply, Done };

    void sendCurrent();
    void stepEnded();
    void finish(const std::string &stoppedWhy);
    std::string where(const replay::Step &step) const;

    std::vector<replay::Step> m_steps;
    std::chrono::milliseconds m_wait;
    Hooks m_hooks;
    std::size_t m_current = 0;
    Phase m_phase = Phase::Idle;
    std::optional<std::uint64_t> m_row; // the current frame's row, once written
    std::vector<uint8_t> m_came; // the current frame's reply so far
    std::size_t m_matched = 0;
    QTimer m_timer; // the current frame's wait
};

} // namespace veskor
