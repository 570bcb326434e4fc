#pragma once

#include "app/spill_file.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The file's calls as the system makes them, each recorded with the thread that made it;
// writes wait while the gate is shut, as on a disk that throttles write-back.
class RecordingIo : public veskor::SpillIo
{
public:
    ssize_t write(int fd, const char *from, std::size_t count, std::uint64_t offset) override
    {
        std::unique_lock lock(m_mutex);
        m_writers.push_back(std::this_thread::get_id());
        m_opened.wait(lock, [this] { return m_open; });
        lock.unlock();
        const ssize_t n = SpillIo::write(fd, from, count, offset);
        lock.lock();
        m_written += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        return n;
    }
    ssize_t read(int fd, char *to, std::size_t count, std::uint64_t offset) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_readers.push_back(std::this_thread::get_id());
        }
        return SpillIo::read(fd, to, count, offset);
    }

    void setOpen(bool open)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = open;
        }
        m_opened.notify_all();
    }
    std::uint64_t written()
    {
        const std::lock_guard lock(m_mutex);
        return m_written;
    }
    // The calls made so far, and how many of them the given thread made.
    std::size_t writes(std::thread::id by = {})
    {
        const std::lock_guard lock(m_mutex);
        return callsBy(m_writers, by);
    }
    std::size_t reads(std::thread::id by = {})
    {
        const std::lock_guard lock(m_mutex);
        return callsBy(m_readers, by);
    }

private:
    static std::size_t callsBy(const std::vector<std::thread::id> &calls, std::thread::id by)
    {
        return by == std::thread::id {} ? calls.size()
                                        : static_cast<std::size_t>(std::ranges::count(calls, by));
    }

    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = true;
    std::uint64_t m_written = 0;
    std::vector<std::thread::id> m_writers;
    std::vector<std::thread::id> m_readers;
};
