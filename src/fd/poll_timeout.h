#pragma once

#include <chrono>

namespace veskor {

// Milliseconds left until `deadline`, for poll(); rounded up, so a wait never ends early, and 0
// once it has passed.
inline int msUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace veskor
