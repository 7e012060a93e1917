// SPDX-License-Identifier: GPL-2.0-or-later
#include "missingability.h"
#include "readfile.h"
#include "workdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <memory>

#if !defined(CMAKE_COMMAND) || !defined(BUILD_DIRECTORY) || !defined(GREETER_USER) ||              \
    !defined(INSTALL_LIBEXECDIR) || !defined(INSTALL_DATADIR) || !defined(INSTALL_MANDIR) ||       \
    !defined(INSTALL_UNITDIR) || !defined(INSTALL_TMPFILESDIR)
#error "the build must name cmake, the build directory, the greeter account and the install paths"
#endif
#ifndef COMMITTED_INTERFACE_XML
#error "COMMITTED_INTERFACE_XML must name data/org.greeter.nm.xml"
#endif

// What `cmake --install` lays out under DESTDIR: every file in its place, a bus
// policy for root and the configured greeter alone, the interface XML as committed
// and a unit that systemd accepts. What the unit does is seen by running it.
class InstallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installLaysOutEveryFile_data();
    void installLaysOutEveryFile();
    void policyGrantsOnlyRootAndTheGreeter_data();
    void policyGrantsOnlyRootAndTheGreeter();
    void everySendInterfaceRuleNamesTheDestinationAndNoneIsAtConsole();
    void interfaceXmlIsTheCommittedOne_data();
    void interfaceXmlIsTheCommittedOne();
    void systemdAcceptsTheUnit();

private:
    // Puts DESTDIR in front of an install path. The path must begin with a slash, as nothing is
    // put between the two.
    QString installed(const QString &path) const { return root_->path() + path; }

    std::unique_ptr<QTemporaryDir> root_; // DESTDIR
};

namespace {

// The install paths are joined from the build's string macros at compile time and do not contain
// DESTDIR; installed() adds it. Binary is also needed without it, to find the ExecStart line in
// the unit.
const QString Policy = QStringLiteral(INSTALL_DATADIR "/dbus-1/system.d/org.greeter.nm.conf");
const QString Activation =
    QStringLiteral(INSTALL_DATADIR "/dbus-1/system-services/org.greeter.nm.service");
const QString InterfaceXml =
    QStringLiteral(INSTALL_DATADIR "/dbus-1/interfaces/org.greeter.nm.xml");
const QString MenuInterfaceXml =
    QStringLiteral(INSTALL_DATADIR "/dbus-1/interfaces/org.greeter.NetworkMenu1.xml");
const QString Unit = QStringLiteral(INSTALL_UNITDIR "/greeter-nm-helper.service");
const QString Tmpfiles = QStringLiteral(INSTALL_TMPFILESDIR "/greeter-nm-helper.conf");
const QString Binary = QStringLiteral(INSTALL_LIBEXECDIR "/greeter-nm-helper");
const QString ManPage = QStringLiteral(INSTALL_MANDIR "/man8/greeter-nm-helper.8");

QString fileText(const QString &path)
{
    return QString::fromUtf8(fileContent(path));
}

// Each <policy> of a bus configuration as "user=NAME" or "context=NAME", with its
// rules as "allow|deny attribute=value ...", attributes in file order.
QMap<QString, QStringList> policyRules(const QString &xml)
{
    // A QMap hands out its keys sorted, whatever the order of the policies in the file. Two
    // <policy> elements with the same key add their rules to one list.
    QMap<QString, QStringList> policies;
    QXmlStreamReader reader(xml);
    QString current;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("policy")) {
            // The first attribute alone makes the key, so <policy user="root"> becomes
            // "user=root". A policy without attributes goes under an empty key.
            current = attributes.isEmpty()
                          ? QString()
                          : attributes.first().name().toString() + QLatin1Char('=') +
                                attributes.first().value().toString();
            // The lookup by itself creates the entry, so a policy without rules still appears
            // among the keys.
            policies[current];
        } else if (reader.name() == QLatin1String("allow") ||
                   reader.name() == QLatin1String("deny")) {
            // For example, <allow own="org.greeter.nm"/> becomes "allow own=org.greeter.nm". A
            // space precedes each attribute, which the search for " send_interface=" relies on.
            QString rule = reader.name().toString();
            for (const QXmlStreamAttribute &attribute : attributes)
                rule += QLatin1Char(' ') + attribute.name().toString() + QLatin1Char('=') +
                        attribute.value().toString();
            policies[current].append(rule);
        }
    }
    return policies;
}

// The five rules, one per interface, that let an account call the service. Their order counts,
// because the result is compared as a list with what policyRules() read from the file.
QStringList sendRules(const char *verdict)
{
    QStringList rules;
    for (const char *interface :
         {"org.greeter.nm", "org.greeter.NetworkMenu1", "org.freedesktop.DBus.Introspectable",
          "org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Peer"})
        rules.append(QStringLiteral("%1 send_destination=org.greeter.nm send_interface=%2")
                         .arg(QLatin1String(verdict), QLatin1String(interface)));
    return rules;
}

} // namespace

// Installs the finished build once for all the tests. If this fails, QtTest runs none of them, so
// they can take the installed tree for granted.
void InstallTest::initTestCase()
{
    root_ = std::make_unique<QTemporaryDir>(workDirectoryTemplate());
    QVERIFY2(root_->isValid(), "cannot create a directory under " TEST_WORK_ROOT);
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // cmake puts DESTDIR in front of the absolute install paths, so nothing is written to the
    // system's own directories.
    environment.insert(QStringLiteral("DESTDIR"), root_->path());
    install.setProcessEnvironment(environment);
    // Standard error is merged in, so that the failure message below shows what cmake complained
    // about.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(BUILD_DIRECTORY)});
    // False when cmake could not be started as well as when it takes longer than two minutes.
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void InstallTest::installLaysOutEveryFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("binary") << Binary << true;
    QTest::newRow("bus policy") << Policy << false;
    QTest::newRow("activation file") << Activation << false;
    QTest::newRow("systemd unit") << Unit << false;
    QTest::newRow("tmpfiles.d file") << Tmpfiles << false;
    QTest::newRow("interface XML") << InterfaceXml << false;
    QTest::newRow("network menu's interface XML") << MenuInterfaceXml << false;
    QTest::newRow("man page") << ManPage << false;
}

void InstallTest::installLaysOutEveryFile()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    // isFile() follows symbolic links, so a link to a file would pass it; the second check rules
    // that out.
    QVERIFY2(file.isFile() && !file.isSymLink(), qPrintable(file.filePath()));
    QVERIFY(file.size() > 0);
    // Checked both ways: the binary must be executable and the data files must not be.
    QCOMPARE(file.isExecutable(), executable);
    QVERIFY(!(file.permissions() & QFileDevice::WriteOther));
}

void InstallTest::policyGrantsOnlyRootAndTheGreeter_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QStringList>("rules");
    // Root alone may own the name, as the service needs to. The sending rules are the same as the
    // greeter's.
    QTest::newRow("root") << QStringLiteral("user=root")
                          << QStringList{QStringLiteral("allow own=org.greeter.nm")} +
                                 sendRules("allow");
    // The bus applies the last rule that matches, so the denial of signals has to stand after the
    // permissions. Rules are compared in file order, which keeps it there.
    QTest::newRow("greeter") << QStringLiteral("user=" GREETER_USER)
                             << sendRules("allow") +
                                    QStringList{QStringLiteral(
                                        "deny send_destination=org.greeter.nm send_type=signal")};
    // The bus applies the default context before the policies for a user, so these denials hold
    // for everybody whom no later policy allows more.
    QTest::newRow("everyone else")
        << QStringLiteral("context=default")
        << QStringList{QStringLiteral("deny own=org.greeter.nm"),
                       QStringLiteral("deny send_destination=org.greeter.nm")};
}

void InstallTest::policyGrantsOnlyRootAndTheGreeter()
{
    QFETCH(QString, policy);
    QFETCH(QStringList, rules);
    const QMap<QString, QStringList> policies = policyRules(fileText(installed(Policy)));
    // These three policies and no others: an additional one for a group or another user would fail
    // here, in every row.
    QCOMPARE(policies.keys(),
             (QStringList{QStringLiteral("context=default"), QStringLiteral("user=" GREETER_USER),
                          QStringLiteral("user=root")}));
    QCOMPARE(policies.value(policy), rules);
}

void InstallTest::everySendInterfaceRuleNamesTheDestinationAndNoneIsAtConsole()
{
    const QString text = fileText(installed(Policy));
    QVERIFY(!text.contains(QLatin1String("at_console")));
    // An "@" would be left over from an @NAME@ placeholder that the build did not fill in.
    QVERIFY(!text.contains(QLatin1Char('@')));
    // Counted so that the test cannot pass by finding no such rule at all. The rules expected
    // above make ten: five for root and five for the greeter.
    int sendInterfaceRules = 0;
    for (const QStringList &rules : policyRules(text)) {
        for (const QString &rule : rules) {
            if (!rule.contains(QLatin1String(" send_interface=")))
                continue;
            ++sendInterfaceRules;
            // A rule that names just an interface would match messages to any service on the
            // system bus, and so change the policy of others.
            QVERIFY2(rule.contains(QLatin1String(" send_destination=org.greeter.nm")),
                     qPrintable(rule));
        }
    }
    QVERIFY(sendInterfaceRules > 0);
}

// The committed copy is what greeter authors read; a change of the class
// declaration must come with a new copy.
void InstallTest::interfaceXmlIsTheCommittedOne_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("committed");
    QTest::newRow("org.greeter.nm") << InterfaceXml << QStringLiteral(COMMITTED_INTERFACE_XML);
    QTest::newRow("org.greeter.NetworkMenu1")
        << MenuInterfaceXml << QStringLiteral(COMMITTED_MENU_INTERFACE_XML);
}

void InstallTest::interfaceXmlIsTheCommittedOne()
{
    QFETCH(QString, file);
    QFETCH(QString, committed);
    // Compares the raw bytes, so a difference in white space or line ends counts too.
    QCOMPARE(fileContent(installed(file)), fileContent(committed));
}

// The unit names the binary where it will be installed; systemd-analyze wants it
// to exist, so the check runs on a copy that points into DESTDIR.
void InstallTest::systemdAcceptsTheUnit()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        SKIP_OR_FAIL_FOR_MISSING_ABILITY(
            QStringLiteral("systemd-analyze is not installed: the unit was not verified"));

    QString unit = fileText(installed(Unit));
    const QString execStart = QStringLiteral("ExecStart=") + Binary;
    // Without this check a changed ExecStart line would make the replacement below do nothing, and
    // the unit would be verified with the path outside DESTDIR.
    QVERIFY(unit.contains(execStart));
    unit.replace(execStart, QStringLiteral("ExecStart=") + installed(Binary));
    // The copy keeps the unit's file name, from which systemd takes the name and type of a unit,
    // and has a directory of its own so that the installed file stays as it is.
    const QString copy = root_->path() + QStringLiteral("/verify/greeter-nm-helper.service");
    QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(unit.toUtf8()) == unit.toUtf8().size());
    // Closed before systemd-analyze starts, so that the text is written out from the buffer and
    // the other process reads all of it.
    file.close();

    QProcess verify;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets man find the page under DESTDIR, where it was just installed, when the unit's
    // documentation is looked up.
    environment.insert(QStringLiteral("MANPATH"), installed(QStringLiteral(INSTALL_MANDIR)));
    verify.setProcessEnvironment(environment);
    verify.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("verify")};
    // Documentation= is checked through man, where there is one.
    if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
        arguments.append(QStringLiteral("--man=no"));
    verify.start(analyze, arguments + QStringList{copy});
    QVERIFY(verify.waitForFinished(120000));
    const QByteArray output = verify.readAll();
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0,
             output.constData());
    // systemd-analyze can print a warning and still exit with 0, so the output has to be empty as
    // well.
    QVERIFY2(output.isEmpty(), output.constData());
}

QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
