// SPDX-License-Identifier: GPL-2.0-or-later
#include "spawn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Descriptors the service inherited without close-on-exec (from whoever started it)
// must not reach nmcli either.
void closeInheritedDescriptors()
{
    if (close_range(3, ~0U, 0) == 0)
        return;
    rlimit limit{};
    const rlim_t highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    for (rlim_t fd = 3; fd < highest && fd < 65536; ++fd)
        close(int(fd));
}

// Runs in the vfork child, on the parent's memory: only system calls and stack
// buffers, and it never returns.
[[noreturn]] void execFromPath(const char *program, const char *path, char *const argv[],
                               char *const envp[], int stdoutFd)
{
    if (stdoutFd == STDOUT_FILENO) {
        if (fcntl(stdoutFd, F_SETFD, 0) != 0)
            _exit(127);
    } else if (stdoutFd >= 0 && dup2(stdoutFd, STDOUT_FILENO) < 0) {
        _exit(127);
    }
    closeInheritedDescriptors();
    // The bus library ignores SIGPIPE for itself; nmcli gets the default back.
    signal(SIGPIPE, SIG_DFL);

    const size_t programLength = std::strlen(program);
    char candidate[PATH_MAX];
    const char *directory = path;
    for (;;) {
        const char *end = std::strchr(directory, ':');
        const size_t directoryLength = end ? size_t(end - directory) : std::strlen(directory);
        // An empty entry means the working directory, as for execvp.
        if (directoryLength + programLength + 2 <= sizeof candidate) {
            size_t length = 0;
            if (directoryLength > 0) {
                std::memcpy(candidate, directory, directoryLength);
                candidate[directoryLength] = '/';
                length = directoryLength + 1;
            }
            std::memcpy(candidate + length, program, programLength + 1);
            execve(candidate, argv, envp);
            if (errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ENAMETOOLONG)
                _exit(127);
        }
        if (!end)
            _exit(127);
        directory = end + 1;
    }
}

} // namespace

pid_t spawnFromPath(const char *program, char *const argv[], char *const envp[], int stdoutFd)
{
    const char *path = std::getenv("PATH");
    if (!path)
        path = "/bin:/usr/bin";
    const pid_t pid = vfork();
    if (pid == 0)
        execFromPath(program, path, argv, envp, stdoutFd);
    return pid;
}

int waitForChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}
