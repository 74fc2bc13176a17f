#pragma once
// How a remote-control client came in, and so who it is: on the plain port its address decides
// its roles; on the TLS port its certificate does, once the handshake is through. The client
// thread reads and answers through the stream either way.

#include <chrono>
#include <memory>
#include <string>

#include "devices/byte_stream.h"
#include "devices/tls_stream.h"
#include "remote/rc_roles.h"
#include "remote/rc_tls_settings.h"

struct RemoteState;

enum class RcTransport { Plain, Tls };

// The settings and the loaded TLS files that decide who a client is; replaced by a reload.
struct RcSecurity {
    RcRoleSettings roles;
    RcTlsSettings tls;
    TlsContextPtr tlsContext;  // nullptr without TLS
};

// The roles and TLS settings read anew, the TLS files loaded; false with the reason when TLS
// is wanted but cannot start.
bool ReadRcSecurity(RcSecurity& security, std::string& error);

struct RcConnection {
    std::unique_ptr<ByteStream> stream;  // nullptr: the handshake failed, and was logged
    RcClientRoles client;
};

// The TLS handshake must be through within the message deadline.
RcConnection OpenRcConnection(RemoteState& remote, SocketHandle socket, const IpAddress& peer, RcTransport transport,
                              std::chrono::seconds handshakeDeadline);
