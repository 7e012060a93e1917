// SPDX-License-Identifier: GPL-2.0-or-later
#include "startup.h"

#include "busgate.h"
#include "buslibrary.h"

#include <QCoreApplication>
#include <cstdlib>
#include <malloc.h>
#include <pthread.h>
#include <syslog.h>

namespace {

// Above the longest argument a run can take, so that the calls the service holds
// stay in the heap and only what it refuses at once is mapped and unmapped.
const int MappedBlockBytes = 256 * 1024;

// Set once, before the bus is screened, and read on the thread that reads it.
BusGate *gateToEnd = nullptr;

void *doNothing(void *)
{
    return nullptr;
}

} // namespace

void returnLargeBlocksWhenFreed()
{
    // A fixed threshold also keeps glibc from raising it after the first large
    // block is freed, which would put every later one in the heap.
    mallopt(M_MMAP_THRESHOLD, MappedBlockBytes);
}

bool aThreadCanStart()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, doNothing, nullptr) != 0)
        return false;
    return pthread_join(thread, nullptr) == 0;
}

void endWhenBusIsLost(BusGate &gate)
{
    gateToEnd = &gate;
    whenBusLost([] {
        syslog(LOG_WARNING, "The connection to the system bus is lost: ending after the calls "
                            "already taken");
        gateToEnd->endAfterHeldCalls();
    });
}
