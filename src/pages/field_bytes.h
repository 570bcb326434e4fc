#pragma once

// What the pages send for a hex field's byte. Kept free of widgets so the frame builders can
// share it with the pages that read the fields directly.

#include <QString>
#include <cstdint>

namespace veskor::pages {

// The argument byte sent where a hex field gives no byte (empty, a single digit, a gap in the
// first place, or a pasted non-hex character). The frame keeps its length either way; zero is
// what the fields hold at start and what an untyped group looks like to the user, and it never
// carries over a byte from an earlier frame.
inline constexpr uint8_t kNoByteArgument = 0x00;

// The byte of a one-byte hex field's text, kNoByteArgument where it holds no complete byte.
uint8_t oneByteArgument(const QString &fieldText);

} // namespace veskor::pages
