#include "hand_over.h"

namespace veskor {

void HandOver::setWakeup(Routine wakeup)
{
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

void HandOver::enqueue(Slot &slot)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(&slot);
}

bool HandOver::frontReady() const
{
    return !m_queue.empty() && m_queue.front()->ready;
}

void HandOver::fill(Slot &slot, Routine routine)
{
    Routine wakeup;
    {
        std::lock_guard lock(m_mutex);
        slot.routine = std::move(routine);
        slot.ready = true;
        ++m_notifications;
        // One wake-up per batch: a drain takes everything ready, so a post while the slot
        // waits behind others would only add an idle event to the GUI loop.
        if (m_queue.front() == &slot)
            wakeup = m_wakeup;
    }
    m_queued.notify_all();
    if (wakeup)
        wakeup();
    std::unique_lock lock(m_mutex);
    m_ran.wait(lock, [&] { return slot.done; });
}

void HandOver::synchronize(Routine routine)
{
    Slot slot;
    enqueue(slot);
    fill(slot, std::move(routine));
}

void HandOver::reserve(Slot &slot)
{
    enqueue(slot);
}

void HandOver::synchronize(Slot &slot, Routine routine)
{
    fill(slot, std::move(routine));
}

bool HandOver::drain()
{
    bool ran = false;
    for (;;) {
        Slot *slot = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (!frontReady())
                break;
            slot = m_queue.front();
            m_queue.pop_front();
        }
        slot->routine();
        {
            std::lock_guard lock(m_mutex);
            slot->done = true; // the slot lives on the worker's stack: untouchable from here on
            // The next slot may have been filled while it stood behind this one, when its
            // filler did not post a wake-up; this drain goes on with it.
        }
        m_ran.notify_all();
        ran = true;
        while (!m_deferred.empty()) {
            Routine deferred = std::move(m_deferred.front());
            m_deferred.pop_front();
            deferred();
        }
    }
    return ran;
}

void HandOver::defer(Routine routine)
{
    m_deferred.push_back(std::move(routine));
}

void HandOver::drainUntil(const std::function<bool()> &done)
{
    for (;;) {
        drain();
        std::unique_lock lock(m_mutex);
        if (done())
            return;
        const uint64_t seen = m_notifications;
        m_queued.wait(lock, [&] { return frontReady() || m_notifications != seen; });
    }
}

bool HandOver::pending() const
{
    std::lock_guard lock(m_mutex);
    return frontReady();
}

void HandOver::notify()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_notifications;
    }
    m_queued.notify_all();
}

} // namespace veskor
