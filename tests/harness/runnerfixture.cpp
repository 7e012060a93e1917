// SPDX-License-Identifier: GPL-2.0-or-later
#include "runnerfixture.h"

#include "workdirectory.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <sys/stat.h>

// Prepares the test's own process for running the fake nmcli. setUp() must succeed before reset(),
// which restores PATH, the working directory and the fake's state; environment, umask and working
// directory are shared by the whole process.
RunnerFixture::RunnerFixture() : directory_(workDirectoryTemplate()) {}

void RunnerFixture::setUp()
{
    QVERIFY(directory_.isValid());
    nmcli_ = std::make_unique<FakeNmcli>(directory() + QStringLiteral("/nmcli"));
    qputenv("FAKE_NMCLI_DIR", QFile::encodeName(nmcli_->stateDirectory()));
    umask(022);
}

void RunnerFixture::reset()
{
    QVERIFY(nmcli_);
    qputenv("PATH", QFile::encodeName(nmcli_->binDirectory()));
    QVERIFY(QDir::setCurrent(directory()));
    nmcli_->reset();
    QFile::remove(outputPath());
}
