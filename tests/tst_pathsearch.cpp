// SPDX-License-Identifier: GPL-2.0-or-later
#include "isolatedthread.h"
#include "nmcliresult.h"
#include "runnerfixture.h"
#include "writefile.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// What stands on PATH before the fake's own directory.
enum class EarlierEntry {
    NotExecutableNmcli, // a directory whose nmcli lacks the execute bits
    DirectoryNamedNmcli,
    RegularFile, // a file named where a directory belongs
};
Q_DECLARE_METATYPE(EarlierEntry)

// Where the fake stands when PATH is unset: in /usr/bin (/bin is a link to it), or
// only in other directories of executables and in the working directory.
enum class FakePlace { UsrBin, OnlyElsewhere };
Q_DECLARE_METATYPE(FakePlace)

// Where the runner finds nmcli: the PATH walk over entries that cannot run it,
// and only /bin and /usr/bin when PATH is unset.
class PathSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pathWalkPassesOverWhatCannotRun_data();
    void pathWalkPassesOverWhatCannotRun();
    void unsetPathSearchesOnlyBinAndUsrBin_data();
    void unsetPathSearchesOnlyBinAndUsrBin();

private:
    RunnerFixture runner_;
};

void PathSearchTest::initTestCase()
{
    runner_.setUp();
}

void PathSearchTest::init()
{
    runner_.reset();
}

void PathSearchTest::pathWalkPassesOverWhatCannotRun_data()
{
    QTest::addColumn<EarlierEntry>("earlier");
    QTest::newRow("nmcli not executable") << EarlierEntry::NotExecutableNmcli;
    QTest::newRow("nmcli a directory") << EarlierEntry::DirectoryNamedNmcli;
    QTest::newRow("a regular file") << EarlierEntry::RegularFile;
}

void PathSearchTest::pathWalkPassesOverWhatCannotRun()
{
    QFETCH(EarlierEntry, earlier);
    const QString entry = runner_.directory() + QStringLiteral("/earlier-%1").arg(int(earlier));
    const QString nmcli = entry + QStringLiteral("/nmcli");
    switch (earlier) {
    case EarlierEntry::NotExecutableNmcli:
        QVERIFY(QDir().mkpath(entry));
        QVERIFY(QFile::copy(runner_.nmcli().program(), nmcli));
        QVERIFY(QFile::setPermissions(nmcli, QFile::ReadOwner | QFile::WriteOwner));
        break;
    case EarlierEntry::DirectoryNamedNmcli:
        QVERIFY(QDir().mkpath(nmcli));
        break;
    case EarlierEntry::RegularFile:
        QVERIFY(writeFile(entry, "not a directory\n"));
        break;
    }
    qputenv("PATH", QFile::encodeName(entry + QLatin1Char(':') + runner_.nmcli().binDirectory()));

    QCOMPARE(runNmcli({QStringLiteral("general")}, {}), exitedWith(0));
    const QList<NmcliRun> runs = runner_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().arguments, QList<QByteArray>{"general"});
}

void PathSearchTest::unsetPathSearchesOnlyBinAndUsrBin_data()
{
    QTest::addColumn<FakePlace>("place");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("runs");
    QTest::newRow("in /usr/bin") << FakePlace::UsrBin << 0 << 1;
    // A failed exec ends the child with 127.
    QTest::newRow("only elsewhere") << FakePlace::OnlyElsewhere << 127 << 0;
}

void PathSearchTest::unsetPathSearchesOnlyBinAndUsrBin()
{
    QFETCH(FakePlace, place);
    QFETCH(int, status);
    QFETCH(int, runs);
    // The machine's own nmcli may be in /usr/bin: in a mount namespace of the
    // thread's own, the fake or an empty directory takes that place.
    const QString empty = runner_.directory() + QStringLiteral("/empty");
    QVERIFY(QDir().mkpath(empty));
    const QString fake = runner_.nmcli().binDirectory();
    const bool elsewhere = place == FakePlace::OnlyElsewhere;
    ThreadSurroundings surroundings;
    surroundings.bindMounts = {{elsewhere ? empty : fake, QStringLiteral("/usr/bin")},
                               {elsewhere ? fake : empty, QStringLiteral("/usr/sbin")},
                               {elsewhere ? fake : empty, QStringLiteral("/usr/local/bin")}};
    qunsetenv("PATH");
    NmcliResult result;
    bool inWorkingDirectory = false;
    const QString failure = runOnIsolatedThread(surroundings, [&] {
        inWorkingDirectory = QDir::setCurrent(elsewhere ? fake : empty);
        if (inWorkingDirectory)
            result = runNmcli({QStringLiteral("general")}, {});
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(inWorkingDirectory);

    QCOMPARE(result, exitedWith(status));
    QCOMPARE(runner_.nmcli().runs().size(), runs);
}

QTEST_GUILESS_MAIN(PathSearchTest)
#include "tst_pathsearch.moc"
