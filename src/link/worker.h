#pragma once

#include "fd/event_fd.h"
#include "hand_over.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace veskor {

// Base of the two link workers: created suspended or running, Resume, Terminate, WaitFor,
// Synchronize. Sleeping uses a "resume pending" flag, so a Resume that arrives while the worker
// is still awake is never lost. Each worker owns a stop event (an eventfd) for its whole life;
// Terminate signals it, which ends any poll() the worker is blocked in.
class Worker
{
public:
    // Throws std::system_error when the stop event cannot be created.
    explicit Worker(HandOver &handOver);
    virtual ~Worker(); // ends the thread if the owner did not
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Owner (main) thread: starts the thread the first time; later wakes a worker that
    // suspended itself. Throws std::system_error when no thread can be created.
    void Resume();
    // Any thread: requests the stop and signals the stop event. The worker notices at its next
    // test, or at once when it waits in poll() on stopEvent().
    void Terminate();
    // Owner (main) thread only: blocks until the worker has ended, running its hand-overs
    // meanwhile (a worker waiting in one could not end otherwise).
    void WaitFor();

    // Owner (main) thread only: Terminate, Resume and WaitFor in one, to end a worker for good.
    void Stop();

    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }
    bool Started() const;
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }

protected:
    virtual void Execute() = 0;
    // Worker thread: run `routine` on the main thread and wait until it has returned.
    void Synchronize(HandOver::Routine routine);
    // Worker thread: sleep until the next Resume (or return at once if one is pending) or stop.
    void Suspend();
    // Readable once Terminate has been called; for poll().
    int stopEvent() const { return m_stopEvent.fd(); }
    HandOver &handOver() { return m_handOver; }

private:
    void run();

    HandOver &m_handOver;
    EventFd m_stopEvent;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_started = false;
    bool m_resumePending = false;
    std::atomic<bool> m_terminated {false};
    std::atomic<bool> m_finished {false};
};

// Creates a worker running at once or suspended until its first Resume.
template<typename T, typename... Args>
std::unique_ptr<T> CreateWorker(bool createSuspended, Args &&...args)
{
    auto worker = std::make_unique<T>(std::forward<Args>(args)...);
    if (!createSuspended)
        worker->Resume();
    return worker;
}

} // namespace veskor
