#include "serial_generation.h"

#include "link/link_state.h"
#include "link/serial_thread.h"

namespace {

// Not set on threads that are not serial threads: they are never abandoned.
thread_local const LinkState* threadLink = nullptr;
thread_local long threadGeneration = -1;

}  // namespace

void EnterSerialGeneration(LinkState& link) {
    threadLink = &link;
    threadGeneration = link.generation.load();
}

bool IsAbandonedSerialThread() {
    if (threadLink == nullptr) return false;
    return threadGeneration != threadLink->generation.load();
}

void AbandonSerialThread(LinkState& link) { link.generation.fetch_add(1); }
