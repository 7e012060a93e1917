// SPDX-License-Identifier: GPL-2.0-or-later
// The work of one call done alone, in a loop, in one process and without a bus:
// the very functions the service's slots hand their calls to, or only the spawn
// and reap of nmcli. Prints "CPU-ns-per-call min median p99 total count".
#include "latency.h"
#include "operations.h"
#include "processstats.h"
#include "spawn.h"

#include <QString>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool spawnAlone()
{
    static char program[] = "nmcli";
    static char networking[] = "networking";
    static char on[] = "on";
    static char *const argv[] = {program, networking, on, nullptr};
    const pid_t pid = spawnFromPath("nmcli", argv, environ, -1);
    return pid > 0 && waitForChild(pid) == std::optional<int>(0);
}

bool networkSwitch()
{
    switchNetworking(true);
    return true;
}

bool connectWifi()
{
    return joinWifi(QStringLiteral("bench-network"), QStringLiteral("bench-password"));
}

bool getAutoconnect()
{
    return autoconnectIsOn(QStringLiteral("bench-profile"));
}

struct Work
{
    const char *name;
    bool (*run)();
};

const Work Works[] = {
    {"spawn", spawnAlone},
    {"nmNetworkSwitch", networkSwitch},
    {"execConnWifiPWD", connectWifi},
    {"zorvo_network_get_autoconnect", getAutoconnect},
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WORK COUNT\n", argv[0]);
        return 2;
    }
    const Work *work = nullptr;
    for (const Work &candidate : Works) {
        if (std::strcmp(candidate.name, argv[1]) == 0)
            work = &candidate;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    if (!work || count <= 0) {
        std::fprintf(stderr, "unknown work or count\n");
        return 2;
    }
    // The first runs fault in code and the output files; the service is measured
    // warm too.
    for (int warmUp = 0; warmUp < 20; ++warmUp)
        work->run();

    std::vector<int64_t> samples;
    samples.reserve(size_t(count));
    const long long cpuBefore = processCpuNanoseconds(0);
    const int64_t wallBefore = monotonicNanoseconds();
    for (long call = 0; call < count; ++call) {
        const int64_t start = monotonicNanoseconds();
        if (!work->run()) {
            std::fprintf(stderr, "%s failed\n", work->name);
            return 1;
        }
        samples.push_back(monotonicNanoseconds() - start);
    }
    const int64_t wallTotal = monotonicNanoseconds() - wallBefore;
    const long long cpuPerCall = (processCpuNanoseconds(0) - cpuBefore) / count;
    const LatencySummary summary = summarize(std::move(samples), wallTotal);
    std::printf("%lld %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %zu\n", cpuPerCall,
                summary.minimum, summary.median, summary.p99, summary.total, summary.count);
    return 0;
}
