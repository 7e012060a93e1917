// SPDX-License-Identifier: GPL-2.0-or-later
#include "heavyflood.h"

#include "processstats.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QVariantMap>
#include <cstdio>
#include <dbus/dbus.h>
#include <memory>

#ifndef BUSFLOOD_BINARY
#error "BUSFLOOD_BINARY must name the flooding client"
#endif

namespace {

// The long calls come from this many processes, each with its share of the
// connections, so that building them is not what limits the flood.
const int FloodProcesses = 4;
const int SampleEveryMs = 50;
const int RootTimeoutMs = 60000;

QDBusMessage serviceCall(const QString &interface, const QString &member)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.greeter.nm"), QStringLiteral("/org/greeter/nm"), interface, member);
    call.setAutoStartService(false);
    return call;
}

qint64 timedCall(const QDBusConnection &connection, const QDBusMessage &call, int &errors)
{
    QElapsedTimer timer;
    timer.start();
    if (connection.call(call, QDBus::Block, RootTimeoutMs).type() != QDBusMessage::ReplyMessage)
        ++errors;
    return timer.nsecsElapsed();
}

qint64 peakQueuedBytes(const QDBusConnection &root)
{
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner.setArguments({QStringLiteral("org.greeter.nm")});
    const QDBusMessage name = root.call(owner);
    if (name.type() != QDBusMessage::ReplyMessage)
        return -1;
    QDBusMessage stats = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetConnectionStats"));
    stats.setArguments({name.arguments().value(0)});
    const QDBusMessage reply = root.call(stats);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    const QVariantMap figures = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    return figures.value(QStringLiteral("PeakOutgoingBytes"), -1).toLongLong();
}

// `program` with `arguments` under `account`, in the background.
void startAs(QProcess &process, const TestAccount &account, const QString &program,
             const QStringList &arguments)
{
    const QStringList command = runAsAccount(account) + QStringList{program} + arguments;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(command.first(), command.mid(1));
}

} // namespace

const char IntrospectWithoutReadingOption[] = "--introspect-without-reading";

// Its replies pile up in the daemon, which refuses all but 128 of them.
int introspectWithoutReading(const QString &busAddress, long count)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection =
        dbus_connection_open_private(busAddress.toUtf8().constData(), &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
        std::fprintf(stderr, "bench: cannot connect to the bus: %s\n", error.message);
        dbus_error_free(&error);
        return 1;
    }
    dbus_connection_set_max_received_size(connection, 1);
    long sent = 0;
    for (long number = 0; number < count; ++number) {
        DBusMessage *call = dbus_message_new_method_call(
            "org.greeter.nm", "/org/greeter/nm", DBUS_INTERFACE_INTROSPECTABLE, "Introspect");
        dbus_message_set_auto_start(call, FALSE);
        if (dbus_connection_send(connection, call, nullptr))
            ++sent;
        dbus_message_unref(call);
        if (number % 256 == 0)
            dbus_connection_flush(connection);
    }
    dbus_connection_flush(connection);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    std::printf("sent %ld\n", sent);
    return 0;
}

HeavyFlood floodHeavily(const QString &busAddress, const QDBusConnection &root, pid_t service,
                        const HeavyFloodOptions &options, const TestAccount &greeter)
{
    HeavyFlood flood;
    const long long cpuBefore = processCpuNanoseconds(service);
    QElapsedTimer elapsed;
    elapsed.start();

    std::vector<std::unique_ptr<QProcess>> flooders;
    flooders.push_back(std::make_unique<QProcess>());
    startAs(*flooders.back(), greeter, QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(IntrospectWithoutReadingOption), busAddress,
             QString::number(options.introspections)});
    for (int process = 0; process < FloodProcesses; ++process) {
        flooders.push_back(std::make_unique<QProcess>());
        startAs(*flooders.back(), greeter, QStringLiteral(BUSFLOOD_BINARY),
                {busAddress, QString::number(options.connections / FloodProcesses),
                 QString::number(options.calls / FloodProcesses), QStringLiteral("noreply"),
                 QStringLiteral("/org/greeter/nm"), QStringLiteral("org.greeter.nm"),
                 QStringLiteral("nmConnDelete"), QStringLiteral("1"),
                 QString::number(options.nameBytes)});
    }
    const auto flooding = [&flooders] {
        for (const auto &flooder : flooders) {
            if (flooder->state() != QProcess::NotRunning)
                return true;
        }
        return false;
    };
    const QDBusMessage ping =
        serviceCall(QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage introspect = serviceCall(
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    while (flooding()) {
        flood.pingNanoseconds << timedCall(root, ping, flood.rootErrors);
        flood.introspectNanoseconds << timedCall(root, introspect, flood.rootErrors);
        for (const auto &flooder : flooders)
            flooder->waitForFinished(0);
        QThread::msleep(SampleEveryMs);
    }
    // A line "sent N" from each, busflood's with what became of them after it.
    for (const auto &flooder : flooders) {
        for (const QByteArray &line : flooder->readAllStandardOutput().split('\n')) {
            if (line.startsWith("sent "))
                flood.messages += line.split(' ').value(1).toLong();
        }
    }
    flood.seconds = double(elapsed.nsecsElapsed()) / 1e9;
    flood.serviceCpuSeconds = double(processCpuNanoseconds(service) - cpuBefore) / 1e9;
    flood.peakQueuedBytes = peakQueuedBytes(root);
    return flood;
}
