#pragma once

#include <cstddef>
#include <string>

namespace veskor {

// One buffer kept for the next that is needed: memory touched for the first time costs a
// page fault for every few kilobytes, which at a flood's rate is a good part of the time.
class SpareBuffer
{
public:
    // Buffers larger than `largest` are let go of rather than kept.
    explicit SpareBuffer(std::size_t largest)
        : m_largest(largest)
    { }

    // An empty buffer with room for `bytes`: the one kept if it is large enough.
    std::string take(std::size_t bytes);
    // Keeps `buffer` if it is larger than the one kept (and not too large).
    void give(std::string &&buffer);
    std::size_t capacity() const { return m_spare.capacity(); }

private:
    std::size_t m_largest;
    std::string m_spare;
};

} // namespace veskor
