// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// "nmcli" and the arguments separated by blanks, the secret one masked with a text
// that does not depend on it.
QString commandText(const QStringList &arguments, std::optional<int> secretArgument);
