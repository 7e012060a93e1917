// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Wall-clock durations of single calls, in nanoseconds.
struct LatencySummary
{
    int64_t minimum = 0;
    int64_t median = 0;
    int64_t p99 = 0;
    // Wall time of the whole batch, not the sum of the samples, which overlap when clients run in
    // parallel.
    int64_t total = 0;
    size_t count = 0;

    // 4000 calls in 2e9 ns give 2000.
    double callsPerSecond() const { return total > 0 ? double(count) * 1e9 / double(total) : 0.0; }
};

int64_t monotonicNanoseconds();
LatencySummary summarize(std::vector<int64_t> samples, int64_t wallTotal);
