// SPDX-License-Identifier: GPL-2.0-or-later
#include "servicefixture.h"

#include "workdirectory.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <unistd.h>

namespace {

// How far a service got that did not take its name, for the fixture's reason.
QString stateOf(const SandboxedService &service)
{
    // Asked first, because QProcess has a meaningful exit status and exit code only once the
    // process has ended.
    if (service.isRunning())
        return QStringLiteral("still running");
    if (service.exitStatus() == QProcess::NormalExit)
        return QStringLiteral("exited with %1").arg(service.exitCode());
    return QStringLiteral("ended by a signal");
}

} // namespace

// The same name stands in the bus policy (testbus.cpp) and in the activation file's name below;
// change them together.
const QString ServiceFixture::ServiceName = QStringLiteral("org.greeter.nm");
const QString ServiceFixture::ObjectPath = QStringLiteral("/org/greeter/nm");
const QString ServiceFixture::Interface = QStringLiteral("org.greeter.nm");
const QString ServiceFixture::MenuPath = QStringLiteral("/org/greeter/NetworkMenu1");
const QString ServiceFixture::MenuInterface = QStringLiteral("org.greeter.NetworkMenu1");

// Starts nothing: the setters can still change how the bus and the service start until start() or
// startOnDemand() runs.
ServiceFixture::ServiceFixture(const QString &policyFile, TestBus::Socket socket)
    : directory_(workDirectoryTemplate()), policyFile_(policyFile), socket_(socket)
{
    // QtDBus keeps connections by name for the whole process, so two fixtures under one name would
    // share a connection. The counter gives test-client-1, test-client-2 and so on.
    static int clients = 0;
    clientName_ = QStringLiteral("test-client-%1").arg(++clients);
}

// The order matters: a service is asked to exit over the client connection, so both the connection
// and the bus must outlast that request.
ServiceFixture::~ServiceFixture()
{
#if defined(SERVICE_UNDER_VALGRIND) || defined(SERVICE_UNDER_SANITIZERS)
    // Kept until the end rather than reported here, since qFatal() aborts and would leave the bus
    // and the service behind.
    const QByteArray leakCheckFailure = endServiceForLeakCheck();
#endif
    stopActivatedService();
    QDBusConnection::disconnectFromBus(clientName_);
    service_.reset();
    bus_.reset();
#if defined(SERVICE_UNDER_VALGRIND) || defined(SERVICE_UNDER_SANITIZERS)
    // Everything this fixture started is gone; a failed leak check fails the test
    // program, whichever test function it came from.
    if (!leakCheckFailure.isEmpty())
        qFatal("the leak check failed for the service:\n%s", leakCheckFailure.constData());
#endif
}

#if defined(SERVICE_UNDER_VALGRIND) || defined(SERVICE_UNDER_SANITIZERS)
QByteArray ServiceFixture::endServiceForLeakCheck()
{
    // The service has no signal handler: only its own exit lets memcheck or
    // LeakSanitizer look for leaks. Without a bus (a test took it away) it can
    // only be terminated.
    if (!service_ || !service_->isRunning() || !client().isConnected())
        return QByteArray();
    // The reply is not looked at; the wait and the exit code below decide.
    call(QStringLiteral("exitGreeterHelp"));
    if (!service_->waitForExit(120000))
        return "the service did not exit after exitGreeterHelp";
    if (service_->exitStatus() != QProcess::NormalExit || service_->exitCode() != 0)
        return "exit code " + QByteArray::number(service_->exitCode()) + '\n' +
               service_->memcheckLog() + service_->takeStderr();
    return QByteArray();
}
#endif

// The first failure returns at once and leaves what already runs to the destructor. serviceSetup()
// needs the bus, the fake nmcli and the syslog sink made here.
QString ServiceFixture::startBus(bool activation)
{
    if (geteuid() != 0)
        return QStringLiteral("these tests run the service as root in its own mount namespace");
    if (!directory_.isValid())
        return QStringLiteral("cannot create a work directory under " TEST_WORK_ROOT);
    bus_ = std::make_unique<TestBus>(directory(), policyFile_, socket_);
    for (const QString &file : extraBusPolicies_)
        bus_->addPolicyInclude(file);
    // The extra configuration file adds a directory of service files to the bus. Its QFile is
    // closed at the end of this block, so the text is written out before dbus-daemon reads it.
    if (activation) {
        const QString include = directory() + QStringLiteral("/activation.conf");
        QFile file(include);
        if (!QDir().mkpath(activationDirectory()) || !file.open(QIODevice::WriteOnly) ||
            file.write(QStringLiteral("<busconfig><servicedir>%1</servicedir></busconfig>\n")
                           .arg(activationDirectory())
                           .toUtf8()) < 0)
            return QStringLiteral("cannot write ") + include;
        bus_->addPolicyInclude(include);
    }
    if (!busLogFile_.isEmpty())
        bus_->logToFile(busLogFile_);
    if (!bus_->start())
        return QStringLiteral("dbus-daemon did not start");
    nmcli_ = std::make_unique<FakeNmcli>(directory() + QStringLiteral("/nmcli"));
    syslog_ = std::make_unique<SyslogSink>(directory() + QStringLiteral("/log"));
    if (!syslog_->isOpen())
        return QStringLiteral("cannot bind the syslog socket");
    // The local object is only a handle: the connection stays open under clientName_, where
    // client() finds it, until the destructor disconnects it.
    const QDBusConnection connection = QDBusConnection::connectToBus(bus_->address(), clientName_);
    if (!connection.isConnected())
        return QStringLiteral("cannot connect to the test bus");
    return QString();
}

QString ServiceFixture::start(const QStringList &arguments)
{
    const QString failure = startBus(false);
    if (!failure.isEmpty())
        return failure;
    // Only after startBus(), whose objects serviceSetup() dereferences.
    SandboxedService::Setup setup = serviceSetup();
    setup.arguments = arguments;
    service_ = std::make_unique<SandboxedService>(setup);
    if (!service_->start())
        return QStringLiteral("the service did not start");
    if (!waitUntilServing(*service_))
        return QStringLiteral("the service did not take its name (%1); stderr: ")
                   .arg(stateOf(*service_)) +
               QString::fromUtf8(service_->allStderr());
    return QString();
}

QString ServiceFixture::startOnDemand()
{
    if (socket_ != TestBus::Socket::InDirectory)
        return QStringLiteral("a service started on demand needs the bus socket in the directory");
    onDemand_ = true;
    // The activation file comes second because it holds the bus address, which is known only once
    // the daemon has printed it.
    QString failure = startBus(true);
    if (failure.isEmpty())
        failure = writeActivationFile();
    return failure;
}

QString ServiceFixture::writeActivationFile() const
{
    // The daemon passes its own environment on, so the file sets the service's.
    const SandboxedService service(serviceSetup());
    const QProcessEnvironment environment = service.environment();
    // env -i drops everything inherited from the daemon, and the NAME=value words after it set the
    // service's variables, such as 'LANG=de_DE.UTF-8'.
    QStringList exec{QStringLiteral("/usr/bin/env"), QStringLiteral("-i")};
    for (const QString &name : environment.keys())
        exec << name + QLatin1Char('=') + environment.value(name);
    exec << service.command();
    // The daemon splits Exec into words much as a shell does; the quotes keep a value with spaces
    // in one piece. No word may itself contain a single quote.
    for (QString &word : exec)
        word = QLatin1Char('\'') + word + QLatin1Char('\'');
    const QString path = activationDirectory() + QStringLiteral("/org.greeter.nm.service");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                       .arg(ServiceName, exec.join(QLatin1Char(' ')))
                       .toUtf8()) < 0)
        return QStringLiteral("cannot write ") + path;
    return QString();
}

// The pid is remembered from the first time the name is seen owned, so it is still known after the
// service has lost its name or the bus has gone.
qint64 ServiceFixture::activatedServicePid()
{
    if (onDemand_ && activatedPid_ == 0 && nameHasOwner())
        activatedPid_ = client().interface()->servicePid(ServiceName).value();
    return activatedPid_;
}

void ServiceFixture::stopActivatedService()
{
    // The service outlives its bus; what the bus started must go with the test.
    if (activatedServicePid() == 0)
        return;
    // The owner check matters on this bus: a call to a name without an owner would start a new
    // service just to end it.
    if (client().isConnected() && nameHasOwner())
        client().send(QDBusMessage::createMethodCall(ServiceName, ObjectPath, Interface,
                                                     QStringLiteral("exitGreeterHelp")));
    QElapsedTimer exited;
    exited.start();
    // The process is the daemon's child, not this program's, so it cannot be waited for. Signal 0
    // delivers nothing and only tells whether the pid still exists; that is polled for up to a
    // minute.
    while (::kill(pid_t(activatedPid_), 0) == 0 && exited.elapsed() < 60000)
        QThread::msleep(10);
    ::kill(pid_t(activatedPid_), SIGKILL);
}

SandboxedService::Setup ServiceFixture::serviceSetup() const
{
    SandboxedService::Setup setup;
    setup.directory = directory();
    setup.busAddress = bus_->address();
    setup.path = servicePath_.isEmpty() ? nmcli_->binDirectory() : servicePath_;
    setup.syslogSocket = syslog_->socketPath();
    setup.umask = serviceUmask_;
    // Not English, so that forced English shows; LC_MESSAGES must pass unchanged.
    setup.environment = {{QStringLiteral("FAKE_NMCLI_DIR"), nmcli_->stateDirectory()},
                         {QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8")},
                         {QStringLiteral("LANGUAGE"), QStringLiteral("de_DE:de")},
                         {QStringLiteral("LC_MESSAGES"), QStringLiteral("fr_FR.UTF-8")}};
    // Inserted last, so that a test's value replaces a default of the same name:
    // setServiceVariable("LANG", "C") wins over de_DE.UTF-8.
    setup.environment.insert(serviceVariables_);
    return setup;
}

// False means either that the service ended or that the time ran out; start() tells the two apart
// with stateOf().
bool ServiceFixture::waitUntilServing(SandboxedService &service, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        // A zero wait only checks, so a service that dies early is noticed on the next round, not
        // after the whole timeout.
        if (service.waitForExit(0))
            return false;
        if (nameHasOwner())
            return true;
        QThread::msleep(5);
    }
    return false;
}

// Needs a service made by start(), since service_ stays null after startOnDemand().
void ServiceFixture::clearRecords()
{
    nmcli_->reset();
    syslog_->take();
    service_->takeStderr();
}

QDBusConnection ServiceFixture::client() const
{
    // Looks up the connection startBus() opened and opens none itself; before that, or after a
    // disconnect, the result is not connected.
    return QDBusConnection(clientName_);
}

bool ServiceFixture::nameHasOwner() const
{
    // Asks the daemon itself, which does not start the service, as a call to its name would on an
    // activating bus.
    return client().interface()->isServiceRegistered(ServiceName);
}

QDBusMessage ServiceFixture::call(const QString &method, const QVariantList &arguments,
                                  const QString &interface, int timeoutMs) const
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(ServiceName, ObjectPath, interface, method);
    message.setArguments(arguments);
    // Blocks the calling thread. A timeout or a refusal comes back as an error message, so callers
    // check type() before they use the arguments.
    return client().call(message, QDBus::Block, timeoutMs);
}

QDBusMessage ServiceFixture::callMenu(const QString &method, const QVariantList &arguments,
                                      int timeoutMs) const
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(ServiceName, MenuPath, MenuInterface, method);
    message.setArguments(arguments);
    return client().call(message, QDBus::Block, timeoutMs);
}
