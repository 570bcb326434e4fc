#include "line_times.h"

#include <algorithm>
#include <ctime>
#include <string_view>

namespace veskor {

void formatTimestamp(std::uint32_t msOfDay, char (&out)[kTimestampBytes])
{
    const auto two = [&out](std::size_t at, std::uint32_t value) {
        out[at] = static_cast<char>('0' + value / 10 % 10);
        out[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, msOfDay / 3'600'000 % 100);
    out[2] = ':';
    two(3, msOfDay / 60'000 % 60);
    out[5] = ':';
    two(6, msOfDay / 1000 % 60);
    out[8] = '.';
    out[9] = static_cast<char>('0' + msOfDay / 100 % 10);
    two(10, msOfDay % 100);
    out[12] = ' ';
}

std::uint32_t LineClock::now()
{
    timespec at {};
    ::clock_gettime(CLOCK_REALTIME, &at);
    if (at.tv_sec != m_second) {
        tm local {};
        const time_t seconds = at.tv_sec;
        ::localtime_r(&seconds, &local);
        m_second = at.tv_sec;
        m_secondMs = static_cast<std::uint32_t>(
            ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000);
        char day[64];
        const std::size_t n = std::strftime(day, sizeof day, "%Y-%m-%d %z (%Z)", &local);
        if (std::string_view(day, n) != m_day)
            m_day.assign(day, n);
    }
    return m_secondMs + static_cast<std::uint32_t>(at.tv_nsec / 1'000'000);
}

} // namespace veskor
