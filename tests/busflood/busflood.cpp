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
        if (reply.type() == QDBusMessage::ReplyMessage)
            ++answered;
        else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded"))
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
// waits for their replies before it leaves unless `leaveAtOnce`.
Outcome churn(const QString &address, int perConnection, long calls, const QDBusMessage &call,
              bool leaveAtOnce)
{
    Outcome outcome;
    for (long connection = 0; outcome.sent < calls; ++connection) {
        const QString name = QStringLiteral("churn-%1").arg(connection);
        {
            QDBusConnection bus = QDBusConnection::connectToBus(address, name);
            if (!bus.isConnected()) {
                // The daemon refuses an account's connections over its limit, which
                // churning floods of the same account reach while it has yet to
                // take down the ones they left: try again, a bounded number of times.
                QDBusConnection::disconnectFromBus(name);
                if (++outcome.failed > calls)
                    break;
                QThread::msleep(10);
                continue;
            }
            QList<QDBusPendingCall> pending;
            for (int index = 0; index < perConnection && outcome.sent < calls; ++index) {
                pending.append(bus.asyncCall(call, ReplyTimeoutMs));
                ++outcome.sent;
            }
            if (leaveAtOnce) {
                bus.call(busCall(QStringLiteral("GetId")), QDBus::Block, ReplyTimeoutMs);
            } else {
                for (QDBusPendingCall &reply : pending) {
                    reply.waitForFinished();
                    outcome.count(reply.reply());
                }
            }
        }
        QDBusConnection::disconnectFromBus(name);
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
