// SPDX-License-Identifier: GPL-2.0-or-later
#include "startedprogram.h"

#include "latency.h"
#include "terminateprocess.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTimer>

namespace {

// Launches a program, measures how long it takes to own the bus name, and later ends it and waits
// for the name to disappear. Both waits run a local event loop fed by a service watcher on the
// caller's connection, with a ten-second timer as the way out.
const char ServiceName[] = "org.greeter.nm";

} // namespace

StartedProgram::StartedProgram(QString program, QString busAddress, QString path)
    : program_(std::move(program)), busAddress_(std::move(busAddress)), path_(std::move(path))
{
}

StartedProgram::~StartedProgram()
{
    // After a completed stop() there is nothing left to do; kill() covers runs that are unwound by
    // a failure.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

long long StartedProgram::startAndWaitForName(const QDBusConnection &watcherConnection)
{
    // Begins empty, so the program inherits nothing beyond the variables set here.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("PATH"), path_);
    // Debug lines go to stderr, which is /dev/null, and never to the host's journal.
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    process_.setProcessEnvironment(environment);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setProgram(program_);

    // Watching begins before the process starts, so a quick registration cannot slip by unseen.
    QDBusServiceWatcher watcher(QLatin1String(ServiceName), watcherConnection,
                                QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    bool owned = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&] {
        owned = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const int64_t start = monotonicNanoseconds();
    process_.start();
    if (!process_.waitForStarted(10000))
        return -1;
    loop.exec();
    const int64_t elapsed = monotonicNanoseconds() - start;
    // The loop also ends on the timer, and owned tells the two cases apart.
    return owned ? elapsed : -1;
}

void StartedProgram::stop(const QDBusConnection &watcherConnection)
{
    if (process_.state() == QProcess::NotRunning)
        return;
    QDBusServiceWatcher watcher(QLatin1String(ServiceName), watcherConnection,
                                QDBusServiceWatcher::WatchForUnregistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    terminateProcess(process_);
    // If the name has already gone there is nothing to wait for.
    if (watcherConnection.interface()->isServiceRegistered(QLatin1String(ServiceName)))
        loop.exec();
}
