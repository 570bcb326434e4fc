#pragma once

#include <cstring>
#include <string>

namespace veskor {

// What an errno value means, in the C library's words. Any thread: strerror may share one
// buffer between threads, and the workers report errors while the main thread does too.
inline std::string errorText(int error)
{
    char buffer[256] = {};
    // The GNU form: the text, in `buffer` or a static string of the library's.
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

} // namespace veskor
