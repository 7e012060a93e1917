// SPDX-License-Identifier: GPL-2.0-or-later
#include "logging.h"

#include <QtTest>

// The service's debug lines, in the test's own process: what the command line
// shows of the arguments, and which file a failed read-back names.
class LoggingTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so no row sees the lines of
    // another.
    void init();
    void commandLineMasksTheSecret_data();
    void commandLineMasksTheSecret();
    void cannotOpenNamesTheFile();
};

namespace {

// Global because a Qt message handler is a plain function pointer and can't carry any state of its
// own.
QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

// The debug lines that `log` writes.
template<typename Log> QStringList debugLinesOf(Log log)
{
    // The handler is swapped only while log() runs and put back afterwards, so that Qt Test's own
    // handler gets later messages again. The captured lines are returned as a copy, which the next
    // call doesn't change.
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    log();
    qInstallMessageHandler(previous);
    return capturedMessages;
}

} // namespace

void LoggingTest::init()
{
    capturedMessages.clear();
}

void LoggingTest::commandLineMasksTheSecret_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The index of the secret within the arguments, or -1 for none.
    QTest::addColumn<int>("secret");
    QTest::addColumn<QString>("expected");
    const QStringList connect = {QStringLiteral("device"), QStringLiteral("wifi"),
                                 QStringLiteral("connect"), QStringLiteral("Home \"5G\"")};
    // The four words of connect have the indexes 0 to 3 and "password" has 4, so the secret is at
    // 5. The quotes in the network name come out escaped, as QDebug writes strings.
    QTest::newRow("short secret") << connect + QStringList{QStringLiteral("password"),
                                                           QStringLiteral("pw")}
                                  << 5
                                  << QStringLiteral("cmdStr =  \"nmcli device wifi connect Home "
                                                    "\\\"5G\\\" password ********\"");
    // The mask has the same eight characters as for the two-letter secret, so the line doesn't
    // tell how long the secret is.
    QTest::newRow("long secret") << connect + QStringList{QStringLiteral("password"),
                                                          QStringLiteral("a much longer secret!")}
                                 << 5
                                 << QStringLiteral("cmdStr =  \"nmcli device wifi connect Home "
                                                   "\\\"5G\\\" password ********\"");
    // Nothing is masked without an index, and the single backslash in the name is written as two.
    QTest::newRow("no secret") << QStringList{QStringLiteral("connection"), QStringLiteral("show"),
                                              QStringLiteral("eth\\0")}
                               << -1
                               << QStringLiteral("cmdStr =  \"nmcli connection show eth\\\\0\"");
}

void LoggingTest::commandLineMasksTheSecret()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, secret);
    QFETCH(QString, expected);
    const std::optional<int> secretArgument =
        secret >= 0 ? std::optional<int>(secret) : std::nullopt;
    // Comparing with a list of one element also checks that exactly one line is written.
    QCOMPARE(debugLinesOf([&] { logCommand(arguments, secretArgument); }), QStringList{expected});
}

void LoggingTest::cannotOpenNamesTheFile()
{
    const OutputFile file{QStringLiteral("/tmp/some dir/an output file")};
    // The path has blanks in it and must appear whole and without quotes. The blank and the line
    // break at the end belong to the message itself.
    QCOMPARE(debugLinesOf([&] { debugCannotOpen(file); }),
             QStringList{QStringLiteral("Can't open the file /tmp/some dir/an output file ! \n")});
}

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
