#include "proc_stats.h"

#include "fd/directory.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

double monotonicSeconds()
{
    return static_cast<double>(monotonicNanoseconds()) * 1e-9;
}

std::int64_t monotonicNanoseconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<ThreadCpu> threadCpu()
{
    std::vector<ThreadCpu> threads;
    veskor::Directory dir("/proc/self/task");
    if (!dir)
        return threads;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    while (const char *name = dir.next()) {
        if (name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + name;
        std::ifstream statFile(base + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)),
                         std::istreambuf_iterator<char>());
        // The name in parentheses may hold spaces; the fields after it are plain numbers.
        const auto close = stat.rfind(')');
        const auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        // Fields 3..13 come first; utime and stime are fields 14 and 15.
        for (int i = 3; i <= 13; ++i)
            rest >> field;
        rest >> utime >> stime;
        ThreadCpu thread;
        thread.tid = std::atoi(name);
        thread.name = stat.substr(open + 1, close - open - 1);
        thread.seconds = static_cast<double>(utime + stime) / tick;
        threads.push_back(thread);
    }
    return threads;
}

std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

} // namespace bench
