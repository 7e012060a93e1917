// SPDX-License-Identifier: GPL-2.0-or-later
// A Qt greeter's Wi-Fi join through the network menu: `example-join-qt SSID`, with
// the password on standard input (empty for an open network), as a greeter has it
// from its own dialog and never on a command line. It prints "joined", or "not
// joined: " and why (exit status 0 or 1), or the sentence for the error it met
// (exit status 2), then tells the helper that the greeter is done.
// GREETER-AUTHORS.md quotes the parts between the //! markers.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTextStream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

const QString Helper = QStringLiteral("org.greeter.nm");
const QString HelperPath = QStringLiteral("/org/greeter/nm");
const QString Menu = QStringLiteral("org.greeter.NetworkMenu1");
const QString MenuPath = QStringLiteral("/org/greeter/NetworkMenu1");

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
// Why a join did not work, for the person at the login screen: the menu's error
// names tell a wrong password from a network out of range from a timeout.
QString whyNotJoined(const QDBusError &error)
{
    const QString name = error.name();
    if (name == Menu + QStringLiteral(".Error.WrongPassword"))
        return QStringLiteral("wrong password");
    if (name == Menu + QStringLiteral(".Error.NetworkNotFound"))
        return QStringLiteral("the network is out of range");
    if (name == Menu + QStringLiteral(".Error.Timeout"))
        return QStringLiteral("the network did not answer in time");
    return error.message(); // nmcli's own words, never the password
}

// The join's outcome; either way the greeter is done with the helper here.
void joined(QDBusPendingCallWatcher *finished, const QDBusConnection &bus)
{
    const QDBusPendingReply<QString> reply = *finished; // the profile's UUID
    finished->deleteLater();
    int status = Joined;
    if (!reply.isError()) {
        std::puts("joined");
    } else if (reply.error().name().startsWith(Menu + QStringLiteral(".Error."))) {
        std::printf("not joined: %s\n", qUtf8Printable(whyNotJoined(reply.error())));
        status = NotJoined;
    } else {
        report(QStringLiteral("JoinWifi: %1 (%2: %3)")
                   .arg(describe(reply.error()), reply.error().name(), reply.error().message()));
        status = CallFailed;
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
    // Connecting has no time limit of its own against a bus that accepts the
    // connection and never answers (a hung daemon): connect on a thread of its own
    // and give up after 5 s. Without a bus, QtDBus hands out calls that never
    // finish, so check that too.
    std::promise<QDBusConnection> connecting;
    std::future<QDBusConnection> connected = connecting.get_future();
    std::thread([&connecting] { connecting.set_value(QDBusConnection::systemBus()); }).detach();
    if (connected.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        report(QStringLiteral("the system bus cannot be reached (no answer within 5 s)"));
        std::fflush(stderr);
        std::_Exit(CallFailed); // the connecting thread cannot be stopped
    }
    const QDBusConnection bus = connected.get();
    if (!bus.isConnected()) {
        report(
            QStringLiteral("the system bus cannot be reached (%1)").arg(bus.lastError().message()));
        return CallFailed;
    }
    // A join takes 5-25 s, and nmcli may wait 25 s for NetworkManager and 90 s
    // for the connection, hence 150 s; the reply comes back to the event loop.
    QDBusMessage join =
        QDBusMessage::createMethodCall(Helper, MenuPath, Menu, QStringLiteral("JoinWifi"));
    join << ssid << password << false; // not hidden
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(join, 150000), &application);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &application,
                     [bus](QDBusPendingCallWatcher *finished) { joined(finished, bus); });
    //! [connect]
    return application.exec();
}
