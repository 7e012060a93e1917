// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "exportedmethods.h"

#include <QString>
#include <QStringList>

// Introspection data as QtDBus writes it for an object that exports its slots, and
// for the empty nodes above it, so that callers read what they always read.

// The object: its methods under `interface`, then the standard interfaces.
QString objectIntrospection(const ExportedMethods &methods, const QString &interface);

// An object's introspection data with the nodes below it, as QtDBus lists them
// after its interfaces.
QString withChildNodes(const QString &objectXml, const QStringList &children);

// A node with no object of its own, only the nodes below it.
QString nodeIntrospection(const QStringList &children);
