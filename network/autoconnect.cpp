/*
 * Reads and changes a connection profile's autoconnect setting through nmcli. Setting it is judged
 * by nmcli's exit status alone. Reading it sends nmcli's filtered output to a fixed file in /tmp,
 * then takes the answer from the first line of that file. Both methods hand their work to
 * relayToMainThread as a lambda that holds copies of the arguments.
 */
#include "greeterhelp.h"
#include "nmcli.h"
#include "readback.h"

#include <QDebug>

namespace {

const char AutoconnectOutputFile[] = "/tmp/zorvo-nm-auto-lightdm";
const char CannotOpenAutoconnectOutputFile[] = "Can't open the file /tmp/zorvo-nm-auto-lightdm !";

} // namespace

bool GreeterHelp::zorvo_network_set_autoconnect(QString con_name, bool autocon)
{
    return relayToMainThread([=] {
        return runNmcli({QStringLiteral("connection"), QStringLiteral("modify"), con_name,
                         QStringLiteral("connection.autoconnect"),
                         autocon ? QStringLiteral("yes") : QStringLiteral("no")},
                        {}) == 0;
    });
}

bool GreeterHelp::zorvo_network_get_autoconnect(QString con_name)
{
    return relayToMainThread([=] {
        NmcliOptions options;
        options.forceEnglish = true;
        options.outputFile = QLatin1String(AutoconnectOutputFile);
        // The colon keeps out properties whose names go on after "autoconnect", such as
        // connection.autoconnect-priority.
        options.outputLineFilter = QStringLiteral("autoconnect:");
        options.echoCommand = true;
        // nmcli lists nothing for a profile it does not know, so a failed run needs
        // no case of its own: the file stays empty.
        const int status =
            runNmcli({QStringLiteral("connection"), QStringLiteral("show"), con_name}, options);

        const std::optional<QString> firstLine = readBackFirstLine(AutoconnectOutputFile, status);
        if (!firstLine) {
            qDebug() << CannotOpenAutoconnectOutputFile << Qt::endl;
            return false;
        }
        // A line such as "connection.autoconnect: yes" gives true; an empty file gives an empty
        // text and so false.
        return firstLine->contains(QLatin1String("yes"));
    });
}
