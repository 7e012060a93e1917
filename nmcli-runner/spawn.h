// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>
#include <sys/types.h>

// Starts `program`, looked up on the process's PATH (/bin:/usr/bin when PATH is
// unset) as execvp does but never handing a file to a shell, with descriptors 0
// and 2 inherited and descriptor 1 replaced by `stdoutFd`, descriptor 2 by
// `stderrFd`, each when it is not -1; the
// child gets no other descriptor, every signal at its default disposition and an
// empty signal mask. Returns the pid, or -1 when no process could be created; a
// failed exec ends the child with 127.
pid_t spawnFromPath(const char *program, char *const argv[], char *const envp[], int stdoutFd,
                    int stderrFd = -1);

// Waits for the child without a time limit; returns waitpid's status, or nothing
// when the wait failed (the child is gone unseen, as under a parent that ignores
// SIGCHLD).
std::optional<int> waitForChild(pid_t pid);
