// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

// Moves this process into a mount namespace of its own with an empty tmpfs at /tmp
// and /dev/null over /dev/log, so that the service's fixed /tmp files and its log
// lines stay inside the benchmark; every process it starts inherits both. Returns
// an empty text, or what went wrong.
QString enterPrivateTmp();
