// SPDX-License-Identifier: GPL-2.0-or-later
#include "activation.h"

#include <mutex>

namespace {

std::mutex guard;
bool running = false;
bool cancelled = false;

} // namespace

namespace Activation {

void begin()
{
    const std::lock_guard<std::mutex> lock(guard);
    running = true;
    cancelled = false;
}

bool endWasCancelled()
{
    const std::lock_guard<std::mutex> lock(guard);
    // Clearing one flag and reading the other under one lock means a cancel is either reported
    // here or refused by markCancelled().
    running = false;
    return cancelled;
}

bool markCancelled()
{
    const std::lock_guard<std::mutex> lock(guard);
    // Outside a run this stores false, so nothing carries over.
    cancelled = running;
    return running;
}

bool stillRunning()
{
    const std::lock_guard<std::mutex> lock(guard);
    return running;
}

} // namespace Activation
