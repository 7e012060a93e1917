// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakenmcli.h"

#include "readfile.h"

#include <QDir>
#include <QFile>
#include <csignal>

#ifndef FAKE_NMCLI_BINARY
#error "FAKE_NMCLI_BINARY must name the built fake"
#endif

namespace {

// Splits data in which each item ends with a NUL, so the empty piece after the last NUL is no
// item: "a\0\0b\0" gives "a", "" and "b". Just that one piece is dropped, which keeps empty
// arguments, even a final one. Empty data gives an empty list.
QList<QByteArray> nulSeparated(const QByteArray &data)
{
    QList<QByteArray> items = data.split('\0');
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

// The sections of one run's record ("NAME SIZE\n", then SIZE bytes, each) by
// name; one that the run's end cut short is left out with all after it.
QMap<QByteArray, QByteArray> sectionsOf(const QByteArray &record)
{
    QMap<QByteArray, QByteArray> sections;
    int position = 0;
    // Steps from header to header by the sizes, since a section's bytes may hold line feeds of
    // their own. For "argv 5\nab\0c\0done 0\n" the header ends at 6, five bytes follow, and the
    // next header starts at 6 + 1 + 5 = 12.
    for (;;) {
        const int headerEnd = record.indexOf('\n', position);
        if (headerEnd < 0)
            break;
        const QList<QByteArray> header = record.mid(position, headerEnd - position).split(' ');
        bool isNumber = false;
        const int size = header.size() == 2 ? header.at(1).toInt(&isNumber) : 0;
        // Comparing with the bytes that are left, rather than adding the size to the position,
        // keeps a huge size from overflowing. A size of 0 is valid, even at the very end of the
        // record.
        if (!isNumber || size < 0 || size > record.size() - headerEnd - 1)
            break;
        sections.insert(header.at(0), record.mid(headerEnd + 1, size));
        position = headerEnd + 1 + size;
    }
    return sections;
}

// The signals of one line recorded from /proc/self/status ("SigBlk:", "SigIgn:"),
// whose hexadecimal mask has bit N - 1 set for signal N.
QList<int> signalsOfStatusLine(const QByteArray &record, const QByteArray &field)
{
    QList<int> numbers;
    for (const QByteArray &line : record.split('\n')) {
        if (!line.startsWith(field))
            continue;
        // Text that is no hexadecimal number converts to 0 and so adds no signals.
        const qulonglong mask = line.mid(field.size()).trimmed().toULongLong(nullptr, 16);
        for (int bit = 0; bit < 64; ++bit) {
            // The shift binds tighter than the &. A mask of 4002 has bits 1 and 14 set and gives
            // signals 2 and 15.
            if (mask >> bit & 1)
                numbers.append(bit + 1);
        }
    }
    return numbers;
}

} // namespace

FakeNmcli::FakeNmcli(const QString &directory) : directory_(directory)
{
    reset();
}

void FakeNmcli::reset()
{
    // The script, the recorded runs and the overlap marker all lie below this directory, so
    // removing it clears them together.
    QDir(stateDirectory()).removeRecursively();
    QDir().mkpath(stateDirectory() + QStringLiteral("/runs"));
    QDir().mkpath(stateDirectory() + QStringLiteral("/script"));
    QDir().mkpath(binDirectory());
    // QFile::copy() does not overwrite, so the old program has to go first. The fresh copy also
    // undoes what fail() did to the program itself.
    QFile::remove(program());
    QFile::copy(QStringLiteral(FAKE_NMCLI_BINARY), program());
    // Mode 0705: users other than the owner can start the fake too, unless they are in its group.
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadOther | QFile::ExeOther);
}

// Each setting is a file of its own, and truncating it makes the last value written win.
void FakeNmcli::writeScript(const QString &name, const QByteArray &content)
{
    QFile file(stateDirectory() + QStringLiteral("/script/") + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// The repeat count is written on every call, so a call without one sets an earlier count back to
// 1.
void FakeNmcli::setStdout(const QByteArray &bytes, long repeat)
{
    writeScript(QStringLiteral("stdout"), bytes);
    writeScript(QStringLiteral("repeat"), QByteArray::number(qlonglong(repeat)));
}

void FakeNmcli::setExitCode(int code)
{
    writeScript(QStringLiteral("exit"), QByteArray::number(code));
}

void FakeNmcli::setStderr(const QByteArray &bytes)
{
    writeScript(QStringLiteral("stderr"), bytes);
}

void FakeNmcli::setDelayMs(int milliseconds)
{
    writeScript(QStringLiteral("delay-ms"), QByteArray::number(milliseconds));
}

void FakeNmcli::setScriptOnlyFor(const QByteArray &argument)
{
    writeScript(QStringLiteral("only-for"), argument);
}

void FakeNmcli::setCloseStdoutEarly()
{
    writeScript(QStringLiteral("close-stdout"), "1");
}

// The exit codes and signals go into the script and leave the other settings alone. Missing and
// NotExecutable change the installed program instead, and no setter brings it back: that takes
// reset().
void FakeNmcli::fail(NmcliFailure failure)
{
    const auto killBy = [this](int signal) {
        writeScript(QStringLiteral("signal"), QByteArray::number(signal));
    };
    switch (failure) {
    case NmcliFailure::None:
        break;
    case NmcliFailure::ExitCode1:
        setExitCode(1);
        break;
    case NmcliFailure::ExitCode8:
        setExitCode(8);
        break;
    case NmcliFailure::ExitCode10:
        setExitCode(10);
        break;
    case NmcliFailure::KilledBySigterm:
        killBy(SIGTERM);
        break;
    case NmcliFailure::KilledBySigkill:
        killBy(SIGKILL);
        break;
    case NmcliFailure::KilledBySigsegv:
        killBy(SIGSEGV);
        break;
    case NmcliFailure::Missing:
        QFile::remove(program());
        break;
    case NmcliFailure::NotExecutable:
        // With no execute bit left for anyone, starting the file is refused even to root.
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner);
        break;
    }
}

// Reads each run's file anew on every call, in the order of the file names. A section the record
// lacks reads as empty, so a run that was killed early is still listed, with complete left false.
QList<NmcliRun> FakeNmcli::runs() const
{
    QList<NmcliRun> runs;
    const QString runsDirectory = stateDirectory() + QStringLiteral("/runs");
    const QStringList names = QDir(runsDirectory).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QMap<QByteArray, QByteArray> sections =
            sectionsOf(fileContent(runsDirectory + QLatin1Char('/') + name, QByteArray()));
        NmcliRun record;
        record.arguments = nulSeparated(sections.value("argv"));
        if (!record.arguments.isEmpty())
            record.arguments.removeFirst();
        for (const QByteArray &variable : nulSeparated(sections.value("environ"))) {
            // Splits at the first equals sign, since a value may contain more: "A=b=c" becomes "A"
            // with the value "b=c".
            const int equals = variable.indexOf('=');
            record.environment.insert(variable.left(equals), variable.mid(equals + 1));
        }
        for (const QByteArray &line : sections.value("fds").split('\n')) {
            const int tab = line.indexOf('\t');
            // Skips the empty piece after the last line feed and any line without a number before
            // its tab.
            if (tab > 0)
                record.descriptors.insert(line.left(tab).toInt(),
                                          QString::fromUtf8(line.mid(tab + 1)));
        }
        const QByteArray signalState = sections.value("signals");
        record.blockedSignals = signalsOfStatusLine(signalState, "SigBlk:");
        record.ignoredSignals = signalsOfStatusLine(signalState, "SigIgn:");
        record.complete = sections.contains("done");
        runs.append(record);
    }
    return runs;
}

// The marker stays until reset(), so the answer covers all runs since then.
bool FakeNmcli::overlapped() const
{
    return QFile::exists(stateDirectory() + QStringLiteral("/overlap"));
}
