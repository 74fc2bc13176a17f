#include "rc_clients.h"

#include <mutex>

#include "remote/remote_state.h"

bool AdmitRcClient(SocketHandle socket) {
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    if (remote.clients.size() >= static_cast<std::size_t>(kMaxRcClients)) return false;
    remote.clients.insert(socket);
    return true;
}

void ReleaseRcClient(SocketHandle socket) {
    // Closed under the lock, so that WakeRcClients never touches a handle already reused.
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    remote.clients.erase(socket);
    CloseSocket(socket);
}

void WakeRcClients() {
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    for (SocketHandle socket : remote.clients) WakeSocket(socket);
}

int RcClientCount() {
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    return static_cast<int>(remote.clients.size());
}
