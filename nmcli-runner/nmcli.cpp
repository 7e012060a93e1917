// SPDX-License-Identifier: GPL-2.0-or-later
#include "nmcli.h"

#include "argumentvector.h"
#include "commandtext.h"
#include "englishenvironment.h"
#include "linefilter.h"
#include "outputfile.h"
#include "spawn.h"

#include <QDebug>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Copies the matching lines of the child's output into the file, reading the pipe
// to its end even after a write error so that the child never blocks on it.
bool copyFilteredLines(int pipeFd, const QString &filter, int fileFd)
{
    LineFilter lineFilter(filter.toUtf8());
    std::string kept;
    bool written = true;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(pipeFd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        lineFilter.feed(buffer, size_t(count), kept);
        if (kept.size() >= sizeof buffer) {
            written = writeAll(fileFd, kept.data(), kept.size()) && written;
            kept.clear();
        }
    }
    lineFilter.finish(kept);
    return writeAll(fileFd, kept.data(), kept.size()) && written;
}

int statusOf(int waitStatus)
{
    if (waitStatus < 0)
        return NmcliNotStarted;
    if (WIFSIGNALED(waitStatus))
        return NmcliKilledBySignal;
    return WEXITSTATUS(waitStatus);
}

} // namespace

int runNmcli(const QStringList &arguments, NmcliOptions options)
{
    if (options.echoCommand)
        qDebug() << "cmdStr = " << commandText(arguments, options.secretArgument);

    const ArgumentVector argv(arguments);

    UniqueFd outputFile;
    if (!options.outputFile.isEmpty()) {
        outputFile = openOutputFileForWriting(QFile::encodeName(options.outputFile).constData());
        if (!outputFile.valid())
            return NmcliOutputFileUnavailable;
    }

    const bool filtered = outputFile.valid() && !options.outputLineFilter.isEmpty();
    UniqueFd pipeRead;
    UniqueFd pipeWrite;
    if (filtered) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return NmcliNotStarted;
        pipeRead.reset(ends[0]);
        pipeWrite.reset(ends[1]);
    }
    const int childStdout = filtered ? pipeWrite.get() : outputFile.get();

    pid_t pid;
    if (options.forceEnglish) {
        const EnglishEnvironment environment;
        pid = spawnFromPath("nmcli", argv.argv(), environment.envp(), childStdout);
    } else {
        pid = spawnFromPath("nmcli", argv.argv(), environ, childStdout);
    }
    // Our copy of the write end must go, or the pipe never reaches its end.
    pipeWrite.reset();
    if (pid < 0)
        return NmcliNotStarted;

    bool copied = true;
    if (filtered)
        copied = copyFilteredLines(pipeRead.get(), options.outputLineFilter, outputFile.get());

    const int status = statusOf(waitForChild(pid));
    if (status == NmcliSucceeded && !copied)
        return NmcliOutputNotWritten;
    return status;
}

void logOperationFailure(const char *subcommand, const char *method)
{
    const QByteArray line =
        QByteArrayLiteral("execute 'nmcli ") + subcommand + "' in function '" + method + "' failed";
    syslog(LOG_ERR, "%s", line.constData());
}
