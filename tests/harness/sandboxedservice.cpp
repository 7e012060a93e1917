// SPDX-License-Identifier: GPL-2.0-or-later
#include "sandboxedservice.h"

#include "readfile.h"
#include "terminateprocess.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#ifndef SERVICE_BINARY
#error "SERVICE_BINARY must name the built service"
#endif
#ifndef SANDBOX_PROGRAM
#error "SANDBOX_PROGRAM must name the harness's sandbox"
#endif
#ifndef QT_START_PROGRAM
#error "QT_START_PROGRAM must name the harness's Qt program that only starts"
#endif
#ifndef PROJECT_SOURCE_DIRECTORY
#error "PROJECT_SOURCE_DIRECTORY and PROJECT_BINARY_DIRECTORY must name the checkout and the build"
#endif

// Runs the service, or another program, inside the sandbox with an environment and command line
// built from one Setup. start() launches it with its output going to files in the setup's
// directory, from which the stderr readers take their text, while stderrOffset_ remembers how much
// takeStderr() has handed out. The sandbox replaces itself with the program, so the process
// started here is also the one whose /tmp is looked into.
SandboxedService::SandboxedService(Setup setup) : setup_(std::move(setup)) {}

SandboxedService::~SandboxedService()
{
    stop();
}

QString SandboxedService::stderrPath() const
{
    return setup_.directory + QStringLiteral("/service.stderr");
}

// Starts from an empty environment, so nothing set in the test process leaks in. Order decides who
// wins: the setup's variables may override the bus address and the logging switch, but PATH comes
// after them and is always setup_.path.
QProcessEnvironment SandboxedService::environment() const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), setup_.busAddress);
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    for (auto variable = setup_.environment.cbegin(); variable != setup_.environment.cend();
         ++variable)
        environment.insert(variable.key(), variable.value());
    environment.insert(QStringLiteral("PATH"), setup_.path);
#ifdef SERVICE_UNDER_VALGRIND
    // Valgrind keeps files of its own open in $TMPDIR; in the private /tmp they
    // would keep a test from remounting it.
    environment.insert(QStringLiteral("TMPDIR"), setup_.directory);
#endif
    return environment;
}

// Builds the whole command line, sandbox program first. The umask is written in octal because the
// sandbox parses it so: decimal 18 becomes "0022". Everything after "--" belongs to the program,
// so its own arguments may begin with dashes.
QStringList SandboxedService::command() const
{
    // The service, the fake, the sockets and the test's directory all lie in the
    // checkout or the build, wherever those are, /tmp included.
    QStringList command{QStringLiteral(SANDBOX_PROGRAM),
                        QStringLiteral("--keep"),
                        QStringLiteral(PROJECT_SOURCE_DIRECTORY),
                        QStringLiteral("--keep"),
                        QStringLiteral(PROJECT_BINARY_DIRECTORY),
                        QStringLiteral("--keep"),
                        setup_.directory,
                        QStringLiteral("--dev-log"),
                        setup_.syslogSocket,
                        QStringLiteral("--umask"),
                        QStringLiteral("%1").arg(setup_.umask, 4, 8, QLatin1Char('0')),
                        QStringLiteral("--careless-parent")};
    for (const int number : setup_.ignoredSignals)
        command << QStringLiteral("--ignore-signal") << QString::number(number);
    for (const int number : setup_.blockedSignals)
        command << QStringLiteral("--block-signal") << QString::number(number);
    for (const int fd : setup_.closedDescriptors)
        command << QStringLiteral("--close") << QString::number(fd);
    return command << QStringLiteral("--") << serviceCommand() << setup_.arguments;
}

bool SandboxedService::start()
{
    process_.setProcessEnvironment(environment());
    // The old file and the offset go together: an offset kept from an earlier run would hide the
    // start of the new output.
    QFile::remove(stderrPath());
    stderrOffset_ = 0;
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setStandardOutputFile(setup_.directory + QStringLiteral("/service.stdout"));
    process_.setStandardErrorFile(stderrPath());
    QStringList arguments = command();
    // takeFirst() also removes the sandbox's path from the list, leaving just its arguments.
    process_.setProgram(arguments.takeFirst());
    process_.setArguments(arguments);
    process_.start();
    // True means the sandbox was launched, not that the service is ready or even running yet.
    return process_.waitForStarted(10000);
}

// Reaches the private /tmp through the process's own root, so the path works only while that
// process exists.
QString SandboxedService::tmpPath(const QString &name) const
{
    return QStringLiteral("/proc/%1/root/tmp/%2").arg(pid()).arg(name);
}

QByteArray SandboxedService::allStderr() const
{
    return fileContent(stderrPath(), QByteArray());
}

// Returns what was written since the last call: with 120 bytes taken and 150 in the file, it
// returns the last 30. The text may end in the middle of a line if the service is still writing.
QByteArray SandboxedService::takeStderr()
{
    const QByteArray all = allStderr();
    const QByteArray fresh = all.mid(int(stderrOffset_));
    stderrOffset_ = all.size();
    return fresh;
}

bool SandboxedService::waitForExit(int milliseconds)
{
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(milliseconds);
}

QStringList SandboxedService::serviceCommand() const
{
    // A program named in the setup is run directly, without Valgrind even in a Valgrind build.
    if (!setup_.program.isEmpty())
        return {setup_.program};
#ifdef SERVICE_UNDER_VALGRIND
    // Memcheck reports into a file of its own, so that the service's stderr stays
    // what the tests compare; the forked children exec nmcli at once and stay silent.
    return {QStringLiteral(VALGRIND_PROGRAM),
            QStringLiteral("--leak-check=full"),
            QStringLiteral("--error-exitcode=1"),
            QStringLiteral("--vgdb=no"),
            QStringLiteral("--child-silent-after-fork=yes"),
            QStringLiteral("--suppressions=" MEMCHECK_SUPPRESSIONS),
            QStringLiteral("--log-file=") + memcheckLogPath(),
            QStringLiteral(SERVICE_BINARY)};
#else
    return {QStringLiteral(SERVICE_BINARY)};
#endif
}

QString SandboxedService::memcheckLogPath() const
{
    return setup_.directory + QStringLiteral("/memcheck.log");
}

// Empty when there is no log, as in a run without Memcheck.
QByteArray SandboxedService::memcheckLog() const
{
    return fileContent(memcheckLogPath(), QByteArray());
}

// Takes the setup by value, so the changes stay here, while environment, umask and signal settings
// remain those of the service's run. Errors are returned as text in place of the stderr, so they
// show up in whatever the caller compares.
QByteArray SandboxedService::qtStartStderr(Setup setup)
{
    // A subdirectory of its own keeps this run from overwriting the service's stderr file.
    setup.directory += QStringLiteral("/qt-start");
    setup.program = QStringLiteral(QT_START_PROGRAM);
    setup.arguments.clear();
    if (!QDir().mkpath(setup.directory))
        return QByteArrayLiteral("cannot create ") + setup.directory.toUtf8();
    SandboxedService program(setup);
    if (!program.start() || !program.waitForExit(10000))
        return QByteArrayLiteral("the Qt program that only starts did not run");
    return program.allStderr();
}

// The destructor calls this too, so it also meets a process that was never started or has already
// ended.
void SandboxedService::stop()
{
    terminateProcess(process_);
}
