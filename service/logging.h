// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "failurelines.h"
#include "nmcli.h"

#include <QStringList>
#include <optional>

// Every line the service writes about a call's work, each text in one place: fixed
// words and paths only, and no call argument anywhere but in the debug line of the
// command, whose secret is masked.

// The "cmdStr = " debug line: the command as nmcli gets it, the argument at
// `secretArgument` masked.
void logCommand(const QStringList &arguments, std::optional<int> secretArgument = std::nullopt);

// The method's failure line at LOG_ERR.
void logRunFailure(const FailureLine &line);

// "Can't open the file <path> !" as a debug line.
void debugCannotOpen(const OutputFile &file);
// The same, also in the system log at LOG_DEBUG.
void logCannotOpen(const OutputFile &file);
