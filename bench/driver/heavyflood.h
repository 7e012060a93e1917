// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "testaccount.h"

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <sys/types.h>

// The heaviest flood the greeter can send the service: long no-reply calls on
// many connections, and introspection whose replies it never reads, while root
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

// Floods from `greeter`'s account, whose processes are this program run again
// for the introspection (introspectWithoutReading()) and busflood for the rest.
HeavyFlood floodHeavily(const QString &busAddress, const QDBusConnection &root, pid_t service,
                        const HeavyFloodOptions &options, const TestAccount &greeter);

// This program's option for the introspection that never reads its replies.
extern const char IntrospectWithoutReadingOption[];
// Sends `count` Introspect calls from a connection that reads nothing; prints
// "sent N" and returns the exit status.
int introspectWithoutReading(const QString &busAddress, long count);
