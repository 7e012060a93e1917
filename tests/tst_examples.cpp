// SPDX-License-Identifier: GPL-2.0-or-later
#include "servicefixture.h"
#include "testaccount.h"
#include "workdirectory.h"

#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef QT_EXAMPLE_BINARY
#error "QT_EXAMPLE_BINARY, GLIB_EXAMPLE_BINARY and PYTHON_EXAMPLE must name the examples"
#endif
#ifndef TEST_POLICY_FILE
#error "TEST_POLICY_FILE must name the bus policy configured for the test's greeter"
#endif
#ifndef EXAMPLES_SOURCE_DIR
#error                                                                                             \
    "EXAMPLES_SOURCE_DIR and QUOTING_PAGE must name the examples' sources and the page quoting them"
#endif

// The greeter-side examples, run as a greeter runs them: under the greeter's own
// account, against the real service on a bus with the installed policy, and
// against the ways a bus can fail them. GREETER-AUTHORS.md quotes them; a test
// checks that the quotes are the programs' text.
class ExamplesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachErrorEndsTheExampleWithItsSentence_data();
    void eachErrorEndsTheExampleWithItsSentence();
    void readmeQuotesTheExamples_data();
    void readmeQuotesTheExamples();

private:
    // Copies of the examples where every account can run them: the build tree may
    // lie below a directory only root can enter (a checkout in /root).
    QTemporaryDir binaries_{QDir::tempPath() + QStringLiteral("/gnmh-examples-XXXXXX")};
};

namespace {

enum class Example { Qt, GLib, Python };

// What the example meets when it calls.
enum class Bus {
    Serving,        // the service runs and answers
    ServiceEnding,  // the service ends before it reaches the example's call
    NoService,      // a bus on which nothing owns the name and nothing can start it
    NothingThere,   // the address points at no socket
    NeverAnswering, // a socket that accepts the connection and never answers
};

// How the example ends: its exit status, and what it prints.
enum class Outcome { Joined, NotJoined, ServiceUnknown, AccessDenied, NoReply, Unreachable };

struct Expected
{
    int exitStatus;
    QByteArray out; // standard output, exactly
    QString sentence;
    QString errorName; // the bus error the example names, if it came from the bus
};

Expected expected(Outcome outcome)
{
    const QString dbusError = QStringLiteral("org.freedesktop.DBus.Error.");
    switch (outcome) {
    case Outcome::Joined:
        return {0, "joined\n", QString(), QString()};
    case Outcome::NotJoined:
        return {1, "not joined: wrong password\n", QString(), QString()};
    case Outcome::ServiceUnknown:
        return {2, QByteArray(),
                QStringLiteral("the network helper is not installed, or its activation failed"),
                dbusError + QStringLiteral("ServiceUnknown")};
    case Outcome::AccessDenied:
        return {2, QByteArray(), QStringLiteral("this account may not call the network helper"),
                dbusError + QStringLiteral("AccessDenied")};
    case Outcome::NoReply:
        return {2, QByteArray(),
                QStringLiteral("no reply in time, or the network helper ended before replying"),
                dbusError + QStringLiteral("NoReply")};
    case Outcome::Unreachable:
        return {2, QByteArray(), QStringLiteral("the system bus cannot be reached"), QString()};
    }
    return {};
}

const QByteArray Activated = "Device 'wlan0' successfully activated with 'c0ffee'.\n";
const QByteArray Refused = "Error: Connection activation failed: Secrets were required, but not "
                           "provided.\n";

QString programName(Example example)
{
    switch (example) {
    case Example::Qt:
        return QStringLiteral("example-join-qt");
    case Example::GLib:
        return QStringLiteral("example-join-glib");
    case Example::Python:
        return QStringLiteral("example-join-python");
    }
    return QString();
}

// A socket that the kernel accepts connections on and that never answers, as a
// bus socket does whose daemon has not started or hangs.
class SilentSocket
{
public:
    SilentSocket()
    {
        const QByteArray name =
            "greeter-nm-test-silent-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
        descriptor_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name: its first byte is a NUL.
        memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
        if (descriptor_ >= 0 &&
            bind(descriptor_, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
            listen(descriptor_, 16) == 0)
            address_ = QStringLiteral("unix:abstract=") + QString::fromLatin1(name);
    }
    ~SilentSocket()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    SilentSocket(const SilentSocket &) = delete;
    SilentSocket &operator=(const SilentSocket &) = delete;

    // Empty when the socket could not be made.
    QString address() const { return address_; }

private:
    int descriptor_ = -1;
    QString address_;
};

} // namespace

Q_DECLARE_METATYPE(Example)
Q_DECLARE_METATYPE(Bus)
Q_DECLARE_METATYPE(Outcome)

void ExamplesTest::initTestCase()
{
    const QString accounts =
        ensureTestAccounts({QStringLiteral(TEST_GREETER_USER), QStringLiteral(TEST_OTHER_USER)});
    QVERIFY2(accounts.isEmpty(), qPrintable(accounts));
    QVERIFY2(binaries_.isValid(), "cannot create a directory for the examples");
    QVERIFY(QFile::setPermissions(binaries_.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther | QFile::ReadGroup |
                                                        QFile::ExeGroup));
    const struct
    {
        Example example;
        const char *binary;
    } built[] = {{Example::Qt, QT_EXAMPLE_BINARY},
                 {Example::GLib, GLIB_EXAMPLE_BINARY},
                 {Example::Python, PYTHON_EXAMPLE}};
    for (const auto &program : built) {
        const QString copy = binaries_.filePath(programName(program.example));
        QVERIFY(QFile::copy(QString::fromUtf8(program.binary), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther |
                                                QFile::ReadGroup | QFile::ExeGroup));
    }
}

void ExamplesTest::eachErrorEndsTheExampleWithItsSentence_data()
{
    QTest::addColumn<Example>("example");
    QTest::addColumn<QString>("account");
    QTest::addColumn<Bus>("bus");
    QTest::addColumn<QByteArray>("nmcliOutput");
    QTest::addColumn<int>("nmcliExit");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("withinMs");

    const QString greeter = QStringLiteral(TEST_GREETER_USER);
    const struct
    {
        const char *name;
        QString account;
        Bus bus;
        QByteArray nmcliOutput; // on stdout when nmcli exits with 0, else on stderr
        int nmcliExit;
        Outcome outcome;
        int withinMs;
    } rows[] = {
        {"joined", greeter, Bus::Serving, Activated, 0, Outcome::Joined, 30000},
        {"not joined", greeter, Bus::Serving, Refused, 4, Outcome::NotJoined, 30000},
        {"another account", QStringLiteral(TEST_OTHER_USER), Bus::Serving, Activated, 0,
         Outcome::AccessDenied, 30000},
        {"service not installed", greeter, Bus::NoService, {}, 0, Outcome::ServiceUnknown, 30000},
        {"service ends first", greeter, Bus::ServiceEnding, Activated, 0, Outcome::NoReply, 30000},
        {"bus address at nothing", greeter, Bus::NothingThere, {}, 0, Outcome::Unreachable, 5000},
    };
    for (const Example example : {Example::Qt, Example::GLib, Example::Python}) {
        for (const auto &row : rows)
            QTest::addRow("%s, %s", qPrintable(programName(example)), row.name)
                << example << row.account << row.bus << row.nmcliOutput << row.nmcliExit
                << row.outcome << row.withinMs;
        // Each gives its connect 5 s.
        QTest::addRow("%s, a bus that never answers", qPrintable(programName(example)))
            << example << greeter << Bus::NeverAnswering << QByteArray() << 0
            << Outcome::Unreachable << 10000;
    }
}

void ExamplesTest::eachErrorEndsTheExampleWithItsSentence()
{
    QFETCH(Example, example);
    QFETCH(QString, account);
    QFETCH(Bus, bus);
    QFETCH(QByteArray, nmcliOutput);
    QFETCH(int, nmcliExit);
    QFETCH(Outcome, outcome);
    QFETCH(int, withinMs);

    // Abstract sockets, which the example reaches under any account.
    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<QTemporaryDir> busDirectory;
    std::unique_ptr<TestBus> bareBus;
    std::unique_ptr<SilentSocket> silent;
    QString address;
    switch (bus) {
    case Bus::Serving:
    case Bus::ServiceEnding: {
        fixture = std::make_unique<ServiceFixture>(QStringLiteral(TEST_POLICY_FILE),
                                                   TestBus::Socket::Abstract);
        const QString failure = fixture->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        if (nmcliExit == 0) {
            fixture->nmcli().setStdout(nmcliOutput);
        } else {
            fixture->nmcli().setStderr(nmcliOutput);
            fixture->nmcli().setExitCode(nmcliExit);
        }
        address = fixture->bus().address();
        break;
    }
    case Bus::NoService:
        busDirectory = std::make_unique<QTemporaryDir>(workDirectoryTemplate());
        QVERIFY(busDirectory->isValid());
        bareBus = std::make_unique<TestBus>(busDirectory->path(), QStringLiteral(TEST_POLICY_FILE),
                                            TestBus::Socket::Abstract);
        QVERIFY2(bareBus->start(), "dbus-daemon did not start");
        address = bareBus->address();
        break;
    case Bus::NothingThere:
        address = QStringLiteral("unix:abstract=greeter-nm-test-nothing-") +
                  QUuid::createUuid().toString(QUuid::Id128);
        break;
    case Bus::NeverAnswering:
        silent = std::make_unique<SilentSocket>();
        QVERIFY2(!silent->address().isEmpty(), "cannot listen on an abstract socket");
        address = silent->address();
        break;
    }

    if (bus == Bus::ServiceEnding) {
        // A slow call, then exitGreeterHelp, both queued before the example's join:
        // the service ends without ever reading the join.
        fixture->nmcli().setDelayMs(2000);
        QDBusMessage slow = QDBusMessage::createMethodCall(
            ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
            QStringLiteral("nmNetworkSwitch"));
        slow << true;
        fixture->client().asyncCall(slow);
        QVERIFY(fixture->client().send(QDBusMessage::createMethodCall(
            ServiceFixture::ServiceName, ServiceFixture::ObjectPath, ServiceFixture::Interface,
            QStringLiteral("exitGreeterHelp"))));
        // Both have reached the daemon, ahead of anything the example sends.
        QVERIFY(fixture->nameHasOwner());
    }

    TestAccount client;
    QVERIFY(lookUpAccount(account, client));
    const QStringList command = runAsAccount(client) << binaries_.filePath(programName(example))
                                                     << QStringLiteral("Office");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    program.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    program.start(command.first(), command.mid(1));
    QVERIFY(program.waitForStarted(10000));
    program.write("secret\n");
    program.closeWriteChannel();
    const bool ended = program.waitForFinished(withinMs);
    const qint64 elapsed = clock.elapsed();
    const QByteArray out = program.readAllStandardOutput();
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const QByteArray told = QStringLiteral("after %1 ms: stdout \"%2\", stderr \"%3\"")
                                .arg(elapsed)
                                .arg(QString::fromUtf8(out), errors)
                                .toUtf8();
    QVERIFY2(ended, told.constData());

    const Expected want = expected(outcome);
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == want.exitStatus,
             told.constData());
    QCOMPARE(out, want.out);
    if (want.sentence.isEmpty()) {
        QCOMPARE(errors, QString());
    } else {
        // One line: the sentence, then what the bus or the library said.
        QVERIFY2(errors.count(QLatin1Char('\n')) == 1 && errors.contains(want.sentence) &&
                     errors.contains(want.errorName),
                 told.constData());
    }

    if (!fixture)
        return;
    const QList<NmcliRun> runs = fixture->nmcli().runs();
    switch (outcome) {
    case Outcome::Joined:
    case Outcome::NotJoined:
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].arguments,
                 (QList<QByteArray>{"device", "wifi", "connect", "Office", "password", "secret"}));
        // The example's exitGreeterHelp reached the service before the example ended
        // (a service under memcheck takes its time to exit).
        QVERIFY2(fixture->service().waitForExit(120000), "the service is still running");
        QCOMPARE(fixture->service().exitCode(), 0);
        break;
    case Outcome::AccessDenied:
        // The bus refused its exitGreeterHelp too.
        QVERIFY(runs.isEmpty());
        QVERIFY(fixture->service().isRunning());
        QVERIFY(fixture->nameHasOwner());
        break;
    case Outcome::NoReply:
        // Only the slow call ran; the join never reached nmcli.
        QVERIFY(fixture->service().waitForExit(120000));
        QCOMPARE(fixture->nmcli().runs().size(), 1);
        QCOMPARE(fixture->nmcli().runs()[0].arguments, (QList<QByteArray>{"networking", "on"}));
        break;
    default:
        QFAIL("no service should have been started for this outcome");
    }
}

void ExamplesTest::readmeQuotesTheExamples_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("part");
    for (const char *source : {"qt/join.cpp", "glib/join.c", "python/join.py"}) {
        for (const char *part : {"errors", "exit", "joined", "connect"})
            QTest::addRow("%s %s", source, part)
                << QString::fromLatin1(source) << QString::fromLatin1(part);
    }
}

// The lines between a pair of "//! [part]" markers ("#! [part]" in Python), with
// their common indentation taken away, as GREETER-AUTHORS.md shows them.
void ExamplesTest::readmeQuotesTheExamples()
{
    QFETCH(QString, source);
    QFETCH(QString, part);
    QFile sourceFile(QStringLiteral(EXAMPLES_SOURCE_DIR "/") + source);
    QVERIFY(sourceFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(sourceFile.readAll()).split(QLatin1Char('\n'));
    const QString marker = (source.endsWith(QLatin1String(".py")) ? QStringLiteral("#! [%1]")
                                                                  : QStringLiteral("//! [%1]"))
                               .arg(part);
    QList<int> markers;
    for (int number = 0; number < lines.size(); ++number) {
        if (lines[number].trimmed() == marker)
            markers << number;
    }
    QCOMPARE(markers.size(), 2);
    QStringList quoted = lines.mid(markers[0] + 1, markers[1] - markers[0] - 1);
    int indent = INT_MAX;
    for (const QString &line : quoted) {
        if (!line.trimmed().isEmpty())
            indent = qMin(indent, int(line.indexOf(QRegularExpression(QStringLiteral("\\S")))));
    }
    for (QString &line : quoted)
        line = line.mid(indent);
    const QString text = quoted.join(QLatin1Char('\n')) + QLatin1Char('\n');

    QFile page(QStringLiteral(QUOTING_PAGE));
    QVERIFY(page.open(QIODevice::ReadOnly));
    QVERIFY2(QString::fromUtf8(page.readAll()).contains(text),
             qPrintable(QStringLiteral(QUOTING_PAGE " does not quote this part of examples/") +
                        source + QStringLiteral(":\n") + text));
}

QTEST_GUILESS_MAIN(ExamplesTest)
#include "tst_examples.moc"
