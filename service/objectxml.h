// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "exportedmethods.h"

#include <QString>

// Introspection data as QtDBus writes it for an object that exports its slots, and
// for the empty nodes above it, so that callers read what they always read.

// The object: its methods under `interface`, then the standard interfaces.
QString objectIntrospection(const ExportedMethods &methods, const QString &interface);

// A node with no object of its own and one child node.
QString nodeIntrospection(const QString &child);
