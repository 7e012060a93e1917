// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a program in a mount namespace of its own with a private /tmp, as the
// suite runs the service, and as scripts/run does. The program takes this
// process's place (same PID), so /proc/PID/root/tmp is the program's /tmp.
//
//   sandbox [--keep DIRECTORY]... [--dev-log SOCKET] [--umask MODE]
//           [--careless-parent] [--ignore-signal NUMBER]... [--block-signal NUMBER]...
//           [--close FD]...
//           -- PROGRAM [ARGUMENT...]
//
// --keep: a directory that stays visible inside (the checkout, a build, a bus
//   socket's directory), wherever it is; --dev-log: what /dev/log becomes;
// --umask: the program's umask (octal); --careless-parent: the program gets what
//   a careless parent leaves its children, none of which may reach nmcli: a
//   descriptor without close-on-exec (this program's file, read-only, as 9),
//   SIGINT and SIGQUIT ignored as a shell leaves a command it starts in the
//   background, and SIGUSR1 blocked; --ignore-signal, --block-signal and --close:
//   a parent more careless still, with that signal ignored or blocked too, or that
//   descriptor (0 to 2) closed.
#include "mountnamespace.h"

#include <QFile>
#include <QList>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: sandbox [--keep DIRECTORY]... [--dev-log SOCKET] [--umask MODE] "
               "[--careless-parent] [--ignore-signal NUMBER]... [--block-signal NUMBER]... "
               "[--close FD]... "
               "-- PROGRAM [ARGUMENT...]\n",
               stderr);
    return 2;
}

int failed(const QString &what)
{
    QTextStream(stderr) << "sandbox: " << what << '\n';
    return 1;
}

bool actAsCarelessParent()
{
    const int descriptor = open("/proc/self/exe", O_RDONLY);
    if (descriptor < 0 || (descriptor != 9 && dup2(descriptor, 9) != 9))
        return false;
    if (descriptor != 9)
        close(descriptor);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    return signal(SIGINT, SIG_IGN) != SIG_ERR && signal(SIGQUIT, SIG_IGN) != SIG_ERR &&
           sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    PrivateTmp privateTmp;
    long programUmask = -1;
    bool carelessParent = false;
    QList<int> ignoredSignals;
    QList<int> blockedSignals;
    QList<int> closedDescriptors;
    int index = 1;
    for (; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
        const bool hasValue = index + 1 < argc;
        if (std::strcmp(argv[index], "--keep") == 0 && hasValue)
            privateTmp.keep.append(QFile::decodeName(argv[++index]));
        else if (std::strcmp(argv[index], "--dev-log") == 0 && hasValue)
            privateTmp.devLog = QFile::decodeName(argv[++index]);
        else if (std::strcmp(argv[index], "--umask") == 0 && hasValue)
            programUmask = std::strtol(argv[++index], nullptr, 8);
        else if (std::strcmp(argv[index], "--careless-parent") == 0)
            carelessParent = true;
        else if (std::strcmp(argv[index], "--ignore-signal") == 0 && hasValue)
            ignoredSignals.append(std::atoi(argv[++index]));
        else if (std::strcmp(argv[index], "--block-signal") == 0 && hasValue)
            blockedSignals.append(std::atoi(argv[++index]));
        else if (std::strcmp(argv[index], "--close") == 0 && hasValue)
            closedDescriptors.append(std::atoi(argv[++index]));
        else
            return usage();
    }
    if (index + 1 >= argc)
        return usage();
    char **program = argv + index + 1;

    QString failure = enterMountNamespace();
    if (failure.isEmpty())
        failure = mountPrivateTmp(privateTmp);
    if (!failure.isEmpty())
        return failed(failure);
    if (programUmask >= 0)
        umask(mode_t(programUmask & 0777));
    if (carelessParent && !actAsCarelessParent())
        return failed(QStringLiteral("cannot leave the program a careless parent's state: ") +
                      QString::fromLocal8Bit(std::strerror(errno)));
    for (const int number : ignoredSignals) {
        if (signal(number, SIG_IGN) == SIG_ERR)
            return failed(QStringLiteral("cannot ignore signal %1").arg(number));
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int number : blockedSignals)
        sigaddset(&blocked, number);
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0)
        return failed(QStringLiteral("cannot block the signals"));
    // Last, so that nothing before the exec takes the numbers again; a failed
    // exec then may have no stderr left to say so.
    for (const int fd : closedDescriptors)
        close(fd);
    execvp(program[0], program);
    return failed(QStringLiteral("cannot run ") + QFile::decodeName(program[0]) +
                  QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}
