// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Large blocks (a long argument, the text made of it) get pages of their own that
// go back to the system when freed, instead of staying in the heap after a burst.
void returnLargeBlocksWhenFreed();

// Whether the process can start a thread with the default stack now: under a low
// address-space limit it cannot, and QtDBus would wait for its own for ever.
bool aThreadCanStart();

class BusGate;

// When the bus connection is lost (the daemon gone, or the connection dropped),
// says so in the system log and ends with status 0 once `gate` has carried out
// every call it holds, so that the next call starts a fresh instance by
// activation.
void endWhenBusIsLost(BusGate &gate);
