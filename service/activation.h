// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The join or bring-up the menu is waiting for, which CancelJoin may stop from a
// thread of its own while the main thread waits in nmcli.
namespace Activation {

// Around the nmcli run that activates; ending answers whether a cancel came.
void begin();
bool endWasCancelled();

// Marks the activation in progress as cancelled; false when none is.
bool markCancelled();
// Whether the activation that markCancelled() marked is still running.
bool stillRunning();

} // namespace Activation
