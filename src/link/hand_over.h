#pragma once

#include "fd/mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veskor {

// The main-thread hand-over queue. A worker posts a routine on it and goes on, or takes a place
// in it (Reservation) and later blocks there until the main thread has run its routine. The
// main thread drains it from its event loop (through the wake-up callback) and while it waits
// for a worker to end, so a worker inside a hand-over can always finish. Nothing else runs
// here: waiting for a worker never runs user input.
class HandOver
{
    // One place in the queue; it lives in a Reservation on the worker's stack until its
    // routine has run, or on the heap for a posted routine that nobody waits for.
    class Slot
    {
        friend class HandOver;
        std::function<void()> routine;
        bool ready = false;
        bool done = false;
        bool posted = false; // owned by the queue, deleted once run
        bool prompt = false; // posted, yet never held by batching (a Place)
    };

public:
    using Routine = std::function<void()>;

    using FailureHandler = std::function<void(const std::string &what)>;

    // Worker side: a place in the queue for a hand-over whose routine comes later; nothing
    // queued after it runs before it. The writer takes its place before it writes, so a reply
    // that arrives before the frame's own hand-over is still logged after the frame. A place
    // left unfilled (the worker threw before it got there) leaves the queue with it, so the
    // routines behind it are not held for ever.
    class Reservation
    {
    public:
        explicit Reservation(HandOver &handOver);
        ~Reservation();
        Reservation(const Reservation &) = delete;
        Reservation &operator=(const Reservation &) = delete;

        // Fills the place and blocks until the main thread has run `routine`. Once only.
        void synchronize(Routine routine);

    private:
        HandOver &m_handOver;
        Slot m_slot;
        bool m_filled = false;
    };

    // A place in the queue for a routine that comes later and is not waited for: the frame a
    // port takes at once, written by the main thread itself, whose hand-over (OnWriteDone) must
    // still run before a reply read meanwhile. Taken on one thread, filled or withdrawn on the
    // same or another (the writer, which finishes a frame the port could not take whole).
    // Once filled it runs as promptly as a routine a worker waits on: batching never holds it.
    // A place its owner lets go of unfilled (a writer gone before its frame's end) leaves the
    // queue, so what stands behind it is not held for ever.
    class Place
    {
    public:
        Place() = default;
        ~Place() { reset(); }
        Place(Place &&other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
            , m_slot(std::exchange(other.m_slot, nullptr))
        { }
        Place &operator=(Place &&other) noexcept
        {
            if (this != &other) {
                reset();
                m_owner = std::exchange(other.m_owner, nullptr);
                m_slot = std::exchange(other.m_slot, nullptr);
            }
            return *this;
        }
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

        bool taken() const { return m_slot != nullptr; }
        // Withdraws the place if it is still taken.
        void reset()
        {
            if (m_slot != nullptr)
                m_owner->withdraw(*this);
        }

    private:
        friend class HandOver;
        HandOver *m_owner = nullptr;
        Slot *m_slot = nullptr;
    };

    HandOver();
    ~HandOver(); // deletes posted routines that never ran
    HandOver(const HandOver &) = delete;
    HandOver &operator=(const HandOver &) = delete;

    // Called from the worker's thread when a routine became ready to run; the owner arranges
    // for drain() to run soon on the main thread (e.g. a posted event).
    void setWakeup(Routine wakeup);

    // Main thread: posted routines that keep coming are run in batches, one wake-up of the main
    // thread per `interval` instead of one per routine: after a drain that ran posted routines
    // only (a stream of reads), later posts wake nobody, and `armTimer(interval)` asks the
    // owner to call releaseHeld() when the interval is over. The first post after a pause, and
    // any routine a worker waits on, still wake the main thread at once; a drain that runs
    // such a routine ends the batching, so a reply right after its frame is never held.
    // Without this call every batch of routines wakes the main thread at once.
    using TimerArm = std::function<void(std::chrono::milliseconds interval)>;
    void setBatching(std::chrono::milliseconds interval, TimerArm armTimer);
    // Main thread, when the owner's timer fires: runs what was held.
    void releaseHeld();
    // Called on the main thread, after the hand-over was released, when a routine threw: the
    // routine's worker has been let go all the same, and the owner decides what the failure
    // means (the link closes and says what failed).
    void setFailureHandler(FailureHandler handler);

    // Worker side: queue `routine` and return at once; it runs in order with the others. The
    // reader posts what it read, so it is back at the port while the main thread is busy.
    void post(Routine routine);

    // Any thread: takes a place at the end of the queue (see Place).
    Place reserve();
    // Any thread: the place's routine; returns at once, the queue owns it from then. The
    // place is empty again afterwards.
    void fill(Place &place, Routine routine);
    // Any thread: gives up a place that will never be filled; what stood behind it may run.
    void withdraw(Place &place);

    // How long one drain() works through the queue before it gives the event loop its turn: a
    // source faster than the log keeps the queue full for ever, and input, timers and
    // Disconnect must still run. Well under the window's 10 ms stall budget, and long enough
    // that a flood still goes through in few passes.
    static constexpr std::chrono::microseconds kDrainSlice {4000};

    // Main thread: run the queued routines, each as a whole, in order, up to the first place
    // still reserved, for at most kDrainSlice; what is still ready then is left for the next
    // pass of the event loop, which the wake-up asks for at once. Routines that one of them
    // deferred run after its worker has been released. Returns whether anything ran.
    bool drain();
    // Main thread: as drain(), without the bound: everything ready runs now. For a close,
    // which delivers what its reader took before anything else may happen.
    bool drainAll();

    // Main thread, inside a routine: run `routine` once the current hand-over has been
    // released, so it may take its time (an error box) without holding the worker.
    void defer(Routine routine);

    // Any thread: whether a worker waits in a hand-over that has not run yet.
    bool pending() const;

private:
    // What a worker's thread needs besides posts and reservations: its owner waits for its end.
    friend class Worker;
    // Main thread: drain until `done()` holds; sleeps between hand-overs. `done` is tested
    // under the queue's lock, so it must only read state published with notify().
    void drainUntil(const std::function<bool()> &done);
    // Any thread: wake drainUntil() to test its condition again.
    void notify();

    // Runs routines until nothing is ready or, when `until` is given, that moment has passed;
    // true in the second case when something is still ready.
    bool runReady(bool &ran, const std::chrono::steady_clock::time_point *until);
    void wakeAgain(); // asks the owner for another drain
    // The queue holds posted slots beside the workers' own (on their stacks) as plain
    // pointers; these two are the only places a posted one is made and let go of. A slot let
    // go of is kept for the next post, up to kSpareSlots: a slot made by the reader and freed
    // by the main thread would make the main thread wait for the reader's allocator lock,
    // which a loaded machine may have taken off the processor while it held it.
    Slot *makePostedSlot(bool prompt);
    void freePostedSlot(Slot *slot);
    static constexpr std::size_t kSpareSlots = 4096;
    // The wake-up to call (outside the lock), unless one was called and its drain() has not
    // begun yet: that drain takes what is ready, and queued wake-ups would run drains back to
    // back, each up to kDrainSlice, keeping the event loop from its turn between them.
    Routine wakeupDue() REQUIRES(m_mutex);
    void enqueue(Slot &slot);
    void withdraw(Slot &slot); // a reserved place that will never be filled
    // Marks the slot ready; returns the wake-up to call (outside the lock), if one is due.
    Routine markReady(Slot &slot, Routine routine);
    void fill(Slot &slot, Routine routine);
    bool frontReady() const REQUIRES(m_mutex);
    void run(Slot &slot);
    void reportFailure(const std::string &what);
    void runDeferred();

    mutable Mutex m_mutex;
    std::condition_variable_any m_queued; // main thread waits: work ready or notify()
    std::condition_variable_any m_ran; // workers wait: their slot has run
    std::deque<Slot *> m_queue GUARDED_BY(m_mutex);
    std::deque<Routine> m_deferred; // main thread only
    Routine m_wakeup GUARDED_BY(m_mutex);
    bool m_wakeupPending GUARDED_BY(m_mutex) = false;
    std::vector<std::unique_ptr<Slot>> m_spareSlots GUARDED_BY(m_mutex); // see makePostedSlot
    std::chrono::milliseconds m_batchInterval {0};
    TimerArm m_armTimer; // main thread only
    // Posts wake nobody: the owner's timer drains them.
    bool m_holdPosts GUARDED_BY(m_mutex) = false;
    FailureHandler m_onFailure; // main thread only
    std::deque<std::string> m_failures; // main thread only: what routines threw, to report
    uint64_t m_notifications GUARDED_BY(m_mutex) = 0;
};

} // namespace veskor
