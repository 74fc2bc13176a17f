#include "rc_transport.h"

#include <mutex>

#include "config/log.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"

namespace {

RcSecurity CurrentSecurity(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.accessLock);
    return remote.security;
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
        return connection;
    }
    connection.client.name = stream->PeerName() + " from " + connection.client.name;
    connection.client.roles = RcRolesOfUnits(stream->PeerUnits());
    LogMessage("TLS client %s, roles: %s", connection.client.name.c_str(), RcRolesText(connection.client.roles).c_str());
    connection.stream = std::move(stream);
    return connection;
}
