// SPDX-License-Identifier: GPL-2.0-or-later
#include "latency.h"

#include <algorithm>
#include <ctime>

// Takes monotonic timestamps and reduces a batch of measured durations to a few summary figures,
// with the wall-clock total supplied by the caller.
int64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

LatencySummary summarize(std::vector<int64_t> samples, int64_t wallTotal)
{
    LatencySummary summary;
    summary.count = samples.size();
    summary.total = wallTotal;
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    summary.minimum = samples.front();
    summary.median = samples[samples.size() / 2];
    // For 4000 samples this reads index 3960; for one sample, index 0.
    summary.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return summary;
}
