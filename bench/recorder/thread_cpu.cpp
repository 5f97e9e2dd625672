#include "thread_cpu.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace zorva::bench {

namespace {

// utime and stime are fields 14 and 15 of the stat line, counted after the name in parentheses.
double cpuOf(int tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return 0.0;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = 0;
    const char* afterName = std::strrchr(line, ')');
    if (afterName == nullptr)
        return 0.0;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name: state(3) ... utime(14) stime(15).
    if (std::sscanf(afterName + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0.0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

std::map<int, double> threadCpuSeconds()
{
    std::map<int, double> cpu;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return cpu;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const int tid = std::atoi(entry->d_name);
        cpu[tid] = cpuOf(tid);
    }
    closedir(tasks);
    return cpu;
}

} // namespace zorva::bench
