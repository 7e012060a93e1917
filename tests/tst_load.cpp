// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "processstats.h"
#include "servicetestcase.h"

#include <QDBusPendingCallWatcher>
#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <vector>

// Many callers at once: every call answered, one nmcli at a time, each caller
// served in the order it sent, and nothing kept by the service afterwards.
class LoadTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    void concurrentCallersAreAllServedInOrder();
};

namespace {

const int Clients = 8;
const int TotalCalls = 2000;
// Calls a client keeps in flight, so that the service always has a queue; all the
// clients run as root, and together they stay within the 16 calls the service
// holds for one account, so that none is refused.
const int Window = 2;
// Sent as the password in two of the twelve kinds of calls and searched for in the service's
// stderr at the end, so it must be a text that can't turn up there by chance.
const QByteArray Secret = "load-secret-pw";
// The first line says "successfully" and one line holds "autoconnect: yes", so
// that every boolean reply is true.
const QByteArray NmcliOutput = "Device 'wlan0' successfully activated.\n"
                               "connection.id: x\nconnection.autoconnect: yes\n";

// One call together with what it must lead to, so that answers and nmcli runs can be checked
// afterwards without working out the expectation again.
struct PlannedCall
{
    // A reply without arguments, a reply holding just true, or the bus error for a call whose
    // types don't fit.
    enum Reply { Empty, True, WrongSignature };

    QString method;
    QVariantList arguments;
    Reply reply = Empty;
    QList<QByteArray> argv; // what nmcli must get; empty for a wrong signature
};

QString tagOf(int client, int sequence)
{
    // Client 3 and sequence 17 give "c3-0017". The pattern in clientOf() expects exactly four
    // digits, so a client must stay below 10000 calls.
    return QStringLiteral("c%1-%2").arg(client).arg(sequence, 4, 10, QLatin1Char('0'));
}

// Call `sequence` of a client: the methods in turn, each with the client and the
// sequence number in its first text, and two kinds of calls the bus must refuse.
PlannedCall plannedCall(int client, int sequence)
{
    const QString tag = tagOf(client, sequence);
    const QByteArray t = tag.toUtf8();
    // Twelve kinds in turn, of which 9 and 11 are refused and the other ten each start nmcli once.
    // Neighbouring calls differ in method and tag, so a swap in the order can be seen.
    switch (sequence % 12) {
    case 0:
        return {
            QStringLiteral("nmConnDelete"), {tag}, PlannedCall::Empty, {"connection", "delete", t}};
    case 1:
        return {QStringLiteral("nmConnAdd"),
                {tag, QStringLiteral("eth0")},
                PlannedCall::Empty,
                {"connection", "add", "con-name", t, "ifname", "eth0", "type", "ethernet"}};
    case 2:
        return {QStringLiteral("zorvo_network_set_con_down"),
                {tag},
                PlannedCall::Empty,
                {"connection", "down", t}};
    case 3:
        return {QStringLiteral("zorvo_network_set_autoconnect"),
                {tag, true},
                PlannedCall::True,
                {"connection", "modify", t, "connection.autoconnect", "yes"}};
    case 4:
        return {QStringLiteral("zorvo_network_get_autoconnect"),
                {tag},
                PlannedCall::True,
                {"connection", "show", t}};
    case 5:
        return {QStringLiteral("execConnWifiPWD"),
                {tag, QString::fromUtf8(Secret)},
                PlannedCall::True,
                {"device", "wifi", "connect", t, "password", Secret}};
    case 6:
        return {QStringLiteral("zorvo_network_set_manualall"),
                {tag, QStringLiteral("10.1.2.3"), QStringLiteral("24"), QStringLiteral("10.1.2.1"),
                 QStringLiteral("10.1.2.1")},
                PlannedCall::Empty,
                {"connection", "modify", t, "ipv4.method", "manual", "ipv4.address", "10.1.2.3/24",
                 "ipv4.gateway", "10.1.2.1", "ipv4.dns", "10.1.2.1"}};
    case 7:
        return {QStringLiteral("zorvo_network_set_automethod"),
                {tag},
                PlannedCall::Empty,
                {"connection", "modify", t, "ipv4.method", "auto"}};
    case 8:
        // The switch alternates from turn to turn: sequence 8 gives "on", 20 gives "off" and 32
        // gives "on" again. Its argv has no room for a tag, so these runs are counted but can't be
        // assigned to a client.
        return {QStringLiteral("nmWifiSwitch"),
                {sequence % 24 == 8},
                PlannedCall::Empty,
                {"radio", "wifi", sequence % 24 == 8 ? "on" : "off"}};
    case 9:
        // The sequence is sent as an integer where the method takes a string.
        return {QStringLiteral("nmConnDelete"), {sequence}, PlannedCall::WrongSignature, {}};
    case 10:
        return {QStringLiteral("execConnWifiHiden"),
                {tag, QString::fromUtf8(Secret)},
                PlannedCall::Empty,
                {"device", "wifi", "connect", t, "password", Secret, "hidden", "yes"}};
    // Only the remainder 11 gets here: two strings for a method that takes one.
    default:
        return {QStringLiteral("zorvo_network_get_autoconnect"),
                {tag, tag},
                PlannedCall::WrongSignature,
                {}};
    }
}

// One client connection that sends its calls in order, a few at a time, and keeps
// every answer.
class LoadClient
{
public:
    // The connection is opened under name_, which therefore has to be declared before connection_.
    // The name depends on the client number alone, so two clients with the same number must not
    // exist at the same time.
    LoadClient(const QString &busAddress, int client, int calls)
        : name_(QStringLiteral("load-client-%1").arg(client)),
          connection_(QDBusConnection::connectToBus(busAddress, name_))
    {
        for (int sequence = 0; sequence < calls; ++sequence)
            planned_.push_back(plannedCall(client, sequence));
        // An answer is stored at the index of its call, and answers may be written in any order,
        // so the slots exist before the first call is sent.
        answers_.resize(planned_.size());
    }
    ~LoadClient()
    {
        // The watchers are children of the context and their handlers use this object. Deleting
        // the context first makes sure that no late answer, such as after a timed-out run, calls
        // into a client that is being destroyed.
        context_.reset();
        QDBusConnection::disconnectFromBus(name_);
    }

    bool isConnected() const { return connection_.isConnected(); }
    bool finished() const { return answered_ == planned_.size(); }
    const std::vector<PlannedCall> &planned() const { return planned_; }
    const std::vector<QDBusMessage> &answers() const { return answers_; }

    void sendMore()
    {
        // Fills the window and returns without waiting. Each answer later calls this again, so one
        // call from outside is enough to get the whole plan sent.
        while (inFlight_ < Window && next_ < planned_.size()) {
            // The handler gets its own copy of the index, because next_ has moved on by the time
            // the answer arrives.
            const size_t index = next_++;
            QDBusMessage message = QDBusMessage::createMethodCall(
                ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
                planned_[index].method);
            message.setArguments(planned_[index].arguments);
            auto *watcher =
                new QDBusPendingCallWatcher(connection_.asyncCall(message, 120000), context_.get());
            ++inFlight_;
            // With the context as the receiver, the connection ends when the context is deleted.
            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                             [this, watcher, index] {
                                 answers_[index] = watcher->reply();
                                 // The watcher is still emitting the signal here, so it can't be
                                 // deleted directly.
                                 watcher->deleteLater();
                                 // The place in the window must be free before sendMore() runs, or
                                 // it would find the window full and send nothing.
                                 --inFlight_;
                                 ++answered_;
                                 sendMore();
                             });
        }
    }

private:
    QString name_;
    QDBusConnection connection_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    std::vector<PlannedCall> planned_;
    std::vector<QDBusMessage> answers_;
    // Whenever sendMore() has returned, next_ equals answered_ plus inFlight_. The client is done
    // when answered_ reaches the size of the plan, not when the last call has been sent.
    size_t next_ = 0;
    int inFlight_ = 0;
    size_t answered_ = 0;
};

// What is wrong with an answer, or an empty text.
QString answerProblem(const PlannedCall &call, const QDBusMessage &answer)
{
    const QString what = call.method + QStringLiteral(": ");
    if (call.reply == PlannedCall::WrongSignature) {
        // The refused calls name an existing interface and method with the wrong types, so the
        // exact error is expected here. An ordinary reply has an empty error name and fails as
        // well.
        if (answer.type() != QDBusMessage::ErrorMessage ||
            answer.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            return what + QStringLiteral("expected UnknownMethod, got ") + answer.errorName();
        return QString();
    }
    if (answer.type() != QDBusMessage::ReplyMessage)
        return what + QStringLiteral("no reply: ") + answer.errorName() + QLatin1Char(' ') +
               answer.errorMessage();
    // The whole argument list is compared, so a missing value, a false one or an extra one is a
    // problem, and so is any value in a reply that should be empty.
    const QVariantList expected =
        call.reply == PlannedCall::True ? QVariantList{true} : QVariantList{};
    if (answer.arguments() != expected)
        return what + QStringLiteral("unexpected reply arguments");
    return QString();
}

// The client whose tag an argv carries, or -1.
int clientOf(const QList<QByteArray> &argv)
{
    // The pattern is anchored at both ends, so fixed words such as "eth0" or "connection" never
    // count as a tag. "c3-0017" gives 3.
    static const QRegularExpression tag(QStringLiteral("^c(\\d+)-\\d{4}$"));
    for (const QByteArray &argument : argv) {
        const QRegularExpressionMatch match = tag.match(QString::fromUtf8(argument));
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return -1;
}

// Runs every client's calls to the end; false if they did not all finish in time.
bool runClients(std::vector<std::unique_ptr<LoadClient>> &clients)
{
    // This sends the first window of each client; the rest is sent by the answer handlers while
    // events are processed below.
    for (auto &client : clients)
        client->sendMore();
    QElapsedTimer bound;
    bound.start();
    const auto allFinished = [&clients] {
        for (const auto &client : clients) {
            if (!client->finished())
                return false;
        }
        return true;
    };
    while (!allFinished()) {
        // The bound of four minutes is longer than the two minutes a single call may take, so a
        // lost answer normally ends as an error that names the call.
        if (bound.elapsed() > 240000)
            return false;
        // Answers reach the watchers only through the event loop, which has to be run here because
        // the test function itself never returns to one.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

std::vector<std::unique_ptr<LoadClient>> makeClients(const QString &busAddress, int totalCalls)
{
    std::vector<std::unique_ptr<LoadClient>> clients;
    // What is left after the division goes to the first clients: 10 calls would give clients 0 and
    // 1 two calls each and the others one.
    for (int client = 0; client < Clients; ++client)
        clients.push_back(std::make_unique<LoadClient>(
            busAddress, client, totalCalls / Clients + (client < totalCalls % Clients ? 1 : 0)));
    return clients;
}

} // namespace

void LoadTest::concurrentCallersAreAllServedInOrder()
{
    const qint64 pid = fixture_.service().pid();
    // One fixed output serves all kinds of calls, so the replies depend on the method called and
    // not on what nmcli would find on the machine.
    fixture_.nmcli().setStdout(NmcliOutput);

    // A first round of every kind of call lets the service and the bus library
    // grow their buffers and caches before anything is measured.
    {
        // 24 calls for each client are two full turns of the twelve kinds, so both positions of
        // the switch occur. The block destroys these clients before the measured ones are made,
        // which use the same connection names.
        auto warmUp = makeClients(fixture_.bus().address(), Clients * 24);
        QVERIFY(runClients(warmUp));
    }
    // The runs of the warm-up must not be counted below. The output is set again after the reset,
    // since the boolean replies depend on it.
    fixture_.nmcli().reset();
    fixture_.nmcli().setStdout(NmcliOutput);
    const int descriptorsBefore = processDescriptorCount(pid_t(pid));
    const qint64 residentBefore = processMemory(pid_t(pid)).residentKiB;
    // A reading of zero would mean that the process could not be measured, and the comparisons at
    // the end would say nothing.
    QVERIFY(descriptorsBefore > 0);
    QVERIFY(residentBefore > 0);

    auto clients = makeClients(fixture_.bus().address(), TotalCalls);
    // Without a connection the calls would fail one by one with less telling errors.
    for (const auto &client : clients)
        QVERIFY(client->isConnected());
    QVERIFY2(runClients(clients), "the calls did not all end within the bound");

    QVERIFY(fixture_.service().isRunning());
    // Read as soon as the calls have ended and before the checks. The measured clients are
    // connected to the bus daemon and not to the service, so they add no descriptors to it.
    const int descriptorsAfter = processDescriptorCount(pid_t(pid));
    const qint64 residentAfter = processMemory(pid_t(pid)).residentKiB;
    qInfo("service: %d descriptors before, %d after; VmRSS %lld KiB before, %lld KiB after",
          descriptorsBefore, descriptorsAfter, residentBefore, residentAfter);

    int answeredCalls = 0;
    int expectedRuns = 0;
    // Collects each client's argument lists in the order the calls were sent, for comparison with
    // what nmcli recorded.
    std::vector<QList<QList<QByteArray>>> expectedPerClient(Clients);
    for (int client = 0; client < Clients; ++client) {
        const LoadClient &load = *clients[size_t(client)];
        for (size_t index = 0; index < load.planned().size(); ++index) {
            const PlannedCall &call = load.planned()[index];
            const QString problem = answerProblem(call, load.answers()[index]);
            QVERIFY2(problem.isEmpty(),
                     qPrintable(tagOf(client, int(index)) + QLatin1Char(' ') + problem));
            ++answeredCalls;
            // A refused call has no argv and must not start nmcli, so it adds nothing to the
            // expected runs.
            if (call.argv.isEmpty())
                continue;
            ++expectedRuns;
            // The switch calls carry no tag. They count towards the total but stay out of the
            // order check, here and for the recorded runs below.
            if (clientOf(call.argv) >= 0)
                expectedPerClient[size_t(client)].append(call.argv);
        }
    }
    QCOMPARE(answeredCalls, TotalCalls);

    QVERIFY(!fixture_.nmcli().overlapped());
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    // 250 calls per client hold 21 of kind 9 and 20 of kind 11, which are refused. That leaves 209
    // runs per client and 1672 in all.
    QCOMPARE(runs.size(), expectedRuns);
    std::vector<QList<QList<QByteArray>>> servedPerClient(Clients);
    for (const NmcliRun &run : runs) {
        QVERIFY(run.complete);
        const int client = clientOf(run.arguments);
        // The upper bound keeps an unexpected tag from indexing past the vector; such a run would
        // then be missing from its client's list.
        if (client >= 0 && client < Clients)
            servedPerClient[size_t(client)].append(run.arguments);
    }
    // Order is promised only within a client. How the clients' calls are mixed with each other is
    // left open, so the lists are compared one client at a time.
    for (int client = 0; client < Clients; ++client)
        QVERIFY2(servedPerClient[size_t(client)] == expectedPerClient[size_t(client)],
                 qPrintable(QStringLiteral("client %1 was served out of order").arg(client)));

    QVERIFY(fixture_.syslog().take().isEmpty());
    QVERIFY(!fixture_.service().takeStderr().contains(Secret));

    // The count must match exactly: one descriptor left open per call, or even once, would show
    // here.
    QCOMPARE(descriptorsAfter, descriptorsBefore);
#if defined(SERVICE_UNDER_SANITIZERS) || defined(SERVICE_UNDER_VALGRIND)
    // The instrumented allocators keep freed memory aside on purpose; their own
    // leak checks stand in for this comparison.
    Q_UNUSED(residentAfter)
#else
    // Room for the allocator's own bookkeeping; a leak of a few hundred bytes per
    // call would show as megabytes here.
    QVERIFY2(
        residentAfter - residentBefore <= 512,
        qPrintable(QStringLiteral("VmRSS grew by %1 KiB").arg(residentAfter - residentBefore)));
#endif
}

QTEST_GUILESS_MAIN(LoadTest)
#include "tst_load.moc"
