// SPDX-License-Identifier: GPL-2.0-or-later
#include "expectations.h"
#include "servicetestcase.h"

#include <QtTest>

// Setting and querying a profile's autoconnect flag, with the real autoconnect
// output file in the service's private /tmp.
class AutoconnectTest : public ServiceTestCase
{
    Q_OBJECT

private slots:
    // Qt Test pairs each slot with the one of the same name plus _data and runs it once per row.
    // The names must stay in step, or the test would run without its rows.
    void setRepliesWithTheStatus_data();
    void setRepliesWithTheStatus();
    void queryRunsEnglishThroughTheFilter_data();
    void queryRunsEnglishThroughTheFilter();
    void queryRepliesFromTheFlagLines_data();
    void queryRepliesFromTheFlagLines();
    // This one has no rows: it needs two calls in a fixed order, the second meeting the file that
    // the first has filled.
    void queryAfterYesForUnknownProfileIsFalse();

private:
    QString autoconnectFile() const { return fixture_.tmpPath(AutoconnectFile); }
};

namespace {

const QString Set = QStringLiteral("zorvo_network_set_autoconnect");
const QString Get = QStringLiteral("zorvo_network_get_autoconnect");

// About what `nmcli connection show NAME` prints for a profile of that name, with
// the autoconnect lines given; nmcli prints the name as it is, line feeds included.
QByteArray listingOf(const QByteArray &name, const QByteArray &autoconnectLines)
{
    // The name goes in raw, so a line feed in it starts a new line of the listing. The autoconnect
    // lines must bring their own line feeds and may be empty. The priority line is there as a near
    // miss: it contains "autoconnect" but not "autoconnect:", and no row expects it in the file.
    return "connection.id:                          " + name +
           "\n"
           "connection.uuid:                        0b9c2f6e-1d3a-4c55-8f0e-6a7b8c9d0e1f\n"
           "connection.type:                        802-3-ethernet\n" +
           autoconnectLines +
           "connection.autoconnect-priority:        0\n"
           "connection.read-only:                   no\n"
           "ipv4.method:                            auto\n";
}

QByteArray listing(const QByteArray &autoconnectLines)
{
    // With this harmless name the listing has no "autoconnect:" of its own, so what the filter
    // keeps is exactly the lines passed in.
    return listingOf("Office", autoconnectLines);
}

} // namespace

void AutoconnectTest::setRepliesWithTheStatus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("value");
    QTest::addColumn<NmcliFailure>("failure");
    QTest::addColumn<bool>("reply");
    // How nmcli is to get the name: after "id" when it would read it as a keyword.
    QTest::addColumn<QStringList>("nameWords");
    // Covers the names that nmcli gets as they are, as one word. The keyword rows below fill the
    // columns themselves, because they expect two words.
    const auto row = [](const char *tag, const QString &name, bool value, NmcliFailure failure,
                        bool reply) {
        QTest::newRow(tag) << name << value << failure << reply << QStringList{name};
    };
    row("on, accepted", QStringLiteral("Office"), true, NmcliFailure::None, true);
    row("off, accepted", QStringLiteral("Office"), false, NmcliFailure::None, true);
    // Quotes, separators, redirections and a substitution must all arrive as one argument. Were
    // the command line put through a shell, this name would fall apart or run something.
    row("hostile name", QStringLiteral("a b;'c'\"d\"|e<f>$(g)ü"), true, NmcliFailure::None, true);
    // An empty name still counts as a word: nmcli must get an empty argument in its place, or
    // "connection.autoconnect" would move up and be read as the profile.
    row("empty name", QString(), false, NmcliFailure::None, true);
    // The reply follows how the run ended: exit code 10, death by a signal and a program that
    // cannot be started each give false.
    row("refused", QStringLiteral("none"), true, NmcliFailure::ExitCode10, false);
    row("killed", QStringLiteral("Office"), true, NmcliFailure::KilledBySigterm, false);
    row("missing nmcli", QStringLiteral("Office"), false, NmcliFailure::Missing, false);
    // nmcli printed its usage for "help" and succeeded, changing nothing.
    for (const char *keyword : {"help", "hel", "id", "uuid", "path", "filename", "apath"}) {
        const QString name = QString::fromUtf8(keyword);
        // A profile called "id" is thus passed as "id id", the first word being the selector and
        // the second the name. "hel" is here because nmcli accepts shortened keywords.
        QTest::addRow("keyword %s", keyword) << name << false << NmcliFailure::None << true
                                             << QStringList{QStringLiteral("id"), name};
    }
}

void AutoconnectTest::setRepliesWithTheStatus()
{
    QFETCH(QString, name);
    QFETCH(bool, value);
    QFETCH(NmcliFailure, failure);
    QFETCH(bool, reply);
    QFETCH(QStringList, nameWords);
    // The failure has to be in place before the call, since the call starts nmcli.
    fixture_.nmcli().fail(failure);

    QCOMPARE(fixture_.call(Set, {name, value}).arguments(), QVariantList{reply});
    // A missing nmcli leaves no run to look at. In the other cases the arguments must be exact:
    // the row "keyword help" with value false gives "connection modify id help
    // connection.autoconnect no".
    if (failure != NmcliFailure::Missing) {
        verifyOnePlainRun(QStringList{QStringLiteral("connection"), QStringLiteral("modify")} +
                          nameWords +
                          QStringList{QStringLiteral("connection.autoconnect"),
                                      value ? QStringLiteral("yes") : QStringLiteral("no")});
        // A failed check inside a helper returns from the helper only, so the test has to ask for
        // the result and stop by itself.
        if (QTest::currentTestFailed())
            return;
    }
    // Setting the flag is silent even when it fails: the false reply is the sole sign of it, with
    // nothing in the system log or on stderr.
    QVERIFY(fixture_.syslog().take().isEmpty());
    QCOMPARE(fixture_.service().takeStderr(), QByteArray());
    // Setting does not use the query's output file. It may be absent or empty, but must not hold
    // anything after this call.
    QVERIFY(!QFile::exists(autoconnectFile()) || fileContent(autoconnectFile()).isEmpty());
}

void AutoconnectTest::queryRunsEnglishThroughTheFilter_data()
{
    QTest::addColumn<QString>("name");
    // How nmcli is to get the name: after "id" when it would take it for an option.
    QTest::addColumn<QStringList>("nameWords");
    const auto row = [](const char *tag, const QString &name, const QStringList &words) {
        QTest::newRow(tag) << name << words;
    };
    // The double quotes in this name also test the echo line, where they have to appear escaped.
    const QString hostile = QStringLiteral("Wired \"1\"; $(reboot) | `id` <x> 'ü'");
    row("plain", QStringLiteral("Office"), {QStringLiteral("Office")});
    row("hostile", hostile, {hostile});
    // The expected words are a list of one empty string, not an empty list: nmcli gets three
    // arguments, the last one empty.
    row("empty", QString(), {QString()});
    // A leading dash would make nmcli read the name as an option. After "id" it stands where a
    // name is expected.
    row("like an option", QStringLiteral("-a"), {QStringLiteral("id"), QStringLiteral("-a")});
    // nmcli would print its usage for these, or read them as a selector.
    for (const char *keyword : {"help", "he", "id", "uuid", "path", "filename", "apath"}) {
        const QString name = QString::fromUtf8(keyword);
        QTest::addRow("keyword %s", keyword) << name << QStringList{QStringLiteral("id"), name};
    }
    // "helps" is longer than the keyword and so no shortening of it. It must go through without
    // "id", which shows that the test for keywords is not a mere comparison of beginnings.
    row("close to a keyword", QStringLiteral("helps"), {QStringLiteral("helps")});
}

void AutoconnectTest::queryRunsEnglishThroughTheFilter()
{
    QFETCH(QString, name);
    QFETCH(QStringList, nameWords);
    fixture_.nmcli().setStdout(listing("connection.autoconnect:                 yes\n"));

    QCOMPARE(fixture_.call(Get, {name}).arguments(), QVariantList{true});
    const QList<NmcliRun> runs = fixture_.nmcli().runs();
    QCOMPARE(runs.size(), 1);
    const NmcliRun &run = runs.first();
    QCOMPARE(run.arguments,
             utf8Arguments(QStringList{QStringLiteral("connection"), QStringLiteral("show")} +
                           nameWords));
    // The reply hangs on the English word "yes", which nmcli would translate in another locale.
    // Both variables matter, since gettext prefers LANGUAGE to LANG when it picks a translation.
    QCOMPARE(run.environment.value("LANG"), QByteArray("en_US.UTF-8"));
    QCOMPARE(run.environment.value("LANGUAGE"), QByteArray("en_US"));
    // The child may inherit the three standard descriptors and nothing else, so none of the
    // service's own files or sockets stay open in it.
    QCOMPARE(run.descriptors.keys(), (QList<int>{0, 1, 2}));
    // Its stdout is a pipe and not the output file, because the lines have to be filtered before
    // they are written.
    QVERIFY(run.stdoutTarget().startsWith(QLatin1String("pipe:")));

    // The echo shows the words joined by spaces, inside quotes and with inner quotes escaped, as
    // QDebug prints a QString. The row "like an option" gives "nmcli connection show id -a"; the
    // empty name leaves a space before the closing quote.
    QString quoted = nameWords.join(QLatin1Char(' '));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    QCOMPARE(QString::fromUtf8(fixture_.service().takeStderr()),
             QStringLiteral("cmdStr =  \"nmcli connection show ") + quoted +
                 QStringLiteral("\"\n"));
    QVERIFY(fixture_.syslog().take().isEmpty());
}

void AutoconnectTest::queryRepliesFromTheFlagLines_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("reply");
    // The exact bytes the output file must hold after the call, next to the reply, so that
    // filtering and judging are tested apart.
    QTest::addColumn<QByteArray>("kept");

    const QByteArray yes = "connection.autoconnect:                 yes\n";
    const QByteArray no = "connection.autoconnect:                 no\n";
    // This line contains "autoconnect:" and is therefore kept in the file, but it belongs to
    // another setting and must not sway the reply.
    const QByteArray another = "802-3-ethernet.autoconnect:             -1\n";
    QTest::newRow("yes") << listing(yes + another) << 0 << true << yes + another;
    QTest::newRow("no") << listing(no + another) << 0 << false << no + another;
    QTest::newRow("yes on the second line, the flag's own")
        << listing(another + yes) << 0 << true << another + yes;
    QTest::newRow("yes only on another setting's line")
        << listing(no + "802-3-ethernet.autoconnect:             yes\n") << 0 << false
        << no + "802-3-ethernet.autoconnect:             yes\n";
    // "yes" counts anywhere in the flag's own line, also inside a longer word.
    QTest::newRow("yes inside a longer word")
        << listing("connection.autoconnect: eyes\n") << 0 << true
        << QByteArray("connection.autoconnect: eyes\n");
    QTest::newRow("yes and more") << listing("connection.autoconnect: yes no\n") << 0 << true
                                  << QByteArray("connection.autoconnect: yes no\n");
    QTest::newRow("no, then yes") << listing("connection.autoconnect: no (yes)\n") << 0 << true
                                  << QByteArray("connection.autoconnect: no (yes)\n");
    // The three letters must stand together: "ye s" is no yes. The two rows after the next show
    // that case counts as well.
    QTest::newRow("ye, s") << listing("connection.autoconnect: ye s\n") << 0 << false
                           << QByteArray("connection.autoconnect: ye s\n");
    QTest::newRow("yes without padding") << listing("connection.autoconnect:yes\n") << 0 << true
                                         << QByteArray("connection.autoconnect:yes\n");
    QTest::newRow("Yes") << listing("connection.autoconnect: Yes\n") << 0 << false
                         << QByteArray("connection.autoconnect: Yes\n");
    QTest::newRow("YES") << listing("connection.autoconnect: YES\n") << 0 << false
                         << QByteArray("connection.autoconnect: YES\n");
    // A last line that lacks its line feed is still filtered and judged, and gets one in the file.
    QTest::newRow("last line without line feed")
        << QByteArray("connection.id: x\nconnection.autoconnect: yes") << 0 << true
        << QByteArray("connection.autoconnect: yes\n");
    // The carriage return stays in the file and does not hide the "yes" before it.
    QTest::newRow("CRLF") << QByteArray("connection.autoconnect: yes\r\n") << 0 << true
                          << QByteArray("connection.autoconnect: yes\r\n");
    // The length is given because a QByteArray made from a plain literal would end at the NUL: 24
    // bytes up to the space, the NUL, "yes" and the line feed make 29. The file keeps the line
    // whole, yet the "yes" behind the NUL does not count.
    QTest::newRow("yes behind a NUL") << QByteArray("connection.autoconnect: \0yes\n", 29) << 0
                                      << false << QByteArray("connection.autoconnect: \0yes\n", 29);
    // For a query the printed lines decide, not the exit code: a yes line with exit code 1 still
    // gives true.
    QTest::newRow("yes line, non-zero exit") << listing(yes) << 1 << true << yes;
    QTest::newRow("unknown profile") << QByteArray() << 10 << false << QByteArray();
    QTest::newRow("no autoconnect line") << listing(QByteArray()) << 0 << false << QByteArray();
    QTest::newRow("priority line alone")
        << QByteArray("connection.id: Office\nconnection.autoconnect-priority: 0\n") << 0 << false
        << QByteArray();

    // What a profile's name can put into the listing.
    const QByteArray nameYes = "Office autoconnect: yes";
    // With such a name the connection.id line contains "autoconnect:" and is kept, but it is not
    // the flag's own line, so neither its yes nor its no counts.
    const QByteArray nameNo = "Office autoconnect: no";
    const QByteArray idYes = "connection.id:                          " + nameYes + '\n';
    const QByteArray idNo = "connection.id:                          " + nameNo + '\n';
    QTest::newRow("name says yes, flag no") << listingOf(nameYes, no) << 0 << false << idYes + no;
    QTest::newRow("name says no, flag yes") << listingOf(nameNo, yes) << 0 << true << idNo + yes;
    QTest::newRow("name says yes, flag yes") << listingOf(nameYes, yes) << 0 << true << idYes + yes;
    const QByteArray forgedYes = "connection.autoconnect:                 yes";
    const QByteArray forgedNo = "connection.autoconnect:                 no";
    // From here on several lines look like the flag's own. The reply is true only if there is at
    // least one and each says yes, so a forged yes cannot outvote a real no, whichever comes
    // first.
    QTest::newRow("name forges a flag line before, flag no")
        << listingOf("x\n" + forgedYes, no) << 0 << false << forgedYes + '\n' + no;
    QTest::newRow("name forges a flag line after, flag no")
        << listing(no) + "GENERAL.NAME:                           x\n" + forgedYes + '\n'
        << 0 << false << no + forgedYes + '\n';
    // The price of that rule: a forged no turns a real yes into false. The doubt goes to the side
    // of not connecting.
    QTest::newRow("name forges a no line, flag yes")
        << listingOf("x\n" + forgedNo, yes) << 0 << false << forgedNo + '\n' + yes;
    QTest::newRow("name forges a yes line, flag yes")
        << listingOf("x\n" + forgedYes, yes) << 0 << true << forgedYes + '\n' + yes;
    // A name that several profiles share lists each of them.
    QTest::newRow("two profiles, both yes")
        << listing(yes) + '\n' + listing(yes) << 0 << true << yes + yes;
    // The same rule covers a shared name: yes for one profile and no for the other gives false.
    QTest::newRow("two profiles, yes and no")
        << listing(yes) + '\n' + listing(no) << 0 << false << yes + no;
}

void AutoconnectTest::queryRepliesFromTheFlagLines()
{
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(bool, reply);
    QFETCH(QByteArray, kept);
    fixture_.nmcli().setStdout(output);
    fixture_.nmcli().setExitCode(exitCode);

    // The name asked for is the same in each row. What varies is nmcli's output and exit code, so
    // the reply must come from them.
    QCOMPARE(fixture_.call(Get, {QStringLiteral("Office")}).arguments(), QVariantList{reply});
    // The kept lines must match byte for byte and in nmcli's order.
    QCOMPARE(fileContent(autoconnectFile()), kept);
    QVERIFY(fixture_.syslog().take().isEmpty());
    // Only the complaint about a file that would not open is ruled out here; the query's echo line
    // is expected on stderr.
    QVERIFY(!fixture_.service().takeStderr().contains("Can't open"));
}

void AutoconnectTest::queryAfterYesForUnknownProfileIsFalse()
{
    // Start without a file, so that the yes met by the second call is surely the one written by
    // the first.
    QFile::remove(autoconnectFile());
    fixture_.nmcli().setStdout(listing("connection.autoconnect: yes\n"));
    QCOMPARE(fixture_.call(Get, {QStringLiteral("Office")}).arguments(), QVariantList{true});

    fixture_.nmcli().reset();
    fixture_.nmcli().setExitCode(10);
    // A file left as it was would still hold the yes line of "Office" and give true for "Nobody".
    // The query must empty it even when nmcli prints nothing.
    QCOMPARE(fixture_.call(Get, {QStringLiteral("Nobody")}).arguments(), QVariantList{false});
    QCOMPARE(fileContent(autoconnectFile()), QByteArray());
}

// The test needs an event loop for the bus but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(AutoconnectTest)
#include "tst_autoconnect.moc"
