/*
 * Counts detached client threads and link stoppers under clientLock, so the host can block until
 * none remain.
 */
#include "remote_state.h"

void EnterRcWorker(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    ++remote.workerThreads;
}

void LeaveRcWorker(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    --remote.workerThreads;
    // The count and the wake-up happen under clientLock, so no waiter misses the drop to zero.
    remote.workersEnded.notify_all();
}

void WaitForRcWorkers(RemoteState& remote) {
    std::unique_lock<std::mutex> lock(remote.clientLock);
    remote.workersEnded.wait(lock, [&remote] { return remote.workerThreads == 0; });
}
