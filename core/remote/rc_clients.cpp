#include "rc_clients.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "remote/remote_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seats = std::map<SocketHandle, RcClientSeat>;

bool HalfSent(const RcClientSeat& seat) {
    return seat.state == RcSeatState::Receiving || seat.state == RcSeatState::Sending;
}

// The seat to close among those that count (fromPeer: only the peer's): the longest idle, else,
// when allowed, the half-sent message (or reply not taken) begun longest ago and past the grace.
Seats::iterator Victim(Seats& seats, const IpAddress* fromPeer, bool halfSentToo, Clock::time_point now) {
    Seats::iterator idle = seats.end();
    Seats::iterator halfSent = seats.end();
    for (auto seat = seats.begin(); seat != seats.end(); ++seat) {
        const RcClientSeat& s = seat->second;
        if (s.evicted || (fromPeer != nullptr && s.peer != *fromPeer)) continue;
        if (s.state == RcSeatState::Idle && (idle == seats.end() || s.since < idle->second.since)) idle = seat;
        if (HalfSent(s) && now - s.since >= kRcHalfSentGrace &&
            (halfSent == seats.end() || s.since < halfSent->second.since)) {
            halfSent = seat;
        }
    }
    return idle != seats.end() || !halfSentToo ? idle : halfSent;
}

int StrikesOf(RemoteState& remote, const IpAddress& peer, Clock::time_point now) {
    const auto strikes = remote.strikes.find(peer);
    if (strikes == remote.strikes.end()) return 0;
    if (now - strikes->second.windowStart >= kRcStrikeWindow) {
        remote.strikes.erase(strikes);
        return 0;
    }
    return strikes->second.count;
}

void Strike(RemoteState& remote, const IpAddress& peer, Clock::time_point now) {
    if (StrikesOf(remote, peer, now) == 0) remote.strikes[peer] = RcStrikes{0, now};
    ++remote.strikes[peer].count;
}

// The seat taken from the addresses above their fair share, the fullest first, counting their
// strikes as seats: idle connections first, then (halfSentToo) half-sent messages past the grace.
Seats::iterator OverShareVictim(RemoteState& remote, const std::map<IpAddress, int>& held, int fairShare,
                                bool halfSentToo, Clock::time_point now) {
    std::vector<std::pair<int, IpAddress>> fullest;
    for (const auto& [address, seats] : held) {
        const int weight = seats + StrikesOf(remote, address, now);
        if (weight > fairShare) fullest.emplace_back(weight, address);
    }
    std::stable_sort(fullest.begin(), fullest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < fullest.size();) {
        // Addresses of equal weight are one choice: the longest idle among them goes first.
        Seats::iterator best = remote.seats.end();
        const int weight = fullest[i].first;
        for (; i < fullest.size() && fullest[i].first == weight; ++i) {
            const auto found = Victim(remote.seats, &fullest[i].second, halfSentToo, now);
            if (found == remote.seats.end()) continue;
            const bool idle = found->second.state == RcSeatState::Idle;
            const bool bestIdle = best != remote.seats.end() && best->second.state == RcSeatState::Idle;
            if (best == remote.seats.end() || (idle && !bestIdle) ||
                (idle == bestIdle && found->second.since < best->second.since)) {
                best = found;
            }
        }
        if (best != remote.seats.end()) return best;
    }
    return remote.seats.end();
}

// Within one address nothing tells its cash register from its flood: the seat held longest
// without a whole message being handled goes, whatever it is doing.
Seats::iterator OldestOfPeer(Seats& seats, const IpAddress& peer) {
    Seats::iterator oldest = seats.end();
    for (auto seat = seats.begin(); seat != seats.end(); ++seat) {
        const RcClientSeat& s = seat->second;
        if (s.evicted || s.peer != peer || s.state == RcSeatState::Answering) continue;
        if (oldest == seats.end() || s.since < oldest->second.since) oldest = seat;
    }
    return oldest;
}

void SetState(RemoteState& remote, SocketHandle socket, RcSeatState state) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    const auto seat = remote.seats.find(socket);
    // Idle since its admission or its last message: the thread's first wait changes nothing,
    // so the ages of connections admitted in turn stay in turn however their threads run.
    if (seat == remote.seats.end() || seat->second.state == state) return;
    seat->second.state = state;
    seat->second.since = Clock::now();
}

}  // namespace

RcAdmission AdmitRcClient(RemoteState& remote, SocketHandle socket, const IpAddress& peer, int perAddress) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    const auto now = Clock::now();
    std::map<IpAddress, int> held;
    int open = 0;
    for (const auto& [handle, seat] : remote.seats) {
        if (seat.evicted) continue;
        ++open;
        ++held[seat.peer];
    }
    const int fromPeer = held.count(peer) != 0 ? held[peer] : 0;
    const int addressLimit = std::max(1, perAddress - StrikesOf(remote, peer, now));
    RcAdmission admission;
    admission.addressLimit = addressLimit;
    if (fromPeer >= addressLimit || open >= kMaxRcClients) {
        admission.addressFull = fromPeer >= addressLimit;
        Seats::iterator victim = remote.seats.end();
        if (admission.addressFull) {
            victim = OldestOfPeer(remote.seats, peer);
        } else {
            const int addresses = static_cast<int>(held.size()) + (fromPeer == 0 ? 1 : 0);
            const int fairShare = std::max(1, kMaxRcClients / addresses);
            if (fromPeer < fairShare) {
                victim = OverShareVictim(remote, held, fairShare, true, now);
                if (victim == remote.seats.end()) victim = Victim(remote.seats, nullptr, false, now);
            } else {
                // Never from an address within its share: a flood must not take the cash register's seat.
                victim = OverShareVictim(remote, held, fairShare, false, now);
            }
        }
        if (victim == remote.seats.end()) return admission;
        victim->second.evicted = true;
        admission.evicted = victim->first;
        admission.evictedPeer = IpAddressText(victim->second.peer);
        admission.evictedIdleSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - victim->second.since).count();
        admission.evictedHalfSent = HalfSent(victim->second);
        admission.evictedSending = victim->second.state == RcSeatState::Sending;
        if (admission.evictedHalfSent) Strike(remote, victim->second.peer, now);
        WakeSocket(victim->first);  // its thread ends and closes it
    }
    remote.seats[socket] = RcClientSeat{peer, RcSeatState::Idle, now, false};
    admission.admitted = true;
    return admission;
}

void ReleaseRcClient(RemoteState& remote, SocketHandle socket) {
    // Closed under the lock, so that WakeRcClients never touches a handle already reused.
    std::lock_guard<std::mutex> guard(remote.clientLock);
    remote.seats.erase(socket);
    CloseSocket(socket);
}

bool IsRcClientEvicted(RemoteState& remote, SocketHandle socket) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    const auto seat = remote.seats.find(socket);
    return seat != remote.seats.end() && seat->second.evicted;
}

void MarkRcClientBusy(RemoteState& remote, SocketHandle socket) { SetState(remote, socket, RcSeatState::Receiving); }

void MarkRcClientAnswering(RemoteState& remote, SocketHandle socket) {
    SetState(remote, socket, RcSeatState::Answering);
}

void MarkRcClientSending(RemoteState& remote, SocketHandle socket) { SetState(remote, socket, RcSeatState::Sending); }

void MarkRcClientIdle(RemoteState& remote, SocketHandle socket) { SetState(remote, socket, RcSeatState::Idle); }

void StrikeRcClient(RemoteState& remote, SocketHandle socket) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    const auto seat = remote.seats.find(socket);
    if (seat != remote.seats.end() && !seat->second.evicted) Strike(remote, seat->second.peer, Clock::now());
}

void WakeRcClients(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    for (const auto& [socket, seat] : remote.seats) WakeSocket(socket);
}
