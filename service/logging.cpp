// SPDX-License-Identifier: GPL-2.0-or-later
#include "logging.h"

#include "commandtext.h"

#include <QByteArray>
#include <QDebug>
#include <syslog.h>

namespace {

QByteArray cannotOpenText(const OutputFile &file)
{
    return "Can't open the file " + file.path.toUtf8() + " !";
}

} // namespace

void logCommand(const QStringList &arguments, std::optional<int> secretArgument)
{
    qDebug() << "cmdStr = " << commandText(arguments, secretArgument);
}

void logRunFailure(const FailureLine &line)
{
    // TakeConnectionDownFailed gives "execute 'nmcli connection down' in function
    // 'zorvo_network_set_con_down' failed".
    const QByteArray text = QByteArrayLiteral("execute 'nmcli ") + line.subcommand +
                            "' in function '" + line.method + "' failed";
    syslog(LOG_ERR, "%s", text.constData());
}

void debugCannotOpen(const OutputFile &file)
{
    // Passed as a plain C string, because QDebug would put quotes around a QByteArray.
    qDebug() << cannotOpenText(file).constData() << Qt::endl;
}

void logCannotOpen(const OutputFile &file)
{
    // The text goes in as an argument, not as the format, so a percent sign in the path is written
    // as it stands.
    syslog(LOG_DEBUG, "%s", cannotOpenText(file).constData());
    debugCannotOpen(file);
}
