#include "hand_over.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace veskor {

HandOver::HandOver()
{
    MutexLock lock(m_mutex);
    // Reserved at once, so that letting a slot go never allocates.
    m_spareSlots.reserve(kSpareSlots);
}

HandOver::~HandOver()
{
    for (Slot *slot : m_queue) {
        if (slot->posted)
            freePostedSlot(slot);
    }
}

HandOver::Slot *HandOver::makePostedSlot(bool prompt)
{
    std::unique_ptr<Slot> slot;
    {
        MutexLock lock(m_mutex);
        if (!m_spareSlots.empty()) {
            slot = std::move(m_spareSlots.back());
            m_spareSlots.pop_back();
        }
    }
    if (!slot)
        slot = std::make_unique<Slot>();
    slot->posted = true;
    slot->prompt = prompt;
    return slot.release();
}

void HandOver::freePostedSlot(Slot *slot)
{
    std::unique_ptr<Slot> owned(slot);
    // What the routine holds goes now, outside the lock; the slot is as if made anew.
    owned->routine = nullptr;
    owned->ready = false;
    owned->done = false;
    MutexLock lock(m_mutex);
    if (m_spareSlots.size() < kSpareSlots)
        m_spareSlots.push_back(std::move(owned));
    // else deleted once the lock is released (declared before it)
}

HandOver::Routine HandOver::wakeupDue()
{
    if (!m_wakeup || m_wakeupPending)
        return {};
    m_wakeupPending = true;
    return m_wakeup;
}

void HandOver::setFailureHandler(FailureHandler handler)
{
    m_onFailure = std::move(handler);
}

void HandOver::setWakeup(Routine wakeup)
{
    MutexLock lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

void HandOver::enqueue(Slot &slot)
{
    MutexLock lock(m_mutex);
    m_queue.push_back(&slot);
}

bool HandOver::frontReady() const
{
    return !m_queue.empty() && m_queue.front()->ready;
}

HandOver::Routine HandOver::markReady(Slot &slot, Routine routine)
{
    MutexLock lock(m_mutex);
    slot.routine = std::move(routine);
    slot.ready = true;
    ++m_notifications;
    if (m_holdPosts)
        // Held posts wait for the owner's timer; a worker that waits must not wait for it,
        // nor a frame's hand-over filled into its place.
        return slot.posted && !slot.prompt ? Routine {} : wakeupDue();
    // One wake-up per batch: a drain takes everything ready, so a post while the slot waits
    // behind others would only add an idle event to the GUI loop.
    return m_queue.front() == &slot ? wakeupDue() : Routine {};
}

void HandOver::fill(Slot &slot, Routine routine)
{
    const Routine wakeup = markReady(slot, std::move(routine));
    m_queued.notify_all();
    if (wakeup)
        wakeup();
    MutexLock lock(m_mutex);
    m_ran.wait(lock, [&] { return slot.done; });
}

void HandOver::post(Routine routine)
{
    Slot *slot = makePostedSlot(false);
    enqueue(*slot);
    // From here on the slot belongs to the queue: drain() deletes it once it has run.
    const Routine wakeup = markReady(*slot, std::move(routine));
    m_queued.notify_all();
    if (wakeup)
        wakeup();
}

HandOver::Place HandOver::reserve()
{
    Slot *slot = makePostedSlot(true);
    enqueue(*slot);
    Place place;
    place.m_owner = this;
    place.m_slot = slot;
    return place;
}

void HandOver::fill(Place &place, Routine routine)
{
    Slot *slot = std::exchange(place.m_slot, nullptr);
    // From here on the slot belongs to the queue, as a posted one: drain() deletes it.
    const Routine wakeup = markReady(*slot, std::move(routine));
    m_queued.notify_all();
    if (wakeup)
        wakeup();
}

void HandOver::withdraw(Place &place)
{
    Slot *slot = std::exchange(place.m_slot, nullptr);
    withdraw(*slot);
    freePostedSlot(slot);
}

HandOver::Reservation::Reservation(HandOver &handOver)
    : m_handOver(handOver)
{
    m_handOver.enqueue(m_slot);
}

HandOver::Reservation::~Reservation()
{
    if (!m_filled)
        m_handOver.withdraw(m_slot);
}

void HandOver::Reservation::synchronize(Routine routine)
{
    m_filled = true;
    m_handOver.fill(m_slot, std::move(routine));
}

void HandOver::withdraw(Slot &slot)
{
    Routine wakeup;
    {
        MutexLock lock(m_mutex);
        // Never run, so never taken off by the main thread: it is still in the queue.
        const bool wasFront = !m_queue.empty() && m_queue.front() == &slot;
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &slot));
        ++m_notifications;
        // What stood behind it may be ready, and its posts woke nobody.
        if (wasFront && frontReady())
            wakeup = wakeupDue();
    }
    m_queued.notify_all();
    if (wakeup)
        wakeup();
}

void HandOver::setBatching(std::chrono::milliseconds interval, TimerArm armTimer)
{
    MutexLock lock(m_mutex);
    m_batchInterval = interval;
    m_armTimer = std::move(armTimer);
}

void HandOver::releaseHeld()
{
    {
        MutexLock lock(m_mutex);
        m_holdPosts = false;
    }
    drain();
}

bool HandOver::runReady(bool &ran, const std::chrono::steady_clock::time_point *until)
{
    bool ranPosted = false;
    bool ranWaited = false;
    bool cutShort = false;
    for (;;) {
        Slot *slot = nullptr;
        {
            MutexLock lock(m_mutex);
            if (!frontReady())
                break;
            // Checked between routines only: each runs as a whole.
            if (until != nullptr && (ranPosted || ranWaited)
                && std::chrono::steady_clock::now() >= *until) {
                cutShort = true;
                break;
            }
            slot = m_queue.front();
            m_queue.pop_front();
        }
        // Read before run(): a posted slot is deleted there.
        (slot->posted && !slot->prompt ? ranPosted : ranWaited) = true;
        run(*slot);
        runDeferred();
    }
    ran = ranPosted || ranWaited;
    if (cutShort)
        return true; // the batching is decided by the pass that empties the queue
    if (m_armTimer && ran) {
        bool arm = false;
        {
            MutexLock lock(m_mutex);
            m_holdPosts = !ranWaited;
            arm = m_holdPosts;
        }
        if (arm)
            m_armTimer(m_batchInterval);
    }
    return false;
}

bool HandOver::drain()
{
    {
        MutexLock lock(m_mutex);
        // From here on what becomes ready is not seen by this drain for certain: it asks for
        // the next one.
        m_wakeupPending = false;
    }
    const auto until = std::chrono::steady_clock::now() + kDrainSlice;
    bool ran = false;
    if (runReady(ran, &until))
        wakeAgain();
    return ran;
}

void HandOver::wakeAgain()
{
    Routine wakeup;
    {
        MutexLock lock(m_mutex);
        wakeup = wakeupDue();
    }
    // The rest runs on the next pass of the event loop, after what waits there: its posts
    // woke nobody, as they stood behind others.
    if (wakeup)
        wakeup();
}

bool HandOver::drainAll()
{
    bool ran = false;
    runReady(ran, nullptr);
    return ran;
}

namespace {

// Runs `routine`; returns what it threw, if it threw.
std::optional<std::string> runGuarded(const HandOver::Routine &routine)
{
    try {
        routine();
    } catch (const std::exception &e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown exception");
    }
    return std::nullopt;
}

} // namespace

void HandOver::run(Slot &slot)
{
    const std::optional<std::string> failure = runGuarded(slot.routine);
    if (slot.posted) {
        freePostedSlot(&slot);
    } else {
        {
            MutexLock lock(m_mutex);
            slot.done = true; // the slot lives on the worker's stack: untouchable from here on
            // The next slot may have been filled while it stood behind this one, when its
            // filler did not post a wake-up; the drain goes on with it.
        }
        m_ran.notify_all();
    }
    // Whatever a routine threw, its worker has been let go above: a throw must never leave a
    // worker waiting for ever, and with it every later Disconnect or Exit.
    if (failure)
        reportFailure(*failure);
}

void HandOver::reportFailure(const std::string &what)
{
    m_failures.push_back(what);
}

void HandOver::runDeferred()
{
    while (!m_deferred.empty() || !m_failures.empty()) {
        if (!m_deferred.empty()) {
            Routine deferred = std::move(m_deferred.front());
            m_deferred.pop_front();
            // A deferred routine that throws is reported like a hand-over that throws.
            if (const std::optional<std::string> failure = runGuarded(deferred))
                reportFailure(*failure);
            continue;
        }
        const std::string what = std::move(m_failures.front());
        m_failures.pop_front();
        // A report that throws itself is not reported again, so this cannot loop.
        if (m_onFailure)
            runGuarded([&] { m_onFailure(what); });
    }
}

void HandOver::defer(Routine routine)
{
    m_deferred.push_back(std::move(routine));
}

void HandOver::drainUntil(const std::function<bool()> &done)
{
    for (;;) {
        // In slices all the same: a reader that keeps posting must not keep the queue ready
        // for ever while the worker waited for has long finished.
        const auto until = std::chrono::steady_clock::now() + kDrainSlice;
        bool ran = false;
        const bool more = runReady(ran, &until);
        MutexLock lock(m_mutex);
        if (done()) {
            lock.unlock();
            if (more)
                wakeAgain();
            return;
        }
        const uint64_t seen = m_notifications;
        m_queued.wait(lock,
                      [&]() REQUIRES(m_mutex) { return frontReady() || m_notifications != seen; });
    }
}

bool HandOver::pending() const
{
    MutexLock lock(m_mutex);
    return frontReady();
}

void HandOver::notify()
{
    {
        MutexLock lock(m_mutex);
        ++m_notifications;
    }
    m_queued.notify_all();
}

} // namespace veskor
