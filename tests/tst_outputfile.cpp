// SPDX-License-Identifier: GPL-2.0-or-later
#include "filemode.h"
#include "isolatedthread.h"
#include "nmcliresult.h"
#include "plantedfile.h"
#include "readback.h"
#include "readfile.h"
#include "runnerfixture.h"
#include "writefile.h"

#include <QFile>
#include <QScopeGuard>
#include <QtTest>
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>

// The output file at a fixed path in a directory anyone may write to: it gets
// nmcli's standard output, refuses whatever was planted or mounted there, and is
// never writable for others.
class OutputFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void outputFileReceivesStdout_data();
    void outputFileReceivesStdout();
    void plantedOutputFileIsRefused_data();
    void plantedOutputFileIsRefused();
    void mountOverOutputFileIsNotCrossed_data();
    void mountOverOutputFileIsNotCrossed();
    void outputFileIsNeverWritableForOthers_data();
    void outputFileIsNeverWritableForOthers();

private:
    RunnerFixture runner_;
};

void OutputFileTest::initTestCase()
{
    runner_.setUp();
}

void OutputFileTest::init()
{
    // Qt Test calls this before every data row, not once per test function. Rows such as "missing
    // file, output" and "new, umask 000" create nothing at the output path and depend on finding
    // no file there.
    runner_.reset();
}

void OutputFileTest::outputFileReceivesStdout_data()
{
    QTest::addColumn<bool>("oldContent");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("missing file, output") << false << QByteArray("line 1\nline 2\n");
    // An empty output leaves setStdout() uncalled below, so this row checks that the old 10000
    // bytes are gone even when nmcli prints nothing.
    QTest::newRow("old content, no output") << true << QByteArray();
    QTest::newRow("old content, shorter output") << true << QByteArray("x");
    // The explicit length is needed: the data starts with a NUL byte, and a QByteArray built from
    // the bare literal would stop there and be empty.
    QTest::newRow("binary output") << true << QByteArray("\0\r\n\xff", 4);
}

void OutputFileTest::outputFileReceivesStdout()
{
    QFETCH(bool, oldContent);
    QFETCH(QByteArray, output);
    // The old content is longer than every output in the table, so a file overwritten without
    // truncation would show: after "x", 9999 bytes of 'o' would remain.
    if (oldContent)
        QVERIFY(writeFile(runner_.outputPath(), QByteArray(10000, 'o')));
    if (!output.isEmpty())
        runner_.nmcli().setStdout(output);
    // A status other than 0 shows that the exit code is passed on and that the output is kept even
    // when nmcli fails.
    runner_.nmcli().setExitCode(3);

    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    QCOMPARE(runNmcli({QStringLiteral("device")}, options), exitedWith(3));
    QCOMPARE(fileContent(runner_.outputPath()), output);
    // With no run recorded, value(0) gives a default-constructed run instead of indexing out of
    // range.
    QCOMPARE(runner_.nmcli().runs().value(0).stdoutTarget(), runner_.outputPath());
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(runner_.outputPath()).constData(), &status), 0);
    // Only a file created by the run is checked, as an old one has its mode from writeFile(). The
    // mask drops the file type bits. The result depends on the umask the test runs under: with 077
    // it would be 0600.
    if (!oldContent)
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
}

void OutputFileTest::plantedOutputFileIsRefused_data()
{
    QTest::addColumn<int>("kind");
    // The loop relies on the kinds being consecutive values from SymbolicLink to NamedPipe; a kind
    // added outside that range gets no row.
    for (int kind = PlantedFile::SymbolicLink; kind <= PlantedFile::NamedPipe; ++kind)
        QTest::newRow(qPrintable(PlantedFile::kindName(PlantedFile::Kind(kind)))) << kind;
}

void OutputFileTest::plantedOutputFileIsRefused()
{
    QFETCH(int, kind);
    const PlantedFile planted(PlantedFile::Kind(kind), runner_.outputPath(),
                              runner_.directory() + QStringLiteral("/victim"));
    // If planting failed, the path would be an ordinary one and the checks below would prove
    // nothing about the refusal.
    QVERIFY(planted.isPlanted());

    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    options.outputLineFilter = QStringLiteral("x");
    QCOMPARE(runNmcli({QStringLiteral("device")}, options), OutputFileUnavailable);
    // The refusal has to come before nmcli starts, so a command that changes the network has no
    // effect without its output being kept.
    QVERIFY(runner_.nmcli().runs().isEmpty());
    QVERIFY(planted.victimUntouched());
    QVERIFY(planted.stillInPlace());
}

void OutputFileTest::mountOverOutputFileIsNotCrossed_data()
{
    QTest::addColumn<int>("openat2Error"); // 0: openat2 works
    QTest::addColumn<bool>("mounted");
    QTest::newRow("openat2, bind mount over the file") << 0 << true;
    QTest::newRow("openat2, nothing mounted") << 0 << false;
    // ENOSYS is what a kernel without the call returns, and EPERM is a usual answer of a system
    // call filter. The expected results depend on "mounted" alone, so each fallback must be as
    // strict as openat2 itself.
    QTest::newRow("no openat2, bind mount over the file") << ENOSYS << true;
    QTest::newRow("no openat2, nothing mounted") << ENOSYS << false;
    QTest::newRow("openat2 filtered out, bind mount over the file") << EPERM << true;
    QTest::newRow("openat2 filtered out, nothing mounted") << EPERM << false;
}

void OutputFileTest::mountOverOutputFileIsNotCrossed()
{
    QFETCH(int, openat2Error);
    QFETCH(bool, mounted);
    // Both files would pass every other check: regular, ours, one link.
    const QString source = runner_.directory() + QStringLiteral("/mounted-over");
    const QByteArray sourceContent = "root's own data: successfully\n";
    QVERIFY(writeFile(source, sourceContent));
    const QByteArray encodedSource = QFile::encodeName(source);
    QCOMPARE(::chmod(encodedSource.constData(), 0644), 0);
    // A bind mount of a file needs an existing file as its target. In the rows without a mount
    // this is simply an empty file to be reused.
    QVERIFY(writeFile(runner_.outputPath(), QByteArray()));
    runner_.nmcli().setStdout("Device successfully activated\n");

    ThreadSurroundings surroundings;
    if (mounted)
        surroundings.bindMounts.append({source, runner_.outputPath()});
    if (openat2Error != 0)
        surroundings.refusedSystemCalls.append({SYS_openat2, openat2Error});
    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    NmcliResult result;
    std::optional<QString> firstLine;
    // The answer is read back on the same thread, under the same mounts and refused calls as the
    // run. The results are only carried out by reference here, because a failing QCOMPARE would
    // return from the lambda and not from the test.
    const QString failure = runOnIsolatedThread(surroundings, [&] {
        result = runNmcli({QStringLiteral("device")}, options);
        firstLine = readBackFirstLine(result.output);
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    if (mounted) {
        QCOMPARE(result, OutputFileUnavailable);
        QVERIFY(runner_.nmcli().runs().isEmpty());
        // The placeholder tells an answer that could not be read from an empty first line, which
        // would fail here.
        QCOMPARE(firstLine.value_or(QStringLiteral("<unavailable>")),
                 QStringLiteral("<unavailable>"));
    } else {
        QCOMPARE(result, exitedWith(0));
        QCOMPARE(firstLine.value_or(QStringLiteral("<unavailable>")),
                 QStringLiteral("Device successfully activated\n"));
    }
    QCOMPARE(fileContent(source), sourceContent);
    struct stat sourceStatus
    {
    };
    QCOMPARE(::stat(encodedSource.constData(), &sourceStatus), 0);
    QCOMPARE(sourceStatus.st_mode, mode_t(S_IFREG | 0644));
}

void OutputFileTest::outputFileIsNeverWritableForOthers_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<int>("processUmask");
    QTest::addColumn<int>("expectedMode");
    // A new file gets 0644 less the umask bits: 000 leaves 0644 and 077 leaves 0600.
    QTest::newRow("new, umask 000") << -1 << 0 << 0644;
    QTest::newRow("new, umask 077 keeps it from the others") << -1 << 077 << 0600;
    QTest::newRow("existing 0666") << 0666 << 022 << 0644;
    QTest::newRow("existing 0666, umask 077 takes no read bit") << 0666 << 077 << 0644;
    // An existing file keeps only those of its bits that are also in 0644: 0622 becomes 0600,
    // 07777 becomes 0644, and no bit is added. The umask plays no part.
    QTest::newRow("existing 0622") << 0622 << 022 << 0600;
    QTest::newRow("existing 07777") << 07777 << 022 << 0644;
    QTest::newRow("existing 0755") << 0755 << 022 << 0644;
    QTest::newRow("existing 0600 gets no bit") << 0600 << 0 << 0600;
}

void OutputFileTest::outputFileIsNeverWritableForOthers()
{
    QFETCH(int, existingMode);
    QFETCH(int, processUmask);
    QFETCH(int, expectedMode);
    const QByteArray encodedPath = QFile::encodeName(runner_.outputPath());
    if (existingMode >= 0) {
        QVERIFY(writeFile(runner_.outputPath(), "earlier answer\n"));
        // chmod() is not subject to the umask, so the file has exactly the mode of the row.
        QCOMPARE(::chmod(encodedPath.constData(), mode_t(existingMode)), 0);
    }
    runner_.nmcli().setStdout("this answer\n");
    const mode_t previousUmask = umask(mode_t(processUmask));
    // The umask belongs to the whole process and a failing QCOMPARE returns early, so a guard puts
    // it back for the rows that follow. It is changed only after the earlier file has been
    // written.
    const auto restoreUmask = qScopeGuard([previousUmask] { umask(previousUmask); });

    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    const NmcliResult result = runNmcli({QStringLiteral("device")}, options);
    QCOMPARE(result, exitedWith(0));
    QCOMPARE(modeOf(runner_.outputPath()), mode_t(S_IFREG | expectedMode));
    QCOMPARE(fileContent(runner_.outputPath()), QByteArray("this answer\n"));
    QCOMPARE(readBackFirstLine(result.output).value_or(QString()), QStringLiteral("this answer\n"));
}

QTEST_GUILESS_MAIN(OutputFileTest)
#include "tst_outputfile.moc"
