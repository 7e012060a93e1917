// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Large blocks (a long argument, the text made of it) get pages of their own that
// go back to the system when freed, instead of staying in the heap after a burst.
void returnLargeBlocksWhenFreed();

// Whether the process can start a thread with the default stack now: under a low
// address-space limit it cannot, and QtDBus would wait for its own for ever.
bool aThreadCanStart();
