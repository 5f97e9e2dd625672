#pragma once

// What this process uses: CPU time, resident memory, and the median of a set of samples.
// Thread affinity: any thread.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zorva::bench {

inline double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// CPU seconds the process spends per wall-clock second over the given time.
inline double cpuPerSecond(std::chrono::milliseconds span)
{
    double cpu = processCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (processCpuSeconds() - cpu) / wall;
}

// Resident set size in bytes (0 when /proc cannot be read).
inline double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return static_cast<double>(resident) * sysconf(_SC_PAGESIZE);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace zorva::bench
