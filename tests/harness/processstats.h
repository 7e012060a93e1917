// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <sys/types.h>

// What the kernel reports about one process, read from /proc; for the tests that
// check that the service gives back what a burst of work took, and the benchmark.
struct ProcessMemory
{
    long residentKiB = -1; // VmRSS
    long peakKiB = -1;     // VmHWM
};

// User plus system time of every thread of the process so far, in nanoseconds;
// -1 when it cannot be read. 0 names the calling process.
long long processCpuNanoseconds(pid_t pid);
ProcessMemory processMemory(pid_t pid);
// Open descriptors of the process, or -1 when /proc cannot be read.
int processDescriptorCount(pid_t pid);

// The processes the process has started and not yet lost, of all its threads:
// the runs of nmcli the service has going.
QList<pid_t> childProcesses(pid_t pid);
// Ends them with SIGKILL; false when there was none or one could not be killed.
bool killChildProcesses(pid_t pid);
