#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace veskor {

// The calls made on the log's file, all in one place: a test's own records which thread makes
// each of them.
class SpillIo
{
public:
    virtual ~SpillIo() = default;
    virtual ssize_t write(int fd, const char *from, std::size_t count, std::uint64_t offset);
    virtual ssize_t read(int fd, char *to, std::size_t count, std::uint64_t offset);
};

// The log's temporary file: removed from its folder as soon as it is made (nothing is left
// behind even by a crash), closed when the last of its holders lets go of it.
class SpillFile
{
public:
    // Made in `folder` with mode 0600; empty, with `error` set, when it cannot be.
    static std::shared_ptr<SpillFile> make(const std::string &folder, std::shared_ptr<SpillIo> io,
                                           int &error);
    explicit SpillFile(int fd, std::shared_ptr<SpillIo> io);
    ~SpillFile();
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    // 0, or the errno of the failure (a write that stops short counts as a full disk).
    int write(std::uint64_t offset, const char *from, std::size_t count) const;
    bool read(std::uint64_t offset, std::size_t count, char *to) const;

private:
    int m_fd;
    std::shared_ptr<SpillIo> m_io;
};

// A thread of the log's own for the file (and one of each file the log is saved to): a disk
// that throttles write-back stalls whoever writes for seconds, which must not be the window.
// Jobs run one at a time in the order given, a read before any write still waiting (a read is
// for rows someone looks at).
class SpillWorker
{
public:
    using Job = std::function<void()>;

    SpillWorker() = default;
    // Waits for the job running, if any; the jobs still waiting are dropped.
    ~SpillWorker();
    SpillWorker(const SpillWorker &) = delete;
    SpillWorker &operator=(const SpillWorker &) = delete;

    void write(Job job) { add(std::move(job), false); }
    void read(Job job) { add(std::move(job), true); }
    // The jobs not yet begun, taken out: whatever they hold can then be let go of elsewhere.
    std::vector<Job> takeWaiting();

private:
    void add(Job job, bool read);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_reads;
    std::deque<Job> m_writes;
    bool m_stopping = false;
    std::thread m_thread; // started with the first job
};

} // namespace veskor
