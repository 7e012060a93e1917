// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "fakenmcli.h"
#include "isolatedthread.h"
#include "nmcli.h"
#include "plantedfile.h"
#include "readback.h"
#include "workdirectory.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A run's result in a failure message, as "Exited 3".
char *toString(const NmcliResult &result)
{
    QByteArray text;
    // There is no default case, so that a compiler which checks switches over enums can point out
    // an outcome added later.
    switch (result.outcome) {
    case NmcliOutcome::Exited:
        text = "Exited";
        break;
    case NmcliOutcome::OutputNotWritten:
        text = "OutputNotWritten";
        break;
    case NmcliOutcome::KilledBySignal:
        text = "KilledBySignal";
        break;
    case NmcliOutcome::EndUnknown:
        text = "EndUnknown";
        break;
    case NmcliOutcome::OutputFileUnavailable:
        text = "OutputFileUnavailable";
        break;
    case NmcliOutcome::NotStarted:
        text = "NotStarted";
        break;
    }
    // Only a run with an exit code gets a number. For EndUnknown the code is std::nullopt and the
    // name stands alone.
    if (result.exitCode)
        text += ' ' + QByteArray::number(*result.exitCode);
    // QCOMPARE finds this overload through the argument's type and frees the text with delete[],
    // so it has to be a qstrdup() copy rather than a pointer into the QByteArray.
    return qstrdup(text.constData());
}

// What stands on PATH before the fake's own directory.
enum class EarlierEntry {
    NotExecutableNmcli, // a directory whose nmcli lacks the execute bits
    DirectoryNamedNmcli,
    RegularFile, // a file named where a directory belongs
};
// Needed to pass the enum through a QVariant, as addColumn() and QFETCH do.
Q_DECLARE_METATYPE(EarlierEntry)

// Where the fake stands when PATH is unset: in /usr/bin (/bin is a link to it), or
// only in other directories of executables and in the working directory.
enum class FakePlace { UsrBin, OnlyElsewhere };
Q_DECLARE_METATYPE(FakePlace)

// runNmcli in this process, against the fake nmcli, with output files in the
// test's own directory: the options the switches do not use.
class RunnerTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs initTestCase() once, then init() before every test function and again before
    // every data row, so changes made by one row meet a reset before the next.
    void initTestCase();
    void init();
    void argumentsReachNmcliUnchanged_data();
    void argumentsReachNmcliUnchanged();
    void forcedEnglishChangesTheChildOnly_data();
    void forcedEnglishChangesTheChildOnly();
    void childStartsWithDefaultSignalsAndTheCallerKeepsItsOwn();
    void statusIsZeroOnlyForExitCodeZero_data();
    void statusIsZeroOnlyForExitCodeZero();
    void failedWaitLeavesTheEndUnknown();
    void inheritedDescriptorsStayBehindAtAnyNumber_data();
    void inheritedDescriptorsStayBehindAtAnyNumber();
    void fakeRecordsEveryDescriptorItGets();
    void outputFileReceivesStdout_data();
    void outputFileReceivesStdout();
    void plantedOutputFileIsRefused_data();
    void plantedOutputFileIsRefused();
    void mountOverOutputFileIsNotCrossed_data();
    void mountOverOutputFileIsNotCrossed();
    void outputFileIsNeverWritableForOthers_data();
    void outputFileIsNeverWritableForOthers();
    void descriptorFromWhenItWasWritableCannotForgeTheAnswer();
    void filterKeepsMatchingLines_data();
    void filterKeepsMatchingLines();
    void pathWalkPassesOverWhatCannotRun_data();
    void pathWalkPassesOverWhatCannotRun();
    void unsetPathSearchesOnlyBinAndUsrBin_data();
    void unsetPathSearchesOnlyBinAndUsrBin();

private:
    // The tests share this one path. init() removes the file, so a test that needs old content
    // writes it itself.
    QString outputPath() const { return directory_.path() + QStringLiteral("/output"); }
    OutputFile outputFile() const { return {outputPath()}; }

    // Declared before nmcli_, whose directory lies inside it: members go in reverse order, so the
    // fake goes before the directory that holds it.
    QTemporaryDir directory_{workDirectoryTemplate()};
    std::unique_ptr<FakeNmcli> nmcli_;
    // This thread's signal mask before any run.
    sigset_t initialMask_{};
};

namespace {

// Also fits a child whose exec failed: that one ends with 127 and so counts as Exited, not as
// NotStarted.
NmcliResult exitedWith(int code)
{
    return {NmcliOutcome::Exited, code};
}

// Without an exit code, since nmcli is not run when its output file is refused.
const NmcliResult OutputFileUnavailable{NmcliOutcome::OutputFileUnavailable, std::nullopt};

// Replaces any old content. A failed check marks the current test as failed but returns only from
// this helper, not from the test that called it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// The complete st_mode with the file type, so expected values need S_IFREG as well as the
// permission bits. A failed stat gives 0, which matches no regular file.
mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode;
}

// Its address differs from SIG_DFL and SIG_IGN, so that handlerOf() can tell that a handler set by
// the test is still there.
void doNothing(int) {}

// The null action makes this a pure query. On failure the result is nullptr, which equals neither
// SIG_IGN nor doNothing, the values the tests look for.
sighandler_t handlerOf(int number)
{
    struct sigaction current
    {
    };
    return sigaction(number, nullptr, &current) == 0 ? current.sa_handler : nullptr;
}

// Turns a set into a list in ascending order: sets cannot be compared with ==, and a list shows up
// readably in a failure message.
QList<int> signalsIn(const sigset_t &set)
{
    QList<int> numbers;
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&set, number) == 1)
            numbers.append(number);
    }
    return numbers;
}

QList<int> blockedInThisThread()
{
    sigset_t mask;
    // With a null set nothing is blocked; the call just reads the mask. The -1 for a failed query
    // is no signal number, so it cannot equal a list made by signalsIn().
    if (pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0)
        return {-1};
    return signalsIn(mask);
}

// Dispositions of this process and the mask of this thread, changed for one test
// and put back when it goes.
class ChangedSignals
{
public:
    ChangedSignals() = default;
    // A copy would put the same state back a second time, perhaps over changes made in between.
    ChangedSignals(const ChangedSignals &) = delete;
    ChangedSignals &operator=(const ChangedSignals &) = delete;
    ~ChangedSignals()
    {
        // The mask is touched only if block() has saved one. A destructor cannot fail the test, so
        // trouble is reported as a warning.
        if (maskSaved_ && pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr) != 0)
            qWarning("cannot restore the signal mask");
        // Backwards, so that a signal changed twice ends with its first disposition. If SIGINT
        // went from default to ignored to a handler, the list holds default, ignored; going
        // backwards sets ignored, then default.
        for (auto saved = previous_.crbegin(); saved != previous_.crend(); ++saved) {
            if (sigaction(saved->first, &saved->second, nullptr) != 0)
                qWarning("cannot restore the disposition of signal %d", saved->first);
        }
    }

    // Returns false and records nothing if the change fails, so the destructor undoes just what
    // was done.
    bool setHandler(int number, sighandler_t handler)
    {
        // The empty braces zero the flags and the mask, so the handler is installed without any
        // special behaviour.
        struct sigaction wanted
        {
        };
        wanted.sa_handler = handler;
        struct sigaction previous
        {
        };
        if (sigaction(number, &wanted, &previous) != 0)
            return false;
        previous_.append({number, previous});
        return true;
    }

    bool block(int number)
    {
        sigset_t blocked;
        sigset_t previous;
        if (sigemptyset(&blocked) != 0 || sigaddset(&blocked, number) != 0 ||
            pthread_sigmask(SIG_BLOCK, &blocked, &previous) != 0)
            return false;
        // Only the mask from before the first block() is kept. A later one would already contain
        // signals blocked by this object, and restoring it would leave them blocked.
        if (!maskSaved_)
            previousMask_ = previous;
        maskSaved_ = true;
        return true;
    }

private:
    QList<QPair<int, struct sigaction>> previous_;
    // Has meaning only while maskSaved_ is true.
    sigset_t previousMask_{};
    bool maskSaved_ = false;
};

} // namespace

void RunnerTest::initTestCase()
{
    QVERIFY(directory_.isValid());
    QCOMPARE(pthread_sigmask(SIG_BLOCK, nullptr, &initialMask_), 0);
    // Created here and not with the member, so that the directory has been checked first. The same
    // fake then serves every test and is reset by init().
    nmcli_ = std::make_unique<FakeNmcli>(directory_.path() + QStringLiteral("/nmcli"));
    // The child inherits this variable, and through it the fake finds its state directory. The
    // test of the forced language checks that it arrives.
    qputenv("FAKE_NMCLI_DIR", QFile::encodeName(nmcli_->stateDirectory()));
    // Fixes the modes of new files whatever umask the test was started with. The tests that expect
    // 0644 rely on it.
    umask(022);
}

void RunnerTest::init()
{
    // Some tests put another entry first or unset PATH altogether; this brings back the fake as
    // the nmcli to be found.
    qputenv("PATH", QFile::encodeName(nmcli_->binDirectory()));
    // A relative name such as "pwned" then refers to the test's own directory.
    QVERIFY(QDir::setCurrent(directory_.path()));
    nmcli_->reset();
    // The result is ignored because there is often no file to remove.
    QFile::remove(outputPath());
}

void RunnerTest::argumentsReachNmcliUnchanged_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("blanks and quotes")
        << QStringList{QStringLiteral("my home net"), QStringLiteral("it's \"here\"")};
    // In three of the four texts a shell would run a command that creates a file named "pwned";
    // the end of the test looks for that file.
    QTest::newRow("shell syntax") << QStringList{
        QStringLiteral("a;b|c<d>e"), QStringLiteral("$(touch pwned)"),
        QStringLiteral("`touch pwned`"), QStringLiteral("&& touch pwned &")};
    // The final backslash would swallow a closing quote if the arguments were joined into a quoted
    // command line. The line feed would break any record kept line by line without escaping.
    QTest::newRow("backslashes and control characters")
        << QStringList{QStringLiteral("C:\\net\\"), QStringLiteral("line\nfeed\ttab")};
    // The last character lies outside the basic plane: two units in a QString but one sequence of
    // four bytes in UTF-8, so a conversion unit by unit would spoil it.
    QTest::newRow("non-ASCII") << QStringList{QStringLiteral("Café Zürich"),
                                              QStringLiteral("東京-ネット"),
                                              QStringLiteral("emoji \U0001F4F6")};
    // Four arguments go in and four must come out, also where the QString is null and not merely
    // empty.
    QTest::newRow("empty values keep their place")
        << QStringList{QString(), QStringLiteral("x"), QString(), QString()};
    QTest::newRow("no arguments") << QStringList{};
    QTest::newRow("dash options") << QStringList{QStringLiteral("--help"), QStringLiteral("-f")};
}

void RunnerTest::argumentsReachNmcliUnchanged()
{
    QFETCH(QStringList, arguments);
    QCOMPARE(runNmcli(arguments, {}), exitedWith(0));
    const QList<NmcliRun> runs = nmcli_->runs();
    // Besides ruling out a second run, this guards first(), which needs a list that is not empty.
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().arguments, utf8Arguments(arguments));
    // Nothing of the arguments was run by a shell.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void RunnerTest::forcedEnglishChangesTheChildOnly_data()
{
    QTest::addColumn<bool>("forceEnglish");
    QTest::addColumn<bool>("languageSet");
    QTest::addColumn<QByteArray>("childLang");
    QTest::addColumn<QByteArray>("childLanguage");
    // Both forced cases are needed: here the child's environment already has the two variables and
    // their values must be replaced, in the next row they do not exist and must be added.
    QTest::newRow("forced, replaced")
        << true << true << QByteArray("en_US.UTF-8") << QByteArray("en_US");
    QTest::newRow("forced, added")
        << true << false << QByteArray("en_US.UTF-8") << QByteArray("en_US");
    QTest::newRow("not forced") << false << true << QByteArray("de_DE.UTF-8")
                                << QByteArray("de_DE:de");
}

void RunnerTest::forcedEnglishChangesTheChildOnly()
{
    QFETCH(bool, forceEnglish);
    QFETCH(bool, languageSet);
    QFETCH(QByteArray, childLang);
    QFETCH(QByteArray, childLanguage);
    if (languageSet) {
        qputenv("LANG", "de_DE.UTF-8");
        qputenv("LANGUAGE", "de_DE:de");
    } else {
        qunsetenv("LANG");
        qunsetenv("LANGUAGE");
    }
    // Forcing English changes LANG and LANGUAGE; other locale variables must pass through as they
    // are, and this one stands for them.
    qputenv("LC_MESSAGES", "fr_FR.UTF-8");

    NmcliOptions options;
    options.forceEnglish = forceEnglish;
    QCOMPARE(runNmcli({QStringLiteral("general")}, options), exitedWith(0));

    // value(0) yields an empty run if none was recorded, so the comparisons below fail instead of
    // reading past the list.
    const NmcliRun run = nmcli_->runs().value(0);
    QCOMPARE(run.environment.value("LANG"), childLang);
    QCOMPARE(run.environment.value("LANGUAGE"), childLanguage);
    QCOMPARE(run.environment.value("LC_MESSAGES"), QByteArray("fr_FR.UTF-8"));
    QCOMPARE(run.environment.value("FAKE_NMCLI_DIR"), qgetenv("FAKE_NMCLI_DIR"));
    // The new value must replace the old one. With two entries of the same name, which of them
    // counts would be up to the reader.
    QCOMPARE(run.environment.keys().count("LANG"), 1);
    // This process's own environment is as it was.
    QCOMPARE(qEnvironmentVariableIsSet("LANG"), languageSet);
    if (languageSet)
        QCOMPARE(qgetenv("LANG"), QByteArray("de_DE.UTF-8"));
}

void RunnerTest::childStartsWithDefaultSignalsAndTheCallerKeepsItsOwn()
{
    // As in a service started from a background shell by a parent that blocked a
    // signal, with a handler of its own besides.
    ChangedSignals changed;
    // An ignored signal stays ignored across exec, and so does a blocked one stay blocked, so the
    // child must reset both before it becomes nmcli. A handler like the one for SIGUSR2 is dropped
    // by exec itself; there the point is that the caller keeps it.
    QVERIFY(changed.setHandler(SIGINT, SIG_IGN));
    QVERIFY(changed.setHandler(SIGQUIT, SIG_IGN));
    QVERIFY(changed.setHandler(SIGUSR2, doNothing));
    QVERIFY(changed.block(SIGUSR1));
    // Earlier runs must have left the mask as it was, too.
    sigset_t expected = initialMask_;
    // The expected mask is built from the one saved at the start and not from the current one. A
    // signal left blocked by an earlier test's run would thus show up here.
    QCOMPARE(sigaddset(&expected, SIGUSR1), 0);
    const QList<int> blocked = blockedInThisThread();
    QCOMPARE(blocked, signalsIn(expected));

    QCOMPARE(runNmcli({QStringLiteral("general")}, {}), exitedWith(0));
    const NmcliRun run = nmcli_->runs().value(0);
    // Empty, not merely without the signals changed above: whatever the test process itself
    // inherited must not reach nmcli either.
    QVERIFY2(run.ignoredSignals.isEmpty(), qPrintable(describeSignals(run.ignoredSignals)));
    QVERIFY2(run.blockedSignals.isEmpty(), qPrintable(describeSignals(run.blockedSignals)));
    // The child's resets were its own.
    QCOMPARE(blockedInThisThread(), blocked);
    QVERIFY(handlerOf(SIGINT) == SIG_IGN);
    QVERIFY(handlerOf(SIGQUIT) == SIG_IGN);
    QVERIFY(handlerOf(SIGUSR2) == doNothing);
}

// One row for success, then two exit codes, two deaths by signal and two cases in which nmcli
// cannot be executed.
void RunnerTest::statusIsZeroOnlyForExitCodeZero_data()
{
    QTest::addColumn<NmcliFailure>("failure");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("exit 0") << NmcliFailure::None << true;
    QTest::newRow("exit 1") << NmcliFailure::ExitCode1 << false;
    QTest::newRow("exit 10") << NmcliFailure::ExitCode10 << false;
    QTest::newRow("SIGTERM") << NmcliFailure::KilledBySigterm << false;
    QTest::newRow("SIGSEGV") << NmcliFailure::KilledBySigsegv << false;
    QTest::newRow("not on PATH") << NmcliFailure::Missing << false;
    QTest::newRow("not executable") << NmcliFailure::NotExecutable << false;
}

void RunnerTest::statusIsZeroOnlyForExitCodeZero()
{
    QFETCH(NmcliFailure, failure);
    QFETCH(bool, succeeds);
    nmcli_->fail(failure);
    // Only succeeded() is looked at, since the rows differ in their outcome: an end by a signal
    // must count as failure just as a nonzero exit code does.
    QCOMPARE(runNmcli({QStringLiteral("general")}, {}).succeeded(), succeeds);
}

void RunnerTest::failedWaitLeavesTheEndUnknown()
{
    // The kernel reaps the children of a process that ignores SIGCHLD unseen, so
    // that no wait learns how nmcli ended; that is not "not started".
    ChangedSignals changed;
    // waitpid() then blocks until the child is gone and fails with ECHILD instead of giving a
    // status.
    QVERIFY(changed.setHandler(SIGCHLD, SIG_IGN));
    QCOMPARE(runNmcli({QStringLiteral("general")}, {}),
             (NmcliResult{NmcliOutcome::EndUnknown, std::nullopt}));
    const QList<NmcliRun> runs = nmcli_->runs();
    // Shows that nmcli did run, to its end, although the result cannot say how it ended.
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().complete);
    // The ignored SIGCHLD would otherwise pass through exec to nmcli, which could then not wait
    // for children of its own.
    QVERIFY(!runs.first().ignoredSignals.contains(SIGCHLD));
}

void RunnerTest::inheritedDescriptorsStayBehindAtAnyNumber_data()
{
    QTest::addColumn<bool>("closeRangeRefused");
    QTest::addColumn<bool>("aboveSoftLimit");
    // The first row uses close_range(), the other two make it fail with ENOSYS, as on a kernel
    // without it, so that the runner must find the open descriptors another way.
    QTest::newRow("close_range, above the soft limit") << false << true;
    QTest::newRow("no close_range, descriptor 10") << true << false;
    // Opened while the limit was higher: a loop up to the soft limit, or any
    // fixed bound, stops below it.
    QTest::newRow("no close_range, above the soft limit") << true << true;
}

void RunnerTest::inheritedDescriptorsStayBehindAtAnyNumber()
{
    QFETCH(bool, closeRangeRefused);
    QFETCH(bool, aboveSoftLimit);
    rlimit previous{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &previous), 0);
    const auto restoreLimit = qScopeGuard([previous] { setrlimit(RLIMIT_NOFILE, &previous); });
    // The soft limit is raised to the hard one because dup2() refuses a target number at or above
    // the soft limit.
    rlimit limit{previous.rlim_max, previous.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The highest number the hard limit permits, but at most 70000. With a hard limit of 4096 it
    // is 4095; with 1048576 it is 70000.
    const int number = aboveSoftLimit ? int(std::min<rlim_t>(previous.rlim_max - 1, 70000)) : 10;
    // Without close-on-exec, as a careless parent leaves one.
    const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    // The copy made by dup2() does not take over the close-on-exec flag of its source, so it would
    // survive into nmcli unless the runner closes it.
    const int inherited = dup2(source, number);
    ::close(source);
    QCOMPARE(inherited, number);
    // Declared after restoreLimit and so run before it: the descriptor is closed first, then the
    // limit goes back.
    const auto closeInherited = qScopeGuard([number] { ::close(number); });
    if (aboveSoftLimit) {
        // Lowering the limit does not close what is already open. With descriptor 70000 the soft
        // limit becomes 35000, so the descriptor lies well above it.
        limit.rlim_cur = rlim_t(number / 2);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    ThreadSurroundings surroundings;
    if (closeRangeRefused)
        surroundings.refusedSystemCalls.append({SYS_close_range, ENOSYS});
    NmcliResult result;
    const QString failure = runOnIsolatedThread(
        surroundings, [&] { result = runNmcli({QStringLiteral("general")}, {}); });
    // Checked before the result, which the lambda fills in only if it gets to run.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(result, exitedWith(0));
    const NmcliRun run = nmcli_->runs().value(0);
    // Exactly the three standard descriptors, so a stray one left by the runner itself fails the
    // test as well.
    QVERIFY2(run.descriptors.keys() == (QList<int>{0, 1, 2}), qPrintable(describeDescriptors(run)));
}

// A test of the fake itself, because the checks for leaked descriptors are worth only as much as
// its record is complete.
void RunnerTest::fakeRecordsEveryDescriptorItGets()
{
    // Far more than a fixed buffer of a page or two holds: each line names a long
    // path. Started directly, since the runner would close them all.
    const int count = 800;
    // The 200 letters make the record long, over 160000 bytes for 800 descriptors, while the file
    // name stays below the usual limit of 255 bytes.
    const QString target = directory_.path() + QLatin1Char('/') + QString(200, QLatin1Char('d'));
    writeFile(target, QByteArray());
    const int source = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    const auto closeSource = qScopeGuard([source] { ::close(source); });
    // Everything exec needs is prepared before the fork, so the child makes nothing but system
    // calls. Both arrays point into program and state, which must therefore stay alive and
    // unchanged.
    QByteArray program = QFile::encodeName(nmcli_->program());
    QByteArray state = "FAKE_NMCLI_DIR=" + QFile::encodeName(nmcli_->stateDirectory());
    char *const argv[] = {program.data(), nullptr};
    char *const envp[] = {state.data(), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        // Only what this test gives reaches the fake, besides 0 to 2.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            _exit(120);
        // Fills 3 to 802 with copies that have no close-on-exec flag, replacing what stood there.
        // The source is skipped because dup2() of a descriptor onto itself changes nothing and
        // would leave its flag set.
        for (int fd = 3; fd < 3 + count; ++fd) {
            if (fd != source && dup2(source, fd) != fd)
                _exit(121);
        }
        // If the source lies in the range, its own flag has to be cleared by hand. Above the range
        // it keeps the flag and vanishes at exec, so the fake still gets exactly the expected
        // number.
        if (source < 3 + count && fcntl(source, F_SETFD, 0) != 0)
            _exit(122);
        execve(program.constData(), argv, envp);
        // _exit() leaves out the exit handlers and buffered output copied from the parent. The
        // codes 120 to 123 tell which step failed when the wait status is printed.
        _exit(123);
    }
    QVERIFY(pid > 0);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             qPrintable(QStringLiteral("wait status %1").arg(status)));

    const NmcliRun run = nmcli_->runs().value(0);
    // 800 copies and the three standard descriptors make 803.
    QCOMPARE(run.descriptors.size(), count + 3);
    QMap<int, QString> expected;
    for (int fd = 3; fd < 3 + count; ++fd)
        expected.insert(fd, target);
    QMap<int, QString> recorded = run.descriptors;
    // Where 0 to 2 lead depends on how the test was started, so they are counted above but not
    // compared.
    for (int fd : {0, 1, 2})
        recorded.remove(fd);
    QVERIFY(recorded == expected);
}

void RunnerTest::outputFileReceivesStdout_data()
{
    QTest::addColumn<bool>("oldContent");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("missing file, output") << false << QByteArray("line 1\nline 2\n");
    // Without output the old content must still go: an empty file is the right answer, not the
    // earlier one.
    QTest::newRow("old content, no output") << true << QByteArray();
    QTest::newRow("old content, shorter output") << true << QByteArray("x");
    // The size is given because the text starts with a NUL, at which a plain literal would end.
    // The carriage return and the byte 0xff, which is not valid UTF-8, must arrive untouched.
    QTest::newRow("binary output") << true << QByteArray("\0\r\n\xff", 4);
}

void RunnerTest::outputFileReceivesStdout()
{
    QFETCH(bool, oldContent);
    QFETCH(QByteArray, output);
    // Longer than each of the outputs, so that a file merely overwritten from the start would show
    // a tail of "o".
    if (oldContent)
        writeFile(outputPath(), QByteArray(10000, 'o'));
    if (!output.isEmpty())
        nmcli_->setStdout(output);
    // A nonzero code, to show that the output is kept when nmcli fails and that the code still
    // reaches the caller.
    nmcli_->setExitCode(3);

    NmcliOptions options;
    options.outputFile = outputFile();
    QCOMPARE(runNmcli({QStringLiteral("device")}, options), exitedWith(3));
    QCOMPARE(fileContent(outputPath()), output);
    // Without a line filter nmcli writes straight into the file; filterKeepsMatchingLines()
    // expects a pipe instead.
    QCOMPARE(nmcli_->runs().value(0).stdoutTarget(), outputPath());
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(outputPath()).constData(), &status), 0);
    // Only a file made by the runner has its mode checked here. The mask 07777 drops the file type
    // from st_mode.
    if (!oldContent)
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
}

void RunnerTest::plantedOutputFileIsRefused_data()
{
    QTest::addColumn<int>("kind");
    // Goes through the enum's values from first to last, so a kind added between these two gets
    // its row without a change here.
    for (int kind = PlantedFile::SymbolicLink; kind <= PlantedFile::NamedPipe; ++kind)
        QTest::newRow(qPrintable(PlantedFile::kindName(PlantedFile::Kind(kind)))) << kind;
}

void RunnerTest::plantedOutputFileIsRefused()
{
    QFETCH(int, kind);
    const PlantedFile planted(PlantedFile::Kind(kind), outputPath(),
                              directory_.path() + QStringLiteral("/victim"));
    QVERIFY(planted.isPlanted());

    NmcliOptions options;
    options.outputFile = outputFile();
    // With a filter nmcli would not write to the file itself, yet the file must be refused before
    // nmcli starts and not only when the kept lines are written.
    options.outputLineFilter = QStringLiteral("x");
    QCOMPARE(runNmcli({QStringLiteral("device")}, options), OutputFileUnavailable);
    // A refused file means no run at all, so nmcli changes nothing for a caller that could not
    // read the answer.
    QVERIFY(nmcli_->runs().isEmpty());
    QVERIFY(planted.victimUntouched());
    QVERIFY(planted.stillInPlace());
}

void RunnerTest::mountOverOutputFileIsNotCrossed_data()
{
    // ENOSYS stands for a kernel without the call, EPERM for a system call filter that refuses it.
    // Each case also has a row without a mount, which shows that the check does not refuse
    // ordinary files.
    QTest::addColumn<int>("openat2Error"); // 0: openat2 works
    QTest::addColumn<bool>("mounted");
    QTest::newRow("openat2, bind mount over the file") << 0 << true;
    QTest::newRow("openat2, nothing mounted") << 0 << false;
    QTest::newRow("no openat2, bind mount over the file") << ENOSYS << true;
    QTest::newRow("no openat2, nothing mounted") << ENOSYS << false;
    QTest::newRow("openat2 filtered out, bind mount over the file") << EPERM << true;
    QTest::newRow("openat2 filtered out, nothing mounted") << EPERM << false;
}

void RunnerTest::mountOverOutputFileIsNotCrossed()
{
    QFETCH(int, openat2Error);
    QFETCH(bool, mounted);
    // Both files would pass every other check: regular, ours, one link.
    const QString source = directory_.path() + QStringLiteral("/mounted-over");
    // Contains the word "successfully", so that reading across the mount would look like an answer
    // from nmcli.
    const QByteArray sourceContent = "root's own data: successfully\n";
    writeFile(source, sourceContent);
    const QByteArray encodedSource = QFile::encodeName(source);
    QCOMPARE(::chmod(encodedSource.constData(), 0644), 0);
    // A bind mount over a file needs a file to stand on, so the output file has to exist
    // beforehand.
    writeFile(outputPath(), QByteArray());
    nmcli_->setStdout("Device successfully activated\n");

    ThreadSurroundings surroundings;
    if (mounted)
        surroundings.bindMounts.append({source, outputPath()});
    if (openat2Error != 0)
        surroundings.refusedSystemCalls.append({SYS_openat2, openat2Error});
    NmcliOptions options;
    options.outputFile = outputFile();
    NmcliResult result;
    std::optional<QString> firstLine;
    // Run and read-back both belong inside, because the mount exists only in the surroundings of
    // that thread.
    const QString failure = runOnIsolatedThread(surroundings, [&] {
        result = runNmcli({QStringLiteral("device")}, options);
        // Gets a successful result made up here instead of the run's own, so the read-back must
        // notice the mount itself and cannot simply give up because the run failed.
        firstLine = readBackFirstLine(outputFile(), exitedWith(0));
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    if (mounted) {
        QCOMPARE(result, OutputFileUnavailable);
        QVERIFY(nmcli_->runs().isEmpty());
        // The placeholder tells "no answer" from an answer with an empty first line.
        QCOMPARE(firstLine.value_or(QStringLiteral("<unavailable>")),
                 QStringLiteral("<unavailable>"));
    } else {
        QCOMPARE(result, exitedWith(0));
        QCOMPARE(firstLine.value_or(QStringLiteral("<unavailable>")),
                 QStringLiteral("Device successfully activated\n"));
    }
    // Read from outside the thread: the file behind the mount must be neither emptied nor written,
    // and its mode must stay as it was set above.
    QCOMPARE(fileContent(source), sourceContent);
    struct stat sourceStatus
    {
    };
    QCOMPARE(::stat(encodedSource.constData(), &sourceStatus), 0);
    QCOMPARE(sourceStatus.st_mode, mode_t(S_IFREG | 0644));
}

void RunnerTest::outputFileIsNeverWritableForOthers_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<int>("processUmask");
    QTest::addColumn<int>("expectedMode");
    // A new file gets 0644 less the umask: 0644 with 000, and 0600 with 077. An existing one keeps
    // those of its bits that are in 0644, whatever the umask: 0666, 0755 and 07777 all become
    // 0644.
    QTest::newRow("new, umask 000") << -1 << 0 << 0644;
    QTest::newRow("new, umask 077 keeps it from the others") << -1 << 077 << 0600;
    QTest::newRow("existing 0666") << 0666 << 022 << 0644;
    QTest::newRow("existing 0666, umask 077 takes no read bit") << 0666 << 077 << 0644;
    // Bits are only taken away: 0622 has no read bits for group and others, so removing their
    // write bits leaves 0600, not 0644.
    QTest::newRow("existing 0622") << 0622 << 022 << 0600;
    QTest::newRow("existing 07777") << 07777 << 022 << 0644;
    QTest::newRow("existing 0755") << 0755 << 022 << 0644;
    QTest::newRow("existing 0600 gets no bit") << 0600 << 0 << 0600;
}

void RunnerTest::outputFileIsNeverWritableForOthers()
{
    QFETCH(int, existingMode);
    QFETCH(int, processUmask);
    QFETCH(int, expectedMode);
    const QByteArray encodedPath = QFile::encodeName(outputPath());
    if (existingMode >= 0) {
        writeFile(outputPath(), "earlier answer\n");
        // Set by chmod because the umask would take bits from a mode given at creation.
        QCOMPARE(::chmod(encodedPath.constData(), mode_t(existingMode)), 0);
    }
    nmcli_->setStdout("this answer\n");
    // Changed only after the test's own files are written, so that it acts on the run alone. The
    // umask belongs to the whole process, hence the guard that puts it back on every way out.
    const mode_t previousUmask = umask(mode_t(processUmask));
    const auto restoreUmask = qScopeGuard([previousUmask] { umask(previousUmask); });

    NmcliOptions options;
    options.outputFile = outputFile();
    QCOMPARE(runNmcli({QStringLiteral("device")}, options), exitedWith(0));
    QCOMPARE(modeOf(outputPath()), mode_t(S_IFREG | expectedMode));
    QCOMPARE(fileContent(outputPath()), QByteArray("this answer\n"));
    // The tightened file must also be accepted by the read-back, which is what the answer is
    // written for.
    QCOMPARE(readBackFirstLine(outputFile(), exitedWith(0)).value_or(QString()),
             QStringLiteral("this answer\n"));
}

void RunnerTest::descriptorFromWhenItWasWritableCannotForgeTheAnswer()
{
    // Anyone could open the file for writing while it was 0666, and keep it open.
    writeFile(outputPath(), "earlier answer\n");
    const QByteArray encodedPath = QFile::encodeName(outputPath());
    QCOMPARE(::chmod(encodedPath.constData(), 0666), 0);
    // Permission is checked when a file is opened, so this descriptor can still write after the
    // mode has been tightened.
    const int held = ::open(encodedPath.constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto closeHeld = qScopeGuard([held] { ::close(held); });
    nmcli_->setStdout("Error: Connection activation failed.\n");
    nmcli_->setExitCode(4);

    NmcliOptions options;
    options.outputFile = outputFile();
    const NmcliResult result = runNmcli({QStringLiteral("device")}, options);
    // Between nmcli's end and the read-back.
    const QByteArray forged = "Device successfully activated\n";
    // The write starts at offset 0, where the first line would be, and it must succeed for the
    // test to prove anything. It lands in the file that was opened earlier, so the answer has to
    // be in a different file under the same name.
    QCOMPARE(::pwrite(held, forged.constData(), size_t(forged.size()), 0), ssize_t(forged.size()));
    QCOMPARE(readBackFirstLine(outputFile(), result).value_or(QString()),
             QStringLiteral("Error: Connection activation failed.\n"));
    // The file now under that name has the old mode without the others' write bits: 0666 has
    // become 0644.
    QCOMPARE(modeOf(outputPath()), mode_t(S_IFREG | 0644));
}

void RunnerTest::filterKeepsMatchingLines_data()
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
    // A kept last line is completed with a line feed, so the result can be one byte longer than
    // the input.
    QTest::newRow("last line without line feed") << QByteArray("x\nconnection.autoconnect: no")
                                                 << QByteArray("connection.autoconnect: no\n");
    QTest::newRow("case-sensitive")
        << QByteArray("Autoconnect: yes\nAUTOCONNECT: yes\n") << QByteArray();
    // Only the line feed ends a line; the carriage return counts as part of the text.
    QTest::newRow("carriage returns stay")
        << QByteArray("autoconnect: yes\r\n") << QByteArray("autoconnect: yes\r\n");
    // The match stands after the NUL, so a search that treats the line as a C string would miss
    // it. The size 17 counts the NUL and the line feed.
    QTest::newRow("NUL inside a line")
        << QByteArray("a\0autoconnect: x\n", 17) << QByteArray("a\0autoconnect: x\n", 17);
}

void RunnerTest::filterKeepsMatchingLines()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, kept);
    // The old line would itself pass the filter, so content left over from before shows up in
    // every row, also in those that expect an empty file.
    writeFile(outputPath(), "stale autoconnect: yes\n");
    nmcli_->setStdout(output);

    NmcliOptions options;
    options.outputFile = outputFile();
    // Matched anywhere in the line, not just at its start: "connection.autoconnect: yes" is kept.
    options.outputLineFilter = QStringLiteral("autoconnect:");
    QCOMPARE(runNmcli({QStringLiteral("connection"), QStringLiteral("show")}, options),
             exitedWith(0));
    QCOMPARE(fileContent(outputPath()), kept);
    // The filter needs the output before it reaches the file, so nmcli's stdout is a pipe here.
    QVERIFY(nmcli_->runs().value(0).stdoutTarget().startsWith(QLatin1String("pipe:")));
}

void RunnerTest::pathWalkPassesOverWhatCannotRun_data()
{
    QTest::addColumn<EarlierEntry>("earlier");
    QTest::newRow("nmcli not executable") << EarlierEntry::NotExecutableNmcli;
    QTest::newRow("nmcli a directory") << EarlierEntry::DirectoryNamedNmcli;
    QTest::newRow("a regular file") << EarlierEntry::RegularFile;
}

void RunnerTest::pathWalkPassesOverWhatCannotRun()
{
    QFETCH(EarlierEntry, earlier);
    // The rows share the test's directory, which init() does not empty, so the row's number in the
    // name keeps their entries apart.
    const QString entry = directory_.path() + QStringLiteral("/earlier-%1").arg(int(earlier));
    const QString nmcli = entry + QStringLiteral("/nmcli");
    switch (earlier) {
    case EarlierEntry::NotExecutableNmcli:
        QVERIFY(QDir().mkpath(entry));
        // A copy of the fake itself, so the missing execute bits are the sole reason why it cannot
        // run. Exec fails with EACCES, for root too, since not one execute bit is set.
        QVERIFY(QFile::copy(nmcli_->program(), nmcli));
        QVERIFY(QFile::setPermissions(nmcli, QFile::ReadOwner | QFile::WriteOwner));
        break;
    case EarlierEntry::DirectoryNamedNmcli:
        // A directory usually has execute bits, so looking at these alone would take it for a
        // program; exec refuses it.
        QVERIFY(QDir().mkpath(nmcli));
        break;
    case EarlierEntry::RegularFile:
        // Looking up "nmcli" below a regular file fails with ENOTDIR, which must not end the
        // search any more than a missing file does.
        writeFile(entry, "not a directory\n");
        break;
    }
    // The unusable entry comes first, so the fake is reached only if the search goes on past it.
    qputenv("PATH", QFile::encodeName(entry + QLatin1Char(':') + nmcli_->binDirectory()));

    QCOMPARE(runNmcli({QStringLiteral("general")}, {}), exitedWith(0));
    const QList<NmcliRun> runs = nmcli_->runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().arguments, QList<QByteArray>{"general"});
}

void RunnerTest::unsetPathSearchesOnlyBinAndUsrBin_data()
{
    QTest::addColumn<FakePlace>("place");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("runs");
    QTest::newRow("in /usr/bin") << FakePlace::UsrBin << 0 << 1;
    // A failed exec ends the child with 127.
    QTest::newRow("only elsewhere") << FakePlace::OnlyElsewhere << 127 << 0;
}

void RunnerTest::unsetPathSearchesOnlyBinAndUsrBin()
{
    QFETCH(FakePlace, place);
    QFETCH(int, status);
    QFETCH(int, runs);
    // The machine's own nmcli may be in /usr/bin: in a mount namespace of the
    // thread's own, the fake or an empty directory takes that place.
    const QString empty = directory_.path() + QStringLiteral("/empty");
    QVERIFY(QDir().mkpath(empty));
    const QString fake = nmcli_->binDirectory();
    const bool elsewhere = place == FakePlace::OnlyElsewhere;
    ThreadSurroundings surroundings;
    // For UsrBin the fake covers /usr/bin and the empty directory the other two. For OnlyElsewhere
    // it is the reverse, so a search that strays into one of those finds the fake and gives exit
    // code 0 instead of 127.
    surroundings.bindMounts = {{elsewhere ? empty : fake, QStringLiteral("/usr/bin")},
                               {elsewhere ? fake : empty, QStringLiteral("/usr/sbin")},
                               {elsewhere ? fake : empty, QStringLiteral("/usr/local/bin")}};
    qunsetenv("PATH");
    NmcliResult result;
    bool inWorkingDirectory = false;
    const QString failure = runOnIsolatedThread(surroundings, [&] {
        // The working directory follows the same pattern: it holds the fake just when the fake
        // must not be found. A failed check inside the lambda would return only from the lambda,
        // so the outcome is carried out in a flag and checked afterwards.
        inWorkingDirectory = QDir::setCurrent(elsewhere ? fake : empty);
        if (inWorkingDirectory)
            result = runNmcli({QStringLiteral("general")}, {});
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(inWorkingDirectory);

    QCOMPARE(result, exitedWith(status));
    // The count confirms the status from the fake's side: with 127 nothing may have been recorded.
    QCOMPARE(nmcli_->runs().size(), runs);
}

QTEST_GUILESS_MAIN(RunnerTest)
#include "tst_runner.moc"
