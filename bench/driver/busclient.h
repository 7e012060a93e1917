// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "latency.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

// One kind of call the benchmark makes to the service, with fixed arguments.
struct BenchCall
{
    QString label;
    QDBusMessage message;
};

BenchCall methodCall(const char *method, const QVariantList &arguments);
BenchCall pingCall();

// Makes the call `count` times, one after the other, each waiting for its reply.
// Returns no samples when a call fails.
std::vector<int64_t> callSequentially(const QDBusConnection &connection, const BenchCall &call,
                                      int count, int64_t *wallTotal);

// `clients` connections of their own, each in its own thread, make `count` calls
// between them; the samples of all of them, pooled.
std::vector<int64_t> callConcurrently(const QString &busAddress, const BenchCall &call, int clients,
                                      int count, int64_t *wallTotal);
