// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "plantedfile.h"
#include "servicetestcase.h"
#include "writefile.h"

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#include <sys/stat.h>

// What a hostile local user may leave at the two fixed /tmp paths: nothing planted
// is followed, truncated, written or read back, and a file that this call could
// not write is never taken for this call's answer.
class PlantedFilesTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    void plantedFileIsLeftAlone_data();
    void plantedFileIsLeftAlone();
    void mountOverThePathIsNotCrossed_data();
    void mountOverThePathIsNotCrossed();
    void staleAnswerIsNotReusedWhenTheFileCannotBeWritten_data();
    void staleAnswerIsNotReusedWhenTheFileCannotBeWritten();

private:
    // Calls `method` with nmcli scripted to succeed: the call is refused as for any
    // obstacle, with reply false, no nmcli run and the usual log lines.
    void verifyCallIsRefused(const QString &method);
    // Runs a command where the service sees its mounts; true only if it ended in time with status
    // 0.
    bool inServiceNamespace(const QStringList &command);
    // Takes "ro" or "rw". The change outlasts the call, so each "ro" needs an "rw" before the next
    // row.
    bool remountTmp(const char *mode);
};

namespace {

const QString Visible = QStringLiteral("execConnWifiPWD");
const QString Hidden = QStringLiteral("execConnWifiHiden");
const QString Query = QStringLiteral("zorvo_network_get_autoconnect");

const QByteArray VisibleDebug = "cmdStr =  \"nmcli device wifi connect Net password ********\"\n";
const QByteArray QueryDebug = "cmdStr =  \"nmcli connection show Net\"\n";
const QByteArray CannotOpenConnect = "Can't open the file /tmp/zorvo-nm-btoutput-lightdm ! \n\n";
const QByteArray CannotOpenAutoconnect = "Can't open the file /tmp/zorvo-nm-auto-lightdm ! \n\n";

// Holds "successfully" and "autoconnect: yes", the words of a good answer to a connect call and to
// the query, so content wrongly read back could show up as a true reply.
const QByteArray MountedOverContent = "root's own data: successfully, autoconnect: yes\n";

QVariantList argumentsFor(const QString &method)
{
    if (method == Query)
        return {QStringLiteral("Net")};
    return {QStringLiteral("Net"), QStringLiteral("secret-pw")};
}

// What each reading method logs when its file cannot be used.
QStringList expectedSyslog(const QString &method)
{
    // The query leaves no syslog line, so its refusal shows only in the reply and on standard
    // error.
    if (method == Query)
        return {};
    const QString failure = failureLine(QStringLiteral("device wifi connect"), method);
    if (method == Hidden)
        return {failure};
    // The order counts, since the lists are compared as a whole: the failure line comes before the
    // debug line.
    return {failure,
            debugLine(QStringLiteral("Can't open the file /tmp/zorvo-nm-btoutput-lightdm !"))};
}

QByteArray expectedStderr(const QString &method)
{
    if (method == Query)
        return QueryDebug + CannotOpenAutoconnect;
    if (method == Visible)
        return VisibleDebug + CannotOpenConnect;
    // Hidden is expected to write nothing to standard error, neither the command nor the file it
    // could not open.
    return QByteArray();
}

} // namespace

bool PlantedFilesTest::inServiceNamespace(const QStringList &command)
{
    QProcess nsenter;
    nsenter.start(QStringLiteral("nsenter"),
                  QStringList{QStringLiteral("--target"), QString::number(fixture_.service().pid()),
                              QStringLiteral("--mount")} +
                      command);
    // waitForFinished() is false both when nsenter does not start and when 30 seconds pass. The
    // exit status is checked before the code, as the code means nothing after a crash.
    return nsenter.waitForFinished(30000) && nsenter.exitStatus() == QProcess::NormalExit &&
           nsenter.exitCode() == 0;
}

bool PlantedFilesTest::remountTmp(const char *mode)
{
    return inServiceNamespace({QStringLiteral("mount"), QStringLiteral("-o"),
                               QStringLiteral("remount,") + QLatin1String(mode),
                               QStringLiteral("/tmp")});
}

void PlantedFilesTest::verifyCallIsRefused(const QString &method)
{
    // One text serves every method: were nmcli run in spite of the obstacle, its output would read
    // as success for a connect call and as yes for the query.
    fixture_.nmcli().setStdout("Device successfully activated; autoconnect: yes\n");
    const QDBusMessage reply = fixture_.call(method, argumentsFor(method));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // For Hidden only the type of the reply is checked, not its arguments.
    if (method != Hidden)
        QCOMPARE(reply.arguments(), QVariantList{false});
    QVERIFY(fixture_.nmcli().runs().isEmpty());
    QCOMPARE(describeSyslog(fixture_.syslog().take()), expectedSyslog(method));
    QCOMPARE(fixture_.service().takeStderr(), expectedStderr(method));
}

void PlantedFilesTest::plantedFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("kind");
    for (int kind = PlantedFile::SymbolicLink; kind <= PlantedFile::NamedPipe; ++kind) {
        const QString kindName = PlantedFile::kindName(PlantedFile::Kind(kind));
        for (const QString &method : {Visible, Hidden, Query}) {
            // Visible and Hidden share the connect file and the query has its own, so each kind of
            // planted file is tried at both paths.
            QTest::addRow("%s, %s", qPrintable(method), qPrintable(kindName))
                << method << (method == Query ? AutoconnectFile : ConnectFile) << kind;
        }
    }
}

void PlantedFilesTest::plantedFileIsLeftAlone()
{
    QFETCH(QString, method);
    QFETCH(QString, file);
    QFETCH(int, kind);
    const PlantedFile planted(PlantedFile::Kind(kind), fixture_.tmpPath(file),
                              QStringLiteral("/tmp/victim"));
    QVERIFY(planted.isPlanted());
    verifyCallIsRefused(method);
    // A failed check inside verifyCallIsRefused() returns only from that helper, so the test has
    // to stop itself here.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(planted.victimUntouched());
    QVERIFY(planted.stillInPlace());
}

void PlantedFilesTest::mountOverThePathIsNotCrossed_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("file");
    for (const QString &method : {Visible, Hidden, Query})
        QTest::newRow(qPrintable(method))
            << method << (method == Query ? AutoconnectFile : ConnectFile);
}

void PlantedFilesTest::mountOverThePathIsNotCrossed()
{
    QFETCH(QString, method);
    QFETCH(QString, file);
    // What is mounted there would pass every other check: a regular file of root's
    // with one link, on top of another such file.
    const QString source = fixture_.directory() + QStringLiteral("/mounted-over");
    const QByteArray encodedSource = QFile::encodeName(source);
    QVERIFY(writeFile(source, MountedOverContent));
    QCOMPARE(::chmod(encodedSource.constData(), 0644), 0);
    // The bind mount needs an existing file to cover; this empty one is also what the service
    // would find if the mount were missing.
    QVERIFY(writeFile(fixture_.tmpPath(file), QByteArray()));
    // The same file under two names: the commands run in the service's namespace use /tmp, while
    // the test reaches it through tmpPath().
    const QString target = QStringLiteral("/tmp/") + file;
    QVERIFY(
        inServiceNamespace({QStringLiteral("mount"), QStringLiteral("--bind"), source, target}));
    // Set up as soon as the mount exists, so that every early return below undoes it. The file is
    // unmounted first and then removed; otherwise the Hidden row would start with what the Visible
    // row left at the same path.
    const auto unmount = qScopeGuard([&] {
        inServiceNamespace({QStringLiteral("umount"), target});
        QFile::remove(fixture_.tmpPath(file));
    });
    // Makes sure the mount is in effect before the call. An empty result would mean that the plain
    // file is still on top and that nothing is being tested.
    QCOMPARE(fileContent(fixture_.tmpPath(file)), MountedOverContent);

    verifyCallIsRefused(method);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(fileContent(source), MountedOverContent);
    struct stat status
    {
    };
    QCOMPARE(::stat(encodedSource.constData(), &status), 0);
    // The whole mode is compared, file type included, so a permission change made through the
    // mount would show as well.
    QCOMPARE(status.st_mode, mode_t(S_IFREG | 0644));
}

void PlantedFilesTest::staleAnswerIsNotReusedWhenTheFileCannotBeWritten_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("file");
    // One method for each file is enough here. Visible stands for the connect file, as its reply
    // carries a result that can be compared.
    QTest::newRow("connect file") << Visible << ConnectFile;
    QTest::newRow("autoconnect file") << Query << AutoconnectFile;
}

void PlantedFilesTest::staleAnswerIsNotReusedWhenTheFileCannotBeWritten()
{
    QFETCH(QString, method);
    QFETCH(QString, file);
    // Each line passes the query's filter, the first one says "successfully" and
    // the flag's line says yes.
    const QByteArray earlier =
        "Device successfully activated; autoconnect: yes\nconnection.autoconnect: yes\n";
    fixture_.nmcli().setStdout(earlier);
    // The first call has to answer true: this shows that the text counts as a good answer and
    // leaves it in the file for the second call to find.
    QCOMPARE(fixture_.call(method, argumentsFor(method)).arguments(), QVariantList{true});
    // The checks below expect no nmcli run and exact log lines, so the records of the first call
    // must go.
    fixture_.clearRecords();

    // A read-only /tmp still lets the earlier answer be read, but not rewritten.
    QVERIFY(remountTmp("ro"));
    const QDBusMessage reply = fixture_.call(method, argumentsFor(method));
    // /tmp is made writable again before anything is compared, because a failing check would
    // return and leave it read-only for later rows. The outcome is kept and checked afterwards.
    const bool remountedBack = remountTmp("rw");
    QCOMPARE(reply.arguments(), QVariantList{false});
    QVERIFY(remountedBack);
    QVERIFY(fixture_.nmcli().runs().isEmpty());
    // The earlier answer is still there in full, so the false reply did not come from an emptied
    // or missing file. Had it been reused, the reply would have been true, as in the first call.
    QCOMPARE(fileContent(fixture_.tmpPath(file)), earlier);
    QStringList syslogExpected = expectedSyslog(method);
    QCOMPARE(describeSyslog(fixture_.syslog().take()), syslogExpected);
    QCOMPARE(fixture_.service().takeStderr(), expectedStderr(method));
}

QTEST_GUILESS_MAIN(PlantedFilesTest)
#include "tst_plantedfiles.moc"
