#pragma once
// TLS over a connected socket, with certificates on both sides: the remote-control server
// demands one of each client, signed by the authority it is given, and the client checks the
// server's. TLS 1.2 and later; the ciphers are the library's defaults. Linux: OpenSSL; the
// Windows build has none and says so.
// Error rules: nothing throws; a failure gives nullptr (or false) and its reason as text.

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "devices/byte_stream.h"

struct TlsFiles {
    std::string certificate;  // PEM, with its chain; for a client optional
    std::string key;          // PEM, unencrypted
    std::string authority;    // PEM: the CA (or CAs) the peer's certificate must come from
};

class TlsContext;  // the loaded files; shared by the connections made with it
using TlsContextPtr = std::shared_ptr<TlsContext>;

// Whether this build has TLS at all.
bool TlsAvailable();
// The server's: certificate, key, and the authority that signs the clients'; a client
// without a certificate from it fails its handshake. A key file that others than its owner
// and group may read is refused.
TlsContextPtr MakeTlsServerContext(const TlsFiles& files, std::string& error);
// The client's: the authority that signs the server's certificate, and its own certificate
// and key when both are given.
TlsContextPtr MakeTlsClientContext(const TlsFiles& files, std::string& error);

// The certificate file's end of validity; false and why when it cannot be read.
bool TlsCertificateEnd(const std::string& path, std::time_t& notAfter, std::string& error);

// A session the client may offer again, so that the next connection skips the full handshake.
class TlsSession;
using TlsSessionPtr = std::shared_ptr<TlsSession>;

class TlsStream : public ByteStream {
public:
    // Why the last call failed (the library's reason); empty when it did not.
    virtual std::string LastError() const = 0;
    // The last failure was an alert from the peer: it refused us (our certificate, mostly).
    virtual bool RefusedByPeer() const = 0;
    // The peer certificate's subject: its common name and its organisational units.
    virtual std::string PeerName() const = 0;
    virtual std::vector<std::string> PeerUnits() const = 0;
    // The session to offer on the next connection; nullptr when there is none.
    virtual TlsSessionPtr Session() const = 0;
    // Whether the handshake resumed the offered session.
    virtual bool Resumed() const = 0;
};

// The server's handshake on an accepted socket, within the socket's receive wait.
// nullptr and why when it failed.
std::unique_ptr<TlsStream> AcceptTls(const TlsContextPtr& context, SocketHandle socket, std::string& error);
// The client's handshake, checking that the server's certificate names serverName (a host
// name or an address); session, when given, is offered for resumption. refused is set when
// the server sent an alert.
std::unique_ptr<TlsStream> ConnectTls(const TlsContextPtr& context, SocketHandle socket, const std::string& serverName,
                                      const TlsSessionPtr& session, std::string& error, bool& refused);
