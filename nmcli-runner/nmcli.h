// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// How one nmcli run is set up; every field is off by default.
struct NmcliOptions
{
    // LANG and LANGUAGE set to English for the child only, for output read back.
    bool forceEnglish = false;
    // nmcli's standard output goes to this file instead of the service's own.
    QString outputFile;
    // With outputFile: only the lines that contain this text reach the file.
    QString outputLineFilter;
    // Writes the "cmdStr = " debug line before anything else.
    bool echoCommand = false;
    // The argument at this position is masked in the debug line.
    std::optional<int> secretArgument;
};

// What runNmcli returns: 0 when nmcli exited with code 0; nmcli's own exit code
// (1 to 255) when it exited with another, 127 also when it could not be executed
// (the child reports a failed exec that way, as a shell does); or one of the
// negative values below, for runs the runner itself could not complete.
enum NmcliStatus : int {
    NmcliSucceeded = 0,
    // The output file could not be opened: nmcli was not started and the file
    // holds nothing of this run.
    NmcliOutputFileUnavailable = -1,
    // No pipe or no child process could be made: nmcli was not started.
    NmcliNotStarted = -2,
    // nmcli was ended by a signal.
    NmcliKilledBySignal = -3,
    // nmcli exited with 0, but not all of its filtered lines reached the file.
    NmcliOutputNotWritten = -4,
};

// Runs nmcli once with each argument as one argument of its own (no shell), waits
// for it without a time limit and returns an NmcliStatus or nmcli's exit code.
int runNmcli(const QStringList &arguments, NmcliOptions options);

// Writes "execute 'nmcli <subcommand>' in function '<method>' failed" at LOG_ERR.
// Both texts are the caller's fixed words, never call arguments.
void logOperationFailure(const char *subcommand, const char *method);
