#pragma once

// How many of the machine's cores were idle lately, from the kernel's idle counters of all cores
// (/proc/stat): busy-waiting pays only while a core would otherwise sit idle; on a machine whose
// cores are all taken it takes the CPU from the very threads it waits for. The counters are read
// at most once per sample interval, by whichever caller finds the last reading old; the others
// get that reading. Writes no lines.
//
// Thread affinity: any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace idle_cores {

// The kernel's counters of all cores together, in its clock ticks.
struct CpuTimes {
    uint64_t idle{0};  // idle and waiting for I/O
    uint64_t total{0}; // every state
};

// The counters of the summary line ("cpu  user nice system idle iowait irq softirq steal ...");
// nothing for a line that is not one.
std::optional<CpuTimes> parseSummaryLine(const std::string& line);

// Idle cores between two readings of a machine with `cores` cores; nothing when no time passed.
std::optional<double> idleBetween(const CpuTimes& earlier, const CpuTimes& later, unsigned cores);

// Idle cores over the latest sample interval. Where the counters cannot be read the machine is
// taken to be idle (the number of its cores).
double recent();

} // namespace idle_cores
