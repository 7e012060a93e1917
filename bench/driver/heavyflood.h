// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <sys/types.h>

// The heaviest flood a caller can send the service: long no-reply calls on many
// connections, and introspection whose replies the caller never reads, while root
// pings the service and introspects it from a connection of its own.
struct HeavyFloodOptions
{
    long calls = 200000;
    int connections = 32;
    int nameBytes = 100 * 1024;
    long introspections = 300000;
};

struct HeavyFlood
{
    double seconds = 0;
    long messages = 0;
    double serviceCpuSeconds = 0;
    // The daemon's queue to the service at its longest: it stays short while the
    // service takes messages faster than the daemon hands them over.
    qint64 peakQueuedBytes = -1;
    QList<qint64> pingNanoseconds;
    QList<qint64> introspectNanoseconds;
    // Root's calls that got an error, the daemon's refusals among them.
    int rootErrors = 0;
};

HeavyFlood floodHeavily(const QString &busAddress, const QDBusConnection &root, pid_t service,
                        const HeavyFloodOptions &options);
