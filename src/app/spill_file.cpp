/*
 * Provides a temporary file and a thread to do slow work on it. SpillFile passes an offset with
 * every transfer, so its callers share no file position. SpillWorker keeps reads and writes in two
 * queues under one mutex: add starts the thread with the first job and wakes it, and run picks the
 * next job under the mutex but does it with the mutex free.
 */
#include "spill_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace veskor {

ssize_t SpillIo::write(int fd, const char *from, std::size_t count, std::uint64_t offset)
{
    return ::pwrite(fd, from, count, static_cast<off_t>(offset));
}

ssize_t SpillIo::read(int fd, char *to, std::size_t count, std::uint64_t offset)
{
    return ::pread(fd, to, count, static_cast<off_t>(offset));
}

std::shared_ptr<SpillFile> SpillFile::make(const std::string &folder, std::shared_ptr<SpillIo> io,
                                           int &error)
{
    // mkostemp writes the name it chose over the six X's in this string, and unlink below needs
    // that name.
    std::string path = folder + "/veskor-log-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        error = errno;
        return {};
    }
    // Out of the folder at once: the file lives as long as the descriptor, so it goes however
    // the program ends.
    ::unlink(path.c_str());
    error = 0;
    return std::make_shared<SpillFile>(fd, std::move(io));
}

SpillFile::SpillFile(int fd, std::shared_ptr<SpillIo> io)
    : m_fd(fd)
    , m_io(io ? std::move(io) : std::make_shared<SpillIo>())
{ }

SpillFile::~SpillFile()
{
    ::close(m_fd);
}

int SpillFile::write(std::uint64_t offset, const char *from, std::size_t count) const
{
    for (std::size_t done = 0; done < count;) {
        const ssize_t n = m_io->write(m_fd, from + done, count - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as ENOSPC.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        // A short write goes round again: 1000 bytes written of 4096 leaves 3096 to write at
        // offset + 1000.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

bool SpillFile::read(std::uint64_t offset, std::size_t count, char *to) const
{
    for (std::size_t done = 0; done < count;) {
        const ssize_t n = m_io->read(m_fd, to + done, count - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the end of the file. The whole read then fails, though part of the target may
        // have been filled.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

SpillWorker::~SpillWorker()
{
    // The dropped jobs are destroyed with these at the end, after the mutex is released and the
    // thread joined.
    std::deque<Job> reads;
    std::deque<Job> writes;
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, so the worker can't find it false and then fall asleep after the
        // notify has gone by.
        m_stopping = true;
        reads.swap(m_reads);
        writes.swap(m_writes);
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SpillWorker::add(Job job, bool read)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                // No thread to be had: the job is done here rather than lost, late as it is.
                lock.unlock();
                // Done with the mutex released, so a job that adds another does not lock it twice.
                job();
                return;
            }
        }
        (read ? m_reads : m_writes).push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::vector<SpillWorker::Job> SpillWorker::takeWaiting()
{
    std::vector<Job> jobs;
    const std::lock_guard lock(m_mutex);
    for (std::deque<Job> *queue : {&m_reads, &m_writes}) {
        for (Job &job : *queue)
            jobs.push_back(std::move(job));
        queue->clear();
    }
    return jobs;
}

void SpillWorker::run()
{
    for (;;) {
        // Made anew each round, so what a finished job holds is let go of before the thread waits
        // again.
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock,
                        [this] { return m_stopping || !m_reads.empty() || !m_writes.empty(); });
            if (m_stopping)
                return;
            std::deque<Job> &queue = m_reads.empty() ? m_writes : m_reads;
            job = std::move(queue.front());
            queue.pop_front();
        }
        // A job reports its own failures; one that throws (out of memory) is lost, the
        // thread is not.
        try {
            job();
        } catch (...) { }
    }
}

} // namespace veskor
