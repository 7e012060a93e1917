// SPDX-License-Identifier: GPL-2.0-or-later
#include "busclient.h"

#include <QAtomicInt>
#include <thread>

namespace {

// Builds D-Bus calls to the service and times them, either one by one on a given connection or
// split over several threads with a connection each. The threaded form runs the sequential one in
// every thread and pools the samples, so both share one rule: an empty result means failure, and a
// single failed call discards the batch.
const char ServiceName[] = "org.greeter.nm";
const char ObjectPath[] = "/org/greeter/nm";

bool succeeded(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    // The bool methods answer true for what the fake nmcli prints.
    const QVariantList arguments = reply.arguments();
    // A reply without arguments, such as the one to Ping, counts as success; otherwise the first
    // argument decides.
    return arguments.isEmpty() || arguments.first().toBool();
}

} // namespace

BenchCall methodCall(const char *method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(ServiceName), QLatin1String(ObjectPath),
                                       QLatin1String(ServiceName), QLatin1String(method));
    message.setArguments(arguments);
    return {QLatin1String(method), message};
}

BenchCall pingCall()
{
    return {QStringLiteral("Peer.Ping"),
            QDBusMessage::createMethodCall(QLatin1String(ServiceName), QLatin1String(ObjectPath),
                                           QStringLiteral("org.freedesktop.DBus.Peer"),
                                           QStringLiteral("Ping"))};
}

std::vector<int64_t> callSequentially(const QDBusConnection &connection, const BenchCall &call,
                                      int count, int64_t *wallTotal)
{
    std::vector<int64_t> samples;
    samples.reserve(size_t(count));
    const int64_t wallStart = monotonicNanoseconds();
    for (int number = 0; number < count; ++number) {
        const int64_t start = monotonicNanoseconds();
        const QDBusMessage reply = connection.call(call.message, QDBus::Block, 10000);
        samples.push_back(monotonicNanoseconds() - start);
        // On this early return *wallTotal stays unwritten, so callers must look at the samples
        // first.
        if (!succeeded(reply))
            return {};
    }
    *wallTotal = monotonicNanoseconds() - wallStart;
    return samples;
}

std::vector<int64_t> callConcurrently(const QString &busAddress, const BenchCall &call, int clients,
                                      int count, int64_t *wallTotal)
{
    // Sized before the threads start, so each thread writes its own element and nothing
    // reallocates under them.
    std::vector<std::vector<int64_t>> perClient(static_cast<size_t>(clients));
    QAtomicInt failures;
    QAtomicInt connected;
    std::vector<std::thread> threads;
    int64_t wallStart = 0;
    for (int client = 0; client < clients; ++client) {
        // The loop variable is captured by value because it changes while the threads run; the
        // other locals outlive the threads through the joins below.
        threads.emplace_back([&, client] {
            const QString name = QStringLiteral("bench-client-%1").arg(client);
            {
                const QDBusConnection connection = QDBusConnection::connectToBus(busAddress, name);
                // Counted even if connecting failed, or the other clients would spin for ever; a
                // dead connection shows up as a failed call.
                connected.ref();
                // All clients start together, once every connection is up.
                while (connected.loadAcquire() < clients)
                    std::this_thread::yield();
                int64_t unused = 0;
                // The remainder goes to the first clients: 10 calls over 4 clients become 3, 3, 2
                // and 2. An empty share would look like a failure, so count must be at least
                // clients.
                perClient[size_t(client)] =
                    callSequentially(connection, call,
                                     count / clients + (client < count % clients ? 1 : 0), &unused);
                if (perClient[size_t(client)].empty())
                    failures.ref();
            }
            QDBusConnection::disconnectFromBus(name);
        });
    }
    while (connected.loadAcquire() < clients)
        std::this_thread::yield();
    wallStart = monotonicNanoseconds();
    for (std::thread &thread : threads)
        thread.join();
    *wallTotal = monotonicNanoseconds() - wallStart;
    if (failures.loadAcquire() > 0)
        return {};
    std::vector<int64_t> pooled;
    for (const std::vector<int64_t> &samples : perClient)
        pooled.insert(pooled.end(), samples.begin(), samples.end());
    return pooled;
}
