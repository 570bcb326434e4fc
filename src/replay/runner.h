#pragma once

#include "engine.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

class QSocketNotifier;

namespace veskor::replay {

// A deadline on the event loop to the microsecond: Qt's timers count whole milliseconds, and
// a coarse one may fire up to 5 % early. A timer file descriptor watched by the loop fires at
// the moment given on LinkClock, never before it.
class PreciseDeadline : public QObject
{
    Q_OBJECT

public:
    explicit PreciseDeadline(QObject *parent = nullptr);
    ~PreciseDeadline() override;
    PreciseDeadline(const PreciseDeadline &) = delete;
    PreciseDeadline &operator=(const PreciseDeadline &) = delete;

    void start(LinkClock::time_point at);
    void stop();

signals:
    void reached();

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// One replay on the event loop of the thread that makes it: the window's "Replay Log..." and
// veskor-cli's replay alike. It takes steps from `next`, hands frames to `send`, is told what
// the link did and says how each step went, in order.
class Runner : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        // The next step of the script; nothing at its end (or on a failure, which the owner
        // then reports with stop()).
        std::function<std::optional<Step>()> next;
        // Whether a `next` that gave nothing only paused (a slice of a long file read): it is
        // asked again from the event loop, which runs meanwhile. None: never.
        std::function<bool()> paused;
        std::function<void(std::span<const uint8_t> frame)> send;
        std::function<void(const StepResult &result)> settled;
    };

    Runner(EngineSettings settings, Hooks hooks, QObject *parent = nullptr);

    // Sends what may go; the rest follows as the link reports back.
    void start();
    void frameWritten(std::span<const uint8_t> frame, LinkClock::time_point at);
    void bytesReceived(std::span<const uint8_t> bytes, LinkClock::time_point at);
    // Ends the replay before its end: what is left is not sent. The frames sent are settled
    // with what they got (a frame not written as "NOT SENT (why)") unless `settleSent` is
    // false.
    void stop(const std::string &why, bool settleSent = true);

    bool running() const { return m_running; }
    const Summary &summary() const { return m_engine.summary(); }
    std::size_t position() const { return m_engine.position(); }
    // From start() to the last step settled.
    std::chrono::nanoseconds elapsed() const { return m_elapsed; }

signals:
    // Once: `stoppedWhy` empty at the end of the script.
    void finished(const QString &stoppedWhy);

private:
    void advance();

    Engine m_engine;
    Hooks m_hooks;
    PreciseDeadline m_deadline;
    bool m_running = false;
    bool m_advancing = false;
    bool m_readLater = false; // the script is read on from the event loop
    LinkClock::time_point m_started {};
    std::chrono::nanoseconds m_elapsed {};
};

} // namespace veskor::replay
