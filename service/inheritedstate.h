// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Puts right what a careless parent may have left the service that would break
// its runs of nmcli or keep it from ending: SIGCHLD, SIGTERM, SIGINT or SIGHUP
// ignored or blocked, or one of the standard descriptors closed.
// Called first in main, before anything opens a descriptor or starts a thread.
// Returns false when that could not be done.
bool repairInheritedState();
