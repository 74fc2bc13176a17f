#include "rc_clients.h"

#include <mutex>

#include "remote/remote_state.h"

namespace {

using Seats = std::map<SocketHandle, RcClientSeat>;

// The idle seat waiting longest among those that count (fromPeer: only the peer's).
Seats::iterator LongestIdle(Seats& seats, const IpAddress* fromPeer) {
    Seats::iterator found = seats.end();
    for (auto seat = seats.begin(); seat != seats.end(); ++seat) {
        const RcClientSeat& s = seat->second;
        if (!s.idle || s.evicted || (fromPeer != nullptr && s.peer != *fromPeer)) continue;
        if (found == seats.end() || s.lastActive < found->second.lastActive) found = seat;
    }
    return found;
}

void SetIdle(SocketHandle socket, bool idle) {
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    const auto seat = remote.seats.find(socket);
    // Idle since its admission or its last message: the thread's first wait changes nothing,
    // so the ages of connections admitted in turn stay in turn however their threads run.
    if (seat == remote.seats.end() || seat->second.idle == idle) return;
    seat->second.idle = idle;
    seat->second.lastActive = std::chrono::steady_clock::now();
}

}  // namespace

RcAdmission AdmitRcClient(SocketHandle socket, const IpAddress& peer, int perAddress) {
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    int fromPeer = 0;
    int open = 0;
    for (const auto& [handle, seat] : remote.seats) {
        if (seat.evicted) continue;
        ++open;
        if (seat.peer == peer) ++fromPeer;
    }
    RcAdmission admission;
    if (fromPeer >= perAddress || open >= kMaxRcClients) {
        admission.addressFull = fromPeer >= perAddress;
        const auto victim = LongestIdle(remote.seats, admission.addressFull ? &peer : nullptr);
        if (victim == remote.seats.end()) return admission;
        const auto now = std::chrono::steady_clock::now();
        victim->second.evicted = true;
        admission.evicted = victim->first;
        admission.evictedPeer = IpAddressText(victim->second.peer);
        admission.evictedIdleSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - victim->second.lastActive).count();
        WakeSocket(victim->first);  // its thread ends and closes it
    }
    remote.seats[socket] = RcClientSeat{peer, true, std::chrono::steady_clock::now(), false};
    admission.admitted = true;
    return admission;
}

void ReleaseRcClient(SocketHandle socket) {
    // Closed under the lock, so that WakeRcClients never touches a handle already reused.
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    remote.seats.erase(socket);
    CloseSocket(socket);
}

void MarkRcClientBusy(SocketHandle socket) { SetIdle(socket, false); }

void MarkRcClientIdle(SocketHandle socket) { SetIdle(socket, true); }

void WakeRcClients() {
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    for (const auto& [socket, seat] : remote.seats) WakeSocket(socket);
}

int RcClientCount() {
    RemoteState& remote = Remote();
    std::lock_guard<std::mutex> guard(remote.clientLock);
    return static_cast<int>(remote.seats.size());
}
