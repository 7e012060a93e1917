// SPDX-License-Identifier: GPL-2.0-or-later
#include "inheritedstate.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// An ignored SIGCHLD survives exec and has the kernel reap every child unseen: the
// wait for nmcli would fail and every run would look failed. An ignored or
// blocked SIGTERM, SIGINT or SIGHUP would keep kill, or a service manager's stop,
// from ending the service. The default installs no handler.
bool takeSignalsByDefault()
{
    static const int signals[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};
    struct sigaction byDefault
    {
    };
    byDefault.sa_handler = SIG_DFL;
    sigset_t unblocked;
    if (sigemptyset(&byDefault.sa_mask) != 0 || sigemptyset(&unblocked) != 0)
        return false;
    for (const int number : signals) {
        if (sigaction(number, &byDefault, nullptr) != 0 || sigaddset(&unblocked, number) != 0)
            return false;
    }
    return sigprocmask(SIG_UNBLOCK, &unblocked, nullptr) == 0;
}

// A descriptor opened later (an output file) would otherwise take a missing
// number; made nmcli's standard output, it is closed at exec with the original
// number, and nmcli would start without that standard descriptor. The lowest
// free number is the missing one, as those below it are open. Without
// close-on-exec: like the others, it is nmcli's as well.
bool fillStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        if (errno != EBADF)
            return false;
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return false;
        }
    }
    return true;
}

} // namespace

bool repairInheritedState()
{
    return takeSignalsByDefault() && fillStandardDescriptors();
}
