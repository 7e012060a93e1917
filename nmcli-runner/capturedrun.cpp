// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturedrun.h"

#include "argumentvector.h"
#include "englishenvironment.h"
#include "spawn.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

struct Pipe
{
    UniqueFd read;
    UniqueFd write;
};

bool makePipe(Pipe &pipe)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    return true;
}

// Reads both pipes to their ends, at once, since nmcli may fill either while the
// other stays silent.
void readBoth(int outFd, QByteArray &out, int errFd, QByteArray &err)
{
    std::array<pollfd, 2> streams{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    std::array<QByteArray *, 2> kept{&out, &err};
    char buffer[16384];
    int open = 2;
    while (open > 0) {
        if (poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (size_t index = 0; index < streams.size(); ++index) {
            if (streams[index].fd < 0 || streams[index].revents == 0)
                continue;
            const ssize_t count = ::read(streams[index].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                streams[index].fd = -1;
                --open;
                continue;
            }
            QByteArray &bytes = *kept[index];
            bytes.append(buffer, int(std::min<ssize_t>(count, CapturedBytes - bytes.size())));
        }
    }
}

} // namespace

CapturedRun runNmcliCaptured(const QStringList &arguments)
{
    const ArgumentVector argv(arguments);
    Pipe out;
    Pipe err;
    CapturedRun run;
    // An argument longer than the kernel passes could never start nmcli.
    if (!argv.kernelTakes() || !makePipe(out) || !makePipe(err))
        return run;

    const EnglishEnvironment environment;
    const pid_t pid =
        spawnFromPath("nmcli", argv.argv(), environment.envp(), out.write.get(), err.write.get());
    // Our copies of the write ends must go, or the pipes never reach their ends.
    out.write.reset();
    err.write.reset();
    if (pid < 0)
        return run;

    readBoth(out.read.get(), run.out, err.read.get(), run.err);
    // Should reading have stopped early, nmcli gets an error instead of waiting on
    // a pipe nobody reads.
    out.read.reset();
    err.read.reset();
    const NmcliResult result = resultOf(waitForChild(pid));
    run.outcome = result.outcome;
    run.exitCode = result.exitCode;
    return run;
}
