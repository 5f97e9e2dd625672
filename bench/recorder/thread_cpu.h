#pragma once

// CPU time of each thread of this process, from /proc/self/task.
//
// Thread affinity: any thread.

#include <map>

namespace zorva::bench {

// Thread id -> user plus system CPU seconds.
std::map<int, double> threadCpuSeconds();

} // namespace zorva::bench
