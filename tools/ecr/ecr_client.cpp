/*
 * Implements a client for a framed request and reply protocol over TCP, with optional TLS. UseTls
 * builds a TLS context, Connect opens the socket and wraps it in a plain or TLS stream, and Close
 * tears both down while keeping the TLS session for the next Connect to resume. Exchange frames
 * one request as a length field, a code byte and a payload, sends it, then reads a reply and
 * checks that it carries the same code. Each typed call wraps Exchange and decodes little-endian
 * fields from the reply. A transport failure or a malformed reply goes through Fail, which closes
 * the connection, so StartSale reconnects and asks Recover whether to send again.
 */
#include "ecr_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/fixed_field.h"
#include "devices/byte_stream.h"
#include "devices/tcp_socket.h"
#include "devices/tls_stream.h"

namespace ecr {

namespace {

// Reads four bytes at offset as a little-endian signed value: 10 00 00 00 gives 16, FF FF FF FF
// gives -1. The caller must make sure offset plus 4 is within bytes.
std::int32_t Int32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::int32_t>(std::uint32_t{bytes[offset]} | (std::uint32_t{bytes[offset + 1]} << 8) |
                                     (std::uint32_t{bytes[offset + 2]} << 16) |
                                     (std::uint32_t{bytes[offset + 3]} << 24));
}

// Keeps every byte, embedded NULs included.
std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void CopyText(std::uint8_t* field, std::size_t size, const std::string& text) {
    CopyToField(reinterpret_cast<char*>(field), size, text);
}

// Maps an I/O outcome to a status; Failed becomes the status the caller passes in, SendFailed for
// sends and Closed for receives.
EcrStatus StatusOf(IoResult result, EcrStatus failed) {
    switch (result) {
        case IoResult::Done: return EcrStatus::Ok;
        case IoResult::Closed: return EcrStatus::Closed;
        case IoResult::Timeout: return EcrStatus::Timeout;
        case IoResult::Failed: break;
    }
    return failed;
}

}  // namespace

// A value outside the listed cases falls through to "unknown status".
const char* EcrStatusText(EcrStatus status) {
    switch (status) {
        case EcrStatus::Ok: return "ok";
        case EcrStatus::ConnectFailed: return "cannot connect to the host";
        case EcrStatus::NotConnected: return "not connected";
        case EcrStatus::SendFailed: return "sending the request failed";
        case EcrStatus::Timeout: return "no reply within the time-out";
        case EcrStatus::Closed: return "the host closed the connection";
        case EcrStatus::BadReply: return "the reply does not answer the request";
        case EcrStatus::TlsFailed: return "TLS with the host failed";
        case EcrStatus::TlsRefused: return "the host refused this client's certificate";
        case EcrStatus::NotAllowed: return "the host refused: not allowed for this client";
    }
    return "unknown status";
}

// The payload starts zeroed, so bytes outside the fields stay 0. The type code is written as four
// upper-case hex digits (0x1A gives "001A") and the amount as twelve zero-padded decimal digits
// (1250 gives "000000001250").
std::array<std::uint8_t, kRcStartTransSize> EncodeSaleRequest(const SaleRequest& sale) {
    std::array<std::uint8_t, kRcStartTransSize> payload{};
    char field[16];
    std::snprintf(field, sizeof field, "%04X", static_cast<unsigned>(sale.typeCode));
    std::memcpy(payload.data(), field, kRcTypeFieldSize);
    std::snprintf(field, sizeof field, "%012ld", static_cast<long>(sale.amount));
    std::memcpy(payload.data() + kRcAmountOffset, field, kRcAmountFieldSize);
    CopyText(payload.data() + kRcGsmOffset, kRcGsmFieldSize, sale.gsmNumber);
    CopyText(payload.data() + kRcReferenceOffset, kRcReferenceFieldSize, sale.reference);
    return payload;
}

// Statuses that a new attempt cannot cure; StartSale returns on them at once.
bool IsRefusal(EcrStatus status) {
    return status == EcrStatus::TlsFailed || status == EcrStatus::TlsRefused || status == EcrStatus::NotAllowed;
}

// tls points into stream, which owns it; Close clears both together. session outlives Close, so
// the next Connect can offer it for resumption.
struct EcrClient::Transport {
    std::unique_ptr<ByteStream> stream;
    TlsStream* tls = nullptr;  // the stream, when it is TLS
    TlsContextPtr context;     // nullptr: plain
    TlsSessionPtr session;     // of the connection before, to resume
    bool resumed = false;
};

// The time-out bounds the connect, each Exchange as a whole, and the socket waits used under TLS.
EcrClient::EcrClient(std::chrono::milliseconds timeout) : timeout_(timeout), transport_(std::make_unique<Transport>()) {}

EcrClient::~EcrClient() { Close(); }

// Closes any connection and drops the saved session, since it belongs to the previous context. On
// failure tlsError_ holds the reason.
EcrStatus EcrClient::UseTls(const std::string& authority, const std::string& certificate, const std::string& key) {
    Close();
    tlsError_.clear();
    transport_->session = nullptr;
    transport_->context = MakeTlsClientContext(TlsFiles{certificate, key, authority}, tlsError_);
    return transport_->context != nullptr ? EcrStatus::Ok : EcrStatus::TlsFailed;
}

// Set only by a TLS Connect that succeeds.
bool EcrClient::TlsResumed() const { return transport_->resumed; }

EcrStatus EcrClient::Connect(const std::string& host, std::uint16_t port) {
    Close();
    // Kept so StartSale can reconnect to the same host.
    host_ = host;
    port_ = port;
    // Each connection holds one start of the socket layer (Winsock counts them).
    if (StartSocketLayer() != 0) return EcrStatus::ConnectFailed;
    socket_ = ConnectTcp(host, port, Deadline::In(timeout_));
    // Undoes the socket-layer start so the count stays balanced.
    if (socket_ < 0) {
        StopSocketLayer();
        return EcrStatus::ConnectFailed;
    }
    SetNoDelay(socket_);
    if (transport_->context == nullptr) {
        transport_->stream = std::make_unique<PlainStream>(socket_);
        return EcrStatus::Ok;
    }
    // The socket gets the client time-out as its receive and send waits before the handshake
    // starts.
    SetReceiveWait(socket_, timeout_);
    SetSendWait(socket_, timeout_);
    bool refused = false;
    std::unique_ptr<TlsStream> tls = ConnectTls(transport_->context, socket_, host, transport_->session, tlsError_, refused);
    // refused tells a certificate the host rejected apart from any other TLS failure; Fail closes
    // the socket either way.
    if (tls == nullptr) return Fail(refused ? EcrStatus::TlsRefused : EcrStatus::TlsFailed);
    transport_->resumed = tls->Resumed();
    transport_->tls = tls.get();
    transport_->stream = std::move(tls);
    return EcrStatus::Ok;
}

// The TLS session is taken before the stream is destroyed, so the next Connect can resume it. The
// socket layer is stopped only when a socket was open, matching the start in Connect, and a second
// call does nothing.
void EcrClient::Close() {
    if (transport_->tls != nullptr) {
        if (TlsSessionPtr session = transport_->tls->Session()) transport_->session = std::move(session);
    }
    transport_->tls = nullptr;
    transport_->stream.reset();
    if (socket_ >= 0) {
        CloseSocket(socket_);
        StopSocketLayer();
    }
    socket_ = -1;
}

// The TLS error text is read before Fail destroys the stream; a refusal by the peer overrides the
// status passed in.
EcrStatus EcrClient::ReceiveFailure(EcrStatus status) {
    if (transport_->tls != nullptr) {
        tlsError_ = transport_->tls->LastError();
        if (transport_->tls->RefusedByPeer()) status = EcrStatus::TlsRefused;
    }
    return Fail(status);
}

EcrStatus EcrClient::Fail(EcrStatus status) {
    // The stream may hold half a reply: nothing after it could be trusted.
    Close();
    return status;
}

// The request is the length field, the code byte after it, then the payload. The length counts the
// code plus the payload, so a 46-byte payload is sent with length 47. One deadline covers the send
// and both receives.
EcrStatus EcrClient::Exchange(std::uint8_t code, const std::uint8_t* payload, std::size_t size,
                              std::vector<std::uint8_t>& reply) {
    reply.clear();
    if (socket_ < 0) return EcrStatus::NotConnected;
    if (size + kRcHeaderSize > kRcBufferSize) return EcrStatus::SendFailed;  // the host would drop us
    const Deadline deadline = Deadline::In(timeout_);

    std::vector<std::uint8_t> request(kRcHeaderSize + size);
    WriteRcLength(request.data(), static_cast<std::uint32_t>(size + 1));
    request[kRcLengthFieldSize] = code;
    if (size > 0) std::memcpy(request.data() + kRcHeaderSize, payload, size);
    ByteStream& stream = *transport_->stream;
    const IoResult sent = StreamSendAll(stream, socket_, request.data(), request.size(), deadline);
    if (sent != IoResult::Done) {
        // With TLS 1.3 a refused certificate shows after the handshake: the host's alert may
        // wait behind the failed send.
        if (transport_->tls != nullptr && !transport_->tls->RefusedByPeer()) {
            std::uint8_t alert = 0;
            // The wait is 1 s, or the time-out if that is shorter. The one-byte read only lets the
            // TLS layer take in a pending alert so RefusedByPeer can report it; the byte is thrown
            // away.
            SetReceiveWait(socket_, std::min(timeout_, std::chrono::milliseconds(1000)));
            transport_->tls->Receive(&alert, 1);
        }
        return ReceiveFailure(StatusOf(sent, EcrStatus::SendFailed));
    }

    std::uint8_t header[kRcHeaderSize];
    const IoResult head = StreamReceiveExactly(stream, socket_, header, sizeof header, deadline);
    if (head != IoResult::Done) return ReceiveFailure(StatusOf(head, EcrStatus::Closed));
    const std::uint32_t length = ReadRcLength(header);
    // A length of 0 cannot be valid, since it counts the code byte; a different code means the
    // reply belongs to another request.
    if (length == 0 || length > kRcBufferSize || header[kRcLengthFieldSize] != code) {
        return Fail(EcrStatus::BadReply);
    }
    // The body is the length minus the code byte.
    reply.resize(length - 1);
    const IoResult body = StreamReceiveExactly(stream, socket_, reply.data(), reply.size(), deadline);
    if (body != IoResult::Done) return ReceiveFailure(StatusOf(body, EcrStatus::Closed));
    // The same refusal answers every message; the connection stays.
    if (AsText(reply) == kRcNotAllowedText) return EcrStatus::NotAllowed;
    return EcrStatus::Ok;
}

// serverText is filled on every outcome: empty after a failure before the body, the refusal text
// on NotAllowed.
EcrStatus EcrClient::Hello(std::string& serverText) {
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_HELLO, nullptr, 0, reply);
    serverText = AsText(reply);
    return status;
}

// accepted is set only for the exact text "OK ACCEPTED"; any other text returns Ok with accepted
// false.
EcrStatus EcrClient::StartTransaction(const SaleRequest& sale, StartAnswer& answer) {
    const auto payload = EncodeSaleRequest(sale);
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_START_TRANS, payload.data(), payload.size(), reply);
    answer.text = AsText(reply);
    answer.accepted = status == EcrStatus::Ok && answer.text == "OK ACCEPTED";
    return status;
}

// Each pass reconnects if needed. START is sent until a reply is lost; after that the pass asks
// RECOVER about sale.reference. An unknown reference sends START again at once. Any other
// recovered state counts as accepted and is returned in answer.recovered. Other failures sleep for
// interval and try again.
EcrStatus EcrClient::StartSale(const SaleRequest& sale, std::chrono::milliseconds within, StartAnswer& answer,
                               std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + within;
    answer = StartAnswer{};
    bool send = true;  // only until a reply is lost: then RECOVER decides
    for (;;) {
        EcrStatus status = IsConnected() ? EcrStatus::Ok : Connect(host_, port_);
        if (IsRefusal(status)) return status;
        if (status == EcrStatus::Ok && send) {
            status = StartTransaction(sale, answer);
            if (status == EcrStatus::Ok || IsRefusal(status)) return status;
            send = false;
        }
        if (status == EcrStatus::Ok) {
            RecoverAnswer recovered;
            status = Recover(sale.reference, recovered);
            if (status == EcrStatus::Ok && recovered.state == kRcRecoverUnknown) {
                send = true;  // the START never arrived: the identical one again
                continue;
            }
            if (status == EcrStatus::Ok) {
                answer.accepted = true;
                answer.text = "OK ACCEPTED";
                answer.recovered = recovered.state;
                return status;
            }
        }
        // Stops when another sleep would pass the end. With within 10 s and interval 1 s, no pass
        // starts later than about 9 s in, and the last status is returned.
        if (std::chrono::steady_clock::now() + interval > end) return status;
        std::this_thread::sleep_for(interval);
    }
}

// Finished only when the reply is exactly "OK" followed by one result block; any other reply is
// kept whole as the wait text, and answer.result is left as it was.
EcrStatus EcrClient::PollResult(PollAnswer& answer) {
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_POLL_TRANS_RESULT, nullptr, 0, reply);
    if (status != EcrStatus::Ok) return status;
    answer.finished = reply.size() == 2 + kRcResultBlockSize && reply[0] == 'O' && reply[1] == 'K';
    if (answer.finished) {
        std::copy(reply.begin() + 2, reply.end(), answer.result.begin());
        answer.waitText.clear();
    } else {
        answer.waitText = AsText(reply);
    }
    return status;
}

// Three little-endian values at offsets 0, 4 and 8; extra bytes are ignored, and a shorter reply
// closes the connection.
EcrStatus EcrClient::QueryLink(LinkStatus& link) {
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_QUERY_COMM_THREAD, nullptr, 0, reply);
    if (status != EcrStatus::Ok) return status;
    if (reply.size() < 12) return Fail(EcrStatus::BadReply);
    link.serialPortInitialized = Int32At(reply, 0);
    link.printerOnEthernetAlive = Int32At(reply, 4);
    link.commLoops = Int32At(reply, 8);
    return status;
}

EcrStatus EcrClient::GetHealth(HealthReport& health) {
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_GET_HEALTH, nullptr, 0, reply);
    if (status != EcrStatus::Ok) return status;
    // An older host answers an unknown code without payload; the stream is still in step.
    if (reply.size() < kRcHealthFixedSize) return EcrStatus::BadReply;
    health.linkTalking = Int32At(reply, 0) == 1;
    health.frameAgeSeconds = Int32At(reply, 4);
    // Every byte after the fixed part becomes the summary text.
    health.summary.assign(reply.begin() + kRcHealthFixedSize, reply.end());
    return status;
}

namespace {

// Returns the first reply byte; an empty reply gives BadReply without closing the connection.
EcrStatus StatusByte(EcrClient& client, std::uint8_t code, std::uint8_t& value) {
    std::vector<std::uint8_t> reply;
    const EcrStatus status = client.Exchange(code, nullptr, 0, reply);
    if (status != EcrStatus::Ok) return status;
    if (reply.empty()) return EcrStatus::BadReply;
    value = reply[0];
    return status;
}

}  // namespace

EcrStatus EcrClient::StopLink(std::uint8_t& status) { return StatusByte(*this, MESSAGE_STOP_COMM_THREAD, status); }

EcrStatus EcrClient::StartLink(std::uint8_t& status) { return StatusByte(*this, MESSAGE_START_COMM_THREAD, status); }

EcrStatus EcrClient::GetLastTicket(std::vector<std::uint8_t>& records) {
    std::vector<std::uint8_t> reply;
    records.clear();
    const EcrStatus status = Exchange(MESSAGE_GET_LAST_TICKET, nullptr, 0, reply);
    if (status != EcrStatus::Ok) return status;
    if (reply.size() < 4) return Fail(EcrStatus::BadReply);
    const std::int32_t size = Int32At(reply, 0);
    // The count must equal the bytes that follow exactly: a 104-byte reply needs a count of 100.
    if (size < 0 || static_cast<std::size_t>(size) != reply.size() - 4) return Fail(EcrStatus::BadReply);
    records.assign(reply.begin() + 4, reply.end());
    return status;
}

// The request is one sub-code byte. A non-zero result byte returns Ok and leaves block untouched;
// a zero one needs exactly one block after it.
EcrStatus EcrClient::GetConfiguration(std::uint8_t& result, ConfigBlock& block) {
    const std::uint8_t request[] = {kRcConfigGet};
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_SEND_CONFIGURATION, request, sizeof request, reply);
    if (status != EcrStatus::Ok) return status;
    if (reply.empty()) return Fail(EcrStatus::BadReply);
    result = reply[0];
    if (result != 0) return status;
    if (reply.size() != 1 + block.size()) return Fail(EcrStatus::BadReply);
    std::copy(reply.begin() + 1, reply.end(), block.begin());
    return status;
}

// The request is the sub-code byte followed by the whole block; only the result byte of the reply
// is read.
EcrStatus EcrClient::SetConfiguration(const ConfigBlock& block, std::uint8_t& result) {
    std::vector<std::uint8_t> request{kRcConfigSet};
    request.insert(request.end(), block.begin(), block.end());
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_SEND_CONFIGURATION, request.data(), request.size(), reply);
    if (status != EcrStatus::Ok) return status;
    if (reply.empty()) return Fail(EcrStatus::BadReply);
    result = reply[0];
    return status;
}

EcrStatus EcrClient::GetScreenLayout(ScreenLayout& layout) {
    std::vector<std::uint8_t> reply;
    const EcrStatus status = Exchange(MESSAGE_GET_SCREEN_LAYOUT, nullptr, 0, reply);
    if (status != EcrStatus::Ok) return status;
    // The reply must be a four-byte size equal to the layout size, followed by exactly that many
    // bytes.
    if (reply.size() != 4 + layout.size() || Int32At(reply, 0) != static_cast<std::int32_t>(layout.size())) {
        return Fail(EcrStatus::BadReply);
    }
    std::copy(reply.begin() + 4, reply.end(), layout.begin());
    return status;
}

EcrStatus EcrClient::GetAllowedTransactions(std::vector<AllowedType>& types) {
    constexpr std::size_t kEntrySize = 36;
    constexpr std::size_t kNameSize = 34;
    std::vector<std::uint8_t> reply;
    types.clear();
    const EcrStatus status = Exchange(MESSAGE_GET_ALLOWED_TRANS_TAB, nullptr, 0, reply);
    if (status != EcrStatus::Ok) return status;
    if (reply.size() != 8 + kRcAllowedTableSize) return Fail(EcrStatus::BadReply);
    // The count sits at offset 4 and is clamped to the entries that fit in the table. Each 36-byte
    // entry is a two-byte little-endian code and a 34-byte name; a count of 3 reads entries at
    // offsets 8, 44 and 80.
    const std::int32_t count = std::clamp(Int32At(reply, 4), 0, static_cast<std::int32_t>(kRcAllowedTableSize / kEntrySize));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = reply.data() + 8 + static_cast<std::size_t>(i) * kEntrySize;
        const auto* name = reinterpret_cast<const char*>(entry + 2);
        types.push_back({static_cast<std::uint16_t>(entry[0] | (entry[1] << 8)), FieldText(name, kNameSize)});
    }
    return status;
}

EcrStatus EcrClient::Recover(const std::string& reference, RecoverAnswer& answer) {
    std::array<std::uint8_t, kRcReferenceFieldSize> request{};
    // The reference goes into a zeroed field of fixed size.
    CopyText(request.data(), request.size(), reference);
    std::vector<std::uint8_t> reply;
    answer = RecoverAnswer{};
    const EcrStatus status = Exchange(MESSAGE_RECOVER_TRANS, request.data(), request.size(), reply);
    if (status != EcrStatus::Ok) return status;
    if (reply.size() < kRcRecoverHeadSize) return Fail(EcrStatus::BadReply);
    const std::int32_t state = Int32At(reply, 0);
    // A state outside the defined range means the reply cannot be read, so the connection is
    // closed.
    if (state < kRcRecoverUnknown || state > kRcRecoverForgotten) return Fail(EcrStatus::BadReply);
    answer.state = static_cast<RcRecoverState>(state);
    answer.count = Int32At(reply, 4);
    answer.delivered = Int32At(reply, 8) != 0;
    // A state other than kRcRecoverResult must come with nothing after the head.
    if (answer.state != kRcRecoverResult) return reply.size() == kRcRecoverHeadSize ? status : Fail(EcrStatus::BadReply);
    // The result block follows the head, then a four-byte ticket size; the ticket starts after
    // that size and must fill the rest of the reply exactly.
    constexpr std::size_t kTicketAt = kRcRecoverHeadSize + kRcResultBlockSize + 4;
    if (reply.size() < kTicketAt) return Fail(EcrStatus::BadReply);
    const std::int32_t size = Int32At(reply, kTicketAt - 4);
    if (size < 0 || static_cast<std::size_t>(size) != reply.size() - kTicketAt) return Fail(EcrStatus::BadReply);
    std::copy_n(reply.begin() + kRcRecoverHeadSize, kRcResultBlockSize, answer.result.begin());
    answer.ticket.assign(reply.begin() + kTicketAt, reply.end());
    return status;
}

// A value outside the listed cases reads as "unknown reference".
const char* RecoverStateText(RcRecoverState state) {
    switch (state) {
        case kRcRecoverUnknown: return "unknown reference";
        case kRcRecoverWaiting: return "waiting for the pinpad";
        case kRcRecoverTaken: return "taken by the pinpad, no result yet";
        case kRcRecoverSuperseded: return "superseded";
        case kRcRecoverExpired: return "expired";
        case kRcRecoverResult: return "result";
        case kRcRecoverLost: return "records lost, outcome unknown to the host";
        case kRcRecoverUnanswered: return "taken by the pinpad, never answered, outcome unknown to the host";
        case kRcRecoverForgotten: return "older than the host's journal keeps, outcome unknown to the host";
    }
    return "unknown reference";
}

}  // namespace ecr
