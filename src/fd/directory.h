#pragma once

#include <dirent.h>
#include <string>

namespace veskor {

// A folder's entries, read through once and closed with their owner. Each scan opens one of
// its own and reads it on one thread, so the stream readdir works on is never shared: that is
// the case in which the C library's readdir is safe (readdir_r, its replacement, is itself
// deprecated). A folder that could not be opened reads as empty, with errno as opendir left it.
class Directory
{
public:
    explicit Directory(const std::string &path)
        : m_dir(::opendir(path.c_str()))
    { }
    ~Directory()
    {
        if (m_dir != nullptr)
            ::closedir(m_dir);
    }
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    explicit operator bool() const { return m_dir != nullptr; }
    // The folder's own descriptor, for the *at() calls on its entries.
    int fd() const { return ::dirfd(m_dir); }

    // The next entry's name ("." and ".." included), or nullptr past the last one.
    const char *next()
    {
        if (m_dir == nullptr)
            return nullptr;
        // This object's own stream, read by one thread (above).
        const dirent *entry = ::readdir(m_dir); // NOLINT(concurrency-mt-unsafe)
        return entry != nullptr ? entry->d_name : nullptr;
    }

private:
    DIR *m_dir;
};

} // namespace veskor
