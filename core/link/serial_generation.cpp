#include "serial_generation.h"

#include "link/link_state.h"
#include "link/serial_thread.h"

namespace {

// Not set on threads that are not serial threads: they are never abandoned.
thread_local const LinkState* threadLink = nullptr;
thread_local long threadGeneration = -1;

}  // namespace

void EnterSerialGeneration() {
    threadLink = &Link();
    threadGeneration = Link().generation.load();
}

// A serial thread of a host that has since been replaced counts as abandoned too.
bool IsAbandonedSerialThread() {
    if (threadLink == nullptr) return false;
    const LinkState& link = Link();
    return threadLink != &link || threadGeneration != link.generation.load();
}

void AbandonSerialThread() { Link().generation.fetch_add(1); }
