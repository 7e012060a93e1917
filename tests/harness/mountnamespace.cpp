// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountnamespace.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the calling thread its own view of the file system: a private mount namespace, an empty
// /tmp with chosen directories bound back in and, on request, another file over /dev/log.
// enterMountNamespace() has to come first, or the mounts land in the namespace shared with others.
// /tmp is replaced before /dev, because mountOwnDev() parks the old /dev below the new /tmp.
// Errors travel up as texts, and mounts already made are not undone, so after a failure the
// namespace is half built.
const QString Tmp = QStringLiteral("/tmp");

QString systemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

QString makeDirectories(const QString &path)
{
    QString partial;
    // mkdir() makes one level at a time, so "/tmp/a/b" is made as "/tmp", "/tmp/a" and "/tmp/a/b".
    // Levels that exist are fine. The path is taken from the root even without a leading slash.
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + component;
        if (mkdir(QFile::encodeName(partial).constData(), 0755) != 0 && errno != EEXIST)
            return systemError(QStringLiteral("creating ") + partial);
    }
    return QString();
}

QString makeEmptyFile(const QString &path)
{
    // Without O_TRUNC an existing file keeps its content, and O_NOFOLLOW makes a symbolic link at
    // the end of the path an error.
    const int fd = open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return systemError(QStringLiteral("creating ") + path);
    close(fd);
    return QString();
}

// The directories of `keep` that lie under /tmp, as the kernel resolves them,
// without those inside another one of them.
QStringList keptUnderTmp(const QStringList &keep)
{
    QStringList underTmp;
    for (const QString &directory : keep) {
        char resolved[PATH_MAX];
        // Resolving links finds a directory that is named elsewhere but lies under /tmp. One that
        // does not exist is left out without an error.
        if (realpath(QFile::encodeName(directory).constData(), resolved) == nullptr)
            continue;
        const QString path = QFile::decodeName(resolved);
        if (path.startsWith(Tmp + QLatin1Char('/')))
            underTmp.append(path);
    }
    std::sort(underTmp.begin(), underTmp.end());
    QStringList outermost;
    for (const QString &path : underTmp) {
        // The added slash keeps "/tmp/ab" from passing as a directory inside "/tmp/a".
        if (outermost.isEmpty() || !path.startsWith(outermost.last() + QLatin1Char('/')))
            outermost.append(path);
    }
    return outermost;
}

QString mountTmpKeeping(const QStringList &keep)
{
    // Has to come before the mount: behind the new tmpfs the host's directories no longer resolve.
    const QStringList kept = keptUnderTmp(keep);
    // The host's /tmp stays reachable through this descriptor once the new one
    // covers it.
    const int hostTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (hostTmp < 0)
        return systemError(QStringLiteral("opening /tmp"));
    QString failure;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        failure = systemError(QStringLiteral("mounting a tmpfs on /tmp"));
    // With descriptor 7, "/tmp/build/x" is bound from "/proc/self/fd/7/build/x": mid() cuts off
    // the four characters of "/tmp" and keeps the slash.
    const QString hostTmpPath = QStringLiteral("/proc/self/fd/%1").arg(hostTmp);
    // A failure turns the remaining rounds into no-ops instead of returning, so that the
    // descriptor is closed on this path too.
    for (const QString &path : kept) {
        if (failure.isEmpty())
            failure = makeDirectories(path);
        if (failure.isEmpty())
            failure = bindMount(hostTmpPath + path.mid(Tmp.size()), path);
    }
    close(hostTmp);
    return failure;
}

// A /dev with the usual nodes of the machine's own and room for a log socket, for
// a machine without /dev/log: there is nothing to bind over, and the host's /dev
// must not gain one.
QString mountOwnDev()
{
    // The tmpfs mounted on /dev below hides the machine's nodes, so they are first made reachable
    // here, on the private /tmp.
    const QString hostDev = QStringLiteral("/tmp/.host-dev");
    QString failure = makeDirectories(hostDev);
    if (failure.isEmpty())
        failure = bindMount(QStringLiteral("/dev"), hostDev);
    if (!failure.isEmpty())
        return failure;
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0)
        return systemError(QStringLiteral("mounting a tmpfs on /dev"));
    // Nodes are bound onto empty files, directories onto directories.
    const std::pair<const char *, bool> entries[] = {
        {"null", false},    {"zero", false}, {"full", false}, {"random", false},
        {"urandom", false}, {"tty", false},  {"pts", true},   {"shm", true}};
    // An entry that the machine's own /dev lacks makes its bind mount fail, which ends the whole
    // setup.
    for (const auto &[name, isDirectory] : entries) {
        const QString target = QStringLiteral("/dev/") + QLatin1String(name);
        failure = isDirectory ? makeDirectories(target) : makeEmptyFile(target);
        if (failure.isEmpty())
            failure = bindMount(hostDev + QLatin1Char('/') + QLatin1String(name), target);
        if (!failure.isEmpty())
            return failure;
    }
    const std::pair<const char *, const char *> links[] = {{"/proc/self/fd", "/dev/fd"},
                                                           {"/proc/self/fd/0", "/dev/stdin"},
                                                           {"/proc/self/fd/1", "/dev/stdout"},
                                                           {"/proc/self/fd/2", "/dev/stderr"}};
    // /proc/self is resolved for whichever process follows the link, so these serve every process
    // in the namespace.
    for (const auto &[target, link] : links) {
        if (symlink(target, link) != 0)
            return systemError(QStringLiteral("linking ") + QLatin1String(link));
    }
    // The recursive bind brought along the mounts below /dev, such as pts, and a plain unmount
    // would fail as busy. The nodes bound above are mounts of their own and stay. rmdir() works
    // only once nothing is mounted there.
    if (umount2(QFile::encodeName(hostDev).constData(), MNT_DETACH) != 0 ||
        rmdir(QFile::encodeName(hostDev).constData()) != 0)
        return systemError(QStringLiteral("removing ") + hostDev);
    // A bind mount needs an existing target, and this empty file is the one coverDevLog() mounts
    // over.
    return makeEmptyFile(QStringLiteral("/dev/log"));
}

QString coverDevLog(const QString &source)
{
    struct stat devLog = {};
    // A dangling link (the journal's socket, with journald gone) counts as none.
    if (stat("/dev/log", &devLog) != 0) {
        // Only absence leads to a /dev of our own; with another error, such as a refused
        // permission, it is unknown whether a socket is there.
        if (errno != ENOENT)
            return systemError(QStringLiteral("looking at /dev/log"));
        const QString failure = mountOwnDev();
        if (!failure.isEmpty())
            return failure;
    }
    // mount() follows a symbolic link at the target, so where /dev/log is a link, the file it
    // leads to is covered.
    return bindMount(source, QStringLiteral("/dev/log"));
}

} // namespace

QString enterMountNamespace()
{
    if (unshare(CLONE_NEWNS) != 0)
        return systemError(QStringLiteral("unshare(CLONE_NEWNS), which needs root"));
    // Without this the mounts made here would propagate back to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError(QStringLiteral("making / private"));
    return QString();
}

QString bindMount(const QString &source, const QString &target)
{
    if (mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
              MS_BIND | MS_REC, nullptr) != 0)
        return systemError(QStringLiteral("bind-mounting %1 on %2").arg(source, target));
    return QString();
}

QString mountPrivateTmp(const PrivateTmp &setup)
{
    const QString failure = mountTmpKeeping(setup.keep);
    // A failed /tmp also stops here, since mountOwnDev() would otherwise work in the host's /tmp.
    if (!failure.isEmpty() || setup.devLog.isEmpty())
        return failure;
    return coverDevLog(setup.devLog);
}
