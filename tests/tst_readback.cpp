// SPDX-License-Identifier: GPL-2.0-or-later
#include "filemode.h"
#include "nmcliresult.h"
#include "readback.h"
#include "runnerfixture.h"
#include "writefile.h"

#include <QFile>
#include <QScopeGuard>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What stands at the output file's name once nmcli has ended.
enum class NameAfterTheRun { Kept, Removed, ReplacedByAnotherFile };
Q_DECLARE_METATYPE(NameAfterTheRun)

// The read-back answers from the file the run wrote, through the run's own
// descriptor.
class ReadBackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void answerComesFromTheFileThisRunWrote_data();
    void answerComesFromTheFileThisRunWrote();
    void descriptorFromWhenItWasWritableCannotForgeTheAnswer();

private:
    RunnerFixture runner_;
};

void ReadBackTest::initTestCase()
{
    runner_.setUp();
}

void ReadBackTest::init()
{
    runner_.reset();
}

void ReadBackTest::answerComesFromTheFileThisRunWrote_data()
{
    QTest::addColumn<NameAfterTheRun>("nameAfterTheRun");
    QTest::newRow("name kept") << NameAfterTheRun::Kept;
    QTest::newRow("name removed") << NameAfterTheRun::Removed;
    QTest::newRow("name given to another file") << NameAfterTheRun::ReplacedByAnotherFile;
}

void ReadBackTest::answerComesFromTheFileThisRunWrote()
{
    QFETCH(NameAfterTheRun, nameAfterTheRun);
    runner_.nmcli().setStdout("Device successfully activated\nconnection.autoconnect: no\n");
    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    const NmcliResult result = runNmcli({QStringLiteral("device")}, options);
    QCOMPARE(result, exitedWith(0));
    if (nameAfterTheRun != NameAfterTheRun::Kept)
        QVERIFY(QFile::remove(runner_.outputPath()));
    if (nameAfterTheRun == NameAfterTheRun::ReplacedByAnotherFile)
        QVERIFY(writeFile(runner_.outputPath(), "connection.autoconnect: yes\n"));

    QCOMPARE(readBackFirstLine(result.output).value_or(QStringLiteral("<unavailable>")),
             QStringLiteral("Device successfully activated\n"));
    QCOMPARE(::lseek(result.output.get(), 0, SEEK_SET), off_t(0));
    QCOMPARE(readBackLinesStartingWith(result.output, "connection.autoconnect:")
                 .value_or(QStringList{QStringLiteral("<unavailable>")}),
             QStringList{QStringLiteral("connection.autoconnect: no\n")});
}

void ReadBackTest::descriptorFromWhenItWasWritableCannotForgeTheAnswer()
{
    // Anyone could open the file for writing while it was 0666, and keep it open.
    QVERIFY(writeFile(runner_.outputPath(), "earlier answer\n"));
    const QByteArray encodedPath = QFile::encodeName(runner_.outputPath());
    QCOMPARE(::chmod(encodedPath.constData(), 0666), 0);
    const int held = ::open(encodedPath.constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    runner_.nmcli().setStdout("Error: Connection activation failed.\n");
    runner_.nmcli().setExitCode(4);

    NmcliOptions options;
    options.outputFile = runner_.outputFile();
    const NmcliResult result = runNmcli({QStringLiteral("device")}, options);
    // Between nmcli's end and the read-back.
    const QByteArray forged = "Device successfully activated\n";
    QCOMPARE(::pwrite(held, forged.constData(), size_t(forged.size()), 0), ssize_t(forged.size()));
    QCOMPARE(readBackFirstLine(result.output).value_or(QString()),
             QStringLiteral("Error: Connection activation failed.\n"));
    QCOMPARE(modeOf(runner_.outputPath()), mode_t(S_IFREG | 0644));
}

QTEST_GUILESS_MAIN(ReadBackTest)
#include "tst_readback.moc"
