#pragma once

#include <QApplication>
#include <QEvent>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Where the GUI thread's long stalls go (--probe). A stall is the time between two ticks of
// the heartbeat; every event the thread handles in it is timed, with the thread's own CPU
// time, page faults and context switches over it, and so is the time between events (the
// loop's own work, its wait and the wake-up after it). While a stall goes on past a few
// milliseconds a watchdog takes the thread's stack and scheduler state every few
// milliseconds. report() prints the longest stalls, each broken down by event. A stall reads
// as work (CPU time close to the wall time), waiting (voluntary switches, state S or D) or a
// thread that was ready and not run (involuntary switches, wall time far above CPU time).
class ProbedApplication : public QApplication
{
public:
    ProbedApplication(int &argc, char **argv, bool probe);
    ~ProbedApplication() override;
    ProbedApplication(const ProbedApplication &) = delete;
    ProbedApplication &operator=(const ProbedApplication &) = delete;

    bool notify(QObject *receiver, QEvent *event) override;
    // The heartbeat whose ticks bound the stalls; forgets what was recorded.
    void watchHeartbeat(const QObject *timer);
    void report(const std::string &title);

    struct Sample
    {
        double atMs; // into the stall
        char state;
        std::string wchan;
        std::vector<void *> stack;
    };
    struct Cost
    {
        double wallMs = 0;
        double cpuMs = 0;
        long minorFaults = 0;
        long majorFaults = 0;
        long voluntary = 0;
        long involuntary = 0;
        int count = 0;
        void add(const Cost &other);
    };
    struct Part
    {
        const char *className; // empty for the time between events
        QEvent::Type type;
        Cost cost;
    };
    struct Stall
    {
        double wallMs = 0;
        Cost total;
        std::vector<Part> parts;
        std::vector<Sample> samples;
    };

private:
    void watch();
    static Cost measure();
    void account(const char *className, QEvent::Type type, const Cost &from, const Cost &to);
    void tick(std::int64_t now);

    bool m_probe;
    int m_depth = 0;
    const QObject *m_heartbeat = nullptr;
    std::int64_t m_lastTick = -1;
    Cost m_lastEnd; // at the end of the last outermost event
    bool m_haveLastEnd = false;
    Stall m_current;
    std::vector<Stall> m_stalls;
    // The last tick, for the watchdog.
    std::atomic<std::int64_t> m_tickAt {-1};
    std::atomic<bool> m_stop {false};
    int m_tid = 0;
    std::thread m_watchdog;
};

} // namespace bench
