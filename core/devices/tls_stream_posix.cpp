// TLS through OpenSSL. The library reads and writes through our socket layer (a BIO of our
// own), so that a peer gone away never raises SIGPIPE and an interrupted call is restarted.

#include "tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

// Owns an SSL_CTX and frees it with SSL_CTX_free when the last TlsContextPtr to it goes; get()
// lends the pointer without handing over ownership.
class TlsContext {
public:
    explicit TlsContext(SSL_CTX* context) : context_(context, SSL_CTX_free) {}
    SSL_CTX* get() const { return context_.get(); }

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
};

// Holds the one reference that Session() takes with SSL_get1_session and drops it with
// SSL_SESSION_free; Connect hands get() to SSL_set_session, which takes a reference of its own.
class TlsSession {
public:
    explicit TlsSession(SSL_SESSION* session) : session_(session, SSL_SESSION_free) {}
    SSL_SESSION* get() const { return session_.get(); }

private:
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session_;
};

namespace {

// The server's session id context; MakeTlsServerContext passes its length without the terminating
// NUL.
constexpr unsigned char kSessionContext[] = "termbridge-rc";

// The reasons the library queued, oldest first, and the queue emptied.
std::string TakeErrors() {
    std::string text;
    // ERR_get_error removes the code it returns and gives 0 once the queue is empty, which ends
    // the loop.
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        const char* reason = ERR_reason_error_string(code);
        if (!text.empty()) text += "; ";
        // The short reason text when the library has one, else the whole formatted line, cut to
        // 255 characters.
        text += reason != nullptr ? reason : line;
    }
    return text;
}

// Alerts from the peer are queued as reasons from SSL_AD_REASON_OFFSET on.
bool PeerAlertQueued() {
    // Reads only the newest queued code and leaves it queued, so a TakeErrors called afterwards
    // still reports it.
    const unsigned long code = ERR_peek_last_error();
    return code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) >= SSL_AD_REASON_OFFSET;
}

// Undoes the cast in NewStream, which stores the socket handle in the BIO's data slot as a
// pointer-sized integer.
SocketHandle SocketOf(BIO* bio) { return static_cast<SocketHandle>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int BioWrite(BIO* bio, const char* bytes, int count) {
    // The retry flags are cleared and never set, so the library takes every short or failed
    // transfer as final instead of asking to try again; SendOnce's result is passed through
    // unchanged.
    BIO_clear_retry_flags(bio);
    return SendOnce(SocketOf(bio), bytes, static_cast<std::size_t>(count));
}

int BioRead(BIO* bio, char* buffer, int maximum) {
    BIO_clear_retry_flags(bio);
    return ReceiveOnce(SocketOf(bio), buffer, static_cast<std::size_t>(maximum));
}

// Only a flush is reported as done (1); every other control request answers 0.
long BioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// Marks the BIO ready at once; its only state is the socket that NewStream puts in its data slot.
int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketBioMethod() {
    // Built once, on first use, under the thread-safe initialisation of a function-local static,
    // and kept for the life of the process; every stream's BIO shares it.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "termbridge socket");
        BIO_meth_set_write(made, BioWrite);
        BIO_meth_set_read(made, BioRead);
        BIO_meth_set_ctrl(made, BioControl);
        BIO_meth_set_create(made, BioCreate);
        return made;
    }();
    return method;
}

bool KeyReadableByOthers(const std::string& path) {
    struct stat status {};
    // Any permission bit for others counts, not only read: mode 0640 passes, 0604 or 0601 is
    // refused. A path that stat cannot reach gives false, which leaves the failure to the key load
    // in NewContext.
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IRWXO) != 0;
}

// The parts both sides share: TLS 1.2 and later, the authority, the own certificate and key.
SSL_CTX* NewContext(const SSL_METHOD* method, const TlsFiles& files, std::string& error) {
    // Emptied first so that TakeErrors reports only what this setup queues.
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(method);
    if (context == nullptr) {
        error = TakeErrors();
        return nullptr;
    }
    // Frees the half-built context and gives nullptr, with the failing file named ahead of the
    // library's reasons, as in "authority ca.pem: " followed by them.
    auto fail = [&](const std::string& what) {
        error = what + ": " + TakeErrors();
        SSL_CTX_free(context);
        return nullptr;
    };
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // With auto-retry, a read that meets handshake messages instead of data keeps reading rather
    // than returning to the caller.
    SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_load_verify_locations(context, files.authority.c_str(), nullptr) != 1) {
        return fail("authority " + files.authority);
    }
    // Without a certificate the key is not loaded either, so a client given only the authority
    // connects with no certificate of its own.
    if (files.certificate.empty()) return context;
    if (SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) != 1) {
        return fail("certificate " + files.certificate);
    }
    if (SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return fail("key " + files.key);
    }
    // Catches a key and a certificate that each load but do not belong together.
    if (SSL_CTX_check_private_key(context) != 1) return fail("key " + files.key + " does not fit the certificate");
    return context;
}

class OpenSslStream final : public TlsStream {
public:
    explicit OpenSslStream(SSL* ssl) : ssl_(ssl) {}
    ~OpenSslStream() override {
        // A close_notify, unless the link already failed: without it the library takes the
        // session for broken and will not resume it.
        if (!failed_ && SSL_is_init_finished(ssl_) == 1) SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    OpenSslStream(const OpenSslStream&) = delete;
    OpenSslStream& operator=(const OpenSslStream&) = delete;

    int Send(const void* bytes, std::size_t count) override {
        ERR_clear_error();
        const int sent = SSL_write(ssl_, bytes, static_cast<int>(count));
        return sent > 0 ? sent : Failed(sent);
    }
    int Receive(void* buffer, std::size_t maximum) override {
        ERR_clear_error();
        const int got = SSL_read(ssl_, buffer, static_cast<int>(maximum));
        if (got > 0) return got;
        // Zero only for the peer's orderly close; a connection that drops without close_notify
        // goes through Failed and gives -1.
        if (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN) return 0;  // the peer's close_notify
        return Failed(got);
    }
    std::string LastError() const override { return error_; }
    bool RefusedByPeer() const override { return refused_; }
    // The subject's common name, cut to 255 bytes; empty when there is no peer certificate or the
    // subject has no common name, since the buffer starts empty.
    std::string PeerName() const override {
        X509* peer = SSL_get0_peer_certificate(ssl_);
        if (peer == nullptr) return {};
        char name[256] = "";
        X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
        return name;
    }
    std::vector<std::string> PeerUnits() const override {
        std::vector<std::string> units;
        X509* peer = SSL_get0_peer_certificate(ssl_);
        if (peer == nullptr) return units;
        const X509_NAME* subject = X509_get_subject_name(peer);
        // Each search starts after the previous match (-1 the first time), so every OU entry is
        // collected in subject order; values are copied by their ASN.1 length, not up to a NUL.
        for (int at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); at >= 0;
             at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, at)) {
            const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
            units.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                               static_cast<std::size_t>(ASN1_STRING_length(value)));
        }
        return units;
    }
    TlsSessionPtr Session() const override {
        // SSL_get1_session takes a reference; it is released here when the session cannot be
        // resumed, and otherwise handed to TlsSession, which releases it.
        SSL_SESSION* session = SSL_get1_session(ssl_);
        if (session == nullptr) return nullptr;
        if (SSL_SESSION_is_resumable(session) != 1) {
            SSL_SESSION_free(session);
            return nullptr;
        }
        return std::make_shared<TlsSession>(session);
    }
    bool Resumed() const override { return SSL_session_reused(ssl_) == 1; }

    bool Accept() {
        ERR_clear_error();
        return Handshake(SSL_accept(ssl_));
    }
    // Checks that the server's certificate names serverName, an address or a host name.
    bool Connect(const std::string& serverName, const TlsSessionPtr& session) {
        X509_VERIFY_PARAM* checks = SSL_get0_param(ssl_);
        // Succeeds only when serverName parses as an IP address, and the certificate must then
        // carry that address. Otherwise the failed parse's error is dropped, the name goes out as
        // SNI, and the certificate must match it as a host name.
        if (X509_VERIFY_PARAM_set1_ip_asc(checks, serverName.c_str()) != 1) {
            ERR_clear_error();
            SSL_set_tlsext_host_name(ssl_, serverName.c_str());
            X509_VERIFY_PARAM_set1_host(checks, serverName.c_str(), 0);
        }
        // Set before SSL_connect so that the session is offered in the handshake; Resumed() tells
        // afterwards whether the server accepted it.
        if (session != nullptr) SSL_set_session(ssl_, session->get());
        ERR_clear_error();
        return Handshake(SSL_connect(ssl_));
    }

private:
    // The handshake's outcome; false with the reason kept.
    bool Handshake(int result) {
        if (result == 1) return true;
        Failed(result);
        // A failed certificate check gives a more precise reason than the queued one, so it
        // replaces it, except when the peer sent an alert, whose reason is kept.
        if (const long verified = SSL_get_verify_result(ssl_); verified != X509_V_OK && !refused_) {
            error_ = X509_verify_cert_error_string(verified);
        }
        return false;
    }

    int Failed(int result) {
        failed_ = true;
        // Both SSL_get_error and PeerAlertQueued read the error queue, so they must run before
        // TakeErrors empties it.
        const int reason = SSL_get_error(ssl_, result);
        refused_ = PeerAlertQueued();
        error_ = TakeErrors();
        // An empty queue with SSL_ERROR_SYSCALL means the socket ended or its wait ran out without
        // the library queuing a reason.
        if (error_.empty()) error_ = reason == SSL_ERROR_SYSCALL ? "connection closed or timed out" : "TLS failure";
        return -1;
    }

    SSL* ssl_;
    std::string error_;
    bool refused_ = false;
    // Set by every failure; the destructor then sends no close_notify.
    bool failed_ = false;
};

// nullptr when either allocation fails, which both callers report as out of memory.
std::unique_ptr<OpenSslStream> NewStream(const TlsContextPtr& context, SocketHandle socket) {
    SSL* ssl = SSL_new(context->get());
    if (ssl == nullptr) return nullptr;
    BIO* bio = BIO_new(SocketBioMethod());
    if (bio == nullptr) {
        SSL_free(ssl);
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    // One BIO serves both directions; the SSL takes it over and SSL_free releases it.
    SSL_set_bio(ssl, bio, bio);
    return std::make_unique<OpenSslStream>(ssl);
}

}  // namespace

bool TlsAvailable() { return true; }

TlsContextPtr MakeTlsServerContext(const TlsFiles& files, std::string& error) {
    if (KeyReadableByOthers(files.key)) {
        error = "key " + files.key + " may be read by others: chmod o-rwx it";
        return nullptr;
    }
    SSL_CTX* context = NewContext(TLS_server_method(), files, error);
    if (context == nullptr) return nullptr;
    // FAIL_IF_NO_PEER_CERT fails the handshake of a client that sends no certificate at all, not
    // only of one whose certificate does not verify.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // The authority's subject names are offered to clients as acceptable issuers; when the file
    // yields none, no list is set and the setup still succeeds.
    if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.authority.c_str())) {
        SSL_CTX_set_client_CA_list(context, names);
    }
    // Sessions resume only within the context that checked the client's certificate.
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    return std::make_shared<TlsContext>(context);
}

TlsContextPtr MakeTlsClientContext(const TlsFiles& files, std::string& error) {
    SSL_CTX* context = NewContext(TLS_client_method(), files, error);
    if (context == nullptr) return nullptr;
    // The server's certificate must verify against the authority or the handshake fails; which
    // name it must carry is set per connection in Connect.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return std::make_shared<TlsContext>(context);
}

bool TlsCertificateEnd(const std::string& path, std::time_t& notAfter, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = "cannot be read";
        return false;
    }
    // Only the first certificate in the file is read; later ones of a chain are ignored.
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) {
        // Drops the reasons the PEM reader queued, so that a later TakeErrors does not report
        // them.
        ERR_clear_error();
        error = "holds no certificate";
        return false;
    }
    std::tm end{};
    const bool read = ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end) == 1;
    X509_free(certificate);
    if (!read) {
        error = "has no readable end of validity";
        return false;
    }
    // timegm takes the fields as UTC, which is how ASN1_TIME_to_tm fills them.
    notAfter = timegm(&end);
    return true;
}

std::unique_ptr<TlsStream> AcceptTls(const TlsContextPtr& context, SocketHandle socket, std::string& error) {
    std::unique_ptr<OpenSslStream> stream = NewStream(context, socket);
    if (stream == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    if (!stream->Accept()) {
        error = stream->LastError();
        return nullptr;
    }
    return stream;
}

std::unique_ptr<TlsStream> ConnectTls(const TlsContextPtr& context, SocketHandle socket, const std::string& serverName,
                                      const TlsSessionPtr& session, std::string& error, bool& refused) {
    // Set first so that it reads false on the out-of-memory path as well.
    refused = false;
    std::unique_ptr<OpenSslStream> stream = NewStream(context, socket);
    if (stream == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    if (!stream->Connect(serverName, session)) {
        error = stream->LastError();
        refused = stream->RefusedByPeer();
        return nullptr;
    }
    return stream;
}
