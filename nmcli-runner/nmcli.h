// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "uniquefd.h"

#include <QString>
#include <QStringList>
#include <optional>

// A file that receives nmcli's standard output, named once: the run opens it by
// this path, and a message about it names the same.
struct OutputFile
{
    QString path;
};

// How one nmcli run is set up; every field is off by default.
struct NmcliOptions
{
    // LANG and LANGUAGE set to English for the child only, for output read back.
    bool forceEnglish = false;
    // nmcli's standard output goes to this file instead of the service's own.
    std::optional<OutputFile> outputFile;
    // With outputFile: only the lines that contain this text reach the file.
    QString outputLineFilter;
};

// What became of one run.
enum class NmcliOutcome {
    // nmcli ran to its end; its exit code says how (127 also when it could not be
    // executed: the child reports a failed exec that way, as a shell does).
    Exited,
    // nmcli exited with 0, but not all of its filtered lines reached the file: the
    // file is not what nmcli printed, so there is nothing to read back.
    OutputNotWritten,
    // nmcli was ended by a signal.
    KilledBySignal,
    // nmcli was started, but its end could not be waited for: how it ended is
    // unknown (a parent that ignores SIGCHLD has the kernel reap it unseen).
    EndUnknown,
    // The output file could not be opened: nmcli was not started and the file
    // holds nothing of this run.
    OutputFileUnavailable,
    // No pipe or no child process could be made: nmcli was not started.
    NotStarted,
};

struct NmcliResult
{
    NmcliOutcome outcome = NmcliOutcome::NotStarted;
    // nmcli's exit code, when it exited (Exited, OutputNotWritten).
    std::optional<int> exitCode;
    // The output file as this run opened it, rewound to its start for the
    // read-back: open after every run that opened it (empty when nmcli did not
    // start), but not when some of the filtered lines did not reach it. Being the
    // very file this run wrote, nothing that got the name since answers instead.
    UniqueFd output;

    bool succeeded() const { return outcome == NmcliOutcome::Exited && exitCode == 0; }
};

// How a run ended, from what waiting for it gave (waitForChild()).
NmcliResult resultOf(std::optional<int> waitStatus);

// Runs nmcli once with each argument as one argument of its own (no shell) and
// waits for it without a time limit.
NmcliResult runNmcli(const QStringList &arguments, const NmcliOptions &options);
