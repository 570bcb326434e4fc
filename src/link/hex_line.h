#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskor {

inline constexpr std::string_view kTxPrefix = "HEX---->:";
inline constexpr std::string_view kRxPrefix = "HEX<----:";

// The log line of one frame or one read: the prefix, then " XX" per byte in upper-case hex.
std::string hexLine(std::string_view prefix, const uint8_t *bytes, std::size_t count);

} // namespace veskor
