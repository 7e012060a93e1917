// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "nmclifailure.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// One recorded start of the fake nmcli.
struct NmcliRun
{
    QList<QByteArray> arguments; // argv without argv[0], byte for byte
    QMap<QByteArray, QByteArray> environment;
    QMap<int, QString> descriptors; // open descriptor -> what it points at
    QList<int> blockedSignals;      // its signal mask when it started
    QList<int> ignoredSignals;      // signals it started with ignored
    bool complete = false;          // reached its end (not killed before)

    QString stdoutTarget() const { return descriptors.value(1); }
};

// Controls the fake nmcli: where it is installed, what it plays next, and what it
// recorded.
class FakeNmcli
{
public:
    explicit FakeNmcli(const QString &directory);

    QString binDirectory() const { return directory_ + QStringLiteral("/bin"); }
    QString stateDirectory() const { return directory_ + QStringLiteral("/state"); }
    QString program() const { return binDirectory() + QStringLiteral("/nmcli"); }

    // Back to an installed fake with an empty script and no recorded run.
    void reset();

    void setStdout(const QByteArray &bytes, long repeat = 1);
    void setExitCode(int code);
    void setStderr(const QByteArray &bytes);
    void setDelayMs(int milliseconds);
    // The delay and the exit code only for runs with `argument` among their
    // arguments; the others exit with 0 at once.
    void setScriptOnlyFor(const QByteArray &argument);
    void setCloseStdoutEarly();
    // Scripts the next runs to fail that way; None leaves the script as it is.
    void fail(NmcliFailure failure);

    QList<NmcliRun> runs() const;
    bool overlapped() const;

private:
    void writeScript(const QString &name, const QByteArray &content);

    QString directory_;
};
