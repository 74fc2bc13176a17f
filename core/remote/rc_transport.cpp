#include "rc_transport.h"

#include <cstdint>
#include <mutex>

#include "config/log.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"

namespace {

RcSecurity CurrentSecurity(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.accessLock);
    return remote.security;
}

// With TLS 1.3 the client's first request may follow its certificate before our alert reaches
// it; closing with that request unread would reset the connection, and the reset can throw the
// alert away before the client reads it. So what comes is read, briefly, until the client closes.
void DrainRefusedClient(SocketHandle socket) {
    SetReceiveWait(socket, std::chrono::milliseconds(500));
    std::uint8_t sink[512];
    for (int reads = 0; reads < 8 && ReceiveOnce(socket, sink, sizeof sink) > 0; ++reads) {
    }
}

}  // namespace

bool ReadRcSecurity(RcSecurity& security, std::string& error) {
    security.roles = ReadRcRoleSettings();
    security.tls = ReadRcTlsSettings();
    security.tlsContext = nullptr;
    if (!security.tls.wanted) return true;
    security.tlsContext = LoadRcTlsContext(security.tls, error);
    return security.tlsContext != nullptr;
}

RcConnection OpenRcConnection(RemoteState& remote, SocketHandle socket, const IpAddress& peer, RcTransport transport,
                              std::chrono::seconds handshakeDeadline) {
    const RcSecurity security = CurrentSecurity(remote);
    RcConnection connection;
    connection.client.name = IpAddressText(peer);
    if (transport == RcTransport::Plain) {
        connection.stream = std::make_unique<PlainStream>(socket);
        connection.client.roles = RcRolesOfAddress(security.roles, peer);
        return connection;
    }
    SetReceiveWait(socket, handshakeDeadline);
    std::string error;
    std::unique_ptr<TlsStream> stream = AcceptTls(security.tlsContext, socket, error);
    SetReceiveWait(socket, std::chrono::milliseconds(kRcClientTimeoutMs));
    if (stream == nullptr) {
        LogMessage("Error: TLS handshake with %s failed: %s", connection.client.name.c_str(), error.c_str());
        DrainRefusedClient(socket);
        return connection;
    }
    connection.client.name = stream->PeerName() + " from " + connection.client.name;
    connection.client.roles = RcRolesOfUnits(stream->PeerUnits());
    LogMessage("TLS client %s, roles: %s", connection.client.name.c_str(), RcRolesText(connection.client.roles).c_str());
    connection.stream = std::move(stream);
    return connection;
}
