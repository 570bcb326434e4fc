#include "worker.h"

namespace veskor {

Worker::Worker(HandOver &handOver)
    : m_handOver(handOver)
{
    // The stop event is created with the object and closed with it, so the main thread can
    // signal it at any time without racing the worker's own start or end; without it a worker
    // could never be stopped, so its constructor throws instead.
}

Worker::~Worker()
{
    // Derived workers stop in their own destructors, while their Execute can still run;
    // this is the last resort for a worker that was never started or already ended.
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

void Worker::Stop()
{
    if (Finished()) {
        if (m_thread.joinable())
            m_thread.join();
        return;
    }
    Terminate();
    if (Started()) {
        Resume();
        WaitFor();
    }
}

bool Worker::Started() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

void Worker::Resume()
{
    std::lock_guard lock(m_mutex);
    if (!m_started) {
        // Marked started only once the thread exists: a creation that throws leaves a worker
        // that Stop and the destructor treat as never started.
        m_thread = std::thread([this] { run(); });
        m_started = true;
        return;
    }
    m_resumePending = true;
    m_wake.notify_all();
}

void Worker::Terminate()
{
    m_terminated.store(true, std::memory_order_release);
    m_stopEvent.signal();
    std::lock_guard lock(m_mutex);
    m_wake.notify_all();
}

void Worker::WaitFor()
{
    if (!Started())
        return;
    m_handOver.drainUntil([this] { return Finished(); });
    if (m_thread.joinable())
        m_thread.join();
}

void Worker::Synchronize(HandOver::Routine routine)
{
    m_handOver.synchronize(std::move(routine));
}

void Worker::Suspend()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_resumePending || Terminated(); });
    m_resumePending = false;
}

void Worker::run()
{
    Execute();
    m_finished.store(true, std::memory_order_release);
    m_handOver.notify();
}

} // namespace veskor
