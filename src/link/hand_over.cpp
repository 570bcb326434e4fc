#include "hand_over.h"

namespace veskor {

void HandOver::setWakeup(Routine wakeup)
{
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

void HandOver::synchronize(Routine routine)
{
    Item item {std::move(routine)};
    Routine wakeup;
    {
        std::lock_guard lock(m_mutex);
        // One wake-up per batch: a drain takes everything queued, so more posts would only add
        // idle events to the GUI loop.
        if (m_queue.empty())
            wakeup = m_wakeup;
        m_queue.push_back(&item);
        ++m_notifications;
    }
    m_queued.notify_all();
    if (wakeup)
        wakeup();
    std::unique_lock lock(m_mutex);
    m_ran.wait(lock, [&] { return item.done; });
}

bool HandOver::drain()
{
    bool ran = false;
    for (;;) {
        Item *item = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                break;
            item = m_queue.front();
            m_queue.pop_front();
        }
        item->routine();
        {
            std::lock_guard lock(m_mutex);
            item->done = true; // `item` lives on the worker's stack: untouchable from here on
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
        m_queued.wait(lock, [&] { return !m_queue.empty() || m_notifications != seen; });
    }
}

bool HandOver::pending() const
{
    std::lock_guard lock(m_mutex);
    return !m_queue.empty();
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
