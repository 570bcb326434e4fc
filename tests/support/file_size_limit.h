#pragma once

// A limit on the size of the files this process writes, as a full disk would stop a write
// part-way, yet usable by an ordinary user and by root alike. The write past the limit fails
// with EFBIG instead of raising SIGXFSZ; both are restored when the object goes.

#include <csignal>
#include <sys/resource.h>

class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool set(rlim_t bytes)
    {
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

private:
    rlimit m_before {};
    void (*m_handler)(int) = SIG_DFL;
};
