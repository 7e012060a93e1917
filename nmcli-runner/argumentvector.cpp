// SPDX-License-Identifier: GPL-2.0-or-later
#include "argumentvector.h"

#include <algorithm>
#include <unistd.h>

long longestNmcliArgument()
{
    // The kernel allows 32 pages for each argument, its terminating NUL included.
    static const long longest = 32 * sysconf(_SC_PAGESIZE) - 1;
    return longest;
}

ArgumentVector::ArgumentVector(const QStringList &arguments)
{
    encoded_.reserve(size_t(arguments.size()));
    // Room for the program name and the closing null as well.
    pointers_.reserve(size_t(arguments.size()) + 2);
    static char program[] = "nmcli";
    pointers_.push_back(program);
    for (const QString &argument : arguments) {
        encoded_.push_back(argument.toUtf8());
        // Points into the bytes kept in encoded_, so the pointer is good while this object lives.
        pointers_.push_back(encoded_.back().data());
    }
    pointers_.push_back(nullptr);
}

bool ArgumentVector::kernelTakes() const
{
    return std::all_of(encoded_.begin(), encoded_.end(), [](const QByteArray &argument) {
        return argument.size() <= longestNmcliArgument();
    });
}
