// SPDX-License-Identifier: GPL-2.0-or-later
#include "nmcli.h"

#include "argumentvector.h"
#include "englishenvironment.h"
#include "linefilter.h"
#include "outputfile.h"
#include "readinpieces.h"
#include "spawn.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Runs nmcli as a child process and turns its wait status into a result. Without a filter the
// child writes straight to its standard output; with one it writes into a pipe, which this process
// drains line by line into the file. The order matters: open the file, start the child, close the
// write end, drain the pipe, then wait.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write() may take fewer bytes than asked for, so the loop goes on with the rest.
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
    readInPieces(pipeFd, buffer, sizeof buffer, [&](const char *data, size_t count) {
        lineFilter.feed(data, count, kept);
        // Kept lines gather until they reach 65536 bytes, so many short matches share one write.
        if (kept.size() >= sizeof buffer) {
            // writeAll stands on the left so that later batches are still tried after a failure,
            // while written stays false once it was.
            written = writeAll(fileFd, kept.data(), kept.size()) && written;
            kept.clear();
        }
        return true;
    });
    lineFilter.finish(kept);
    return writeAll(fileFd, kept.data(), kept.size()) && written;
}

} // namespace

NmcliResult resultOf(std::optional<int> waitStatus)
{
    if (!waitStatus)
        return {NmcliOutcome::EndUnknown, std::nullopt, {}};
    if (WIFSIGNALED(*waitStatus))
        return {NmcliOutcome::KilledBySignal, std::nullopt, {}};
    return {NmcliOutcome::Exited, WEXITSTATUS(*waitStatus), {}};
}

NmcliResult runNmcli(const QStringList &arguments, const NmcliOptions &options)
{
    const ArgumentVector argv(arguments);

    UniqueFd outputFile;
    if (options.outputFile) {
        outputFile = openOutputFile(QFile::encodeName(options.outputFile->path).constData());
        if (!outputFile.valid())
            return {NmcliOutcome::OutputFileUnavailable, std::nullopt, {}};
    }

    // An argument the kernel would refuse to pass: the run cannot start, and the
    // file stays empty and at its start, as after a failed pipe2.
    if (!argv.kernelTakes())
        return {NmcliOutcome::NotStarted, std::nullopt, std::move(outputFile)};

    const bool filtered = outputFile.valid() && !options.outputLineFilter.isEmpty();
    UniqueFd pipeRead;
    UniqueFd pipeWrite;
    if (filtered) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return {NmcliOutcome::NotStarted, std::nullopt, std::move(outputFile)};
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
    // Nothing was written: the file is empty and at its start, as after a failed
    // pipe2.
    if (pid < 0)
        return {NmcliOutcome::NotStarted, std::nullopt, std::move(outputFile)};

    bool copied = true;
    if (filtered)
        copied = copyFilteredLines(pipeRead.get(), options.outputLineFilter, outputFile.get());

    NmcliResult result = resultOf(waitForChild(pid));
    if (!copied) {
        if (result.succeeded())
            result.outcome = NmcliOutcome::OutputNotWritten;
        return result;
    }
    // The read-back starts where nmcli's output does.
    if (outputFile.valid() && ::lseek(outputFile.get(), 0, SEEK_SET) != 0)
        outputFile.reset();
    result.output = std::move(outputFile);
    return result;
}
