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
// Each connection the bus has not yet named: its first call's bytes of its own,
// for as many connections at once as the two accounts the bus policy lets call
// may hold (256 each); beyond those, a pool they all share.
constexpr qint64 OwnBytesPerConnection = 8 * 1024;
constexpr int ConnectionsWithOwnPlaces = 512;
constexpr int CallsOfUnnamed = 16;
constexpr qint64 BytesOfUnnamed = 4 * 1024 * 1024;
// Callers gone before the bus named them, all together.
constexpr int CallsNotNamed = 128;
constexpr qint64 BytesNotNamed = 2 * 1024 * 1024;

} // namespace ServiceLimit
