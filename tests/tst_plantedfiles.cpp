#include "expectations.h"
#include "plantedfile.h"
#include "servicetestcase.h"

#include <QProcess>
#include <QtTest>

// What a hostile local user may leave at the two fixed /tmp paths: nothing planted
// is followed, truncated, written or read back, and a file that this call could
// not write is never taken for this call's answer.
class PlantedFilesTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    void plantedFileIsLeftAlone_data();
    void plantedFileIsLeftAlone();
    void staleAnswerIsNotReusedWhenTheFileCannotBeWritten_data();
    void staleAnswerIsNotReusedWhenTheFileCannotBeWritten();

private:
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

QVariantList argumentsFor(const QString &method)
{
    if (method == Query)
        return {QStringLiteral("Net")};
    return {QStringLiteral("Net"), QStringLiteral("secret-pw")};
}

// What each reading method logs when its file cannot be used.
QStringList expectedSyslog(const QString &method)
{
    if (method == Query)
        return {};
    const QString failure = failureLine(QStringLiteral("device wifi connect"), method);
    if (method == Hidden)
        return {failure};
    return {failure,
            debugLine(QStringLiteral("Can't open the file /tmp/zorvo-nm-btoutput-lightdm !"))};
}

QByteArray expectedStderr(const QString &method)
{
    if (method == Query)
        return QueryDebug + CannotOpenAutoconnect;
    if (method == Visible)
        return VisibleDebug + CannotOpenConnect;
    return QByteArray();
}

} // namespace

bool PlantedFilesTest::remountTmp(const char *mode)
{
    QProcess nsenter;
    nsenter.start(QStringLiteral("nsenter"),
                  {QStringLiteral("--target"), QString::number(fixture_.service().pid()),
                   QStringLiteral("--mount"), QStringLiteral("mount"), QStringLiteral("-o"),
                   QStringLiteral("remount,") + QLatin1String(mode), QStringLiteral("/tmp")});
    return nsenter.waitForFinished(30000) && nsenter.exitCode() == 0;
}

void PlantedFilesTest::plantedFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("kind");
    for (int kind = PlantedFile::SymbolicLink; kind <= PlantedFile::NamedPipe; ++kind) {
        const QString kindName = PlantedFile::kindName(PlantedFile::Kind(kind));
        for (const QString &method : {Visible, Hidden, Query}) {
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
    fixture_.nmcli().setStdout("Device successfully activated; autoconnect: yes\n");

    const QDBusMessage reply = fixture_.call(method, argumentsFor(method));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    if (method != Hidden)
        QCOMPARE(reply.arguments(), QVariantList{false});
    QVERIFY(fixture_.nmcli().runs().isEmpty());
    QVERIFY(planted.victimUntouched());
    QVERIFY(planted.stillInPlace());
    QCOMPARE(describeSyslog(fixture_.syslog().take()), expectedSyslog(method));
    QCOMPARE(fixture_.service().takeStderr(), expectedStderr(method));
}

void PlantedFilesTest::staleAnswerIsNotReusedWhenTheFileCannotBeWritten_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("file");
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
    QCOMPARE(fixture_.call(method, argumentsFor(method)).arguments(), QVariantList{true});
    fixture_.clearRecords();

    // A read-only /tmp still lets the earlier answer be read, but not rewritten.
    QVERIFY(remountTmp("ro"));
    const QDBusMessage reply = fixture_.call(method, argumentsFor(method));
    const bool remountedBack = remountTmp("rw");
    QCOMPARE(reply.arguments(), QVariantList{false});
    QVERIFY(remountedBack);
    QVERIFY(fixture_.nmcli().runs().isEmpty());
    QCOMPARE(fileContent(fixture_.tmpPath(file)), earlier);
    QStringList syslogExpected = expectedSyslog(method);
    QCOMPARE(describeSyslog(fixture_.syslog().take()), syslogExpected);
    QCOMPARE(fixture_.service().takeStderr(), expectedStderr(method));
}

QTEST_GUILESS_MAIN(PlantedFilesTest)
#include "tst_plantedfiles.moc"
