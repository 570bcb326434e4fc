#pragma once

#include <cstdio>
#include <memory>
#include <stdio.h>
#include <string>

namespace veskor {

// A C stream closed with its owner. The owner-semantics check follows no smart pointer: a
// stream goes to its owner as it is opened and is closed by that owner alone, here.
struct CloseCFile
{
    void operator()(std::FILE *file) const
    {
        std::fclose(file); // NOLINT(cppcoreguidelines-owning-memory)
    }
};
using CFile = std::unique_ptr<std::FILE, CloseCFile>;

inline CFile openCFile(const std::string &path, const char *mode)
{
    return CFile(std::fopen(path.c_str(), mode)); // NOLINT(cppcoreguidelines-owning-memory)
}

// A stream over descriptor `fd`, which it then owns; nothing when fdopen fails.
inline CFile adoptCFile(int fd, const char *mode)
{
    return CFile(::fdopen(fd, mode));
}

} // namespace veskor
