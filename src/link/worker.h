#pragma once

#include "fd/event_fd.h"
#include "fd/mutex.h"
#include "hand_over.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace veskor {

// The thread of a link worker, owned by the object whose work it runs: created suspended,
// started by the first Resume, stopped by Terminate through the jthread's stop token, and joined
// by its destructor. Its owner declares it as its last member, so the thread has ended before
// anything it works on is destroyed; no owner has to remember to stop it.
//
// Sleeping uses a "resume pending" flag, so a Resume that arrives while the worker is still
// awake is never lost. A stop event (an eventfd) lives as long as the object and becomes
// readable once the stop is requested, which ends any poll() the work is blocked in.
//
// Whatever the work throws ends it there and is reported instead of ending the program: to
// `failed` on the worker's thread when given, or else to the hand-over's failure handler on the
// main thread (the link closes and says what failed).
class Worker
{
public:
    // The work, on the worker's own thread; it returns once `stop` is requested or it is done.
    using Body = std::function<void(std::stop_token stop)>;
    // Worker thread: what the work threw, once it has ended for it.
    using Failed = std::function<void(const std::string &what)>;

    // Throws std::system_error when the stop event cannot be created.
    Worker(HandOver &handOver, Body body, Failed failed = {});
    ~Worker(); // Stop()
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Owner (main) thread: starts the thread the first time; later wakes a worker that
    // suspended itself. Throws std::system_error when no thread can be created.
    void Resume();
    // Owner thread: requests the stop. The work notices at its next test of the token, or at
    // once when it waits in poll() on stopEvent() or in Suspend().
    void Terminate();
    // Owner (main) thread only: blocks until the worker has ended, running its hand-overs
    // meanwhile (a worker waiting in one could not end otherwise).
    void WaitFor();
    // Owner (main) thread only: Terminate and WaitFor in one, to end a worker for good.
    void Stop();

    // Owner thread: whether the stop was requested (the work itself asks its token).
    bool Terminated() const;
    bool Started() const;
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }

    // Worker thread: sleep until the next Resume (or return at once if one is pending) or stop.
    void Suspend(const std::stop_token &stop);
    // Readable once the stop has been requested; for poll().
    int stopEvent() const { return m_stopEvent.fd(); }
    HandOver &handOver() { return m_handOver; }

private:
    void run(const std::stop_token &stop);
    void fail(const std::string &what) noexcept;

    HandOver &m_handOver;
    const Body m_body;
    const Failed m_failed;
    const EventFd m_stopEvent;
    mutable Mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_started GUARDED_BY(m_mutex) = false;
    // Terminate came before the first Resume.
    bool m_stopBeforeStart GUARDED_BY(m_mutex) = false;
    bool m_resumePending GUARDED_BY(m_mutex) = false;
    std::atomic<bool> m_finished {false};
    std::jthread m_thread; // last: its work may use everything above until it is joined
};

} // namespace veskor
