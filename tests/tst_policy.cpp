// SPDX-License-Identifier: GPL-2.0-or-later
#include "servicefixture.h"
#include "testaccount.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QtTest>
#include <memory>
#include <unistd.h>

#ifndef TEST_POLICY_FILE
#error "TEST_POLICY_FILE must name the bus policy configured for the test's greeter"
#endif
#ifndef TEST_GREETER_USER
#error "TEST_GREETER_USER must name the greeter account of that policy"
#endif
#ifndef TEST_OTHER_USER
#error "TEST_OTHER_USER must name an account that the policy does not mention"
#endif

// Who may own and call org.greeter.nm under the installed bus policy: a real
// dbus-daemon, the real service, and dbus-send running under each account.
class PolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void serviceOwnsTheNameAsRoot();
    void eachAccountGetsWhatThePolicyGivesIt_data();
    void eachAccountGetsWhatThePolicyGivesIt();

private:
    // A fresh bus and service; empty on success, else what went wrong.
    QString startService();

    std::unique_ptr<ServiceFixture> fixture_;
};

namespace {

const QString AccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString NoReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
const QString Reply = QStringLiteral("reply");

// What the bus answered a client: "reply" with its text, or the error's name.
struct Outcome
{
    QString kind;
    QString text;
};

// dbus-send always names an interface; GLib's client can leave it out. Takes
// dbus-send's destination, path and member, and reports as dbus-send does.
const char WithoutInterface[] = R"(import sys
from gi.repository import Gio
address, destination, path, member = sys.argv[1:5]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
    Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
call = Gio.DBusMessage.new_method_call(destination[len("--dest="):], path, None, member)
reply, _ = bus.send_message_with_reply_sync(call, Gio.DBusSendMessageFlags.NONE, 60000, None)
if reply.get_message_type() == Gio.DBusMessageType.ERROR:
    sys.stderr.write("Error %s: %s\n" % (reply.get_error_name(), reply.get_body()[0]))
    sys.exit(1)
print(reply.get_body())
)";

// Runs dbus-send, or the client above when the message names no interface, under
// `account` with no supplementary groups, so that the bus sees only that
// account's uid.
Outcome sendAs(const TestAccount &account, const QString &busAddress, const QStringList &message,
               bool namesInterface)
{
    const QStringList sender =
        namesInterface
            ? QStringList{QStringLiteral("dbus-send"), QStringLiteral("--bus=") + busAddress,
                          QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=60000")}
            : QStringList{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                          QString::fromUtf8(WithoutInterface), busAddress};
    const QStringList command = runAsAccount(account) + sender + message;
    QProcess client;
    client.start(command.first(), command.mid(1));
    if (!client.waitForFinished(90000))
        return {QStringLiteral("client did not end"), QString()};
    const QString output = QString::fromUtf8(client.readAllStandardOutput());
    const QString errors = QString::fromUtf8(client.readAllStandardError());
    if (client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0)
        return {Reply, output};
    // dbus-send reports "Error NAME: message".
    const QString prefix = QStringLiteral("Error ");
    if (errors.startsWith(prefix))
        return {errors.mid(prefix.size()).section(QLatin1Char(':'), 0, 0), errors};
    return {QStringLiteral("client failed"), errors};
}

QStringList callMessage(const QString &member, const QStringList &arguments = {})
{
    return QStringList{QStringLiteral("--dest=") + ServiceFixture::ServiceName,
                       ServiceFixture::ObjectPath, member} +
           arguments;
}

QStringList menuCallMessage(const QString &member, const QStringList &arguments = {})
{
    return QStringList{QStringLiteral("--dest=") + ServiceFixture::ServiceName,
                       ServiceFixture::MenuPath,
                       ServiceFixture::MenuInterface + QLatin1Char('.') + member} +
           arguments;
}

// What the bus does with an account's message.
enum class Access { Allowed, Denied };

// A message a client sends, and what comes of it when the bus lets it through.
struct Action
{
    QStringList message; // dbus-send's destination, path, member and arguments
    int nmcliRuns;
    QString answer = Reply;
    QString answerText = QString(); // what the answer then contains
    bool namesInterface = true;     // false: the member alone, as the bus allows
};

// The answer for each account, then the action; every account but root and the
// greeter is "other".
struct PolicyRow
{
    Access root;
    Access greeter;
    Access other;
    const char *name;
    Action action;
};

// Owning the name, the thirteen methods, then the standard interfaces that the
// policy opens too.
QList<PolicyRow> policyTable()
{
    const Access allowed = Access::Allowed;
    const Access denied = Access::Denied;
    const QString ours = ServiceFixture::Interface + QLatin1Char('.');
    const QString name = QStringLiteral("string:Office");
    const QString secret = QStringLiteral("string:secret");
    const auto method = [&](const char *member, const QStringList &arguments) {
        return Action{callMessage(ours + QLatin1String(member), arguments), 1};
    };
    // The policy is checked before the name's owner, so root's request meets the
    // running service (reply 3, "exists") while the others are refused outright.
    const Action requestName{{QStringLiteral("--dest=org.freedesktop.DBus"),
                              QStringLiteral("/org/freedesktop/DBus"),
                              QStringLiteral("org.freedesktop.DBus.RequestName"),
                              QStringLiteral("string:") + ServiceFixture::ServiceName,
                              QStringLiteral("uint32:4")}, // do not queue
                             0,
                             Reply,
                             QStringLiteral("uint32 3")};
    return {
        {allowed, denied, denied, "own the name", requestName},
        {allowed, allowed, denied, "execConnWifiPWD", method("execConnWifiPWD", {name, secret})},
        {allowed, allowed, denied, "execConnWifiHiden",
         method("execConnWifiHiden", {name, secret})},
        {allowed, allowed, denied, "nmNetworkSwitch",
         method("nmNetworkSwitch", {QStringLiteral("boolean:true")})},
        {allowed, allowed, denied, "nmWifiSwitch",
         method("nmWifiSwitch", {QStringLiteral("boolean:false")})},
        {allowed, allowed, denied, "nmConnAdd",
         method("nmConnAdd", {name, QStringLiteral("string:eth0")})},
        {allowed, allowed, denied, "nmConnDelete", method("nmConnDelete", {name})},
        {allowed, allowed, denied, "zorvo_network_set_manualall",
         method("zorvo_network_set_manualall",
                {name, QStringLiteral("string:192.0.2.10"), QStringLiteral("string:24"),
                 QStringLiteral("string:192.0.2.1"), QStringLiteral("string:192.0.2.53")})},
        {allowed, allowed, denied, "zorvo_network_del_ethernet_con",
         method("zorvo_network_del_ethernet_con", {name})},
        {allowed, allowed, denied, "zorvo_network_set_automethod",
         method("zorvo_network_set_automethod", {name})},
        {allowed, allowed, denied, "zorvo_network_set_con_down",
         method("zorvo_network_set_con_down", {name})},
        {allowed, allowed, denied, "zorvo_network_set_autoconnect",
         method("zorvo_network_set_autoconnect", {name, QStringLiteral("boolean:true")})},
        {allowed, allowed, denied, "zorvo_network_get_autoconnect",
         method("zorvo_network_get_autoconnect", {name})},
        // The network menu, at a path of its own.
        {allowed,
         allowed,
         denied,
         "NetworkMenu1.Rescan",
         {menuCallMessage(QStringLiteral("Rescan")), 1}},
        {allowed,
         allowed,
         denied,
         "NetworkMenu1.SetManualIpv4",
         {menuCallMessage(QStringLiteral("SetManualIpv4"),
                          {QStringLiteral("string:0b0e3ad6-2d0c-4a4b-9f41-1c1a6a3b7f10"),
                           QStringLiteral("string:192.0.2.10"), QStringLiteral("uint32:24"),
                           QStringLiteral("string:192.0.2.1"),
                           QStringLiteral("array:string:192.0.2.53,192.0.2.54")}),
          1}},
        {allowed,
         allowed,
         denied,
         "NetworkMenu1.CancelJoin",
         {menuCallMessage(QStringLiteral("CancelJoin")), 0,
          QStringLiteral("org.greeter.NetworkMenu1.Error.NotActive")}},
        // The service ends inside the call; the bus answers for it.
        {allowed,
         allowed,
         denied,
         "exitGreeterHelp",
         {callMessage(ours + QStringLiteral("exitGreeterHelp")), 0, NoReply}},
        {allowed,
         allowed,
         denied,
         "Introspect",
         {callMessage(QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect")), 0}},
        // Delivered, and answered by the service: it exports no properties.
        {allowed,
         allowed,
         denied,
         "Properties",
         {callMessage(QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                      {QStringLiteral("string:") + ServiceFixture::Interface}),
          0, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface")}},
        {allowed,
         allowed,
         denied,
         "Ping",
         {callMessage(QStringLiteral("org.freedesktop.DBus.Peer.Ping")), 0}},
        // The bus skips every rule that allows an interface for a call that names
        // none, so root is refused too; let through, this one would end the service.
        {denied,
         denied,
         denied,
         "no interface",
         {callMessage(QStringLiteral("exitGreeterHelp")), 0, NoReply, QString(), false}},
    };
}

} // namespace

Q_DECLARE_METATYPE(Access)
Q_DECLARE_METATYPE(Action)

void PolicyTest::initTestCase()
{
    const QString accounts =
        ensureTestAccounts({QStringLiteral(TEST_GREETER_USER), QStringLiteral(TEST_OTHER_USER)});
    QVERIFY2(accounts.isEmpty(), qPrintable(accounts));
    const QString failure = startService();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void PolicyTest::init()
{
    // exitGreeterHelp ends the service: the next row gets a fresh bus and service.
    if (!fixture_->service().isRunning()) {
        const QString failure = startService();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    fixture_->clearRecords();
}

QString PolicyTest::startService()
{
    fixture_ = std::make_unique<ServiceFixture>(QStringLiteral(TEST_POLICY_FILE),
                                                TestBus::Socket::Abstract);
    return fixture_->start();
}

void PolicyTest::serviceOwnsTheNameAsRoot()
{
    const QDBusReply<uint> owner =
        fixture_->client().interface()->serviceUid(ServiceFixture::ServiceName);
    QVERIFY2(owner.isValid(), qPrintable(owner.error().message()));
    QCOMPARE(owner.value(), 0u);
}

void PolicyTest::eachAccountGetsWhatThePolicyGivesIt_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Access>("expected");
    for (const PolicyRow &row : policyTable()) {
        const struct
        {
            QString account;
            Access expected;
        } accounts[] = {{QStringLiteral("root"), row.root},
                        {QStringLiteral(TEST_GREETER_USER), row.greeter},
                        {QStringLiteral(TEST_OTHER_USER), row.other},
                        {QStringLiteral("nobody"), row.other}};
        for (const auto &account : accounts)
            QTest::addRow("%s %s", qPrintable(account.account), row.name)
                << account.account << row.action << account.expected;
    }
}

void PolicyTest::eachAccountGetsWhatThePolicyGivesIt()
{
    QFETCH(QString, account);
    QFETCH(Action, action);
    QFETCH(Access, expected);

    TestAccount client;
    QVERIFY(lookUpAccount(account, client));
    const Outcome outcome =
        sendAs(client, fixture_->bus().address(), action.message, action.namesInterface);
    const QByteArray told = (outcome.kind + QLatin1Char(' ') + outcome.text).toUtf8();
    if (expected == Access::Denied) {
        QVERIFY2(outcome.kind == AccessDenied, told.constData());
        // Refused by the bus: the service saw nothing, so nothing ran or logged.
        QVERIFY(fixture_->service().isRunning());
        QVERIFY(fixture_->nameHasOwner());
        QVERIFY(fixture_->nmcli().runs().isEmpty());
        QVERIFY(fixture_->syslog().take().isEmpty());
        QCOMPARE(fixture_->service().takeStderr(), QByteArray());
        return;
    }
    QVERIFY2(outcome.kind == action.answer && outcome.text.contains(action.answerText),
             told.constData());
    if (action.answer == NoReply) {
        QVERIFY(fixture_->service().waitForExit(10000));
        QCOMPARE(fixture_->service().exitCode(), 0);
    } else {
        QVERIFY(fixture_->service().isRunning());
        QVERIFY(fixture_->nameHasOwner());
    }
    QCOMPARE(fixture_->nmcli().runs().size(), action.nmcliRuns);
}

QTEST_GUILESS_MAIN(PolicyTest)
#include "tst_policy.moc"
