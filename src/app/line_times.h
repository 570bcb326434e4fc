#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veskor {

// A line's time of day, "HH:MM:SS.mmm ", as the log shows it before the line when asked to.
inline constexpr std::size_t kTimestampBytes = 13;
// `msOfDay` milliseconds since midnight, into `out`.
void formatTimestamp(std::uint32_t msOfDay, char (&out)[kTimestampBytes]);

// The system's clock as the log's lines take it: milliseconds since local midnight, and the
// local day they belong to. The time zone is looked up once a second, not for every line.
class LineClock
{
public:
    std::uint32_t now();
    // The day of the last time taken, "2026-12-30 +0100 (CET)".
    const std::string &day() const { return m_day; }

private:
    // The local time of the second the clock was last in.
    std::int64_t m_second = -1;
    std::uint32_t m_secondMs = 0;
    std::string m_day;
};

} // namespace veskor
