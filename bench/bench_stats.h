// How the benchmarks are registered: in milliseconds, and with the fastest
// of repeated runs beside the mean and the median.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace bench {

inline benchmark::internal::Benchmark* with_min(benchmark::internal::Benchmark* b) {
    return b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

}  // namespace bench
