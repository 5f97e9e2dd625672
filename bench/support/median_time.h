#pragma once

// Timing for the benchmark programs. Thread affinity: any thread (the call runs on the caller's).

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace zorva::bench {

// Median time of one call, in microseconds, after a few warm-up calls that are not counted.
inline double medianMicroseconds(int iterations, const std::function<void()>& call, int warmUps = 5)
{
    for (int i = 0; i < warmUps; ++i)
        call();
    std::vector<double> times;
    times.reserve(iterations);
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The middle one of the values (the upper of the two middle ones for an even count); there must be
// at least one.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace zorva::bench
