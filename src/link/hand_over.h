#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace veskor {

// The main-thread hand-over queue. A worker puts a routine on it and blocks until the main
// thread has run it (Synchronize). The main thread drains it from its event loop (through the
// wake-up callback) and while it waits for a worker to end, so a worker inside a hand-over can
// always finish. Nothing else runs here: waiting for a worker never runs user input.
class HandOver
{
public:
    using Routine = std::function<void()>;

    // Called from the worker's thread after a routine was queued and the queue was empty; the
    // owner arranges for drain() to run soon on the main thread (e.g. a posted event).
    void setWakeup(Routine wakeup);

    // Worker side: queue `routine` and block until the main thread has run it.
    void synchronize(Routine routine);

    // Main thread: run every queued routine, each as a whole, in order. Routines that one of
    // them deferred run after its worker has been released. Returns whether anything ran.
    bool drain();

    // Main thread, inside a routine: run `routine` once the current hand-over has been
    // released, so it may take its time (an error box) without holding the worker.
    void defer(Routine routine);

    // Main thread: drain until `done()` holds; sleeps between hand-overs. `done` is tested
    // under the queue's lock, so it must only read state published with notify().
    void drainUntil(const std::function<bool()> &done);

    // Any thread: wake drainUntil() to test its condition again.
    void notify();

    // Any thread: whether a worker waits in a hand-over that has not run yet.
    bool pending() const;

private:
    struct Item
    {
        Routine routine;
        bool done = false;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_queued; // main thread waits: work queued or notify()
    std::condition_variable m_ran; // workers wait: their item has run
    std::deque<Item *> m_queue;
    std::deque<Routine> m_deferred; // main thread only
    Routine m_wakeup;
    uint64_t m_notifications = 0;
};

} // namespace veskor
