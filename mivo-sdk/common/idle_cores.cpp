#include "common/idle_cores.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace idle_cores {

namespace {

// How old a reading may be before the next caller reads the counters again. The kernel counts in
// ticks of 10 ms: over this interval every core gives several.
constexpr std::chrono::milliseconds kSampleInterval{50};

unsigned machineCores()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

std::optional<CpuTimes> readCounters()
{
    std::ifstream stat("/proc/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    return parseSummaryLine(line);
}

struct Gauge {
    std::mutex sampling; // held by the one caller that reads the counters
    std::atomic<int64_t> sampledAtNs{0};
    std::atomic<double> idle{static_cast<double>(machineCores())};
    CpuTimes last;        // under sampling
    bool haveLast{false}; // under sampling
};

// Never destroyed: the client thread may still ask while the process exits.
Gauge& gauge()
{
    static Gauge& instance = *new Gauge;
    return instance;
}

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sample(Gauge& g, int64_t now)
{
    g.sampledAtNs.store(now, std::memory_order_relaxed);
    std::optional<CpuTimes> counters = readCounters();
    if (!counters)
        return;
    if (g.haveLast) {
        if (std::optional<double> idle = idleBetween(g.last, *counters, machineCores()))
            g.idle.store(*idle, std::memory_order_relaxed);
    }
    g.last = *counters;
    g.haveLast = true;
}

} // namespace

std::optional<CpuTimes> parseSummaryLine(const std::string& line)
{
    std::istringstream in(line);
    std::string label;
    if (!(in >> label) || label != "cpu")
        return std::nullopt;
    // user nice system idle, then (on newer kernels) iowait irq softirq steal; guest time is
    // already counted in user.
    constexpr int kRequired = 4;
    constexpr int kStates = 8;
    uint64_t value[kStates] = {};
    for (int i = 0; i < kStates; ++i) {
        if (!(in >> value[i])) {
            if (i < kRequired)
                return std::nullopt;
            break;
        }
    }
    CpuTimes times;
    times.idle = value[3] + value[4];
    for (uint64_t v : value)
        times.total += v;
    return times;
}

std::optional<double> idleBetween(const CpuTimes& earlier, const CpuTimes& later, unsigned cores)
{
    if (later.total <= earlier.total || later.idle < earlier.idle)
        return std::nullopt;
    const double share = static_cast<double>(later.idle - earlier.idle) / static_cast<double>(later.total - earlier.total);
    return share * cores;
}

double recent()
{
    Gauge& g = gauge();
    const int64_t now = nowNs();
    const int64_t interval = std::chrono::duration_cast<std::chrono::nanoseconds>(kSampleInterval).count();
    if (now - g.sampledAtNs.load(std::memory_order_relaxed) >= interval) {
        std::unique_lock<std::mutex> hold(g.sampling, std::try_to_lock);
        if (hold.owns_lock() && now - g.sampledAtNs.load(std::memory_order_relaxed) >= interval)
            sample(g, now);
    }
    return g.idle.load(std::memory_order_relaxed);
}

} // namespace idle_cores
