// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QStringList>
#include <vector>

// The argv of one nmcli run: "nmcli" and each argument as its UTF-8 bytes,
// NULL-terminated; every text stays exactly one argument.
// The longest single argument the kernel passes to a program (MAX_ARG_STRLEN less
// its NUL), in bytes: with a longer one nmcli cannot be started.
long longestNmcliArgument();

class ArgumentVector
{
public:
    explicit ArgumentVector(const QStringList &arguments);
    ArgumentVector(const ArgumentVector &) = delete;
    ArgumentVector &operator=(const ArgumentVector &) = delete;

    char *const *argv() const { return pointers_.data(); }
    // Whether the kernel takes every argument (none longer than
    // longestNmcliArgument()).
    bool kernelTakes() const;

private:
    std::vector<QByteArray> encoded_;
    std::vector<char *> pointers_;
};
