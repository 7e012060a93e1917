// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "uniquefd.h"

// The output files sit at fixed paths in world-writable /tmp, where any local user
// may have planted something first. Both opens look the name up in its directory
// without following a link or crossing into anything mounted there, never wait,
// and hand out only a regular file that belongs to this process's user and has no
// other name; anything else counts as a file that cannot be opened.
UniqueFd openOutputFileForWriting(const char *path);
UniqueFd openOutputFileForReading(const char *path);
