// SPDX-License-Identifier: GPL-2.0-or-later
#include "logging.h"
#include "nmcli.h"
#include "operations.h"
#include "readback.h"

#include <algorithm>

namespace {

const OutputFile AutoconnectOutputFile{QStringLiteral("/tmp/zorvo-nm-auto-lightdm")};
// Only the flag's own line starts so; a name may contain "autoconnect: yes" too.
const char FlagPrefix[] = "connection.autoconnect:";

// "yes" anywhere in the line, also inside a longer word, case-sensitively.
bool saysYes(const QString &flagLine)
{
    return flagLine.contains(QLatin1String("yes"));
}

} // namespace

bool setAutoconnect(const QString &con_name, bool autocon)
{
    return runNmcli(QStringList{QStringLiteral("connection"), QStringLiteral("modify")} +
                        profileNamed(con_name) +
                        QStringList{QStringLiteral("connection.autoconnect"),
                                    autocon ? QStringLiteral("yes") : QStringLiteral("no")},
                    {})
        .succeeded();
}

bool autoconnectIsOn(const QString &con_name)
{
    const QStringList arguments =
        QStringList{QStringLiteral("connection"), QStringLiteral("show")} + profileNamed(con_name);
    NmcliOptions options;
    options.forceEnglish = true;
    options.outputFile = AutoconnectOutputFile;
    options.outputLineFilter = QStringLiteral("autoconnect:");
    logCommand(arguments);
    // nmcli lists nothing for a profile it does not know, so a failed run needs
    // no case of its own: the file stays empty.
    const NmcliResult result = runNmcli(arguments, options);

    const std::optional<QStringList> flagLines =
        readBackLinesStartingWith(result.output, FlagPrefix);
    if (!flagLines) {
        debugCannotOpen(AutoconnectOutputFile);
        return false;
    }
    // nmcli prints a name as it is, line feeds included, so a name can bring a
    // flag line of its own, before the real one (connection.id) and, while the
    // profile is active, after it (GENERAL.NAME). Each listed profile has one real
    // flag line; asking all of them to say yes lets a name turn the reply false,
    // never true.
    return !flagLines->isEmpty() && std::all_of(flagLines->begin(), flagLines->end(), saysYes);
}
