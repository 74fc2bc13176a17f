#pragma once
// The connected remote-control clients: bounded in number overall and per address, so that
// idle connections make room for a new client instead of locking it out, and woken when the
// server stops.

#include <chrono>
#include <string>

#include "devices/tcp_socket.h"

inline constexpr int kMaxRcClients = 64;

// One connection as the admission sees it.
struct RcClientSeat {
    IpAddress peer;
    // Waiting for the first byte of a message since lastActive; such a connection may be
    // closed to make room. A connection inside a message or its answer never is.
    bool idle = true;
    std::chrono::steady_clock::time_point lastActive;
    bool evicted = false;  // closed to make room; its thread has yet to end
};

struct RcAdmission {
    bool admitted = false;
    // The longest-idle connection closed to make room, or kNoSocket.
    SocketHandle evicted = kNoSocket;
    std::string evictedPeer;
    long long evictedIdleSeconds = 0;
    bool addressFull = false;  // the limit reached was the address's, not the server's
};

// Takes the socket in. When kMaxRcClients are connected, or perAddress from the peer's
// address, the longest idle of them is woken to make room; when none of them is idle the
// new one is not admitted.
RcAdmission AdmitRcClient(SocketHandle socket, const IpAddress& peer, int perAddress);
// Takes the socket out of the set and closes it.
void ReleaseRcClient(SocketHandle socket);
// A message started coming in, or its answer was sent and the next one is awaited.
void MarkRcClientBusy(SocketHandle socket);
void MarkRcClientIdle(SocketHandle socket);
// Makes every client thread's blocked receive return, so that it ends.
void WakeRcClients();
int RcClientCount();
