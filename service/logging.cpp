// SPDX-License-Identifier: GPL-2.0-or-later
#include "logging.h"

#include "commandtext.h"

#include <QByteArray>
#include <QDebug>
#include <syslog.h>

namespace {

// Shared by the debug line and the system log entry, so both carry the same words.
QByteArray cannotOpenText(const OutputFile &file)
{
    return "Can't open the file " + file.path.toUtf8() + " !";
}

} // namespace

void logCommand(const QStringList &arguments, std::optional<int> secretArgument)
{
    qDebug() << "cmdStr = " << commandText(arguments, secretArgument);
}

void logRunFailure(const char *subcommand, const char *method)
{
    // Held in a named variable so that the bytes constData() points to are still there when syslog
    // reads them.
    const QByteArray line =
        QByteArrayLiteral("execute 'nmcli ") + subcommand + "' in function '" + method + "' failed";
    // The text goes in as an argument to a fixed format, so a percent sign in it is printed as it
    // stands.
    syslog(LOG_ERR, "%s", line.constData());
}

void debugCannotOpen(const OutputFile &file)
{
    qDebug() << cannotOpenText(file).constData() << Qt::endl;
}

void logCannotOpen(const OutputFile &file)
{
    syslog(LOG_DEBUG, "%s", cannotOpenText(file).constData());
    debugCannotOpen(file);
}
