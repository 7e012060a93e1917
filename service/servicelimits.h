// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QtGlobal>

// The figures of the limits the service holds its callers to, written here only:
// the configure step reads each line "constexpr TYPE Name = VALUE;" (VALUE whole
// numbers and '*') into LIMIT_Name, and LIMIT_Name_KiB and LIMIT_Name_MiB where
// it divides, for the man page and GREETER-AUTHORS.md that quote them.
namespace ServiceLimit {

// The calls of one account held at once, and the bytes of their arguments: for
// twice as many calls of the longest name a run can take.
constexpr int CallsPerAccount = 16;
constexpr qint64 BytesPerAccount = 4 * 1024 * 1024;
// Of all accounts but root's together.
constexpr int CallsOfOthers = 32;
constexpr qint64 BytesOfOthers = 8 * 1024 * 1024;

} // namespace ServiceLimit
