// SPDX-License-Identifier: GPL-2.0-or-later
#include "networkmanagerfixture.h"

#include "missingability.h"
#include "servicefixture.h"
#include "terminateprocess.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QtTest>

#ifndef NETWORKMANAGER_FIXTURE_SCRIPT
#error "NETWORKMANAGER_FIXTURE_SCRIPT must name tests/harness/networkmanager-fixture.sh"
#endif
#ifndef ON_PRIVATE_BUS_SCRIPT
#error "ON_PRIVATE_BUS_SCRIPT must name tests/harness/on-private-bus.sh"
#endif

namespace {

// Waits up to 10 seconds for the start and 120 for the end. When either runs out, the program is
// killed and the result carries a fixed error text in place of the program's output.
CommandResult run(const QString &program, const QStringList &arguments,
                  const QProcessEnvironment &environment)
{
    QProcess process;
    // Replaces the whole environment, so the child sees nothing of the test process's own
    // variables.
    process.setProcessEnvironment(environment);
    // A tool that asks a question reads end of file at once instead of waiting for an answer until
    // the time limit.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    CommandResult result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        process.kill();
        // Collects the killed child, so that the QProcess is not destroyed while it still runs.
        process.waitForFinished(5000);
        result.err = "did not run to its end";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // QProcess's exit code means something only after a normal exit. A crash becomes -1, which
    // failure() reports like any other code but 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QProcessEnvironment toolEnvironment(const QString &busAddress)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    // UTF-8, or nmcli prints non-ASCII letters of profile names as question marks.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Without an address the variable stays unset. That suits programs that use no bus, and the
    // script of nmcliAs(), which gets the address as an argument.
    if (!busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    return environment;
}

// What startBehindService does; empty on success, else what went wrong.
QString startFixtureBehindService(ServiceFixture &service, NetworkManagerFixture::Kind kind,
                                  const QString &name,
                                  std::unique_ptr<NetworkManagerFixture> &started)
{
    // What has to be installed is looked up before anything starts, so a missing package is
    // reported by name and leaves nothing running.
    const QString nmcli = NetworkManagerFixture::nmcliDirectory();
    if (nmcli.isEmpty())
        return QStringLiteral("no nmcli: scripts/test installs network-manager");
    // polkitd answers NetworkManager's permission checks on the same bus.
    for (const QString &file : {QStringLiteral("org.freedesktop.NetworkManager.conf"),
                                QStringLiteral("org.freedesktop.PolicyKit1.conf")}) {
        const QString policy = NetworkManagerFixture::busPolicyFile(file);
        if (policy.isEmpty())
            return QStringLiteral("no bus policy ") + file +
                   QStringLiteral(": scripts/test installs network-manager and polkitd");
        service.addBusPolicyInclude(policy);
    }
    service.setServicePath(nmcli);
    // The policies and the service's path are set before this start, and the fixture is made after
    // it, because it needs the address of the bus.
    const QString failure = service.start();
    if (!failure.isEmpty())
        return failure;
    // Handed to the caller before start() is tried: if that fails halfway, the caller owns the
    // fixture and its destructor ends the script.
    started = std::make_unique<NetworkManagerFixture>(
        kind, service.bus().address(), service.directory() + QLatin1Char('/') + name);
    return started->start();
}

} // namespace

QString CommandResult::failure() const
{
    if (exitCode == 0)
        return QString();
    return QStringLiteral("exit %1: %2").arg(exitCode).arg(QString::fromUtf8(err.trimmed()));
}

NetworkManagerFixture::NetworkManagerFixture(Kind kind, const QString &busAddress,
                                             const QString &directory)
    : kind_(kind), busAddress_(busAddress), directory_(directory)
{
}

// Harmless after an explicit stop(), which returns at once when the script is not running.
NetworkManagerFixture::~NetworkManagerFixture()
{
    stop();
}

// Finds out by trying: unshare creates the namespaces and runs "true" in them, and they vanish
// when it exits. An empty text means that they can be created.
QString NetworkManagerFixture::namespacesUnavailable()
{
    const CommandResult probe = run(QStringLiteral("unshare"),
                                    {QStringLiteral("--net"), QStringLiteral("--mount"),
                                     QStringLiteral("--uts"), QStringLiteral("true")},
                                    toolEnvironment(QString()));
    if (probe.exitCode != 0)
        return QStringLiteral("this machine cannot create network and mount namespaces: ") +
               QString::fromUtf8(probe.err.trimmed());
    return QString();
}

QString NetworkManagerFixture::nmcliDirectory()
{
    // With a directory list given, findExecutable() searches only there, so an nmcli elsewhere in
    // the PATH, such as the fake one, is not found.
    const QString nmcli =
        QStandardPaths::findExecutable(QStringLiteral("nmcli"), {QStringLiteral("/usr/bin")});
    return nmcli.isEmpty() ? QString() : QFileInfo(nmcli).absolutePath();
}

// The first directory that has the file wins, so /usr/share goes before /etc. Empty when neither
// has it.
QString NetworkManagerFixture::busPolicyFile(const QString &name)
{
    for (const QString &directory :
         {QStringLiteral("/usr/share/dbus-1/system.d"), QStringLiteral("/etc/dbus-1/system.d")}) {
        const QString file = directory + QLatin1Char('/') + name;
        if (QFileInfo::exists(file))
            return file;
    }
    return QString();
}

QVariant NetworkManagerFixture::managerProperty(const QDBusConnection &bus, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"),
        QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.NetworkManager") << name;
    // Blocks the calling thread for up to 30 seconds. An error or a timeout comes back as a
    // message of another type and gives an invalid QVariant.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QVariant();
    // Get returns its value wrapped in a D-Bus variant, which has to be unwrapped to reach the
    // property itself.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Starts the script and reads its output up to the line "ready", keeping each "name=value" line
// before it for value(). The script goes on running after that. A failure here may leave it
// running as well, until stop() or the destructor.
QString NetworkManagerFixture::start()
{
    if (!QDir().mkpath(directory_))
        return QStringLiteral("cannot create ") + directory_;
    script_.setProcessEnvironment(toolEnvironment(busAddress_));
    script_.setProgram(QStringLiteral(NETWORKMANAGER_FIXTURE_SCRIPT));
    script_.setArguments({kind_ == Kind::NetworkManager ? QStringLiteral("networkmanager")
                                                        : QStringLiteral("wifi-mock"),
                          busAddress_, directory_});
    script_.start();
    if (!script_.waitForStarted(10000))
        return QStringLiteral("cannot start the NetworkManager fixture script");
    for (;;) {
        // Lines already buffered are used up before waiting, since waitForReadyRead() reports only
        // new data. The loop is needed because that data may end in the middle of a line. The 60
        // seconds apply to each wait, not to the whole start.
        while (!script_.canReadLine()) {
            if (!script_.waitForReadyRead(60000))
                return QStringLiteral("the NetworkManager fixture did not get ready: ") +
                       QString::fromUtf8(script_.readAllStandardError());
        }
        const QString line = QString::fromUtf8(script_.readLine()).trimmed();
        if (line == QLatin1String("ready"))
            return QString();
        const int equals = line.indexOf(QLatin1Char('='));
        // Only the first equals sign separates, so a value may contain others. Lines without a
        // name before it are ignored.
        if (equals > 0)
            values_.insert(line.left(equals), line.mid(equals + 1));
    }
}

void NetworkManagerFixture::stop()
{
    if (script_.state() == QProcess::NotRunning)
        return;
    // End of file on its standard input comes first and leaves the script 30 seconds to finish by
    // itself; terminateProcess() is only for a script that is still running then.
    script_.closeWriteChannel();
    if (!script_.waitForFinished(30000))
        terminateProcess(script_, 30000);
}

CommandResult NetworkManagerFixture::nmcli(const QStringList &arguments) const
{
    return run(QStringLiteral("nmcli"), arguments, toolEnvironment(busAddress_));
}

// The script receives the bus address, the user and group ids and then the command line, in this
// order. The address goes in as an argument, not in the environment as for nmcli().
CommandResult NetworkManagerFixture::nmcliAs(uid_t uid, gid_t gid,
                                             const QStringList &arguments) const
{
    return run(QStringLiteral(ON_PRIVATE_BUS_SCRIPT),
               QStringList{busAddress_, QString::number(uid), QString::number(gid),
                           QStringLiteral("nmcli")} +
                   arguments,
               toolEnvironment(QString()));
}

QString NetworkManagerFixture::profileField(const QString &name, const QString &field) const
{
    QByteArray out = nmcli({QStringLiteral("-g"), field, QStringLiteral("connection"),
                            QStringLiteral("show"), QStringLiteral("id"), name})
                         .out;
    // Takes off only the line feed that nmcli adds, not other white space, which may belong to the
    // value.
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

// Goes by nmcli's exit code alone, so every failure of the command counts as no such profile.
bool NetworkManagerFixture::profileExists(const QString &name) const
{
    return nmcli({QStringLiteral("connection"), QStringLiteral("show"), QStringLiteral("id"), name})
               .exitCode == 0;
}

// Deletes by UUID because several profiles may share a name. UUIDs and type names contain no
// colon, so a listed profile splits into exactly two fields; the empty piece after the last line
// feed gives one and is skipped.
void NetworkManagerFixture::deleteProfiles(const QString &type) const
{
    const QByteArray listing = nmcli({QStringLiteral("-g"), QStringLiteral("UUID,TYPE"),
                                      QStringLiteral("connection"), QStringLiteral("show")})
                                   .out;
    for (const QByteArray &line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 2 && QString::fromUtf8(fields.at(1)) == type)
            nmcli({QStringLiteral("connection"), QStringLiteral("delete"), QStringLiteral("uuid"),
                   QString::fromUtf8(fields.at(0))});
    }
}

// Sends one ping per attempt from inside the peer's network namespace and stops at the first
// reply. Each unanswered ping waits 2 seconds, so five of them take about 10 seconds before the
// result is false.
bool NetworkManagerFixture::peerGetsPingReply(const QString &address) const
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const CommandResult ping =
            run(QStringLiteral("ip"),
                {QStringLiteral("netns"), QStringLiteral("exec"),
                 value(QStringLiteral("PEER_NAMESPACE")), QStringLiteral("ping"),
                 QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                 QStringLiteral("2"), QStringLiteral("-q"), address},
                toolEnvironment(QString()));
        if (ping.exitCode == 0)
            return true;
    }
    return false;
}

// Both the skip and the failed check return from this function only, not from the test function
// that called it. The caller has to look at the test's state before it uses the started fixture.
void NetworkManagerFixture::startBehindService(ServiceFixture &service, Kind kind,
                                               const QString &name,
                                               std::unique_ptr<NetworkManagerFixture> &started)
{
    const QString unavailable = namespacesUnavailable();
    // Only missing namespaces count as an ability the machine lacks. Whatever goes wrong after
    // this point, a package that is not installed included, fails the test.
    if (!unavailable.isEmpty())
        SKIP_OR_FAIL_FOR_MISSING_ABILITY(unavailable);
    const QString failure = startFixtureBehindService(service, kind, name, started);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}
