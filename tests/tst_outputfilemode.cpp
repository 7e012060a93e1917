// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicetestcase.h"

#include <QProcess>
#include <QtTest>
#include <sys/stat.h>

// A service started with umask 000, and an output file of root's left writable for
// everyone: what the service answers from is never writable for anyone else.
class OutputFileModeTest : public ServiceTestCase
{
    Q_OBJECT

public:
    // A process inherits its umask when it starts, so this has to be set before the service runs.
    // The constructor runs before QtTest calls any slot.
    OutputFileModeTest() { fixture_.setServiceUmask(0); }

private slots:
    void outputFileEndsWritableForRootOnly_data();
    void outputFileEndsWritableForRootOnly();

private:
    QByteArray writeAttemptByNobody(const QString &file);
};

namespace {

const QString Visible = QStringLiteral("execConnWifiPWD");
const QString Hidden = QStringLiteral("execConnWifiHiden");
const QString Query = QStringLiteral("zorvo_network_get_autoconnect");

// The query takes just the connection's name; the two connect methods take a password as well.
QVariantList argumentsFor(const QString &method)
{
    if (method == Query)
        return {QStringLiteral("Net")};
    return {QStringLiteral("Net"), QStringLiteral("secret-pw")};
}

// Returns the octal text the kernel reports: from "Umask:" followed by a tab and "0000", mid(6)
// drops the label and trimmed() the tab. An unreadable file or a missing line gives an empty text,
// which fails the caller's comparison.
QByteArray umaskOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:"))
            return line.mid(6).trimmed();
    }
    return QByteArray();
}

} // namespace

// The account nobody opens `file` in the service's /tmp for writing, from inside
// the service's namespace (its /proc/PID/root is closed to other accounts):
// "opened", or what the shell said.
QByteArray OutputFileModeTest::writeAttemptByNobody(const QString &file)
{
    QProcess attempt;
    // nsenter runs first because entering the namespace needs root; setpriv then drops to user and
    // group 65534 without extra groups. Opening with >> neither truncates nor writes, so the
    // content can still be compared afterwards. The path is passed as $1 and is not part of the
    // script.
    attempt.start(QStringLiteral("nsenter"),
                  {QStringLiteral("--target"), QString::number(fixture_.service().pid()),
                   QStringLiteral("--mount"), QStringLiteral("setpriv"),
                   QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                   QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"),
                   QStringLiteral("-c"), QStringLiteral("exec 3>>\"$1\" && echo opened"),
                   QStringLiteral("sh"), QStringLiteral("/tmp/") + file});
    // This text matches neither result the test looks for, so a hanging attempt fails the test
    // either way.
    if (!attempt.waitForFinished(30000))
        return "did not end";
    return attempt.readAllStandardOutput() + attempt.readAllStandardError();
}

void OutputFileModeTest::outputFileEndsWritableForRootOnly_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("existing");
    for (const bool existing : {false, true}) {
        for (const QString &method : {Visible, Hidden, Query}) {
            QTest::addRow("%s, %s", qPrintable(method),
                          existing ? "root's file writable for all" : "new file")
                << method << (method == Query ? AutoconnectFile : ConnectFile) << existing;
        }
    }
}

void OutputFileModeTest::outputFileEndsWritableForRootOnly()
{
    QFETCH(QString, method);
    QFETCH(QString, file);
    QFETCH(bool, existing);
    // With no bits masked, a file created with mode 0666 would really get 0666. The 0644 expected
    // below can therefore not be owed to the umask.
    QCOMPARE(umaskOf(fixture_.service().pid()), QByteArray("0000"));
    const QString path = fixture_.tmpPath(file);
    const QByteArray encodedPath = QFile::encodeName(path);
    QFile::remove(path);
    if (existing) {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        // "earlier answer" has 14 characters and the line break makes 15.
        QCOMPARE(earlier.write("earlier answer\n"), qint64(15));
        earlier.close();
        // Set explicitly, since the mode given at creation depends on the umask of the test
        // itself.
        QCOMPARE(::chmod(encodedPath.constData(), 0666), 0);
        // Shows that the attempt can succeed while the mode allows it, so that the later refusal
        // is due to what the service did to the file.
        QCOMPARE(writeAttemptByNobody(file), QByteArray("opened\n"));
    }
    // Each text is one that the method called takes as a yes, so the true reply below shows that
    // the output was read back from the file.
    const QByteArray output = method == Query ? QByteArray("connection.autoconnect:   yes\n")
                                              : QByteArray("Device successfully activated\n");
    fixture_.nmcli().setStdout(output);

    const QDBusMessage reply = fixture_.call(method, argumentsFor(method));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    if (method != Hidden)
        QCOMPARE(reply.arguments(), QVariantList{true});
    QCOMPARE(fixture_.nmcli().runs().size(), 1);
    QCOMPARE(fileContent(path), output);
    struct stat status
    {
    };
    QCOMPARE(::stat(encodedPath.constData(), &status), 0);
    // Compares the whole mode, so the file type and the special bits are checked along with the
    // permissions.
    QCOMPARE(status.st_mode, mode_t(S_IFREG | 0644));
    QCOMPARE(status.st_uid, uid_t(0));
    const QByteArray attempt = writeAttemptByNobody(file);
    QVERIFY2(attempt.contains("Permission denied"), attempt.constData());
    // Compared again after the attempt by nobody, which must have changed nothing.
    QCOMPARE(fileContent(path), output);
    QVERIFY(fixture_.syslog().take().isEmpty());
}

QTEST_GUILESS_MAIN(OutputFileModeTest)
#include "tst_outputfilemode.moc"
