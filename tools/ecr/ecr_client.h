#pragma once
// The cash register's side of the host's remote-control port: connect, then one blocking
// call per message. Each call sends one request and waits, within the client's time-out,
// for its reply; a failed call closes the connection, so the next one must Connect again.
// The header is C++17, for cash-register applications that are not on C++20. The wire format
// is docs/protocol.md.

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "remote/rc_protocol.h"

namespace ecr {

enum class EcrStatus {
    Ok = 0,
    ConnectFailed,  // no host at that address and port within the time-out
    NotConnected,
    SendFailed,
    Timeout,        // no whole reply within the time-out
    Closed,         // the host closed the connection
    BadReply,       // a reply that does not answer the request
    // 7 to 9 are the C API's own.
    TlsFailed = 10,  // no TLS: the files do not load, or the host's certificate is not trusted
    TlsRefused,      // the host refused this client's certificate (none, expired, of another CA)
    NotAllowed,      // the host refused the message: not within this client's roles
};
const char* EcrStatusText(EcrStatus status);

struct SaleRequest {
    std::uint16_t typeCode = 0x8810;  // "Sale"
    std::int32_t amount = 0;          // in the currency's smallest unit, as the pinpad takes it
    std::string reference;            // up to 63 characters
    std::string gsmNumber;            // empty: no SMS ticket
};

struct StartAnswer {
    bool accepted = false;
    std::string text;  // "OK ACCEPTED" or the host's refusal
    // StartSale only: where RECOVER TRANS found the sale after a lost reply; kRcRecoverUnknown
    // when the START's own reply came.
    RcRecoverState recovered = kRcRecoverUnknown;
};

struct PollAnswer {
    bool finished = false;
    std::array<std::uint8_t, kRcResultBlockSize> result{};  // the pinpad's block, when finished
    std::string waitText;                                    // the host's text, when not
};

struct LinkStatus {
    std::int32_t serialPortInitialized = 0;   // 1 running, 0 down, -1 FTDI device not opened
    std::int32_t printerOnEthernetAlive = 0;  // 1 available, 0 not, -1 not tested yet
    std::int32_t commLoops = 0;               // grows while the link is alive
};

// MESSAGE_RECOVER_TRANS: the host's journal on one transaction.
struct RecoverAnswer {
    RcRecoverState state = kRcRecoverUnknown;
    std::int32_t count = 0;   // transactions the journal holds with that reference
    bool delivered = false;   // a poll already handed the result out
    std::array<std::uint8_t, kRcResultBlockSize> result{};  // when state is kRcRecoverResult
    std::vector<std::uint8_t> ticket;                        // its ticket's records, if any came
};
// "unknown reference", "waiting for the pinpad", ...
const char* RecoverStateText(RcRecoverState state);
struct HealthReport {
    bool linkTalking = false;           // a frame from the pinpad arrived recently
    std::int32_t frameAgeSeconds = -1;  // since the pinpad's last frame; -1 none since the port opened
    std::string summary;                // one line, "pinpad link: ...; printer: ...; ..."
};

using ConfigBlock = std::array<std::uint8_t, kRcConfigBlockSize>;
using ScreenLayout = std::array<std::uint8_t, kRcScreenLayoutSize>;

struct AllowedType {
    std::uint16_t code = 0;
    std::string name;
};

class EcrClient {
public:
    explicit EcrClient(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~EcrClient();
    EcrClient(const EcrClient&) = delete;
    EcrClient& operator=(const EcrClient&) = delete;

    // TLS for the following connections: authority signs the host's certificate; certificate and
    // key are this cash register's (its roles). TlsFailed when the files do not load; why is
    // then in TlsError(). The host's certificate must name the host given to Connect.
    EcrStatus UseTls(const std::string& authority, const std::string& certificate, const std::string& key);
    // Why the last TLS setup, handshake or TLS call failed; empty when none did.
    const std::string& TlsError() const { return tlsError_; }
    // Whether the last Connect resumed the TLS session of the connection before it.
    bool TlsResumed() const;

    EcrStatus Connect(const std::string& host, std::uint16_t port = kRcDefaultPort);
    void Close();
    bool IsConnected() const { return socket_ >= 0; }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    EcrStatus Hello(std::string& serverText);
    EcrStatus StartTransaction(const SaleRequest& sale, StartAnswer& answer);
    // START by the retry rule (docs/protocol.md): when its reply is lost, connect again (every
    // interval while refused), ask RECOVER TRANS, and send the identical START again only
    // while the host does not know the reference. Gives up after within. Ok with accepted set
    // when the host holds the sale; recovered then tells where RECOVER found it (state 5: the
    // sale ran already; 3 or 4: it never will). Needs a reference and a Connect before.
    EcrStatus StartSale(const SaleRequest& sale, std::chrono::milliseconds within, StartAnswer& answer,
                        std::chrono::milliseconds interval = std::chrono::seconds(1));
    EcrStatus PollResult(PollAnswer& answer);
    EcrStatus QueryLink(LinkStatus& status);
    // Status 0 = stop started, 1 = a stop is under way already.
    EcrStatus StopLink(std::uint8_t& status);
    // Status 0 = started, 1 = a stop is under way, 2 = the link runs already.
    EcrStatus StartLink(std::uint8_t& status);
    EcrStatus GetLastTicket(std::vector<std::uint8_t>& records);
    // Status 0 with the block, or 0xFF when the host could not read its file.
    EcrStatus GetConfiguration(std::uint8_t& status, ConfigBlock& block);
    // Status 0 = written, 0xFE = refused or not written.
    EcrStatus SetConfiguration(const ConfigBlock& block, std::uint8_t& status);
    EcrStatus GetScreenLayout(ScreenLayout& layout);
    // The service only; the desktop program does not know this message.
    EcrStatus GetAllowedTransactions(std::vector<AllowedType>& types);
    // BadReply from a host that does not know the message (an older one).
    EcrStatus GetHealth(HealthReport& health);

    // The newest transaction with the reference, as often as asked; the host's own numbers
    // (the journal's), independent of polls.
    EcrStatus Recover(const std::string& reference, RecoverAnswer& answer);

    // Any request (size payload bytes): the reply's payload.
    EcrStatus Exchange(std::uint8_t code, const std::uint8_t* payload, std::size_t size,
                       std::vector<std::uint8_t>& reply);

private:
    EcrStatus Fail(EcrStatus status);
    // The status of a failed receive: a TLS alert from the host is a refusal, not a closing.
    EcrStatus ReceiveFailure(EcrStatus status);

    std::chrono::milliseconds timeout_;
    std::intptr_t socket_ = -1;
    std::string host_;  // of the last Connect, for StartSale's reconnection
    std::uint16_t port_ = kRcDefaultPort;  // a SocketHandle: pointer-sized, as Windows needs
    // The stream of the connection, plain or TLS; the TLS files and the session to resume
    // stay across connections.
    struct Transport;
    std::unique_ptr<Transport> transport_;
    std::string tlsError_;
};

// The host said no for want of a role, or to this client's certificate: no retry changes it.
bool IsRefusal(EcrStatus status);

// The 144-byte MESSAGE_START_TRANS payload: type as four hex digits, amount as twelve
// decimal characters, GSM number and reference NUL-padded.
std::array<std::uint8_t, kRcStartTransSize> EncodeSaleRequest(const SaleRequest& sale);

}  // namespace ecr
