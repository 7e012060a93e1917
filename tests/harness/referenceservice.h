// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QProcess>
#include <QString>

// The reference-service program on a test's bus, under Name, which the test bus
// lets root own and call as it does the service's; it ends with this object.
class ReferenceService
{
public:
    static const QString Name;

    ReferenceService() = default;
    ReferenceService(const ReferenceService &) = delete;
    ReferenceService &operator=(const ReferenceService &) = delete;
    ~ReferenceService();

    // Starts it on the bus at `busAddress` and waits until it owns its name;
    // returns an empty text on success, else what went wrong.
    QString start(const QString &busAddress);
    bool isRunning() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};
