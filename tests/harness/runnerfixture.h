// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "fakenmcli.h"
#include "nmcli.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// runNmcli in the test's own process against the fake nmcli, with the output file
// in the test's own directory.
class RunnerFixture
{
public:
    RunnerFixture();

    // For initTestCase: the fake installed, FAKE_NMCLI_DIR naming its records and
    // umask 022.
    void setUp();
    // For init: PATH holds only the fake's directory, the test's directory is the
    // working directory, the fake has no script and no record, no output file.
    void reset();

    QString directory() const { return directory_.path(); }
    QString outputPath() const { return directory() + QStringLiteral("/output"); }
    OutputFile outputFile() const { return {outputPath()}; }
    FakeNmcli &nmcli() { return *nmcli_; }

private:
    QTemporaryDir directory_;
    std::unique_ptr<FakeNmcli> nmcli_;
};
