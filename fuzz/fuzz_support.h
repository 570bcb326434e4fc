#pragma once

// What the fuzz targets share: the check that stops a run on a violated property, and the reading
// of an input as lines, so that the seed files of fuzz/corpus/ stay readable. No Qt here: the
// link layer's target does without it (fuzz_text.h reads bytes as QString).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace veskor::fuzz {

// A violated property: says which one and aborts, so libFuzzer reports the input as a crash
// and keeps it as an artifact.
[[noreturn]] inline void violated(const char *property)
{
    std::fprintf(stderr, "\n*** property violated: %s\n", property);
    std::fflush(stderr);
    std::abort();
}

inline void require(bool holds, const char *property)
{
    if (!holds)
        violated(property);
}

inline std::string_view bytesOf(const uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// The input cut at every '\n' (the newline itself is dropped). The last line may be empty.
inline std::vector<std::string_view> lines(std::string_view input)
{
    std::vector<std::string_view> result;
    for (;;) {
        const std::size_t end = input.find('\n');
        if (end == std::string_view::npos) {
            result.push_back(input);
            return result;
        }
        result.push_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
}

} // namespace veskor::fuzz
