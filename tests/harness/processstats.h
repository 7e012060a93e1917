#pragma once

#include <QtGlobal>

// What /proc tells about a running process, for tests that check that the service
// gives back what a burst of work took.
namespace ProcessStats {

// Open descriptors of `pid`, or -1 when /proc cannot be read.
int descriptorCount(qint64 pid);
// VmRSS in KiB, or -1.
qint64 residentKiB(qint64 pid);
// utime + stime in clock ticks, or -1.
qint64 cpuTicks(qint64 pid);
// Clock ticks per second, as /proc counts them.
qint64 ticksPerSecond();

} // namespace ProcessStats
