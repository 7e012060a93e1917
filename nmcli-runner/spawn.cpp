// SPDX-License-Identifier: GPL-2.0-or-later
#include "spawn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Closes every descriptor from 3 up that /proc/self/fd lists, read with the
// system call itself: no allocation, no lock. Returns false when the directory
// cannot be read.
bool closeListedDescriptors()
{
    const int directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    alignas(dirent64) char entries[4096];
    for (;;) {
        const long size = syscall(SYS_getdents64, directory, entries, sizeof entries);
        if (size < 0) {
            close(directory);
            return false;
        }
        if (size == 0)
            break;
        for (long offset = 0; offset < size;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + offset);
            offset += entry->d_reclen;
            int fd = 0;
            const char *digit = entry->d_name;
            for (; *digit >= '0' && *digit <= '9'; ++digit)
                fd = fd * 10 + (*digit - '0');
            if (*digit == '\0' && digit != entry->d_name && fd > STDERR_FILENO && fd != directory)
                close(fd);
        }
    }
    close(directory);
    return true;
}

// Descriptors the service inherited without close-on-exec (from whoever started it)
// must not reach nmcli either. Without close_range (before Linux 5.9, or filtered
// out) the open ones are listed; without /proc every number below the hard limit
// is closed, since the soft limit may have been lowered after a higher one was
// opened.
void closeInheritedDescriptors()
{
    if (close_range(3, ~0U, 0) == 0 || closeListedDescriptors())
        return;
    rlimit limit{};
    const rlim_t highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_max : 1024;
    for (rlim_t fd = 3; fd < highest && fd <= rlim_t(INT_MAX); ++fd)
        close(int(fd));
}

// Whatever the service was started with (SIGINT and SIGQUIT ignored from a
// background shell, signals blocked by its parent), nmcli starts with every signal
// at its default and none blocked. Handlers go too, although exec resets them:
// none may run in the vfork child once its mask opens.
bool resetSignals()
{
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current
        {
        };
        // sigaction refuses the two signals the C library keeps for itself.
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_DFL)
            continue;
        if (sigaction(number, &byDefault, nullptr) != 0)
            return false;
    }
    sigset_t none;
    return sigemptyset(&none) == 0 && sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Runs in the vfork child, on the parent's memory: only system calls and stack
// buffers, and it never returns.
[[noreturn]] void execFromPath(const char *program, const char *path, char *const argv[],
                               char *const envp[], int stdoutFd, int stderrFd)
{
    if (stdoutFd == STDOUT_FILENO) {
        if (fcntl(stdoutFd, F_SETFD, 0) != 0)
            _exit(127);
    } else if (stdoutFd >= 0 && dup2(stdoutFd, STDOUT_FILENO) < 0) {
        _exit(127);
    }
    // A capture's pipes are never descriptors 0 to 2, which the service keeps open.
    if (stderrFd >= 0 && dup2(stderrFd, STDERR_FILENO) < 0)
        _exit(127);
    closeInheritedDescriptors();
    if (!resetSignals())
        _exit(127);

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

pid_t spawnFromPath(const char *program, char *const argv[], char *const envp[], int stdoutFd,
                    int stderrFd)
{
    const char *path = std::getenv("PATH");
    if (!path)
        path = "/bin:/usr/bin";
    // A vfork of our own rather than posix_spawnp: glibc 2.36's sets the two signals
    // it keeps for itself (32 and 33) to ignored in its child, and since
    // POSIX_SPAWN_SETSIGDEF cannot name them, nmcli would start with both ignored.
    // Every signal stays blocked until the child has reset the dispositions: a
    // handler of the service's own must not run in the child, on shared memory.
    sigset_t all;
    sigset_t previous;
    if (sigfillset(&all) != 0 || pthread_sigmask(SIG_SETMASK, &all, &previous) != 0)
        return -1;
    const pid_t pid = vfork();
    if (pid == 0)
        execFromPath(program, path, argv, envp, stdoutFd, stderrFd);
    // Fails only for invalid arguments; carrying on would leave this thread deaf
    // to every signal.
    if (pthread_sigmask(SIG_SETMASK, &previous, nullptr) != 0)
        std::abort();
    return pid;
}

std::optional<int> waitForChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return status;
}
