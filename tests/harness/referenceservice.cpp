// SPDX-License-Identifier: GPL-2.0-or-later
#include "referenceservice.h"

#include "terminateprocess.h"

#ifndef REFERENCE_SERVICE_PROGRAM
#error "REFERENCE_SERVICE_PROGRAM must name the reference-service program"
#endif

// Runs the reference program as a child and treats its "ready" line as the sign that it can be
// called. start() passes the bus address and Name, then blocks until that line arrives, and the
// destructor ends the child.
const QString ReferenceService::Name = QStringLiteral("org.greeter.Reference");

ReferenceService::~ReferenceService()
{
    terminateProcess(process_);
}

QString ReferenceService::start(const QString &busAddress)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(REFERENCE_SERVICE_PROGRAM), {busAddress, Name});
    if (!process_.waitForStarted(10000))
        return QStringLiteral("reference-service did not start: ") + process_.errorString();
    // Output may arrive in pieces, so this waits for a whole line; the limit applies to each wait.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(30000))
            return QStringLiteral("reference-service did not get ready");
    }
    if (process_.readLine() != "ready\n")
        return QStringLiteral("reference-service did not get ready");
    return QString();
}
