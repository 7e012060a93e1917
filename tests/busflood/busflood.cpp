// SPDX-License-Identifier: GPL-2.0-or-later
// A flooding bus client, for the tests to run under another account than their
// own: sends the same call on several connections, as fast as the bus takes it,
// and says what became of the calls.
//
//   busflood ADDRESS CONNECTIONS CALLS MODE PATH INTERFACE MEMBER [STRINGS [BYTES]]
//
// MODE is one of
//   noreply  calls that want no reply, spread over CONNECTIONS connections
//   reply    calls that want their reply, the same way
//   start    as reply, and each call may have the bus start the service
//   churn    a new connection for every CONNECTIONS calls, which it sends at once
//            and leaves once they are answered
//   leave    the same, but the connection leaves as soon as the daemon has taken
//            its calls, without waiting for their replies
// Each call carries STRINGS string arguments (0 unless given) of BYTES bytes each.
// Prints "queued N" once it has sent its calls (but for churn and leave), then
// "sent N answered N refused N failed N": refused counts LimitsExceeded,
// failed every other error. With noreply, every connection ends with a round trip
// to the daemon, so that it has taken every call before the program exits.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QList>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <dbus/dbus.h>

namespace {

// Below the daemon's 128 pending replies per connection, so that the refusals
// counted are the service's.
const int OutstandingPerConnection = 100;
const int ReplyTimeoutMs = 600000;

struct Outcome
{
    long sent = 0;
    long answered = 0;
    long refused = 0;
    long failed = 0;

    void count(const QDBusMessage &reply)
    {
        count(reply.type() == QDBusMessage::ReplyMessage, reply.errorName().toUtf8());
    }
    // Takes `reply`, which may be none.
    void count(DBusMessage *reply)
    {
        const bool answer =
            reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        const char *error = reply ? dbus_message_get_error_name(reply) : nullptr;
        count(answer, QByteArray(error ? error : ""));
        if (reply)
            dbus_message_unref(reply);
    }
    void count(bool answer, const QByteArray &errorName)
    {
        if (answer)
            ++answered;
        else if (errorName == "org.freedesktop.DBus.Error.LimitsExceeded")
            ++refused;
        else
            ++failed;
    }

    void report() const
    {
        QTextStream(stdout) << "sent " << sent << " answered " << answered << " refused " << refused
                            << " failed " << failed << '\n';
    }
};

QDBusMessage busCall(const QString &member)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), member);
}

// Connection after connection, each sending `perConnection` calls at once; it
// waits for their replies before it leaves unless `leaveAtOnce`. Through the bus
// library itself, as the tools call: QtDBus 5 reads a fresh connection's names on
// its own thread while a call looks them up, which crashes a client this busy.
Outcome churn(const QString &address, int perConnection, long calls, const QDBusMessage &call,
              bool leaveAtOnce)
{
    const QByteArray busAddress = address.toUtf8();
    const QByteArray destination = call.service().toUtf8();
    const QByteArray path = call.path().toUtf8();
    const QByteArray interface = call.interface().toUtf8();
    const QByteArray member = call.member().toUtf8();
    QList<QByteArray> texts;
    for (const QVariant &argument : call.arguments())
        texts.append(argument.toString().toUtf8());
    Outcome outcome;
    while (outcome.sent < calls) {
        DBusError error;
        dbus_error_init(&error);
        DBusConnection *bus = dbus_connection_open_private(busAddress.constData(), &error);
        if (!bus || !dbus_bus_register(bus, &error)) {
            dbus_error_free(&error);
            if (bus) {
                dbus_connection_close(bus);
                dbus_connection_unref(bus);
            }
            // The daemon refuses an account's connections over its limit, which
            // churning floods of the same account reach while it has yet to take
            // down the ones they left: try again, a bounded number of times.
            if (++outcome.failed > calls)
                break;
            QThread::msleep(10);
            continue;
        }
        QList<DBusPendingCall *> pending;
        for (int index = 0; index < perConnection && outcome.sent < calls; ++index) {
            DBusMessage *message =
                dbus_message_new_method_call(destination.constData(), path.constData(),
                                             interface.constData(), member.constData());
            for (const QByteArray &text : std::as_const(texts)) {
                const char *value = text.constData();
                dbus_message_append_args(message, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
            }
            DBusPendingCall *reply = nullptr;
            if (dbus_connection_send_with_reply(bus, message, &reply, ReplyTimeoutMs) && reply)
                pending.append(reply);
            else
                ++outcome.failed;
            dbus_message_unref(message);
            ++outcome.sent;
        }
        if (leaveAtOnce) {
            DBusMessage *getId = dbus_message_new_method_call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
            DBusMessage *answer =
                dbus_connection_send_with_reply_and_block(bus, getId, ReplyTimeoutMs, &error);
            dbus_message_unref(getId);
            if (answer)
                dbus_message_unref(answer);
            dbus_error_free(&error);
        }
        for (DBusPendingCall *reply : std::as_const(pending)) {
            if (!leaveAtOnce) {
                dbus_pending_call_block(reply);
                outcome.count(dbus_pending_call_steal_reply(reply));
            }
            dbus_pending_call_unref(reply);
        }
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
    }
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QStringList modes{QStringLiteral("noreply"), QStringLiteral("reply"),
                            QStringLiteral("start"), QStringLiteral("churn"),
                            QStringLiteral("leave")};
    if (arguments.size() < 8 || arguments.size() > 10 || !modes.contains(arguments.at(4))) {
        std::fputs("usage: busflood ADDRESS CONNECTIONS CALLS noreply|reply|start|churn|leave "
                   "PATH INTERFACE MEMBER [STRINGS [BYTES]]\n",
                   stderr);
        return 2;
    }
    const QString address = arguments.at(1);
    const int connectionCount = arguments.at(2).toInt();
    const long calls = arguments.at(3).toLong();
    const QString mode = arguments.at(4);
    const bool wantsReply = mode != QLatin1String("noreply");
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.greeter.nm"), arguments.at(5), arguments.at(6), arguments.at(7));
    const int strings = arguments.size() > 8 ? arguments.at(8).toInt() : 0;
    const int bytes = arguments.size() > 9 ? arguments.at(9).toInt() : 8;
    QVariantList callArguments;
    for (int index = 0; index < strings; ++index)
        callArguments.append(QString(bytes, QLatin1Char('f')));
    call.setArguments(callArguments);
    call.setAutoStartService(mode == QLatin1String("start"));
    if (mode == QLatin1String("churn") || mode == QLatin1String("leave")) {
        const Outcome outcome =
            churn(address, connectionCount, calls, call, mode == QLatin1String("leave"));
        outcome.report();
        return 0;
    }

    QList<QDBusConnection> connections;
    for (int index = 0; index < connectionCount; ++index) {
        connections.append(
            QDBusConnection::connectToBus(address, QStringLiteral("flood-%1").arg(index)));
        if (!connections.last().isConnected()) {
            std::fputs("busflood: cannot connect to the bus\n", stderr);
            return 1;
        }
    }

    Outcome outcome;
    QList<QList<QDBusPendingCall>> outstanding;
    for (int index = 0; index < connectionCount; ++index)
        outstanding.append(QList<QDBusPendingCall>());
    for (long sent = 0; sent < calls; ++sent) {
        const int index = int(sent % connectionCount);
        if (!wantsReply) {
            // QtDBus sends a method call with send() as one that wants no reply.
            if (!connections[index].send(call))
                ++outcome.failed;
            ++outcome.sent;
            continue;
        }
        QList<QDBusPendingCall> &pending = outstanding[index];
        if (pending.size() >= OutstandingPerConnection) {
            pending.first().waitForFinished();
            outcome.count(pending.takeFirst().reply());
        }
        pending.append(connections[index].asyncCall(call, ReplyTimeoutMs));
        ++outcome.sent;
    }
    // For a test that waits until the calls are on their way.
    QTextStream(stdout) << "queued " << outcome.sent << Qt::endl;
    for (QList<QDBusPendingCall> &pending : outstanding) {
        for (QDBusPendingCall &reply : pending) {
            reply.waitForFinished();
            outcome.count(reply.reply());
        }
    }
    for (const QDBusConnection &connection : connections)
        connection.call(busCall(QStringLiteral("GetId")), QDBus::Block, ReplyTimeoutMs);
    outcome.report();
    return 0;
}
