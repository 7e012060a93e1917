// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "uniquefd.h"

// The output files sit at fixed paths in world-writable /tmp, where any local user
// may have planted something first. The open looks the name up in its directory
// without following a link and never waits for a named pipe, and hands out only a
// regular file that belongs to this process's user, has no other name and lies on
// the directory's own mount; anything else counts as a file that cannot be opened.
// With openat2 the lookup stops before anything mounted over the name is asked.
// Without it (a kernel before Linux 5.6, or a filter that refuses the call) the
// open reaches what is mounted there and is refused only afterwards: a local
// user's FUSE file system there learns of it and may keep it waiting for ever.
// The file is open for reading and writing, so that the read-back reads through
// the descriptor nmcli's output went to.
UniqueFd openOutputFile(const char *path);
