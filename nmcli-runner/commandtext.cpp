// SPDX-License-Identifier: GPL-2.0-or-later
#include "commandtext.h"

// Masks by position, not by content: with arguments a, b and secret index 1 it gives "nmcli a
// ********"; an argument containing blanks is not quoted.
QString commandText(const QStringList &arguments, std::optional<int> secretArgument)
{
    QString text = QStringLiteral("nmcli");
    for (int position = 0; position < arguments.size(); ++position) {
        text += QLatin1Char(' ');
        if (secretArgument && *secretArgument == position)
            text += QLatin1String("********");
        else
            text += arguments.at(position);
    }
    return text;
}
