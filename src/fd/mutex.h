#pragma once

#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety): what a mutex guards is written on the
// member, and a build with clang checks every access. Other compilers see nothing.
#if defined(__clang__)
#define VESKOR_TSA(x) __attribute__((x))
#else
#define VESKOR_TSA(x)
#endif

#define CAPABILITY(x) VESKOR_TSA(capability(x))
#define SCOPED_CAPABILITY VESKOR_TSA(scoped_lockable)
#define GUARDED_BY(x) VESKOR_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VESKOR_TSA(pt_guarded_by(x))
#define REQUIRES(...) VESKOR_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VESKOR_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESKOR_TSA(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VESKOR_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VESKOR_TSA(no_thread_safety_analysis)

namespace veskor {

// std::mutex as the analysis sees it.
class CAPABILITY("mutex") Mutex
{
public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Holds a Mutex for its scope. It is also what a std::condition_variable_any waits with: the
// wait releases and takes it again inside, where the analysis does not look, so a predicate
// that reads guarded members says so with REQUIRES.
class SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex)
        : m_mutex(mutex)
    {
        m_mutex.lock();
    }
    ~MutexLock() RELEASE()
    {
        if (m_locked)
            m_mutex.unlock();
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

    // Let go early (and take again; a condition_variable_any's wait does both).
    void lock() ACQUIRE()
    {
        m_mutex.lock();
        m_locked = true;
    }
    void unlock() RELEASE()
    {
        m_locked = false;
        m_mutex.unlock();
    }

private:
    Mutex &m_mutex;
    bool m_locked = true;
};

} // namespace veskor
