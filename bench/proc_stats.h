#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the kernel says about this process: CPU time, threads, resident memory.
namespace bench {

// Seconds on CLOCK_MONOTONIC, the clock every figure (and the startup probe) uses.
double monotonicSeconds();
std::int64_t monotonicNanoseconds();

// User + system CPU of every thread of this process. A forked child is not included.
double processCpuSeconds();

struct ThreadCpu
{
    int tid = 0;
    std::string name;
    double seconds = 0;
};
std::vector<ThreadCpu> threadCpu();

std::uint64_t residentBytes();
std::uint64_t peakResidentBytes(); // VmHWM

} // namespace bench
