#include "worker.h"

#include <exception>
#include <stdexcept>

namespace veskor {

Worker::Worker(HandOver &handOver, Body body, Failed failed)
    : m_handOver(handOver)
    , m_body(std::move(body))
    , m_failed(std::move(failed))
{ }

Worker::~Worker()
{
    Stop();
}

void Worker::Stop()
{
    // A worker that has ended has nothing left to hand over: it is only joined.
    if (!Finished()) {
        Terminate();
        WaitFor();
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool Worker::Started() const
{
    MutexLock lock(m_mutex);
    return m_started;
}

bool Worker::Terminated() const
{
    MutexLock lock(m_mutex);
    return m_started ? m_thread.get_stop_token().stop_requested() : m_stopBeforeStart;
}

void Worker::Resume()
{
    MutexLock lock(m_mutex);
    if (!m_started) {
        // Marked started only once the thread exists: a creation that throws leaves a worker
        // that Stop and the destructor treat as never started. The thread waits for this lock
        // before it can sleep, so it never misses the stop requested here.
        m_thread = std::jthread([this](const std::stop_token &stop) { run(stop); });
        m_started = true;
        if (m_stopBeforeStart)
            m_thread.request_stop();
        return;
    }
    m_resumePending = true;
    m_wake.notify_all();
}

void Worker::Terminate()
{
    MutexLock lock(m_mutex);
    if (m_started)
        m_thread.request_stop(); // the stop callback in run() signals the stop event
    else
        m_stopBeforeStart = true;
}

void Worker::WaitFor()
{
    if (!Started())
        return;
    m_handOver.drainUntil([this] { return Finished(); });
    if (m_thread.joinable())
        m_thread.join();
}

void Worker::Suspend(const std::stop_token &stop)
{
    MutexLock lock(m_mutex);
    m_wake.wait(lock, stop, [this]() REQUIRES(m_mutex) { return m_resumePending; });
    m_resumePending = false;
}

void Worker::run(const std::stop_token &stop)
{
    {
        const std::stop_callback signalStop(stop, [this] { m_stopEvent.signal(); });
        // An exception let out of a thread's function ends the program; the reader allocates
        // on every read, so running out of memory there must end the connection, not Veskor.
        try {
            m_body(stop);
        } catch (const std::exception &e) {
            fail(e.what());
        } catch (...) {
            fail("unknown exception");
        }
    }
    m_finished.store(true, std::memory_order_release);
    m_handOver.notify();
}

void Worker::fail(const std::string &what) noexcept
{
    try {
        if (m_failed)
            m_failed(what);
        else
            // Thrown again on the main thread, where a routine that throws is already reported
            // to the owner's failure handler.
            m_handOver.post([what] { throw std::runtime_error(what); });
    } catch (...) {
        // Nothing is left to report it with (out of memory); the worker ends all the same.
    }
}

} // namespace veskor
