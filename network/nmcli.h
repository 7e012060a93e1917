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

// Statuses of runs that did not end in an exit code of nmcli's own.
enum NmcliStatus : int {
    NmcliSucceeded = 0,
    // The output file could not be opened: nmcli was not started and the file
    // holds nothing of this run.
    NmcliOutputFileUnavailable = -1,
    NmcliNotStarted = -2,
    NmcliKilledBySignal = -3,
    NmcliOutputNotWritten = -4,
};

// Runs nmcli once with each argument as one argument of its own (no shell), waits
// for it without a time limit and returns 0 exactly when it exited with code 0.
int runNmcli(const QStringList &arguments, NmcliOptions options);

// Writes "execute 'nmcli <subcommand>' in function '<method>' failed" at LOG_ERR.
// Both texts are the caller's fixed words, never call arguments.
void logOperationFailure(const char *subcommand, const char *method);
