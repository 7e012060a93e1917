// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicetestcase.h"

#include <QtTest>

// Joining a visible or hidden Wi-Fi network, through the bus, against the fake
// nmcli, with the real connect output file in the service's private /tmp.
class WifiTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    void visibleConnectRunsEnglishIntoTheFile_data();
    void visibleConnectRunsEnglishIntoTheFile();
    void hiddenConnectRunsAsItIs_data();
    void hiddenConnectRunsAsItIs();
    void replyComesFromTheFirstLine_data();
    void replyComesFromTheFirstLine();
    void failuresAreLogged_data();
    void failuresAreLogged();

private:
    // The service writes to a /tmp path of its own, while the test has to read the same file
    // through the path that the fixture gives for it.
    QString connectFile() const { return fixture_.tmpPath(ConnectFile); }
};

namespace {

const QString Visible = QStringLiteral("execConnWifiPWD");
const QString Hidden = QStringLiteral("execConnWifiHiden");
// The escape sequence erases the terminal line and the carriage return goes back to its start, so
// the first line does not begin with "Device". A check for the word at a fixed position would miss
// it.
const QByteArray Activated =
    "\033[2K\rDevice 'wlan0' successfully activated with '5d3c1a0e-8d0b-4b4e-9a43-2f1c0b6e7d11'.\n";

// Shared by the visible and the hidden test. It adds columns to the current test's table, so it
// has to be called from a _data slot.
void addNetworkRows()
{
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QStringLiteral("HomeNet") << QStringLiteral("hunter22");
    QTest::newRow("blanks and quotes")
        << QStringLiteral("Café \"Zürich\" 5G") << QStringLiteral("it's a 'secret' \"pw\"");
    // A shell would split this network name at ";" and "|" and run the id command in the password.
    // The exact argument comparison in the tests shows that both arrive as plain text.
    QTest::newRow("shell syntax") << QStringLiteral("net;reboot|x")
                                  << QStringLiteral("$(id)`id`\\");
    // An empty value must still take its place in the argument list. If it were dropped, nmcli
    // would read the next word in its stead.
    QTest::newRow("empty password") << QStringLiteral("Open") << QString();
    QTest::newRow("empty network") << QString() << QStringLiteral("pw");
    QTest::newRow("non-ASCII") << QStringLiteral("東京ネット") << QStringLiteral("пароль🔑");
}

} // namespace

void WifiTest::visibleConnectRunsEnglishIntoTheFile_data()
{
    addNetworkRows();
}

void WifiTest::visibleConnectRunsEnglishIntoTheFile()
{
    QFETCH(QString, network);
    QFETCH(QString, password);
    fixture_.nmcli().setStdout(Activated);

    const QDBusMessage reply = fixture_.call(Visible, {network, password});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.arguments(), QVariantList{true});

    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    const NmcliRun &run = runs.first();
    QCOMPARE(run.arguments, utf8Arguments({QStringLiteral("device"), QStringLiteral("wifi"),
                                           QStringLiteral("connect"), network,
                                           QStringLiteral("password"), password}));
    // The reply depends on an English word in nmcli's output, so this call switches the language.
    // LC_MESSAGES stays French, yet gettext prefers LANGUAGE over it when it picks a translation.
    QCOMPARE(run.environment.value("LANG"), QByteArray("en_US.UTF-8"));
    QCOMPARE(run.environment.value("LANGUAGE"), QByteArray("en_US"));
    QCOMPARE(run.environment.value("LC_MESSAGES"), QByteArray("fr_FR.UTF-8"));
    // Only the three standard descriptors may reach nmcli; a further number here would mean that
    // the service leaked one of its open files or sockets.
    QCOMPARE(run.descriptors.keys(), (QList<int>{0, 1, 2}));
    QCOMPARE(run.stdoutTarget(), QStringLiteral("/tmp/zorvo-nm-btoutput-lightdm"));
    QCOMPARE(fileContent(connectFile()), Activated);

    // The debug line names the network and masks the password; nothing else shows it.
    QString quotedNetwork = network;
    // Backslashes are doubled first. In the other order, the backslash that is put before a quote
    // would be doubled too: a"b would end as a\\"b instead of a\"b.
    quotedNetwork.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quotedNetwork.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    const QByteArray expectedDebug = "cmdStr =  \"nmcli device wifi connect " +
                                     quotedNetwork.toUtf8() + " password ********\"\n";
    const QByteArray stderrOutput = fixture_.service().takeStderr();
    QCOMPARE(stderrOutput, expectedDebug);
    QVERIFY(fixture_.syslog().take().isEmpty());
    // Every byte array contains the empty one, so the row with an empty password would fail the
    // checks below.
    if (!password.isEmpty() && password != QLatin1String("pw")) {
        QVERIFY(!stderrOutput.contains(password.toUtf8()));
        QVERIFY(!fileContent(connectFile()).contains(password.toUtf8()));
    }
}

void WifiTest::hiddenConnectRunsAsItIs_data()
{
    addNetworkRows();
}

void WifiTest::hiddenConnectRunsAsItIs()
{
    QFETCH(QString, network);
    QFETCH(QString, password);
    // The text lacks the English word that the visible connect looks for, and it needs none: this
    // method's reply carries no value.
    const QByteArray output = "Verbindung erfolgreich\nzweite Zeile\n";
    fixture_.nmcli().setStdout(output);

    const QDBusMessage reply = fixture_.call(Hidden, {network, password});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(reply.arguments().isEmpty());

    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    const NmcliRun &run = runs.first();
    QCOMPARE(run.arguments,
             utf8Arguments({QStringLiteral("device"), QStringLiteral("wifi"),
                            QStringLiteral("connect"), network, QStringLiteral("password"),
                            password, QStringLiteral("hidden"), QStringLiteral("yes")}));
    // Unlike the visible connect, this one leaves the language settings alone, so nmcli may answer
    // in German.
    QCOMPARE(run.environment.value("LANG"), QByteArray("de_DE.UTF-8"));
    QCOMPARE(run.environment.value("LANGUAGE"), QByteArray("de_DE:de"));
    QCOMPARE(run.stdoutTarget(), QStringLiteral("/tmp/zorvo-nm-btoutput-lightdm"));
    QCOMPARE(fileContent(connectFile()), output);
    QCOMPARE(fixture_.service().takeStderr(), QByteArray());
    QVERIFY(fixture_.syslog().take().isEmpty());
}

void WifiTest::replyComesFromTheFirstLine_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("reply");
    QTest::newRow("terminal-erase prefix") << Activated << 0 << true;
    QTest::newRow("plain success line")
        << QByteArray("Device 'wlan0' successfully activated.\n") << 0 << true;
    // The word counts even inside a longer one: "unsuccessfullyness" contains "successfully", so
    // the reply is true.
    QTest::newRow("word inside the line") << QByteArray("unsuccessfullyness\n") << 0 << true;
    // The comparison is case-sensitive.
    QTest::newRow("capital S") << QByteArray("Successfully activated\n") << 0 << false;
    QTest::newRow("only on the second line")
        << QByteArray("Connecting...\nDevice 'wlan0' successfully activated.\n") << 0 << false;
    QTest::newRow("empty output") << QByteArray() << 0 << false;
    QTest::newRow("empty first line") << QByteArray("\nsuccessfully\n") << 0 << false;
    // The length is given because a plain C string would end at the NUL: 7 bytes of "Device ", the
    // NUL, 13 bytes of " successfully" and the line feed make 22. Text behind the NUL does not
    // count, so the reply is false.
    QTest::newRow("behind a NUL") << QByteArray("Device \0 successfully\n", 22) << 0 << false;
    QTest::newRow("before a NUL") << QByteArray("successfully\0x\n", 15) << 0 << true;
    QTest::newRow("CRLF") << QByteArray("Device successfully activated\r\nx\r\n") << 0 << true;
    QTest::newRow("no final line feed") << QByteArray("Device successfully activated") << 0 << true;
    // A line far longer than usual guards against reading the first line into a buffer of fixed
    // size.
    QTest::newRow("long first line") << QByteArray(100000, 'x') + " successfully\n" << 0 << true;
    QTest::newRow("invalid UTF-8 before the word")
        << QByteArray("\xc3\xff\xfe successfully\n") << 0 << true;
    // The reply follows the output and not the exit code: 4 still gives true, but the failure is
    // logged as well.
    QTest::newRow("success line, non-zero exit") << Activated << 4 << true;
    QTest::newRow("error, non-zero exit") << QByteArray() << 10 << false;
}

void WifiTest::replyComesFromTheFirstLine()
{
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(bool, reply);
    fixture_.nmcli().setStdout(output);
    fixture_.nmcli().setExitCode(exitCode);

    const QDBusMessage answer =
        fixture_.call(Visible, {QStringLiteral("HomeNet"), QStringLiteral("pw")});
    QCOMPARE(answer.arguments(), QVariantList{reply});
    QCOMPARE(fileContent(connectFile()), output);
    // Only the exit code decides about the log. "Successfully activated" with exit code 0 replies
    // false and logs nothing.
    const QStringList expectedLog =
        exitCode == 0 ? QStringList()
                      : QStringList{failureLine(QStringLiteral("device wifi connect"), Visible)};
    QCOMPARE(describeSyslog(fixture_.syslog().take()), expectedLog);
}

void WifiTest::failuresAreLogged_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<NmcliFailure>("failure");
    const struct
    {
        const char *name;
        NmcliFailure failure;
    } failures[] = {{"exit", NmcliFailure::ExitCode1},
                    {"killed", NmcliFailure::KilledBySigkill},
                    {"missing", NmcliFailure::Missing}};
    // Two methods times three failures give six rows, named for example "execConnWifiPWD, killed".
    for (const QString &method : {Visible, Hidden}) {
        for (const auto &failure : failures)
            QTest::addRow("%s, %s", qPrintable(method), failure.name) << method << failure.failure;
    }
}

void WifiTest::failuresAreLogged()
{
    QFETCH(QString, method);
    QFETCH(NmcliFailure, failure);
    fixture_.nmcli().fail(failure);

    const QDBusMessage reply = fixture_.call(method, {QStringLiteral("Net"), QStringLiteral("pw")});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    if (method == Visible)
        QCOMPARE(reply.arguments(), QVariantList{false});
    // The expected line is built from the command and the method alone, so it is the same for all
    // three kinds of failure.
    QCOMPARE(describeSyslog(fixture_.syslog().take()),
             QStringList{failureLine(QStringLiteral("device wifi connect"), method)});
    // The file was opened for this run, so it is read back (empty) without a message.
    QCOMPARE(fileContent(connectFile()), QByteArray());
    // The visible connect may write its debug line to stderr, so the test looks for this one
    // message and does not demand empty output.
    QVERIFY(!fixture_.service().takeStderr().contains("Can't open"));
}

QTEST_GUILESS_MAIN(WifiTest)
#include "tst_wifi.moc"
