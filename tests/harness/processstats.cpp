// SPDX-License-Identifier: GPL-2.0-or-later
#include "processstats.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace {

// Reads processor time, memory, descriptors and children of a process from /proc, and can kill
// those children. The time and memory figures are parsed from text that readProcFile() loads into
// a caller's buffer, cut to fit and always terminated on success; there pid 0 means the calling
// process. The descriptor and child lookups put the pid into the path unchanged. Numbers that
// cannot be read come back as -1, and children that cannot be read are left out.
bool readProcFile(pid_t pid, const char *name, char *buffer, size_t capacity)
{
    char path[64];
    if (pid == 0)
        std::snprintf(path, sizeof path, "/proc/self/%s", name);
    else
        std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    FILE *file = std::fopen(path, "re");
    if (!file)
        return false;
    const size_t count = std::fread(buffer, 1, capacity - 1, file);
    std::fclose(file);
    buffer[count] = '\0';
    return count > 0;
}

// Takes the number after the first occurrence of `field`, which includes its colon: "VmRSS:
// 5120 kB" gives 5120. The blank in the format skips the padding.
long statusField(const char *status, const char *field)
{
    const char *line = std::strstr(status, field);
    long value = -1;
    if (!line || std::sscanf(line + std::strlen(field), " %ld", &value) != 1)
        return -1;
    return value;
}

} // namespace

long long processCpuNanoseconds(pid_t pid)
{
    char stat[1024];
    if (!readProcFile(pid, "stat", stat, sizeof stat))
        return -1;
    // The command name may hold blanks and parentheses: the fields start after the
    // last ')'. utime and stime are fields 14 and 15, the 12th and 13th after it.
    const char *fields = std::strrchr(stat, ')');
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    // Suppressed conversions do not count, so success is exactly 2.
    if (!fields || std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                               &userTicks, &systemTicks) != 2)
        return -1;
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // Multiplies before dividing to keep fractions of a second: 250 ticks at 100 per second give
    // 2500000000.
    return static_cast<long long>(userTicks + systemTicks) * 1000000000LL / ticksPerSecond;
}

ProcessMemory processMemory(pid_t pid)
{
    char status[4096];
    ProcessMemory memory;
    if (!readProcFile(pid, "status", status, sizeof status))
        return memory;
    memory.residentKiB = statusField(status, "VmRSS:");
    memory.peakKiB = statusField(status, "VmHWM:");
    return memory;
}

int processDescriptorCount(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", int(pid));
    DIR *directory = opendir(path);
    if (!directory)
        return -1;
    // For the calling process the count includes the descriptor opendir() has just opened.
    int count = 0;
    while (const dirent *entry = readdir(directory)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(directory);
    return count;
}

QList<pid_t> childProcesses(pid_t pid)
{
    QList<pid_t> children;
    // The kernel lists a child under the thread that started it, so the main thread's list alone
    // could miss some.
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        // A thread may end between the listing and this open; its entry is skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : file.readAll().split(' ')) {
            // The list ends in a blank, so "12 34 " splits into 12, 34 and an empty piece.
            if (!child.trimmed().isEmpty())
                children.append(pid_t(child.trimmed().toInt()));
        }
    }
    return children;
}

bool killChildProcesses(pid_t pid)
{
    const QList<pid_t> children = childProcesses(pid);
    bool killed = !children.isEmpty();
    for (const pid_t child : children)
        killed = ::kill(child, SIGKILL) == 0 && killed;
    return killed;
}
