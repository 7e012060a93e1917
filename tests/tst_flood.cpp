// SPDX-License-Identifier: GPL-2.0-or-later
#include "processstats.h"
#include "servicefixture.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QVector>
#include <QtTest>
#include <algorithm>
#include <optional>

// A caller floods the service with large calls, or with more small calls than it
// may take at once: its memory stays bounded, it serves again once it has worked
// off what it took, and every call that was not refused (by the service or the
// daemon in front of it) was carried out, in order.
class FloodTest : public QObject
{
    Q_OBJECT

private slots:
    void serviceServesAgainAfterAFlood();
    void smallCallsKeepMemoryBounded_data();
    void smallCallsKeepMemoryBounded();
};

namespace {

// Below the kernel's limit for one exec argument (128 KiB), so that every call
// the service gets really runs nmcli.
const int ArgumentBytes = 120 * 1024;
// The daemon here queues 16 MiB for the service (the system bus: 127 MiB) before
// it refuses calls to it, so that the flood stays small.
const int DaemonQueueBytes = 16 * 1024 * 1024;
const int BatchCalls = 16;
// Every this many no-reply calls, one that wants its reply; fewer than the
// daemon's 128 pending replies per connection in all.
const int OrdinaryEvery = 8;
const int MaximumCalls = 1000;
#ifdef SERVICE_UNDER_VALGRIND
// Memcheck takes about half a minute to work off the flood.
const int RecoveryBoundMs = 180000;
#else
const int RecoveryBoundMs = 30000;
#endif
// What the service may keep of the flood once it has worked it off.
const long ResidentGrowthBoundKiB = 4 * 1024;

const char NoReplyKind[] = "noreply";
const int NoReplyConnection = 0;
const int OrdinaryConnection = 1;
const char OrdinaryKind[] = "ordinary";

QDBusMessage deleteCall(const QString &name)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(ServiceFixture::ServiceName, ServiceFixture::ObjectPath,
                                       ServiceFixture::Interface, QStringLiteral("nmConnDelete"));
    message.setArguments({name});
    return message;
}

QDBusMessage busCall(const QString &member, const QString &interface = QString())
{
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        interface.isEmpty() ? QStringLiteral("org.freedesktop.DBus") : interface, member);
}

// Returns once the daemon has routed or refused everything sent before on
// `connection`: it handles a connection's messages in order.
bool daemonHasTakenEverything(const QDBusConnection &connection)
{
    return connection.call(busCall(QStringLiteral("GetId")), QDBus::Block, 120000).type() ==
           QDBusMessage::ReplyMessage;
}

// Starts the service on a bus whose daemon queues at most `bytes` for each
// connection, the service's among them; what went wrong, or an empty text.
QString startWithDaemonQueue(ServiceFixture &fixture, int bytes)
{
    const QString limits = fixture.directory() + QStringLiteral("/limits.conf");
    QFile file(limits);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QStringLiteral("<busconfig><limit name=\"max_outgoing_bytes\">%1</limit>"
                                  "</busconfig>\n")
                       .arg(bytes)
                       .toUtf8()) < 0)
        return QStringLiteral("cannot write ") + limits;
    file.close();
    fixture.addBusPolicyInclude(limits);
    // The daemon reports each call it refuses, thousands of them.
    fixture.setBusLogFile(fixture.directory() + QStringLiteral("/dbus-daemon.log"));
    const QString failure = fixture.start();
    fixture.clearRecords();
    return failure;
}

bool isLimitsExceeded(const QDBusMessage &reply)
{
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded");
}

// Calls the service until neither the daemon (a full queue) nor the service (the
// caller's places all taken) refuses the call; a service that never reads again
// keeps refusing.
QDBusMessage callOnceServing(ServiceFixture &fixture, const QString &member,
                             const QVariantList &arguments, const QString &interface,
                             const QElapsedTimer &since, int boundMs)
{
    QDBusMessage reply;
    do {
        reply = fixture.call(member, arguments, interface, boundMs);
        if (!isLimitsExceeded(reply))
            break;
        QThread::msleep(100);
    } while (since.elapsed() < boundMs);
    return reply;
}

QDBusMessage pingOnceServing(ServiceFixture &fixture, const QElapsedTimer &since, int boundMs)
{
    return callOnceServing(fixture, QStringLiteral("Ping"), {},
                           QStringLiteral("org.freedesktop.DBus.Peer"), since, boundMs);
}

// One flood call: which connection sent it, how, and its place among that
// connection's calls.
struct FloodCall
{
    int connection = -1;
    bool ordinary = false;
    int sequence = -1;
};

// Tagged with its call, padded to `nameBytes`.
QString floodCallName(const FloodCall &call, int nameBytes)
{
    QString text =
        QStringLiteral("c%1-%2-%3-")
            .arg(call.connection)
            .arg(call.ordinary ? QLatin1String(OrdinaryKind) : QLatin1String(NoReplyKind))
            .arg(call.sequence, 7, 10, QLatin1Char('0'));
    text += QString(std::max(0, nameBytes - int(text.size())), QLatin1Char('x'));
    return text;
}

// The flood call a run of nmcli carried out, if it was one.
FloodCall recordedFloodCall(const NmcliRun &run)
{
    static const QRegularExpression tag(QStringLiteral("^c(\\d+)-(noreply|ordinary)-(\\d{7})-"));
    if (run.arguments.size() != 3)
        return {};
    const QRegularExpressionMatch match =
        tag.match(QString::fromLatin1(run.arguments.at(2).left(32)));
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toInt(), match.captured(2) == QLatin1String(OrdinaryKind),
            match.captured(3).toInt()};
}

// Takes the run of the switch call made after the flood out of `runs`; false when
// it is not there. It may run before flood calls that other connections sent
// first: a connection's first calls wait for the bus to say whose they are.
bool takeSwitchRun(QList<NmcliRun> &runs)
{
    for (int index = int(runs.size()) - 1; index >= 0; --index) {
        if (runs.at(index).arguments == QList<QByteArray>{"networking", "on"}) {
            runs.removeAt(index);
            return true;
        }
    }
    return false;
}

// Whether runs[first, last) are flood calls, each connection's in the order it
// sent them; what is wrong, or an empty text. Collects the ordinary ones' names.
QString orderFault(const QList<NmcliRun> &runs, int first, int last, int connections,
                   QSet<QString> &ordinaryRun)
{
    QVector<int> lastSequence(connections, -1);
    for (int index = first; index < last; ++index) {
        const FloodCall call = recordedFloodCall(runs.at(index));
        if (call.sequence < 0 || call.connection >= connections)
            return QStringLiteral("run %1 is no flood call").arg(index);
        if (call.sequence <= lastSequence.at(call.connection))
            return QStringLiteral("connection %1: call %2 out of order, run %3 of %4 after call %5")
                .arg(call.connection)
                .arg(call.sequence)
                .arg(index)
                .arg(runs.size())
                .arg(lastSequence.at(call.connection));
        lastSequence[call.connection] = call.sequence;
        if (call.ordinary)
            ordinaryRun.insert(floodCallName(call, 0));
    }
    return QString();
}

} // namespace

void FloodTest::serviceServesAgainAfterAFlood()
{
    ServiceFixture fixture;
    const QString failure = startWithDaemonQueue(fixture, DaemonQueueBytes);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const qint64 pid = fixture.service().pid();
    const long residentBefore = processMemory(pid_t(pid)).residentKiB;

    // nmcli blocks the main thread until the flood is in; the test ends that run.
    fixture.nmcli().setDelayMs(600000);
    QDBusPendingCall slow = fixture.client().asyncCall(deleteCall(QStringLiteral("slow")), 600000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.nmcli().runs().size(), 1, 30000);
    fixture.nmcli().setDelayMs(0);

    const QString noReplyName = QStringLiteral("flood-noreply");
    const QString ordinaryName = QStringLiteral("flood-ordinary");
    QDBusConnection noReplyClient =
        QDBusConnection::connectToBus(fixture.bus().address(), noReplyName);
    QDBusConnection ordinaryClient =
        QDBusConnection::connectToBus(fixture.bus().address(), ordinaryName);
    QVERIFY(noReplyClient.isConnected() && ordinaryClient.isConnected());
    QList<QDBusPendingCall> ordinary;
    int sent = 0;
    // Until the service, or the daemon in front of it, refuses calls.
    int refusedSoFar = 0;
    while (refusedSoFar == 0 && sent < MaximumCalls) {
        for (int call = 0; call < BatchCalls; ++call, ++sent) {
            QVERIFY(noReplyClient.send(
                deleteCall(floodCallName({NoReplyConnection, false, sent}, ArgumentBytes))));
            if (sent % OrdinaryEvery == 0)
                ordinary.append(ordinaryClient.asyncCall(
                    deleteCall(floodCallName({OrdinaryConnection, true, sent / OrdinaryEvery},
                                             ArgumentBytes)),
                    600000));
        }
        QVERIFY(daemonHasTakenEverything(noReplyClient));
        QVERIFY(daemonHasTakenEverything(ordinaryClient));
        QCoreApplication::processEvents();
        refusedSoFar =
            int(std::count_if(ordinary.begin(), ordinary.end(), [](const QDBusPendingCall &call) {
                return call.isFinished() && call.isError();
            }));
    }
    QVERIFY2(refusedSoFar > 0, "nothing was refused: the flood was too small");

    QVERIFY(killChildProcesses(pid_t(fixture.service().pid())));
    QElapsedTimer sinceFloodEnded;
    sinceFloodEnded.start();

    const QDBusMessage ping = pingOnceServing(fixture, sinceFloodEnded, RecoveryBoundMs);
    QVERIFY2(ping.type() == QDBusMessage::ReplyMessage, qPrintable(ping.errorMessage()));
    const QDBusMessage switched =
        callOnceServing(fixture, QStringLiteral("nmNetworkSwitch"), {true},
                        ServiceFixture::Interface, sinceFloodEnded, RecoveryBoundMs);
    QVERIFY2(switched.type() == QDBusMessage::ReplyMessage, qPrintable(switched.errorMessage()));
    const qint64 recoveryMs = sinceFloodEnded.elapsed();

    int refused = 0;
    QSet<QString> answered;
    for (int index = 0; index < ordinary.size(); ++index) {
        QDBusPendingCall &call = ordinary[index];
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            answered.insert(floodCallName({OrdinaryConnection, true, index}, 0));
        else if (isLimitsExceeded(reply))
            ++refused;
        else
            QFAIL(qPrintable(QStringLiteral("call %1: %2").arg(index).arg(reply.errorMessage())));
    }

    QList<NmcliRun> runs = fixture.nmcli().runs();
    QVERIFY(runs.size() >= 2);
    QCOMPARE(runs.first().arguments.value(2), QByteArray("slow"));
    QVERIFY(takeSwitchRun(runs));
    QSet<QString> ordinaryRun;
    const QString order = orderFault(runs, 1, runs.size(), 2, ordinaryRun);
    QVERIFY2(order.isEmpty(), qPrintable(order));
    // Every ordinary call was either carried out and answered, or refused by the
    // service or the daemon: none was lost inside the service.
    QCOMPARE(ordinaryRun, answered);
    QCOMPARE(answered.size() + refused, ordinary.size());

    const long residentAfter = processMemory(pid_t(pid)).residentKiB;
    qInfo("flood: %d runs carried out, %d ordinary calls refused; served again "
          "%lld ms after the flood ended; VmRSS %ld KiB before, %ld KiB after",
          int(runs.size()) - 2, refused, recoveryMs, residentBefore, residentAfter);
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    QVERIFY2(
        residentAfter - residentBefore <= ResidentGrowthBoundKiB,
        qPrintable(QStringLiteral("VmRSS grew by %1 KiB").arg(residentAfter - residentBefore)));
#endif
    QVERIFY(slow.isFinished());
    QDBusConnection::disconnectFromBus(noReplyName);
    QDBusConnection::disconnectFromBus(ordinaryName);
}

namespace {

// Small calls: the daemon here queues this much for the service, so that what it
// holds when a flood ends is worked off in seconds.
const int SmallFloodDaemonQueueBytes = 256 * 1024;
const int SmallFloodConnections = 4;
// Calls sent on each connection between two round trips to the daemon, which
// keep the test's own queues short.
const int SmallFloodBatch = 64;
// The service may hold this much more at its peak than when it started; a
// service that takes every small call it can read passes it within seconds.
const long PeakGrowthBoundKiB = 64 * 1024;

enum class CallMix { MostlyNoReply, OrdinaryOnly };

// The flood's own client connections, gone with it whatever the test's outcome.
struct FloodClients
{
    FloodClients(const QString &address, int count)
    {
        for (int index = 0; index < count; ++index) {
            names.append(QStringLiteral("flood-client-%1").arg(index));
            connections.append(QDBusConnection::connectToBus(address, names.last()));
        }
    }
    ~FloodClients()
    {
        connections.clear();
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
    }
    FloodClients(const FloodClients &) = delete;
    FloodClients &operator=(const FloodClients &) = delete;

    QStringList names;
    QList<QDBusConnection> connections;
};

} // namespace

Q_DECLARE_METATYPE(CallMix)

void FloodTest::smallCallsKeepMemoryBounded_data()
{
    QTest::addColumn<int>("nameBytes");
    QTest::addColumn<CallMix>("mix");
    QTest::addColumn<bool>("nmcliHungDuringFlood");
    QTest::addColumn<int>("floodMs");

    QTest::newRow("100 B, no reply, 20 s") << 100 << CallMix::MostlyNoReply << false << 20000;
    QTest::newRow("1 KiB, no reply") << 1024 << CallMix::MostlyNoReply << false << 8000;
    QTest::newRow("100 B, no reply, nmcli hung") << 100 << CallMix::MostlyNoReply << true << 8000;
    QTest::newRow("100 B, ordinary") << 100 << CallMix::OrdinaryOnly << false << 8000;
    QTest::newRow("1 KiB, ordinary, nmcli hung") << 1024 << CallMix::OrdinaryOnly << true << 8000;
}

void FloodTest::smallCallsKeepMemoryBounded()
{
    QFETCH(int, nameBytes);
    QFETCH(CallMix, mix);
    QFETCH(bool, nmcliHungDuringFlood);
    QFETCH(int, floodMs);

    ServiceFixture fixture;
    const QString failure = startWithDaemonQueue(fixture, SmallFloodDaemonQueueBytes);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const qint64 pid = fixture.service().pid();
    const long peakBefore = processMemory(pid_t(pid)).peakKiB;
    QVERIFY(peakBefore > 0);

    std::optional<QDBusPendingCall> hung;
    if (nmcliHungDuringFlood) {
        fixture.nmcli().setDelayMs(600000);
        hung = fixture.client().asyncCall(deleteCall(QStringLiteral("hung")), 600000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.nmcli().runs().size(), 1, 30000);
        fixture.nmcli().setDelayMs(0);
    }

    const FloodClients clients(fixture.bus().address(), SmallFloodConnections);
    const QList<QDBusConnection> &connections = clients.connections;
    for (const QDBusConnection &connection : connections)
        QVERIFY(connection.isConnected());
    struct Pending
    {
        FloodCall call;
        QDBusPendingCall reply;
    };
    QList<Pending> ordinary;
    QVector<int> sent(SmallFloodConnections, 0);
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < floodMs) {
        for (int index = 0; index < SmallFloodConnections; ++index) {
            for (int call = 0; call < SmallFloodBatch; ++call) {
                const int sequence = sent[index]++;
                const bool wantsReply =
                    mix == CallMix::OrdinaryOnly || sequence % OrdinaryEvery == 0;
                const FloodCall small{index, wantsReply, sequence};
                const QDBusMessage message = deleteCall(floodCallName(small, nameBytes));
                if (wantsReply)
                    ordinary.append({small, connections[index].asyncCall(message, 600000)});
                else
                    QVERIFY(connections[index].send(message));
            }
        }
        for (const QDBusConnection &connection : connections)
            QVERIFY(daemonHasTakenEverything(connection));
    }
    const long peakDuringFlood = processMemory(pid_t(pid)).peakKiB;
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    QVERIFY2(peakDuringFlood - peakBefore <= PeakGrowthBoundKiB,
             qPrintable(QStringLiteral("VmHWM grew by %1 KiB during the flood")
                            .arg(peakDuringFlood - peakBefore)));
#endif
    if (nmcliHungDuringFlood) {
        QVERIFY(killChildProcesses(pid_t(pid)));
        hung->waitForFinished();
    }
    QElapsedTimer sinceFloodEnded;
    sinceFloodEnded.start();

    const QDBusMessage ping = pingOnceServing(fixture, sinceFloodEnded, RecoveryBoundMs);
    QVERIFY2(ping.type() == QDBusMessage::ReplyMessage, qPrintable(ping.errorMessage()));
    const qint64 pingMs = sinceFloodEnded.elapsed();
    const QDBusMessage switched =
        callOnceServing(fixture, QStringLiteral("nmNetworkSwitch"), {true},
                        ServiceFixture::Interface, sinceFloodEnded, RecoveryBoundMs);
    QVERIFY2(switched.type() == QDBusMessage::ReplyMessage, qPrintable(switched.errorMessage()));

    // Every ordinary call was either carried out and answered, or refused by the
    // service or the daemon: none was lost inside the service.
    int refused = 0;
    QSet<QString> answered;
    for (Pending &pending : ordinary) {
        pending.reply.waitForFinished();
        const QDBusMessage reply = pending.reply.reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            answered.insert(floodCallName(pending.call, 0));
        else if (isLimitsExceeded(reply))
            ++refused;
        else
            QFAIL(qPrintable(floodCallName(pending.call, 0) + QStringLiteral(": ") +
                             reply.errorMessage()));
    }
    QVERIFY2(refused > 0, "the daemon refused nothing: the flood was too small");

    QList<NmcliRun> runs = fixture.nmcli().runs();
    QVERIFY(takeSwitchRun(runs));
    // Runs that overlap may record themselves out of order; one at a time is the
    // rule anyway. A killed run never clears its mark, so that row cannot tell.
    if (!nmcliHungDuringFlood)
        QVERIFY(!fixture.nmcli().overlapped());
    QSet<QString> ordinaryRun;
    const QString order = orderFault(runs, nmcliHungDuringFlood ? 1 : 0, runs.size(),
                                     SmallFloodConnections, ordinaryRun);
    QVERIFY2(order.isEmpty(), qPrintable(order));
    QCOMPARE(ordinaryRun, answered);

    const long peakAfter = processMemory(pid_t(pid)).peakKiB;
    int sentInAll = 0;
    for (const int count : sent)
        sentInAll += count;
    qInfo("small calls: %d sent, %d carried out, %d ordinary refused; Ping "
          "answered %lld ms after the flood ended; VmHWM %ld KiB at start, %ld KiB when the "
          "flood ended, %ld KiB after",
          sentInAll, int(runs.size()) - (nmcliHungDuringFlood ? 2 : 1), refused, pingMs, peakBefore,
          peakDuringFlood, peakAfter);
#if !defined(SERVICE_UNDER_VALGRIND) && !defined(SERVICE_UNDER_SANITIZERS)
    QVERIFY2(peakAfter - peakBefore <= PeakGrowthBoundKiB,
             qPrintable(QStringLiteral("VmHWM grew by %1 KiB").arg(peakAfter - peakBefore)));
#endif
}

QTEST_GUILESS_MAIN(FloodTest)
#include "tst_flood.moc"
