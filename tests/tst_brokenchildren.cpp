// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicetestcase.h"

#include <QtTest>

// nmcli at its worst, through the bus: floods of output, a stdout closed early,
// death by signal, no program at all, an argument nmcli cannot take. Every call
// gets its reply and the service serves the next one.
class BrokenChildrenTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    // The rows of these tests pick the bus method by name, so that one test body covers methods
    // with different arguments and output files.
    void floodOfOutputReachesTheFileWhole_data();
    void floodOfOutputReachesTheFileWhole();
    void stdoutClosedEarlyStillWaitsForTheEnd_data();
    void stdoutClosedEarlyStillWaitsForTheEnd();
    void brokenNmcliFailsTheCallOnly_data();
    void brokenNmcliFailsTheCallOnly();
    void argumentNmcliCannotTakeFailsAsARunThatCouldNotStart_data();
    void argumentNmcliCannotTakeFailsAsARunThatCouldNotStart();

private:
    // Called last in each test. A failed check in it returns only from it, so a caller that went
    // on afterwards would have to ask whether the test had failed.
    void verifyServiceGoesOn();
};

namespace {

const QString Connect = QStringLiteral("execConnWifiPWD");
const QString Query = QStringLiteral("zorvo_network_get_autoconnect");
const QString SetFlag = QStringLiteral("zorvo_network_set_autoconnect");
const QString Delete = QStringLiteral("nmConnDelete");

// This line in nmcli's output makes Connect reply true, and the next constant does the same for
// Query. Printing both together therefore suits either method.
const QByteArray Activated = "Device 'wlan0' successfully activated with 'x'.\n";
const QByteArray AutoconnectYes = "connection.autoconnect:                 yes\n";

// The arguments must fit the method's signature on the bus: two strings for Connect, a string and
// a bool for SetFlag, one string for the others used here. A new method with another signature
// needs its own branch.
QVariantList argumentsFor(const QString &method, const QString &text = QStringLiteral("Net"))
{
    if (method == Connect)
        return {text, QStringLiteral("pw")};
    if (method == SetFlag)
        return {text, true};
    return {text};
}

QString fileOf(const QString &method)
{
    // Anything but Connect falls to the autoconnect file, SetFlag too, although it writes no
    // output there; callers must leave SetFlag out when they check the file.
    return method == Connect ? ConnectFile : AutoconnectFile;
}

} // namespace

void BrokenChildrenTest::verifyServiceGoesOn()
{
    QVERIFY(fixture_.service().isRunning());
    // Clears the fault set by the test and the runs recorded so far. Without this the count of one
    // run below would include the earlier ones.
    fixture_.nmcli().reset();
    fixture_.nmcli().setStdout(Activated);
    QCOMPARE(fixture_.call(Connect, argumentsFor(Connect)).arguments(), QVariantList{true});
    QCOMPARE(fixture_.nmcli().runs().size(), 1);
    // A run still going from the broken call would overlap with this one.
    QVERIFY(!fixture_.nmcli().overlapped());
}

void BrokenChildrenTest::floodOfOutputReachesTheFileWhole_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("chunk");
    // nmcli prints the chunk this many times over, so a flood needs no huge value in the row for
    // the output itself.
    QTest::addColumn<int>("repeat");
    QTest::addColumn<QByteArray>("expectedFile");
    QTest::addColumn<bool>("reply");

    // About 8 MiB in lines of a kilobyte, far beyond any pipe's buffer.
    const QByteArray filler(1000, 'f');
    // One round is 48 + 1000 + 1 = 1049 bytes, and 8000 of them make 8,392,000. A service that
    // waited for nmcli to end before reading would hang here, as nmcli blocks on the full pipe.
    const QByteArray lines = Activated + filler + '\n';
    QTest::newRow("8 MiB, unfiltered") << Connect << lines << 8000 << lines.repeated(8000) << true;
    // Of each round's three lines only the flag's is kept. All 8000 of them say yes, so the reply
    // is true.
    const QByteArray listing = "connection.id: a\n" + AutoconnectYes + filler + '\n';
    QTest::newRow("8 MiB, filtered")
        << Query << listing << 8000 << AutoconnectYes.repeated(8000) << true;
    // One line of 4 MiB without a line feed: kept whole, with one added; it is not
    // the flag's line.
    const QByteArray piece = "autoconnect: yes " + QByteArray(65536, 'y');
    QTest::newRow("one 4 MiB line, filtered, kept")
        << Query << piece << 64 << piece.repeated(64) + '\n'
        << false;
    // The flag's line, its value padded to 4 MiB, read back across many reads.
    const QByteArray flagLine = "connection.autoconnect:" + QByteArray(4 << 20, ' ') + "yes";
    QTest::newRow("one 4 MiB flag line, filtered, kept")
        << Query << flagLine << 1 << flagLine + '\n'
        << true;
    // Nothing in this line asks for keeping it, so the file must end up empty, without even an
    // added line feed.
    QTest::newRow("one 4 MiB line, filtered, dropped")
        << Query << QByteArray(65536, 'n') << 64 << QByteArray() << false;
}

void BrokenChildrenTest::floodOfOutputReachesTheFileWhole()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, chunk);
    QFETCH(int, repeat);
    QFETCH(QByteArray, expectedFile);
    QFETCH(bool, reply);

    fixture_.nmcli().setStdout(chunk, repeat);
    QCOMPARE(fixture_.call(method, argumentsFor(method)).arguments(), QVariantList{reply});
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    // By the time of the reply nmcli must have come to its proper end, not been cut off in the
    // middle of its output.
    QVERIFY(runs.first().complete);
    const QByteArray written = fileContent(fixture_.tmpPath(fileOf(method)));
    // The sizes come first, as two numbers tell more about a lost piece than a failed comparison
    // of megabytes.
    QCOMPARE(written.size(), expectedFile.size());
    QVERIFY(written == expectedFile);
    verifyServiceGoesOn();
}

void BrokenChildrenTest::stdoutClosedEarlyStillWaitsForTheEnd_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("expectedFile");
    // Both ways of writing the file get the same output: the unfiltered one keeps both lines, the
    // filtered one the flag's line alone.
    QTest::newRow("unfiltered") << Connect << Activated + AutoconnectYes;
    QTest::newRow("filtered") << Query << AutoconnectYes;
}

void BrokenChildrenTest::stdoutClosedEarlyStillWaitsForTheEnd()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, expectedFile);

    fixture_.nmcli().setStdout(Activated + AutoconnectYes);
    // nmcli prints, closes its stdout and then lives on for a while. End of file on the pipe thus
    // comes clearly before the end of the process, and a service that took one for the other would
    // reply too soon.
    fixture_.nmcli().setCloseStdoutEarly();
    fixture_.nmcli().setDelayMs(300);
    QCOMPARE(fixture_.call(method, argumentsFor(method)).arguments(), QVariantList{true});
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    // The reply came once nmcli had ended, not when its stdout did.
    QVERIFY(runs.first().complete);
    QCOMPARE(fileContent(fixture_.tmpPath(fileOf(method))), expectedFile);
    verifyServiceGoesOn();
}

void BrokenChildrenTest::brokenNmcliFailsTheCallOnly_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<NmcliFailure>("failure");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QByteArray>("expectedFile");

    const struct
    {
        const char *name;
        NmcliFailure failure;
    } deaths[] = {{"SIGKILL", NmcliFailure::KilledBySigkill},
                  {"SIGSEGV", NmcliFailure::KilledBySigsegv}},
      absences[] = {{"missing", NmcliFailure::Missing},
                    {"not executable", NmcliFailure::NotExecutable}};
    // What nmcli printed before it died is still read back.
    for (const auto &death : deaths) {
        // Connect and Query judge by the output and so reply true in spite of the signal. SetFlag
        // has just the way the run ended to go by and replies false.
        QTest::addRow("%s, connect", death.name)
            << Connect << death.failure << true << Activated + AutoconnectYes;
        QTest::addRow("%s, query", death.name) << Query << death.failure << true << AutoconnectYes;
        QTest::addRow("%s, set", death.name) << SetFlag << death.failure << false << QByteArray();
    }
    // The file was opened, and emptied, before the exec failed.
    for (const auto &absence : absences) {
        QTest::addRow("%s, connect", absence.name)
            << Connect << absence.failure << false << QByteArray();
        QTest::addRow("%s, query", absence.name)
            << Query << absence.failure << false << QByteArray();
        // The empty file in the SetFlag rows only fills the column; the test does not compare it.
        QTest::addRow("%s, set", absence.name)
            << SetFlag << absence.failure << false << QByteArray();
    }
}

void BrokenChildrenTest::brokenNmcliFailsTheCallOnly()
{
    QFETCH(QString, method);
    QFETCH(NmcliFailure, failure);
    QFETCH(bool, reply);
    QFETCH(QByteArray, expectedFile);

    // Set for the absent programs as well, where it must not show up anywhere.
    fixture_.nmcli().setStdout(Activated + AutoconnectYes);
    fixture_.nmcli().fail(failure);

    QCOMPARE(fixture_.call(method, argumentsFor(method)).arguments(), QVariantList{reply});
    if (method != SetFlag)
        QCOMPARE(fileContent(fixture_.tmpPath(fileOf(method))), expectedFile);
    // Connect logs a failed run even when its reply is true, as after SIGKILL: the log tells how
    // the run ended, the reply what the output said. Query and SetFlag log nothing.
    const QStringList logged =
        method == Connect ? QStringList{failureLine(QStringLiteral("device wifi connect"), method)}
                          : QStringList{};
    QCOMPARE(describeSyslog(fixture_.syslog().take()), logged);
    QVERIFY(!fixture_.nmcli().overlapped());
    fixture_.nmcli().reset();
    verifyServiceGoesOn();
}

void BrokenChildrenTest::argumentNmcliCannotTakeFailsAsARunThatCouldNotStart_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    // A list, because some methods return no value: for them the reply is an empty message, and
    // the failure shows at most in the log.
    QTest::addColumn<QVariantList>("reply");
    QTest::addColumn<QStringList>("logged");
    // Whether the method prints its command to stderr before the run. It does so even when the run
    // cannot start.
    QTest::addColumn<bool>("echoes");
    QTest::addColumn<QString>("file"); // the method's output file, if it has one

    // Above what the kernel passes as one argument (128 KiB).
    const QString tooLong(200 * 1024, QLatin1Char('A'));
    const QString name = QStringLiteral("Net");
    const auto failed = [](const char *subcommand, const char *method) {
        return QStringList{failureLine(QLatin1String(subcommand), QLatin1String(method))};
    };
    QTest::newRow("execConnWifiPWD, name")
        << Connect << QVariantList{tooLong, name} << QVariantList{false}
        << failed("device wifi connect", "execConnWifiPWD") << true << ConnectFile;
    // The long text moves from the name to the password, which must be treated alike except in the
    // echo line, where the password is masked.
    QTest::newRow("execConnWifiPWD, password")
        << Connect << QVariantList{name, tooLong} << QVariantList{false}
        << failed("device wifi connect", "execConnWifiPWD") << true << ConnectFile;
    // It shares the output file with execConnWifiPWD but replies without a value and prints no
    // echo line.
    QTest::newRow("execConnWifiHiden")
        << "execConnWifiHiden" << QVariantList{tooLong, name} << QVariantList{}
        << failed("device wifi connect", "execConnWifiHiden") << false << ConnectFile;
    // Adding and deleting a profile by these two methods leaves no trace of the failure: no value,
    // no log line, no echo.
    QTest::newRow("nmConnAdd") << "nmConnAdd" << QVariantList{name, tooLong} << QVariantList{}
                               << QStringList{} << false << QString();
    QTest::newRow("nmConnDelete") << Delete << QVariantList{tooLong} << QVariantList{}
                                  << QStringList{} << false << QString();
    // The long text is the last of five arguments here, so the ones before it are ordinary and
    // cannot be what stops the run.
    QTest::newRow("zorvo_network_set_manualall")
        << "zorvo_network_set_manualall"
        << QVariantList{name, QStringLiteral("10.0.0.2"), QStringLiteral("24"),
                        QStringLiteral("10.0.0.1"), tooLong}
        << QVariantList{} << failed("connection modify", "zorvo_network_set_manualall") << false
        << QString();
    QTest::newRow("zorvo_network_del_ethernet_con")
        << "zorvo_network_del_ethernet_con" << QVariantList{tooLong} << QVariantList{}
        << failed("connection delete", "zorvo_network_del_ethernet_con") << false << QString();
    QTest::newRow("zorvo_network_set_automethod")
        << "zorvo_network_set_automethod" << QVariantList{tooLong} << QVariantList{}
        << failed("connection modify", "zorvo_network_set_automethod") << false << QString();
    QTest::newRow("zorvo_network_set_con_down")
        << "zorvo_network_set_con_down" << QVariantList{tooLong} << QVariantList{}
        << failed("connection down", "zorvo_network_set_con_down") << false << QString();
    QTest::newRow("zorvo_network_set_autoconnect")
        << SetFlag << QVariantList{tooLong, true} << QVariantList{false} << QStringList{} << false
        << QString();
    QTest::newRow("zorvo_network_get_autoconnect")
        << Query << QVariantList{tooLong} << QVariantList{false} << QStringList{} << true
        << AutoconnectFile;
}

// A call with an argument the kernel would not pass does what a run that could
// not start does: the echo line, the method's failure line, its output file
// emptied, its reply; nmcli never runs, and the service serves the next call.
void BrokenChildrenTest::argumentNmcliCannotTakeFailsAsARunThatCouldNotStart()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariantList, reply);
    QFETCH(QStringList, logged);
    QFETCH(bool, echoes);
    QFETCH(QString, file);

    // The file holds an earlier call's answer.
    if (!file.isEmpty()) {
        // The file is filled through a method known to succeed with this output, not always the
        // one under test: for execConnWifiHiden it is Connect.
        const QString filler = file == ConnectFile ? Connect : Query;
        fixture_.nmcli().setStdout(Activated + AutoconnectYes);
        QCOMPARE(fixture_.call(filler, argumentsFor(filler)).arguments(), QVariantList{true});
        // Without this the check for an emptied file at the end could pass on a file that had
        // never held anything.
        QVERIFY(QFileInfo(fixture_.tmpPath(file)).size() > 0);
    }
    // The filling call left a run, and perhaps log lines and an echo. They have to go before the
    // call under test, or they would be counted as its own.
    fixture_.nmcli().reset();
    fixture_.syslog().take();
    fixture_.service().takeStderr();

    const QDBusMessage answer = fixture_.call(method, arguments);
    // The caller gets an ordinary reply, not a bus error, however long the argument.
    QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(answer.arguments(), reply);
    QVERIFY(fixture_.nmcli().runs().isEmpty());
    QCOMPARE(describeSyslog(fixture_.syslog().take()), logged);
    // Taking the text also clears it, so it is held here for the two checks that follow.
    const QByteArray stderrText = fixture_.service().takeStderr();
    QCOMPARE(stderrText.contains("cmdStr = "), echoes);
    // The echo line masks a password of any length.
    if (method == Connect && arguments.at(0) == QLatin1String("Net"))
        QVERIFY(!stderrText.contains(QByteArray(4096, 'A')));
    if (!file.isEmpty()) {
        const QFileInfo emptied(fixture_.tmpPath(file));
        // QFileInfo gives size 0 for a file that does not exist, so only this check tells an
        // emptied file from a removed one.
        QVERIFY(emptied.exists());
        QCOMPARE(emptied.size(), 0);
    }
    verifyServiceGoesOn();
}

QTEST_GUILESS_MAIN(BrokenChildrenTest)
#include "tst_brokenchildren.moc"
