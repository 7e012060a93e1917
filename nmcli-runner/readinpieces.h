// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// Reads `fd` to its end in pieces of at most `size` bytes, handing each to
// `take(data, count)`, which answers false to stop early; a read that a signal
// interrupts is made again. A read error counts as the end. Returns false when
// `take` stopped it.
template<typename Take> bool readInPieces(int fd, char *buffer, size_t size, Take &&take)
{
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return true;
        if (!take(static_cast<const char *>(buffer), size_t(count)))
            return false;
    }
}
