// SPDX-License-Identifier: GPL-2.0-or-later
// A Qt greeter's Wi-Fi join: `example-join-qt SSID`, with the password on standard
// input, as a greeter has it from its own dialog and never on a command line. It
// prints "joined" or "not joined" (exit status 0 or 1), or the sentence for the
// error it met (exit status 2), then tells the helper that the greeter is done.
// GREETER-AUTHORS.md quotes the parts between the //! markers.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTextStream>
#include <cstdio>

namespace {

const QString Helper = QStringLiteral("org.greeter.nm");
const QString HelperPath = QStringLiteral("/org/greeter/nm");

enum ExitStatus { Joined = 0, NotJoined = 1, CallFailed = 2 };

void report(const QString &line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
}

//! [errors]
// What to tell the person at the login screen for each error a call can end with.
QString describe(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
        return QStringLiteral("the network helper is not installed, or its activation failed");
    case QDBusError::AccessDenied:
        return QStringLiteral("this account may not call the network helper");
    case QDBusError::NoReply:
        return QStringLiteral("no reply in time, or the network helper ended before replying");
    case QDBusError::LimitsExceeded:
        return QStringLiteral("the bus refused the call: too many calls wait for the helper");
    case QDBusError::Disconnected:
        return QStringLiteral("the system bus cannot be reached");
    default:
        return QStringLiteral("the call failed");
    }
}
//! [errors]

//! [exit]
// exitGreeterHelp never replies: send it without asking for a reply, and without
// starting the helper only to stop it.
void stopHelper(const QDBusConnection &bus)
{
    QDBusMessage stop = QDBusMessage::createMethodCall(Helper, HelperPath, Helper,
                                                       QStringLiteral("exitGreeterHelp"));
    stop.setAutoStartService(false);
    bus.send(stop);
    // send() only queues it. The bus daemon answers a connection's calls in the
    // order they come, so once it has answered this one it has the stop too: a
    // greeter that quits right away must wait that long, at most a few seconds.
    bus.call(QDBusMessage::createMethodCall(
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
             QDBus::Block, 5000);
}
//! [exit]

//! [joined]
// The join's outcome; either way the greeter is done with the helper here.
void joined(QDBusPendingCallWatcher *finished, const QDBusConnection &bus)
{
    const QDBusPendingReply<bool> reply = *finished;
    finished->deleteLater();
    int status = Joined;
    if (reply.isError()) {
        report(QStringLiteral("execConnWifiPWD: %1 (%2: %3)")
                   .arg(describe(reply.error()), reply.error().name(), reply.error().message()));
        status = CallFailed;
    } else if (reply.value()) {
        std::puts("joined");
    } else {
        std::puts("not joined");
        status = NotJoined;
    }
    stopHelper(bus);
    QCoreApplication::exit(status);
}
//! [joined]

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        report(QStringLiteral("usage: example-join-qt SSID (the password on standard input)"));
        return CallFailed;
    }
    const QString ssid = QString::fromLocal8Bit(argv[1]);
    const QString password = QTextStream(stdin).readLine();

    //! [connect]
    // Without a bus, QtDBus hands out calls that never finish: check it first.
    // (The connect itself has no time limit against a bus that accepts the
    // connection and never answers, such as a hung daemon.)
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        report(
            QStringLiteral("the system bus cannot be reached (%1)").arg(bus.lastError().message()));
        return CallFailed;
    }
    // A join takes 5-25 s, and nmcli may wait 25 s for NetworkManager and 90 s
    // for the connection, hence 150 s; the reply comes back to the event loop.
    QDBusMessage join = QDBusMessage::createMethodCall(Helper, HelperPath, Helper,
                                                       QStringLiteral("execConnWifiPWD"));
    join << ssid << password;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(join, 150000), &application);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &application,
                     [bus](QDBusPendingCallWatcher *finished) { joined(finished, bus); });
    //! [connect]
    return application.exec();
}
