// SPDX-License-Identifier: GPL-2.0-or-later
#include "nmcliresult.h"
#include "readback.h"
#include "readfile.h"
#include "runnerfixture.h"
#include "writefile.h"

#include <QScopeGuard>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

// The filtered output file: only the lines that contain the filter reach it, and
// a file that did not get them all is not read back.
class LineFilterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void filterKeepsMatchingLines_data();
    void filterKeepsMatchingLines();
    void linesThatDoNotAllReachTheFileLeaveNothingToReadBack_data();
    void linesThatDoNotAllReachTheFileLeaveNothingToReadBack();

private:
    RunnerFixture runner_;
};

void LineFilterTest::initTestCase()
{
    runner_.setUp();
}

void LineFilterTest::init()
{
    // Qt Test calls init() before each data row, so runs().value(0) in a test is the run of that
    // row and not one left over from an earlier row.
    runner_.reset();
}

// The rows hold what nmcli prints and what the file must hold after filtering with "autoconnect:".
void LineFilterTest::filterKeepsMatchingLines_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("one match") << QByteArray("connection.id: eth\nconnection.autoconnect: yes\n"
                                             "connection.uuid: 1\n")
                               << QByteArray("connection.autoconnect: yes\n");
    QTest::newRow("several, in order")
        << QByteArray("a autoconnect: 1\nb\nc autoconnect: 2\nautoconnect: 3\n")
        << QByteArray("a autoconnect: 1\nc autoconnect: 2\nautoconnect: 3\n");
    QTest::newRow("no match") << QByteArray("connection.id: eth\n\n") << QByteArray();
    QTest::newRow("no output") << QByteArray() << QByteArray();
    // The filter ends the last kept line with a line feed even when nmcli printed none.
    QTest::newRow("last line without line feed") << QByteArray("x\nconnection.autoconnect: no")
                                                 << QByteArray("connection.autoconnect: no\n");
    QTest::newRow("case-sensitive")
        << QByteArray("Autoconnect: yes\nAUTOCONNECT: yes\n") << QByteArray();
    QTest::newRow("carriage returns stay")
        << QByteArray("autoconnect: yes\r\n") << QByteArray("autoconnect: yes\r\n");
    // The length is given because the constructor would otherwise stop at the NUL and keep just
    // "a": 1 + 1 + 12 for "autoconnect:" + 3 for " x" and the line feed makes 17.
    QTest::newRow("NUL inside a line")
        << QByteArray("a\0autoconnect: x\n", 17) << QByteArray("a\0autoconnect: x\n", 17);
}

void LineFilterTest::filterKeepsMatchingLines()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, kept);
    // The old content itself matches the filter, so a run that appended, or left the file alone
    // when nothing matched, would show up in the comparison.
    QVERIFY(writeFile(runner_.outputPath(), "stale autoconnect: yes\n"));
    runner_.nmcli().setStdout(output);

    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    options.outputLineFilter = QStringLiteral("autoconnect:");
    QCOMPARE(runNmcli({QStringLiteral("connection"), QStringLiteral("show")}, options),
             exitedWith(0));
    QCOMPARE(fileContent(runner_.outputPath()), kept);
    // nmcli must have written to a pipe: the lines are filtered on the way, not after a full copy
    // has reached the file.
    QVERIFY(runner_.nmcli().runs().value(0).stdoutTarget().startsWith(QLatin1String("pipe:")));
}

void LineFilterTest::linesThatDoNotAllReachTheFileLeaveNothingToReadBack_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<NmcliOutcome>("outcome");
    // An exit status of 0 is not enough when lines were lost, while a failure of nmcli itself is
    // reported as such, ahead of the lost lines.
    QTest::newRow("exit 0") << 0 << NmcliOutcome::OutputNotWritten;
    QTest::newRow("exit 4") << 4 << NmcliOutcome::Exited;
}

// A file size limit makes the writes fail, as a full /tmp would; nmcli writes only
// to the pipe, and its own records stay far below the limit.
void LineFilterTest::linesThatDoNotAllReachTheFileLeaveNothingToReadBack()
{
    QFETCH(int, exitCode);
    QFETCH(NmcliOutcome, outcome);
    const QByteArray line = "connection.autoconnect: yes\n";
    const long lines = 60000;
    runner_.nmcli().setStdout(line, lines);
    runner_.nmcli().setExitCode(exitCode);
    const rlim_t fileSizeLimit = 1 << 20;
    // 28 bytes times 60000 lines is 1680000, above the limit of 1048576, so the file cannot take
    // them all.
    QVERIFY(qint64(fileSizeLimit) < line.size() * lines);

    struct sigaction ignore
    {
    };
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error instead, so this has to be in place before the limit is lowered.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction
    {
    };
    QCOMPARE(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    // A failed check returns early, so guards do the restoring. They run in reverse order: the
    // limit is lifted first, then the signal gets its old action back.
    const auto restoreAction =
        qScopeGuard([previousAction] { sigaction(SIGXFSZ, &previousAction, nullptr); });
    rlimit previousLimit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    // Lowering just the soft limit keeps it possible to raise it again without privileges.
    rlimit limit{fileSizeLimit, previousLimit.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto restoreLimit =
        qScopeGuard([previousLimit] { setrlimit(RLIMIT_FSIZE, &previousLimit); });

    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    options.outputLineFilter = QStringLiteral("autoconnect:");
    const NmcliResult result =
        runNmcli({QStringLiteral("connection"), QStringLiteral("show")}, options);
    QCOMPARE(result, (NmcliResult{outcome, exitCode, {}}));
    QVERIFY(!result.output.valid());
    QVERIFY(!readBackLinesStartingWith(result.output, "connection.autoconnect:"));
    // The failed write must not cut nmcli short: its run is still recorded as complete.
    QVERIFY(runner_.nmcli().runs().value(0).complete);
}

QTEST_GUILESS_MAIN(LineFilterTest)
#include "tst_linefilter.moc"
