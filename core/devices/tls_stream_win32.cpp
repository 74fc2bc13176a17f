// The Windows build has no TLS: its remote-control port stays plain, and a TLS setting is
// refused with this reason.

#include "tls_stream.h"

namespace {

constexpr const char* kNoTls = "the Windows build has no TLS";

}  // namespace

class TlsContext {};
class TlsSession {};

bool TlsAvailable() { return false; }

TlsContextPtr MakeTlsServerContext(const TlsFiles& /*files*/, std::string& error) {
    error = kNoTls;
    return nullptr;
}

TlsContextPtr MakeTlsClientContext(const TlsFiles& /*files*/, std::string& error) {
    error = kNoTls;
    return nullptr;
}

bool TlsCertificateEnd(const std::string& /*path*/, std::time_t& /*notAfter*/, std::string& error) {
    error = kNoTls;
    return false;
}

std::unique_ptr<TlsStream> AcceptTls(const TlsContextPtr& /*context*/, SocketHandle /*socket*/, std::string& error) {
    error = kNoTls;
    return nullptr;
}

std::unique_ptr<TlsStream> ConnectTls(const TlsContextPtr& /*context*/, SocketHandle /*socket*/,
                                      const std::string& /*serverName*/, const TlsSessionPtr& /*session*/,
                                      std::string& error, bool& refused) {
    refused = false;
    error = kNoTls;
    return nullptr;
}
