// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The mount namespaces of the suite, the benchmark and scripts/run, made one way.
// Each function returns an empty text, or what went wrong.

// Moves the calling thread into a mount namespace of its own, which the process
// has too when the thread is its only one (CLONE_NEWNS takes CLONE_FS with it).
// Every mount made afterwards stays inside, and children started from the thread
// inherit it.
QString enterMountNamespace();

// Mounts `source` (and what is mounted below it) over `target` in this namespace.
QString bindMount(const QString &source, const QString &target);

// What the service's fixed /tmp files and its system log see instead of the host's.
struct PrivateTmp
{
    // Directories that stay where they are, whatever lies above them: a checkout
    // or build under the host's /tmp would otherwise vanish with it.
    QStringList keep;
    // Bound over /dev/log (on a /dev of this namespace's own where the machine
    // has none): the test's socket, or /dev/null to drop every line. Empty
    // leaves /dev/log as it is.
    QString devLog;
};

// In a mount namespace entered with enterMountNamespace(): an empty tmpfs on
// /tmp, as the machine's own (mode 1777), holding only what `keep` names.
QString mountPrivateTmp(const PrivateTmp &setup);
