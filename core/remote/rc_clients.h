#pragma once
// The connected remote-control clients: bounded in number overall and per address, so that
// idle connections make room for a new client instead of locking it out, a client from an
// address holding less than its fair share of the seats gets one, and woken when the server
// stops. The seats are those of the server state each function is given.

#include <chrono>
#include <string>

#include "devices/tcp_socket.h"

struct RemoteState;

inline constexpr int kMaxRcClients = 64;
// A half-sent message is left alone this long after its first byte; after it, it may be closed
// to seat a client from an address holding less than its fair share.
inline constexpr std::chrono::seconds kRcHalfSentGrace{2};
// Each half-sent message of an address that ran out or was closed to make room counts against
// the address for this long: one seat less for it, and one seat more when the fullest is sought.
inline constexpr std::chrono::minutes kRcStrikeWindow{1};

enum class RcSeatState {
    Idle,       // waiting for the first byte of a message; may be closed to make room
    Receiving,  // inside a message: closed to make room only past the grace, for a fair share
    Answering,  // its message is whole and being handled: never closed to make room
    Sending,    // its reply is going out: a client that does not take it holds the seat like a half-sent message
};

// One connection as the admission sees it.
struct RcClientSeat {
    IpAddress peer;
    RcSeatState state = RcSeatState::Idle;
    std::chrono::steady_clock::time_point since;  // of its state
    bool evicted = false;  // closed to make room; its thread has yet to end
};

// Half-sent messages of one address within the strike window.
struct RcStrikes {
    int count = 0;
    std::chrono::steady_clock::time_point windowStart;
};

struct RcAdmission {
    bool admitted = false;
    // The connection closed to make room, or kNoSocket.
    SocketHandle evicted = kNoSocket;
    std::string evictedPeer;
    long long evictedIdleSeconds = 0;  // idle for, or inside its message for
    bool evictedHalfSent = false;
    bool evictedSending = false;  // it was not taking its reply
    bool addressFull = false;  // the limit reached was the address's, not the server's
    int addressLimit = 0;      // the address's limit, less its strikes
};

// Takes the socket in. At the address's limit (perAddress, one less for each of its strikes,
// at least 1) the address's connection that has been idle, half-sent or sending longest makes
// room: the address's own flood cannot lock out its cash register. At the server's limit a
// client whose address holds less than kMaxRcClients / (addresses holding seats, its own
// counted) gets a seat from the fullest address (seats and strikes): its longest idle
// connection, else its oldest half-sent message past the grace, else the longest idle of all;
// any other client the longest idle connection of an address above its share. When no
// connection may be closed the new one is not admitted.
RcAdmission AdmitRcClient(RemoteState& remote, SocketHandle socket, const IpAddress& peer, int perAddress);
// Takes the socket out of the set and closes it.
void ReleaseRcClient(RemoteState& remote, SocketHandle socket);
// Whether the connection was closed to make room.
bool IsRcClientEvicted(RemoteState& remote, SocketHandle socket);
// A message started coming in; it is whole and being answered; the next one is awaited.
void MarkRcClientBusy(RemoteState& remote, SocketHandle socket);
void MarkRcClientAnswering(RemoteState& remote, SocketHandle socket);
void MarkRcClientSending(RemoteState& remote, SocketHandle socket);
void MarkRcClientIdle(RemoteState& remote, SocketHandle socket);
// The client's message did not come whole in time, or it did not take its reply: a strike
// against its address.
void StrikeRcClient(RemoteState& remote, SocketHandle socket);
// Makes every client thread's blocked receive return, so that it ends.
void WakeRcClients(RemoteState& remote);
