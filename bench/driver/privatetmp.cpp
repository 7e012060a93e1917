// SPDX-License-Identifier: GPL-2.0-or-later
#include "privatetmp.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Gives the process a mount namespace with its own /tmp and a silenced /dev/log, stopping at the
// first step that fails. The error text is built from errno, so this helper has to be called
// straight after the failing call.
QString failure(const char *what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(std::strerror(errno));
}

} // namespace

QString enterPrivateTmp()
{
    if (unshare(CLONE_NEWNS) != 0)
        return failure("unshare(CLONE_NEWNS), which needs root");
    // Without this the new mounts would propagate back to the host's namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("making / private");
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failure("mounting a tmpfs on /tmp");
    struct stat devLog = {};
    // A missing /dev/log, a directory or a symbolic link is passed over without an error.
    if (lstat("/dev/log", &devLog) == 0 && !S_ISDIR(devLog.st_mode) && !S_ISLNK(devLog.st_mode) &&
        mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) != 0)
        return failure("covering /dev/log");
    return QString();
}
