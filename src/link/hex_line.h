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

// Whether `line` has the shape of those lines: nine characters without a space (as either
// prefix is), then a space and two other characters per byte. Where such a line wraps in a
// row of a given width depends on its length alone.
bool hasHexLineShape(std::string_view line);

} // namespace veskor
