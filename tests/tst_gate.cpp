// SPDX-License-Identifier: GPL-2.0-or-later
#include "busgate.h"
#include "testbus.h"
#include "workdirectory.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

// The gate's mechanism with objects of the test's own, in the test's process on a
// private bus: several objects on one gate, and a method on a lane of its own.

namespace {

const QString Name = QStringLiteral("org.greeter.nm");
const QString FirstPath = QStringLiteral("/org/greeter/gatetest");
// This path lies below FirstPath, so the first object is at once a callable object and the parent
// node of the second. The gate has to keep the two apart for calls and still name "v2" as a child
// of the first.
const QString SecondPath = QStringLiteral("/org/greeter/gatetest/v2");

} // namespace

// Its hold() keeps the main thread until release() comes, which must therefore
// not need the main thread.
class HoldingObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.greeter.gatetest")

public:
    // Starts with no permits, so hold() blocks until release() gives one.
    QSemaphore released;
    // Atomic because release() writes it on the thread it runs on, while the test reads it on the
    // main thread.
    std::atomic<bool> releaseRanOnMainThread{false};

public slots:
    // Returns true once a permit comes and false after 60 seconds without one, so a release() that
    // never runs shows up as a wrong reply instead of a test that hangs.
    bool hold() { return released.tryAcquire(1, 60000); }
    GATE_OWN_LANE void release()
    {
        // Stored before the permit is given, so the flag is settled by the time hold() wakes up
        // and returns.
        releaseRanOnMainThread = QThread::currentThread() == qApp->thread();
        released.release();
    }
};

// Its interface name is the first object's with a "2" added. A search for the shorter name without
// its closing quote therefore finds both, which nodesAboveNameEveryChild() makes use of.
class SecondObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.greeter.gatetest2")

public slots:
    // True for "yes" alone, so a true reply also shows that the argument reached the object
    // unchanged.
    bool answer(QString text) { return text == QLatin1String("yes"); }
};

class GateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachObjectAnswersAtItsPath_data();
    void eachObjectAnswersAtItsPath();
    void nodesAboveNameEveryChild_data();
    void nodesAboveNameEveryChild();
    void ownLaneRunsBesideTheMainThread();

private:
    QDBusMessage call(const QString &path, const QString &interface, const QString &member,
                      const QVariantList &arguments = {});
    QDBusPendingCall callAsync(const QString &path, const QString &interface,
                               const QString &member);

    // Declared before bus_ and so destroyed after it: the bus is given this directory's path and
    // must be gone before the directory is removed.
    std::unique_ptr<QTemporaryDir> directory_;
    std::unique_ptr<TestBus> bus_;
    std::unique_ptr<HoldingObject> holding_;
    std::unique_ptr<SecondObject> second_;
    // As the service's, the gate lives as long as the process: it lives on the
    // thread that reads the bus, which may still be handing it the daemon's
    // answers when the test ends.
    static BusGate *gate_;
};

BusGate *GateTest::gate_ = nullptr;

void GateTest::initTestCase()
{
    directory_ = std::make_unique<QTemporaryDir>(workDirectoryTemplate());
    QVERIFY(directory_->isValid());
    bus_ = std::make_unique<TestBus>(directory_->path());
    QVERIFY(bus_->start());
    // The service and the client have a connection each, found again by these names, so that calls
    // between them travel over the private bus.
    const QDBusConnection service =
        QDBusConnection::connectToBus(bus_->address(), QStringLiteral("service"));
    QVERIFY(service.isConnected());
    gate_ = new BusGate(service);
    holding_ = std::make_unique<HoldingObject>();
    second_ = std::make_unique<SecondObject>();
    // Both objects are handed to the gate before open() is given the name, so a caller that
    // reaches the name finds both in place.
    gate_->serve(*holding_, FirstPath);
    gate_->serve(*second_, SecondPath);
    QVERIFY(gate_->open(Name));
    // The returned connection object is dropped, but Qt keeps the connection under the name
    // "client" until disconnectFromBus(); call() and callAsync() look it up there.
    QVERIFY(QDBusConnection::connectToBus(bus_->address(), QStringLiteral("client")).isConnected());
}

void GateTest::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    // The gate is never deleted, so the registration at the root path is taken back here, while
    // holding_ and second_ still exist. They are destroyed with the test object, after this
    // function.
    QDBusConnection(QStringLiteral("service")).unregisterObject(QStringLiteral("/"));
}

// Sends one call and waits for its answer while the event loop runs. An error reply, or no reply
// in time, comes back as a message whose type is not ReplyMessage; the callers check for that.
QDBusMessage GateTest::call(const QString &path, const QString &interface, const QString &member,
                            const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Name, path, interface, member);
    message.setArguments(arguments);
    // Asynchronous because the served objects live on this same thread: a blocking call would keep
    // it from running the very method it waits for.
    QDBusPendingCallWatcher watcher(
        QDBusConnection(QStringLiteral("client")).asyncCall(message, 30000));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    // wait() spins the event loop, in which the main thread can serve the call. An answer that is
    // already here needs no wait.
    if (!watcher.isFinished())
        finished.wait(30000);
    return watcher.reply();
}

// Returns at once with the call still pending, which lets a test send a second call while the
// first is unanswered. The 60 seconds match the longest time hold() can take.
QDBusPendingCall GateTest::callAsync(const QString &path, const QString &interface,
                                     const QString &member)
{
    return QDBusConnection(QStringLiteral("client"))
        .asyncCall(QDBusMessage::createMethodCall(Name, path, interface, member), 60000);
}

void GateTest::eachObjectAnswersAtItsPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("errorName"); // empty for a method return
    const QString first = QStringLiteral("org.greeter.gatetest");
    const QString second = QStringLiteral("org.greeter.gatetest2");
    const QVariantList yes{QStringLiteral("yes")};
    QTest::newRow("second object's method") << SecondPath << second << "answer" << yes << "";
    // D-Bus lets a caller leave out the interface; the member alone must then lead to the method.
    QTest::newRow("no interface") << SecondPath << ""
                                  << "answer" << yes << "";
    // The first object sits on the parent path, yet its interface must not be reachable through
    // the child's path.
    QTest::newRow("the other object's interface")
        << SecondPath << first << "answer" << yes << "org.freedesktop.DBus.Error.UnknownInterface";
    // Here the interface does exist at the path, so the error moves on from the interface to the
    // method: answer() belongs to the other object.
    QTest::newRow("the other object's method")
        << FirstPath << first << "answer" << yes << "org.freedesktop.DBus.Error.UnknownMethod";
    // Nothing is served at "/org/greeter/gatetest/v2/x", and the call must not fall back to the
    // object above it.
    QTest::newRow("below the second object")
        << SecondPath + QStringLiteral("/x") << second << "answer" << yes
        << "org.freedesktop.DBus.Error.UnknownObject";
    // SecondObject declares no properties, and the expected answer is that the Properties
    // interface is unknown there, not an empty map.
    QTest::newRow("properties of the second object")
        << SecondPath << "org.freedesktop.DBus.Properties"
        << "GetAll" << QVariantList{second} << "org.freedesktop.DBus.Error.UnknownInterface";
}

// Each object's methods at its own path only, and the standard answers for each.
void GateTest::eachObjectAnswersAtItsPath()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, errorName);
    const QDBusMessage reply = call(path, interface, member, arguments);
    // A row without an error name expects a method return with exactly one value, true. The other
    // rows compare the error's name and leave its text free.
    if (errorName.isEmpty()) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(reply.arguments(), QVariantList{true});
    } else {
        QCOMPARE(reply.errorName(), errorName);
    }
}

void GateTest::nodesAboveNameEveryChild_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface"); // the object's, for an object
    QTest::addColumn<QStringList>("children");
    // A node names just the next path segment of what lies below it: "org" here, not the whole
    // "org/greeter/gatetest".
    QTest::newRow("/") << "/"
                       << "" << QStringList{QStringLiteral("org")};
    // Two objects lie below this node, both through "gatetest", which must still be named once.
    QTest::newRow("/org/greeter") << "/org/greeter"
                                  << "" << QStringList{QStringLiteral("gatetest")};
    QTest::newRow("first object, above the second")
        << FirstPath << "org.greeter.gatetest" << QStringList{QStringLiteral("v2")};
    QTest::newRow("second object") << SecondPath << "org.greeter.gatetest2" << QStringList{};
}

void GateTest::nodesAboveNameEveryChild()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QStringList, children);
    const QDBusMessage reply =
        call(path, QStringLiteral("org.freedesktop.DBus.Introspectable"), "Introspect");
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    const QString xml = reply.arguments().value(0).toString();
    // The search text has no closing quote, so it matches the interfaces of both test objects. A
    // node that is merely on the way to an object must show neither.
    QCOMPARE(xml.contains(QStringLiteral("<interface name=\"org.greeter.gatetest")),
             !interface.isEmpty());
    // With the closing quote the match is exact: "org.greeter.gatetest2" cannot stand in for
    // "org.greeter.gatetest".
    if (!interface.isEmpty())
        QVERIFY(xml.contains(QStringLiteral("<interface name=\"%1\">").arg(interface)));
    QStringList named;
    // Matches self-closing child nodes only, so the document's own root node, which has a closing
    // tag, is not counted as a child.
    static const QRegularExpression node(QStringLiteral("<node name=\"([^\"]*)\"/>"));
    for (auto match = node.globalMatch(xml); match.hasNext();)
        named.append(match.next().captured(1));
    // Compares the names as a list, so a child named twice fails as well as a missing one.
    QCOMPARE(named, children);
    QVERIFY(xml.endsWith(QLatin1String("</node>\n")));
}

// hold() keeps the main thread; release(), marked for a lane of its own, still
// runs and lets it go.
void GateTest::ownLaneRunsBesideTheMainThread()
{
    QDBusPendingCall held =
        callAsync(FirstPath, QStringLiteral("org.greeter.gatetest"), QStringLiteral("hold"));
    // The watcher shares the state of the pending call, so held can still be asked for its reply
    // below.
    QDBusPendingCallWatcher watcher(held);
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    // The main thread is inside hold() once this returns.
    QTRY_VERIFY_WITH_TIMEOUT(holding_->released.available() == 0 && !held.isFinished(), 1000);
    QDBusPendingCall released =
        callAsync(FirstPath, QStringLiteral("org.greeter.gatetest"), QStringLiteral("release"));
    // Waiting here runs the event loop. hold() can be answered with true only after release() has
    // given its permit, so a release() that needed the main thread would never get to do it.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
    QVERIFY(held.reply().type() == QDBusMessage::ReplyMessage);
    // False would mean that hold() gave up after its 60 seconds.
    QCOMPARE(held.reply().arguments(), QVariantList{true});
    // Waited for separately: hold() wakes as soon as the permit is given, which is before
    // release() has returned, so its reply may arrive first.
    QTRY_VERIFY_WITH_TIMEOUT(released.isFinished(), 30000);
    QVERIFY2(released.reply().type() == QDBusMessage::ReplyMessage,
             qPrintable(released.reply().errorMessage()));
    QVERIFY(!holding_->releaseRanOnMainThread);
}

QTEST_GUILESS_MAIN(GateTest)
#include "tst_gate.moc"
