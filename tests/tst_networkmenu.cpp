// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicetestcase.h"

#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QtTest>

// The network menu with the fake nmcli: what each method runs, how nmcli's exit
// status and message become the menu's error, what it refuses before running
// anything, and a cancel that does not wait behind the join it stops.
class NetworkMenuTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots in the order declared here and pairs each `_data` slot with
    // its test by name alone. A rename must touch both, or the test loses its rows and its QFETCH
    // finds no data.
    void methodRunsItsArgv_data();
    void methodRunsItsArgv();
    void exitStatusNamesTheError_data();
    void exitStatusNamesTheError();
    void refusedBeforeAnyRun_data();
    void refusedBeforeAnyRun();
    void argumentTooLongForTheKernelRunsNothing();
    void addAnswersTheUuidItGave();
    void autoconnectValueIsRead_data();
    void autoconnectValueIsRead();
    void cancelDoesNotWaitBehindTheJoin();
    void cancelWithoutJoinRunsNothing();
    void introspectionIsTheInstalledXml();
};

namespace {

// Written in lower case on purpose of the capitals row below, which sends `Uuid.toUpper()` and
// must differ from this text. At namespace scope it can also be used in a lambda that captures
// nothing.
const QString Uuid = QStringLiteral("0b0e3ad6-2d0c-4a4b-9f41-1c1a6a3b7f10");
// The tables hold just the last part of an error name: "Timeout" in a row is compared as
// "org.greeter.NetworkMenu1.Error.Timeout".
const QString ErrorPrefix = QStringLiteral("org.greeter.NetworkMenu1.Error.");

// Takes plain literals, so a row that holds a QString has to build its QStringList itself or go
// through withUuid(). An empty literal stays in the list as an empty argument, which the IPv4 rows
// depend on.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Swaps the capital placeholder for the real UUID. The match is case-sensitive, so in {"uuid",
// "UUID"} the nmcli keyword stays and the second entry becomes the value. The list is taken by
// value because replaceInStrings() edits it in place.
QStringList withUuid(QStringList texts)
{
    texts.replaceInStrings(QStringLiteral("UUID"), Uuid);
    return texts;
}

// Text for a failed check: an unexpected error shows its name and message instead of a bare
// "false". Every other message type gives "reply".
QString describe(const QDBusMessage &message)
{
    return message.type() == QDBusMessage::ErrorMessage
               ? message.errorName() + QStringLiteral(": ") + message.errorMessage()
               : QStringLiteral("reply");
}

} // namespace

void NetworkMenuTest::methodRunsItsArgv_data()
{
    // The column names and types must match the QFETCH lines of the test exactly, and each row
    // must stream its values in this order. QtTest checks this when the test runs, not when it
    // compiles.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QStringList>("expected");

    // Holds quotes, blanks, shell operators, a backslash and a non-ASCII letter. It has to reach
    // nmcli as one unchanged argument, which fails as soon as the command passes through a shell
    // or is split at blanks.
    const QString hostile = QStringLiteral("Büro \"LAN\"; rm -rf / | $(id) `id` \\ 'x' <y>");
    QTest::newRow("join") << QStringLiteral("JoinWifi")
                          << QVariantList{hostile, QStringLiteral("pass word;"), false}
                          << QStringList{QStringLiteral("device"),   QStringLiteral("wifi"),
                                         QStringLiteral("connect"),  hostile,
                                         QStringLiteral("password"), QStringLiteral("pass word;")};
    // An empty password stands for an open network: the `password` keyword is left out altogether,
    // not passed with an empty value.
    QTest::newRow("join open") << QStringLiteral("JoinWifi")
                               << QVariantList{QStringLiteral("Cafe"), QString(), false}
                               << strings({"device", "wifi", "connect", "Cafe"});
    // A leading dash alone does not get an SSID refused. "-cafe-" goes through here, while "-a",
    // "--ask", "-h" and "--help" are turned down in refusedBeforeAnyRun().
    QTest::newRow("join hidden") << QStringLiteral("JoinWifi")
                                 << QVariantList{QStringLiteral("-cafe-"), QStringLiteral("pw"),
                                                 true}
                                 << strings({"device", "wifi", "connect", "-cafe-", "password",
                                             "pw", "hidden", "yes"});
    QTest::newRow("join hidden open")
        << QStringLiteral("JoinWifi") << QVariantList{QStringLiteral("Cafe"), QString(), true}
        << strings({"device", "wifi", "connect", "Cafe", "hidden", "yes"});
    QTest::newRow("rescan") << QStringLiteral("Rescan") << QVariantList()
                            << strings({"device", "wifi", "rescan"});
    QTest::newRow("activate") << QStringLiteral("ActivateProfile") << QVariantList{Uuid}
                              << withUuid(strings({"connection", "up", "uuid", "UUID"}));
    QTest::newRow("deactivate") << QStringLiteral("DeactivateProfile") << QVariantList{Uuid}
                                << withUuid(strings({"connection", "down", "uuid", "UUID"}));
    QTest::newRow("networking on")
        << QStringLiteral("SetNetworking") << QVariantList{true} << strings({"networking", "on"});
    QTest::newRow("networking off")
        << QStringLiteral("SetNetworking") << QVariantList{false} << strings({"networking", "off"});
    QTest::newRow("radio on") << QStringLiteral("SetWifiRadio") << QVariantList{true}
                              << strings({"radio", "wifi", "on"});
    QTest::newRow("radio off") << QStringLiteral("SetWifiRadio") << QVariantList{false}
                               << strings({"radio", "wifi", "off"});
    // Capitals are accepted and handed on as the caller wrote them, so the service must not
    // normalise the UUID on its way to nmcli.
    QTest::newRow("delete, capitals")
        << QStringLiteral("DeleteProfile") << QVariantList{Uuid.toUpper()}
        << QStringList{QStringLiteral("connection"), QStringLiteral("delete"),
                       QStringLiteral("uuid"), Uuid.toUpper()};
    QTest::newRow("manual") << QStringLiteral("SetManualIpv4")
                            << QVariantList{Uuid, QStringLiteral("198.51.100.7"), 24u,
                                            QStringLiteral("198.51.100.1"),
                                            strings({"203.0.113.53", "2001:db8::53"})}
                            << withUuid(strings({"connection", "modify", "uuid", "UUID",
                                                 "ipv4.method", "manual", "ipv4.addresses",
                                                 "198.51.100.7/24", "ipv4.gateway", "198.51.100.1",
                                                 "ipv4.dns", "203.0.113.53,2001:db8::53"}));
    // A missing gateway or server list still names its property, with an empty value. nmcli then
    // clears what the profile held; leaving the pair out would keep the old setting.
    QTest::newRow("manual, prefix 0 and 32, no gateway or DNS")
        << QStringLiteral("SetManualIpv4")
        << QVariantList{Uuid, QStringLiteral("198.51.100.7"), 32u, QString(), QStringList()}
        << withUuid(
               strings({"connection", "modify", "uuid", "UUID", "ipv4.method", "manual",
                        "ipv4.addresses", "198.51.100.7/32", "ipv4.gateway", "", "ipv4.dns", ""}));
    // Going back to automatic empties the address and the gateway along with changing the method,
    // so no manual value stays behind. `ipv4.dns` is not part of this command, and naming it would
    // fail the comparison.
    QTest::newRow("automatic") << QStringLiteral("SetAutomaticIpv4") << QVariantList{Uuid}
                               << withUuid(strings({"connection", "modify", "uuid", "UUID",
                                                    "ipv4.method", "auto", "ipv4.addresses", "",
                                                    "ipv4.gateway", ""}));
    QTest::newRow("autoconnect on")
        << QStringLiteral("SetAutoconnect") << QVariantList{Uuid, true}
        << withUuid(
               strings({"connection", "modify", "uuid", "UUID", "connection.autoconnect", "yes"}));
    QTest::newRow("autoconnect off")
        << QStringLiteral("SetAutoconnect") << QVariantList{Uuid, false}
        << withUuid(
               strings({"connection", "modify", "uuid", "UUID", "connection.autoconnect", "no"}));
}

void NetworkMenuTest::methodRunsItsArgv()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QStringList, expected);

    const QDBusMessage reply = fixture_.callMenu(method, arguments);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    // QCOMPARE leaves the function on failure, so first() below is not reached with an empty list.
    QCOMPARE(runs.size(), 1);
    const NmcliRun &run = runs.first();
    // The whole list is compared, so an extra, missing or reordered argument fails as well as a
    // wrong one.
    QCOMPARE(run.arguments, utf8Arguments(expected));
    // English, since its messages are read; both streams to the service through
    // pipes, stdin the service's own, nothing else.
    QCOMPARE(run.environment.value("LANG"), QByteArray("en_US.UTF-8"));
    // gettext looks at LANGUAGE before LANG when it picks a translation. A value inherited from
    // the service could bring translated messages even with LANG set to English.
    QCOMPARE(run.environment.value("LANGUAGE"), QByteArray("en_US"));
    // Comparing the full key list catches any further descriptor leaked into the child. The
    // parentheses around the QList are needed because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    QVERIFY2(run.descriptors.keys() == (QList<int>{0, 1, 2}), qPrintable(describeDescriptors(run)));
    QCOMPARE(run.descriptors.value(0), descriptorTarget(fixture_.service().pid(), 0));
    // Only the start is compared, since Linux shows a pipe as "pipe:[number]" and the number
    // differs from run to run.
    QVERIFY2(run.descriptors.value(1).startsWith(QLatin1String("pipe:")),
             qPrintable(describeDescriptors(run)));
    QVERIFY2(run.descriptors.value(2).startsWith(QLatin1String("pipe:")),
             qPrintable(describeDescriptors(run)));
    // Two separate pipes keep output and errors apart: GetAutoconnect reads its value from stdout,
    // while error messages are taken from stderr. One shared pipe would mix them.
    QVERIFY(run.descriptors.value(1) != run.descriptors.value(2));
    // Ignored signals and the signal mask survive exec, so whatever the service sets for itself
    // would carry over to nmcli unless it is reset for the child.
    QVERIFY(run.ignoredSignals.isEmpty());
    QVERIFY(run.blockedSignals.isEmpty());
    // Nothing of the call reaches a log or the fixed files.
    QCOMPARE(describeSyslog(fixture_.syslog().take()), QStringList());
    QVERIFY(!QFile::exists(fixture_.tmpPath(ConnectFile)));
    // Only the first join row sends this password; for the other rows the check holds trivially.
    QVERIFY(!fixture_.service().takeStderr().contains("pass word"));
}

void NetworkMenuTest::exitStatusNamesTheError_data()
{
    // The exit code and nmcli's message are what the fake is told to produce; the error and the
    // message after them are what the caller must get. The final newline of nmcli's text is
    // expected to be gone.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("nmcliMessage");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");

    // The password is a distinctive word so that it can be searched for, both in the masked
    // message and in the service's stderr.
    const QVariantList join{QStringLiteral("GreeterTestNet"), QStringLiteral("hunter2"), false};
    const QVariantList profile{Uuid};
    // This row and the next share method and exit status 4, so the status alone cannot tell them
    // apart. The words about secrets in nmcli's message make this one WrongPassword instead of
    // ActivationFailed.
    QTest::newRow("wrong password")
        << QStringLiteral("JoinWifi") << join << 4
        << QByteArray(
               "Error: Connection activation failed: Secrets were required, but not provided.\n")
        << QStringLiteral("WrongPassword")
        << QStringLiteral(
               "Error: Connection activation failed: Secrets were required, but not provided.");
    QTest::newRow("activation failed")
        << QStringLiteral("JoinWifi") << join << 4
        << QByteArray(
               "Error: Connection activation failed: IP configuration could not be reserved.\n")
        << QStringLiteral("ActivationFailed")
        << QStringLiteral(
               "Error: Connection activation failed: IP configuration could not be reserved.");
    // Status 10 depends on the method: for a join it means NetworkNotFound, for DeleteProfile
    // further down it is NotFound.
    QTest::newRow("out of range")
        << QStringLiteral("JoinWifi") << join << 10
        << QByteArray("Error: No network with SSID 'GreeterTestNet' found.\n")
        << QStringLiteral("NetworkNotFound")
        << QStringLiteral("Error: No network with SSID 'GreeterTestNet' found.");
    QTest::newRow("timeout") << QStringLiteral("JoinWifi") << join << 3
                             << QByteArray("Error: Timeout expired (90 seconds)\n")
                             << QStringLiteral("Timeout")
                             << QStringLiteral("Error: Timeout expired (90 seconds)");
    // The mask has a fixed width, seven characters of "hunter2" becoming "***", so the length of
    // the password does not show either.
    QTest::newRow("password quoted back is masked")
        << QStringLiteral("JoinWifi") << join << 2
        << QByteArray("Error: invalid extra argument 'hunter2'.\n")
        << QStringLiteral("InvalidArgument")
        << QStringLiteral("Error: invalid extra argument '***'.");
    QTest::newRow("not running") << QStringLiteral("Rescan") << QVariantList() << 8
                                 << QByteArray("Error: NetworkManager is not running.\n")
                                 << QStringLiteral("NetworkManagerNotRunning")
                                 << QStringLiteral("Error: NetworkManager is not running.");
    QTest::newRow("profile not found")
        << QStringLiteral("DeleteProfile") << profile << 10
        << QByteArray("Error: unknown connection '") + Uuid.toUtf8() + "'.\n"
        << QStringLiteral("NotFound")
        << QStringLiteral("Error: unknown connection '%1'.").arg(Uuid);
    QTest::newRow("deletion failed")
        << QStringLiteral("DeleteProfile") << profile << 7
        << QByteArray("Error: not all connections deleted.\n") << QStringLiteral("DeletionFailed")
        << QStringLiteral("Error: not all connections deleted.");
    QTest::newRow("deactivation failed") << QStringLiteral("DeactivateProfile") << profile << 5
                                         << QByteArray("Error: no active connection provided.\n")
                                         << QStringLiteral("DeactivationFailed")
                                         << QStringLiteral("Error: no active connection provided.");
    // With nothing on stderr the message is made from the exit status, so the caller still gets a
    // text: status 1 gives "nmcli exited with 1".
    QTest::newRow("unspecified") << QStringLiteral("SetWifiRadio") << QVariantList{true} << 1
                                 << QByteArray() << QStringLiteral("Failed")
                                 << QStringLiteral("nmcli exited with 1");
}

void NetworkMenuTest::exitStatusNamesTheError()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, nmcliMessage);
    QFETCH(QString, error);
    QFETCH(QString, message);

    // The fake has to be set up before the call, because callMenu() returns only once the reply is
    // there.
    fixture_.nmcli().setExitCode(exitCode);
    fixture_.nmcli().setStderr(nmcliMessage);
    const QDBusMessage reply = fixture_.callMenu(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), ErrorPrefix + error);
    QCOMPARE(reply.errorMessage(), message);
    // Exactly one run also shows that a failed command is not tried again.
    QCOMPARE(fixture_.nmcli().runs().size(), 1);
    QVERIFY(!fixture_.service().takeStderr().contains("hunter2"));
}

void NetworkMenuTest::refusedBeforeAnyRun_data()
{
    // There is no column for the error, since each row must end in the same InvalidArgument.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");

    // The UUID and the gateway are valid in each row built here, so a refusal can only come from
    // the address, the prefix or the servers.
    const auto manual = [](const QString &address, uint prefix, const QStringList &dns) {
        return QVariantList{Uuid, address, prefix, QStringLiteral("198.51.100.1"), dns};
    };
    const QString address = QStringLiteral("198.51.100.7");
    QTest::newRow("prefix 33") << QStringLiteral("SetManualIpv4") << manual(address, 33, {});
    QTest::newRow("dotted mask as prefix")
        << QStringLiteral("SetManualIpv4") << manual(address, 4294967040u, {});
    QTest::newRow("address with prefix")
        << QStringLiteral("SetManualIpv4") << manual(address + QStringLiteral("/24"), 24, {});
    QTest::newRow("empty address") << QStringLiteral("SetManualIpv4") << manual(QString(), 24, {});
    // Servers are joined by commas for nmcli, so a comma inside one entry would turn it into two.
    // Each entry must be a single address.
    QTest::newRow("two servers in one") << QStringLiteral("SetManualIpv4")
                                        << manual(address, 24, {QStringLiteral("1.1.1.1,8.8.8.8")});
    QTest::newRow("server with a blank")
        << QStringLiteral("SetManualIpv4") << manual(address, 24, {QStringLiteral("1.1.1.1 x")});
    QStringList seventeen;
    for (int server = 0; server < 17; ++server)
        seventeen.append(QStringLiteral("203.0.113.%1").arg(server));
    QTest::newRow("seventeen servers")
        << QStringLiteral("SetManualIpv4") << manual(address, 24, seventeen);
    // These methods take nothing but a profile, so one loop covers them with two rows each.
    // Building the row name from a temporary is fine, as newRow() copies it.
    for (const char *name : {"DeleteProfile", "ActivateProfile", "DeactivateProfile",
                             "ApplyProfile", "SetAutomaticIpv4", "GetAutoconnect"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 by name").arg(QLatin1String(name))))
            << QString::fromLatin1(name) << QVariantList{QStringLiteral("Wired connection 1")};
        QTest::newRow(qPrintable(QStringLiteral("%1 by keyword").arg(QLatin1String(name))))
            << QString::fromLatin1(name) << QVariantList{QStringLiteral("-a")};
    }
    // QUuid also parses the form in braces, so a check that only asks QUuid would accept this. The
    // outer QString() turns the concatenation into a real string before it goes into the QVariant,
    // even where `+` yields a string builder.
    QTest::newRow("SetAutoconnect by braced UUID")
        << QStringLiteral("SetAutoconnect")
        << QVariantList{QString(QLatin1Char('{') + Uuid + QLatin1Char('}')), true};
    // Words that nmcli could take as its own options, and the empty SSID. The password is present
    // in each row, so the SSID is the only reason to refuse.
    for (const char *ssid : {"-a", "--ask", "-h", "--help", ""})
        QTest::newRow(qPrintable(QStringLiteral("join '%1'").arg(QLatin1String(ssid))))
            << QStringLiteral("JoinWifi")
            << QVariantList{QString::fromLatin1(ssid), QStringLiteral("pw"), false};
}

void NetworkMenuTest::refusedBeforeAnyRun()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);

    const QDBusMessage reply = fixture_.callMenu(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), ErrorPrefix + QStringLiteral("InvalidArgument"));
    // The right error is not enough: a service that ran nmcli first and then reported
    // InvalidArgument would fail here.
    QCOMPARE(fixture_.nmcli().runs().size(), 0);
}

void NetworkMenuTest::argumentTooLongForTheKernelRunsNothing()
{
    // 200 * 1024 is 204800 bytes in one argument, while Linux with 4 KiB pages allows 131072 for a
    // single string, so exec itself fails. That makes the error Failed, not InvalidArgument: the
    // SSID passes the checks and the start goes wrong.
    const QString tooLong(200 * 1024, QLatin1Char('x'));
    const QDBusMessage reply =
        fixture_.callMenu(QStringLiteral("JoinWifi"), {tooLong, QStringLiteral("pw"), false});
    QCOMPARE(reply.errorName(), ErrorPrefix + QStringLiteral("Failed"));
    QCOMPARE(reply.errorMessage(), QStringLiteral("nmcli could not be run"));
    QCOMPARE(fixture_.nmcli().runs().size(), 0);
}

void NetworkMenuTest::addAnswersTheUuidItGave()
{
    // "-a" is refused as an SSID or a UUID but allowed as a profile name, where it follows the
    // `con-name` keyword.
    const QDBusMessage reply = fixture_.callMenu(QStringLiteral("AddWiredProfile"),
                                                 {QStringLiteral("-a"), QStringLiteral("eth0")});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
    // value(0) on a reply without arguments gives an invalid QVariant, hence an empty string and a
    // null QUuid, so the next check fails cleanly instead of reading past the list.
    const QString uuid = reply.arguments().value(0).toString();
    QVERIFY(!QUuid(uuid).isNull());
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    // The UUID is not known beforehand, so the expected command is built from the reply. This
    // proves that the caller is told the same UUID that nmcli was given.
    QCOMPARE(
        runs.first().arguments,
        utf8Arguments({QStringLiteral("connection"), QStringLiteral("add"), QStringLiteral("type"),
                       QStringLiteral("ethernet"), QStringLiteral("con-name"), QStringLiteral("-a"),
                       QStringLiteral("ifname"), QStringLiteral("eth0"),
                       QStringLiteral("connection.uuid"), uuid}));
}

void NetworkMenuTest::autoconnectValueIsRead_data()
{
    // An empty error marks a row that must succeed; in the failing rows `on` is only a filler.
    // Output that is not exactly one yes or no counts as a failure, so "yes\nno\n" is not read as
    // its first line.
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("on");
    QTest::newRow("yes") << QByteArray("yes\n") << QString() << true;
    QTest::newRow("no") << QByteArray("no\n") << QString() << false;
    QTest::newRow("neither") << QByteArray("yes\nno\n") << QStringLiteral("Failed") << false;
    QTest::newRow("nothing") << QByteArray() << QStringLiteral("Failed") << false;
}

void NetworkMenuTest::autoconnectValueIsRead()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, error);
    QFETCH(bool, on);

    fixture_.nmcli().setStdout(output);
    const QDBusMessage reply = fixture_.callMenu(QStringLiteral("GetAutoconnect"), {Uuid});
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    // Checked before the branch on the error, so the failing rows verify the command too.
    QCOMPARE(runs.first().arguments,
             utf8Arguments(withUuid(
                 strings({"-g", "connection.autoconnect", "connection", "show", "uuid", "UUID"}))));
    if (!error.isEmpty()) {
        QCOMPARE(reply.errorName(), ErrorPrefix + error);
        return;
    }
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(describe(reply)));
    // Comparing the whole list checks that there is one value and that it is a bool, not the text
    // "yes" or "no".
    QCOMPARE(reply.arguments(), QVariantList{on});
}

void NetworkMenuTest::cancelDoesNotWaitBehindTheJoin()
{
    // The join hangs and then fails as nmcli does once its device is disconnected;
    // the cancel's own runs end at once and list one device being activated.
    fixture_.nmcli().setScriptOnlyFor("connect");
    // Ten seconds keep the join running well past the cancel, and the 30000 ms timeout of the call
    // below leaves room for it to end by itself.
    fixture_.nmcli().setDelayMs(10000);
    fixture_.nmcli().setExitCode(4);
    // Only wlan0 is being activated. The connected eth0 is there to show that the cancel leaves
    // other devices alone.
    fixture_.nmcli().setStdout("wlan0:connecting (configuring)\neth0:connected\n");
    QDBusMessage join =
        QDBusMessage::createMethodCall(ServiceFixture::ServiceName, ServiceFixture::MenuPath,
                                       ServiceFixture::MenuInterface, QStringLiteral("JoinWifi"));
    join.setArguments({QStringLiteral("GreeterTestNet"), QStringLiteral("pw"), false});
    // The call has to be asynchronous: a blocking one would hold this thread until the join ended,
    // and the cancel could not be sent meanwhile.
    QDBusPendingCall pendingJoin = fixture_.client().asyncCall(join, 30000);
    // Waits until the join's nmcli has really started. A cancel sent earlier could find no join to
    // stop and answer NotActive.
    QTRY_COMPARE(fixture_.nmcli().runs().size(), 1);

    // Answered while the join's run still hangs: not behind it.
    const QDBusMessage cancel = fixture_.callMenu(QStringLiteral("CancelJoin"));
    QVERIFY2(cancel.type() == QDBusMessage::ReplyMessage, qPrintable(describe(cancel)));
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 3);
    // The first run is the join's. That it is still incomplete after the cancel was answered
    // proves that the two overlapped.
    QVERIFY(!runs.at(0).complete);
    QCOMPARE(runs.at(1).arguments, utf8Arguments(strings({"-g", "DEVICE,STATE", "device"})));
    QCOMPARE(runs.at(2).arguments, utf8Arguments(strings({"device", "disconnect", "wlan0"})));

    pendingJoin.waitForFinished();
    // Exit status 4 would otherwise be reported as a failed activation; after a cancel the waiting
    // caller must get Cancelled instead.
    QCOMPARE(pendingJoin.reply().errorName(), ErrorPrefix + QStringLiteral("Cancelled"));
}

void NetworkMenuTest::cancelWithoutJoinRunsNothing()
{
    const QDBusMessage reply = fixture_.callMenu(QStringLiteral("CancelJoin"));
    QCOMPARE(reply.errorName(), ErrorPrefix + QStringLiteral("NotActive"));
    // Without a join not even the device list is asked for, so a connection made some other way
    // cannot be cut by accident.
    QCOMPARE(fixture_.nmcli().runs().size(), 0);
}

void NetworkMenuTest::introspectionIsTheInstalledXml()
{
    // Built by hand because the method belongs to the standard introspection interface, not to the
    // menu's own.
    const QDBusMessage reply = fixture_.client().call(QDBusMessage::createMethodCall(
        ServiceFixture::ServiceName, ServiceFixture::MenuPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QFile built(QStringLiteral(MENU_INTERFACE_XML));
    QVERIFY(built.open(QIODevice::ReadOnly));
    // Cuts out just the menu's interface, from its opening tag up to the closing one. The served
    // document also describes the standard D-Bus interfaces, so the two texts as a whole would not
    // match. A missing interface gives an empty string.
    const auto menuInterface = [](const QString &xml) {
        const QString start = QStringLiteral("<interface name=\"org.greeter.NetworkMenu1\">");
        const int from = xml.indexOf(start);
        return from < 0 ? QString()
                        : xml.mid(from, xml.indexOf(QStringLiteral("</interface>"), from) - from);
    };
    const QString served = menuInterface(reply.arguments().value(0).toString());
    // Needed before the comparison: if the interface were missing on both sides, two empty strings
    // would compare equal and the test would pass.
    QVERIFY(served.contains(QStringLiteral("<method name=\"CancelJoin\">")));
    // A plain text comparison, so a difference in order or white space between the served and the
    // built XML fails too.
    QCOMPARE(served, menuInterface(QString::fromUtf8(built.readAll())));
}

// Creates a QCoreApplication, which QtDBus needs for its event handling, without asking for a
// display. The moc file is included after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(NetworkMenuTest)
#include "tst_networkmenu.moc"
