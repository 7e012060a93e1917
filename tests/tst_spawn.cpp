// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "isolatedthread.h"
#include "nmcliresult.h"
#include "runnerfixture.h"
#include "writefile.h"

#include <QFile>
#include <QScopeGuard>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void doNothing(int) {}

sighandler_t handlerOf(int number)
{
    struct sigaction current
    {
    };
    return sigaction(number, nullptr, &current) == 0 ? current.sa_handler : nullptr;
}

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
    ChangedSignals(const ChangedSignals &) = delete;
    ChangedSignals &operator=(const ChangedSignals &) = delete;
    ~ChangedSignals()
    {
        if (maskSaved_ && pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr) != 0)
            qWarning("cannot restore the signal mask");
        for (auto saved = previous_.crbegin(); saved != previous_.crend(); ++saved) {
            if (sigaction(saved->first, &saved->second, nullptr) != 0)
                qWarning("cannot restore the disposition of signal %d", saved->first);
        }
    }

    bool setHandler(int number, sighandler_t handler)
    {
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
        if (!maskSaved_)
            previousMask_ = previous;
        maskSaved_ = true;
        return true;
    }

private:
    QList<QPair<int, struct sigaction>> previous_;
    sigset_t previousMask_{};
    bool maskSaved_ = false;
};

} // namespace

// How the runner starts nmcli, in the test's own process against the fake: the
// arguments as they were, English for the child only, default signals, nothing
// inherited, and the run's result however nmcli ends.
class SpawnTest : public QObject
{
    Q_OBJECT

private slots:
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

private:
    RunnerFixture runner_;
    // This thread's signal mask before any run.
    sigset_t initialMask_{};
};

void SpawnTest::initTestCase()
{
    runner_.setUp();
    QCOMPARE(pthread_sigmask(SIG_BLOCK, nullptr, &initialMask_), 0);
}

void SpawnTest::init()
{
    runner_.reset();
}

void SpawnTest::argumentsReachNmcliUnchanged_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("blanks and quotes")
        << QStringList{QStringLiteral("my home net"), QStringLiteral("it's \"here\"")};
    QTest::newRow("shell syntax") << QStringList{
        QStringLiteral("a;b|c<d>e"), QStringLiteral("$(touch pwned)"),
        QStringLiteral("`touch pwned`"), QStringLiteral("&& touch pwned &")};
    QTest::newRow("backslashes and control characters")
        << QStringList{QStringLiteral("C:\\net\\"), QStringLiteral("line\nfeed\ttab")};
    QTest::newRow("non-ASCII") << QStringList{QStringLiteral("Café Zürich"),
                                              QStringLiteral("東京-ネット"),
                                              QStringLiteral("emoji \U0001F4F6")};
    QTest::newRow("empty values keep their place")
        << QStringList{QString(), QStringLiteral("x"), QString(), QString()};
    QTest::newRow("no arguments") << QStringList{};
    QTest::newRow("dash options") << QStringList{QStringLiteral("--help"), QStringLiteral("-f")};
}

void SpawnTest::argumentsReachNmcliUnchanged()
{
    QFETCH(QStringList, arguments);
    QCOMPARE(runNmcli(arguments, {}), exitedWith(0));
    const QList<NmcliRun> runs = runner_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().arguments, utf8Arguments(arguments));
    // Nothing of the arguments was run by a shell.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

void SpawnTest::forcedEnglishChangesTheChildOnly_data()
{
    QTest::addColumn<bool>("forceEnglish");
    QTest::addColumn<bool>("languageSet");
    QTest::addColumn<QByteArray>("childLang");
    QTest::addColumn<QByteArray>("childLanguage");
    QTest::newRow("forced, replaced")
        << true << true << QByteArray("en_US.UTF-8") << QByteArray("en_US");
    QTest::newRow("forced, added")
        << true << false << QByteArray("en_US.UTF-8") << QByteArray("en_US");
    QTest::newRow("not forced") << false << true << QByteArray("de_DE.UTF-8")
                                << QByteArray("de_DE:de");
}

void SpawnTest::forcedEnglishChangesTheChildOnly()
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
    qputenv("LC_MESSAGES", "fr_FR.UTF-8");

    NmcliOptions options;
    options.forceEnglish = forceEnglish;
    QCOMPARE(runNmcli({QStringLiteral("general")}, options), exitedWith(0));

    const NmcliRun run = runner_.nmcli().runs().value(0);
    QCOMPARE(run.environment.value("LANG"), childLang);
    QCOMPARE(run.environment.value("LANGUAGE"), childLanguage);
    QCOMPARE(run.environment.value("LC_MESSAGES"), QByteArray("fr_FR.UTF-8"));
    QCOMPARE(run.environment.value("FAKE_NMCLI_DIR"), qgetenv("FAKE_NMCLI_DIR"));
    QCOMPARE(run.environment.keys().count("LANG"), 1);
    // This process's own environment is as it was.
    QCOMPARE(qEnvironmentVariableIsSet("LANG"), languageSet);
    if (languageSet)
        QCOMPARE(qgetenv("LANG"), QByteArray("de_DE.UTF-8"));
}

void SpawnTest::childStartsWithDefaultSignalsAndTheCallerKeepsItsOwn()
{
    // As in a service started from a background shell by a parent that blocked a
    // signal, with a handler of its own besides.
    ChangedSignals changed;
    QVERIFY(changed.setHandler(SIGINT, SIG_IGN));
    QVERIFY(changed.setHandler(SIGQUIT, SIG_IGN));
    QVERIFY(changed.setHandler(SIGUSR2, doNothing));
    QVERIFY(changed.block(SIGUSR1));
    // Earlier runs must have left the mask as it was, too.
    sigset_t expected = initialMask_;
    QCOMPARE(sigaddset(&expected, SIGUSR1), 0);
    const QList<int> blocked = blockedInThisThread();
    QCOMPARE(blocked, signalsIn(expected));

    QCOMPARE(runNmcli({QStringLiteral("general")}, {}), exitedWith(0));
    const NmcliRun run = runner_.nmcli().runs().value(0);
    QVERIFY2(run.ignoredSignals.isEmpty(), qPrintable(describeSignals(run.ignoredSignals)));
    QVERIFY2(run.blockedSignals.isEmpty(), qPrintable(describeSignals(run.blockedSignals)));
    // The child's resets were its own.
    QCOMPARE(blockedInThisThread(), blocked);
    QVERIFY(handlerOf(SIGINT) == SIG_IGN);
    QVERIFY(handlerOf(SIGQUIT) == SIG_IGN);
    QVERIFY(handlerOf(SIGUSR2) == doNothing);
}

void SpawnTest::statusIsZeroOnlyForExitCodeZero_data()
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

void SpawnTest::statusIsZeroOnlyForExitCodeZero()
{
    QFETCH(NmcliFailure, failure);
    QFETCH(bool, succeeds);
    runner_.nmcli().fail(failure);
    QCOMPARE(runNmcli({QStringLiteral("general")}, {}).succeeded(), succeeds);
}

void SpawnTest::failedWaitLeavesTheEndUnknown()
{
    // The kernel reaps the children of a process that ignores SIGCHLD unseen, so
    // that no wait learns how nmcli ended; that is not "not started".
    ChangedSignals changed;
    QVERIFY(changed.setHandler(SIGCHLD, SIG_IGN));
    QCOMPARE(runNmcli({QStringLiteral("general")}, {}),
             (NmcliResult{NmcliOutcome::EndUnknown, std::nullopt, {}}));
    const QList<NmcliRun> runs = runner_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs.first().complete);
    QVERIFY(!runs.first().ignoredSignals.contains(SIGCHLD));
}

void SpawnTest::inheritedDescriptorsStayBehindAtAnyNumber_data()
{
    QTest::addColumn<bool>("closeRangeRefused");
    QTest::addColumn<bool>("aboveSoftLimit");
    QTest::newRow("close_range, above the soft limit") << false << true;
    QTest::newRow("no close_range, descriptor 10") << true << false;
    // Opened while the limit was higher: a loop up to the soft limit, or any
    // fixed bound, stops below it.
    QTest::newRow("no close_range, above the soft limit") << true << true;
}

void SpawnTest::inheritedDescriptorsStayBehindAtAnyNumber()
{
    QFETCH(bool, closeRangeRefused);
    QFETCH(bool, aboveSoftLimit);
    rlimit previous{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &previous), 0);
    const auto restoreLimit = qScopeGuard([previous] { setrlimit(RLIMIT_NOFILE, &previous); });
    rlimit limit{previous.rlim_max, previous.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    const int number = aboveSoftLimit ? int(std::min<rlim_t>(previous.rlim_max - 1, 70000)) : 10;
    // Without close-on-exec, as a careless parent leaves one.
    const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    const int inherited = dup2(source, number);
    ::close(source);
    QCOMPARE(inherited, number);
    const auto closeInherited = qScopeGuard([number] { ::close(number); });
    if (aboveSoftLimit) {
        limit.rlim_cur = rlim_t(number / 2);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    ThreadSurroundings surroundings;
    if (closeRangeRefused)
        surroundings.refusedSystemCalls.append({SYS_close_range, ENOSYS});
    NmcliResult result;
    const QString failure = runOnIsolatedThread(
        surroundings, [&] { result = runNmcli({QStringLiteral("general")}, {}); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(result, exitedWith(0));
    const NmcliRun run = runner_.nmcli().runs().value(0);
    QVERIFY2(run.descriptors.keys() == (QList<int>{0, 1, 2}), qPrintable(describeDescriptors(run)));
}

void SpawnTest::fakeRecordsEveryDescriptorItGets()
{
    // Far more than a fixed buffer of a page or two holds: each line names a long
    // path. Started directly, since the runner would close them all.
    const int count = 800;
    const QString target = runner_.directory() + QLatin1Char('/') + QString(200, QLatin1Char('d'));
    QVERIFY(writeFile(target, QByteArray()));
    const int source = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(source >= 0);
    const auto closeSource = qScopeGuard([source] { ::close(source); });
    QByteArray program = QFile::encodeName(runner_.nmcli().program());
    QByteArray state = "FAKE_NMCLI_DIR=" + QFile::encodeName(runner_.nmcli().stateDirectory());
    char *const argv[] = {program.data(), nullptr};
    char *const envp[] = {state.data(), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        // Only what this test gives reaches the fake, besides 0 to 2.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            _exit(120);
        for (int fd = 3; fd < 3 + count; ++fd) {
            if (fd != source && dup2(source, fd) != fd)
                _exit(121);
        }
        if (source < 3 + count && fcntl(source, F_SETFD, 0) != 0)
            _exit(122);
        execve(program.constData(), argv, envp);
        _exit(123);
    }
    QVERIFY(pid > 0);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             qPrintable(QStringLiteral("wait status %1").arg(status)));

    const NmcliRun run = runner_.nmcli().runs().value(0);
    QCOMPARE(run.descriptors.size(), count + 3);
    QMap<int, QString> expected;
    for (int fd = 3; fd < 3 + count; ++fd)
        expected.insert(fd, target);
    QMap<int, QString> recorded = run.descriptors;
    for (int fd : {0, 1, 2})
        recorded.remove(fd);
    QVERIFY(recorded == expected);
}

QTEST_GUILESS_MAIN(SpawnTest)
#include "tst_spawn.moc"
