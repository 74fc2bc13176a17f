#pragma once
// The remote-control server on TCP port 20268: listener, one thread per client, framing.
// Each call works on the server state its caller owns and passes in.

#include <cstddef>
#include <cstdint>

#include "devices/tcp_socket.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_transport.h"

struct RemoteState;

// A silent client is dropped after this long without data.
inline constexpr int kRcClientTimeoutMs = 1800000;
inline constexpr int kRcListenBacklog = 10;

// TERMBRIDGE_RC_PORT where tests run servers side by side, else the RC_PORT machine setting
// (one port per instance), else 20268; 0 when the value given is not a port.
std::uint16_t RcServerPort();
// The port the listeners hold while they are bound, else RcServerPort().
std::uint16_t RcListeningPort(RemoteState& remote);

// 0 ready (or already), -1 sockets, -2 no socket, -3 bind failed, -4 listen failed.
int InitRcServer(RemoteState& remote);
// A reload: RC_ALLOW, RC_CLIENTS_PER_ADDRESS, RC_MESSAGE_TIMEOUT, the roles and the TLS files
// read anew and applied to the next connections; a changed RC_PORT or RC_LISTEN is only logged,
// the sockets stay.
void ReloadRcAccessSettings(RemoteState& remote);
// Starts RcListenerThread unless it runs already.
void StartRcServer(RemoteState& remote);
// Stops the listener, frees the port and wakes the client threads so that they end.
// Returns when the listener has ended; also what the service does when it stops.
void StopRcServer(RemoteState& remote);

// Accepts connections until the server stops.
void RcListenerThread(RemoteState& remote);
// Serves one connection from peer: one request at a time, each answered on the same socket.
// The rest of a request must follow its first byte within messageDeadline. Quiet: the peer's
// failed connections are no longer logged, so its lines wait for its first whole message.
// Over TLS the handshake comes first, within messageDeadline.
void RcClientThread(RemoteState& remote, SocketHandle socket,
                    std::chrono::seconds messageDeadline = kDefaultRcMessageDeadline, const IpAddress& peer = {},
                    bool quiet = false, RcTransport transport = RcTransport::Plain);
