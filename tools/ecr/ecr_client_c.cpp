// The C API: a thin layer over ecr::EcrClient. No exception crosses it.

#include "ecr_client_c.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ecr_client.h"

// The handle a C caller holds: it owns one EcrClient by value, so ecr_client_free destroys the
// client together with the handle.
struct ecr_client {
    explicit ecr_client(int timeoutMs) : client(std::chrono::milliseconds(timeoutMs)) {}
    ecr::EcrClient client;
};

// The C header spells these sizes and the port as plain numbers; each check stops the build when
// one drifts from the protocol header, since C callers size their buffers by the C names.
static_assert(ECR_RESULT_BLOCK_SIZE == kRcResultBlockSize);
static_assert(ECR_CONFIG_BLOCK_SIZE == kRcConfigBlockSize);
static_assert(ECR_MAX_TICKET_SIZE == kRcMaxTicketSize);
static_assert(ECR_DEFAULT_PORT == kRcDefaultPort);
// Three checks cover the shared codes: with BadReply at 6, the enum's values 0 to 6 line up; with
// TlsFailed at 10 and NotAllowed at 12, so do 10 to 12. That leaves 7 to 9 for the C API's own
// buffer, argument and memory codes.
static_assert(static_cast<int>(ecr::EcrStatus::BadReply) == ECR_BAD_REPLY);
static_assert(static_cast<int>(ecr::EcrStatus::TlsFailed) == ECR_TLS_FAILED);
static_assert(static_cast<int>(ecr::EcrStatus::NotAllowed) == ECR_NOT_ALLOWED);

namespace {

// A plain cast, correct only because of the checks above; codes 7 to 9 never come from here.
int Status(ecr::EcrStatus status) { return static_cast<int>(status); }

// Runs one call; the library throws nothing but std::bad_alloc, which must not reach C.
template <typename Call>
int Guarded(Call call) noexcept {
    // Because the function is noexcept, any exception other than std::bad_alloc ends the program
    // in std::terminate instead of unwinding into C code.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ECR_NO_MEMORY;
    }
}

// NUL-terminated, cut to the buffer; a NULL buffer takes nothing.
void CopyOut(const std::string& text, char* buffer, std::size_t size) {
    // A size of 0 leaves the buffer untouched, since not even the terminator fits. Example: text
    // "APPROVED" with size 5 copies "APPR" and a NUL.
    if (buffer == nullptr || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

extern "C" {

// A time-out of zero or below falls back to 10000 ms, the same ten seconds as the C++ default;
// nothrow new yields NULL instead of throwing when memory runs out.
ecr_client* ecr_client_new(int timeout_ms) { return new (std::nothrow) ecr_client(timeout_ms > 0 ? timeout_ms : 10000); }

void ecr_client_free(ecr_client* client) { delete client; }

int ecr_connect(ecr_client* client, const char* host, uint16_t port) {
    if (client == nullptr || host == nullptr) return ECR_BAD_ARGUMENT;
    // Building a std::string from host can allocate, so it happens inside Guarded.
    return Guarded([&]() -> int { return Status(client->client.Connect(host, port)); });
}

int ecr_use_tls(ecr_client* client, const char* ca, const char* cert, const char* key) {
    if (client == nullptr || ca == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        // A NULL cert or key becomes an empty path; only ca is required.
        return Status(client->client.UseTls(ca, cert != nullptr ? cert : "", key != nullptr ? key : ""));
    });
}

// The pointer points into the client's own string: it stays valid until a later call changes the
// TLS error or the client is freed.
const char* ecr_tls_error(const ecr_client* client) { return client != nullptr ? client->client.TlsError().c_str() : ""; }

void ecr_close(ecr_client* client) {
    if (client != nullptr) client->client.Close();
}

const char* ecr_status_text(int status) {
    switch (status) {
        case ECR_BUFFER_TOO_SMALL: return "the buffer is too small for the answer";
        case ECR_BAD_ARGUMENT: return "a required argument is missing";
        case ECR_NO_MEMORY: return "out of memory";
        default: break;
    }
    // Values below ECR_OK, above ECR_NOT_ALLOWED, or between ECR_BAD_REPLY and ECR_TLS_FAILED are
    // refused before the cast, so EcrStatusText only ever sees values EcrStatus defines.
    if (status < ECR_OK || status > ECR_NOT_ALLOWED || (status > ECR_BAD_REPLY && status < ECR_TLS_FAILED)) {
        return "unknown status";
    }
    return ecr::EcrStatusText(static_cast<ecr::EcrStatus>(status));
}

int ecr_hello(ecr_client* client, char* text, size_t size) {
    if (client == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        std::string answer;
        const int status = Status(client->client.Hello(answer));
        // The greeting is copied whatever the status, so after a failure text holds whatever Hello
        // left in its answer, empty if it set nothing.
        CopyOut(answer, text, size);
        return status;
    });
}

int ecr_start_transaction(ecr_client* client, uint16_t type_code, int32_t amount, const char* reference,
                          const char* gsm_number, int* accepted, char* text, size_t size) {
    // reference and gsm_number may be NULL and become empty strings; accepted is required because
    // it is written after every call.
    if (client == nullptr || accepted == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        ecr::SaleRequest sale;
        sale.typeCode = type_code;
        sale.amount = amount;
        sale.reference = reference != nullptr ? reference : "";
        sale.gsmNumber = gsm_number != nullptr ? gsm_number : "";
        ecr::StartAnswer answer;
        const int status = Status(client->client.StartTransaction(sale, answer));
        *accepted = answer.accepted ? 1 : 0;
        CopyOut(answer.text, text, size);
        return status;
    });
}

int ecr_start_sale(ecr_client* client, uint16_t type_code, int32_t amount, const char* reference,
                   const char* gsm_number, int within_ms, int* accepted, int* recovered, char* text, size_t size) {
    // StartSale asks RECOVER TRANS by the reference, so an empty reference is refused before
    // anything is sent; a negative within_ms is refused too.
    if (client == nullptr || accepted == nullptr || recovered == nullptr || reference == nullptr ||
        *reference == '\0' || within_ms < 0) {
        return ECR_BAD_ARGUMENT;
    }
    return Guarded([&]() -> int {
        ecr::SaleRequest sale;
        sale.typeCode = type_code;
        sale.amount = amount;
        sale.reference = reference;
        sale.gsmNumber = gsm_number != nullptr ? gsm_number : "";
        ecr::StartAnswer answer;
        // The retry interval stays StartSale's default of one second, as the C header promises.
        const int status =
            Status(client->client.StartSale(sale, std::chrono::milliseconds(within_ms), answer));
        *accepted = answer.accepted ? 1 : 0;
        *recovered = answer.recovered;
        // *accepted and *recovered are written even on failure; *recovered takes the
        // RcRecoverState as an int, 0 when the START's own reply came.
        CopyOut(answer.text, text, size);
        return status;
    });
}

int ecr_poll_result(ecr_client* client, int* finished, uint8_t block[ECR_RESULT_BLOCK_SIZE]) {
    if (client == nullptr || finished == nullptr || block == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        ecr::PollAnswer answer;
        const int status = Status(client->client.PollResult(answer));
        *finished = answer.finished ? 1 : 0;
        // Unless the transaction is finished, block keeps the caller's bytes.
        if (answer.finished) std::memcpy(block, answer.result.data(), answer.result.size());
        return status;
    });
}

int ecr_query_link(ecr_client* client, int32_t* link, int32_t* printer, int32_t* loops) {
    if (client == nullptr || link == nullptr || printer == nullptr || loops == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        ecr::LinkStatus state;
        // All three outputs are written whatever the status.
        const int status = Status(client->client.QueryLink(state));
        *link = state.serialPortInitialized;
        *printer = state.printerOnEthernetAlive;
        *loops = state.commLoops;
        return status;
    });
}

int ecr_get_health(ecr_client* client, int32_t* talking, int32_t* frame_age, char* summary, size_t size) {
    if (client == nullptr || talking == nullptr || frame_age == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        ecr::HealthReport health;
        const int status = Status(client->client.GetHealth(health));
        *talking = health.linkTalking ? 1 : 0;
        *frame_age = health.frameAgeSeconds;
        CopyOut(health.summary, summary, size);
        return status;
    });
}

int ecr_stop_link(ecr_client* client, uint8_t* status) {
    if (client == nullptr || status == nullptr) return ECR_BAD_ARGUMENT;
    return Status(client->client.StopLink(*status));
}

int ecr_start_link(ecr_client* client, uint8_t* status) {
    if (client == nullptr || status == nullptr) return ECR_BAD_ARGUMENT;
    return Status(client->client.StartLink(*status));
}

int ecr_get_last_ticket(ecr_client* client, uint8_t* records, size_t size, size_t* length) {
    // records may be NULL only with size 0, which asks for the length alone.
    if (client == nullptr || length == nullptr || (records == nullptr && size > 0)) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        std::vector<std::uint8_t> ticket;
        const int status = Status(client->client.GetLastTicket(ticket));
        *length = ticket.size();
        // *length is written before the status is checked, so the caller gets it even after a
        // failed call.
        if (status != ECR_OK) return status;
        if (size > 0 && !ticket.empty()) std::memcpy(records, ticket.data(), std::min(size, ticket.size()));
        // Example: a 1200-byte ticket into a 1000-byte buffer copies the first 1000 bytes, sets
        // *length to 1200 and returns ECR_BUFFER_TOO_SMALL.
        return ticket.size() > size ? ECR_BUFFER_TOO_SMALL : ECR_OK;
    });
}

int ecr_recover(ecr_client* client, const char* reference, int* state, int* count, int* delivered,
                uint8_t block[ECR_RESULT_BLOCK_SIZE], uint8_t* ticket, size_t ticket_size, size_t* ticket_length) {
    if (client == nullptr || reference == nullptr || state == nullptr || count == nullptr || delivered == nullptr ||
        block == nullptr || ticket_length == nullptr || (ticket == nullptr && ticket_size > 0)) {
        return ECR_BAD_ARGUMENT;
    }
    return Guarded([&]() -> int {
        ecr::RecoverAnswer answer;
        const int status = Status(client->client.Recover(reference, answer));
        *ticket_length = answer.ticket.size();
        // *state, *count, *delivered and block are written only on success; *ticket_length is
        // always written.
        if (status != ECR_OK) return status;
        *state = answer.state;
        *count = answer.count;
        *delivered = answer.delivered ? 1 : 0;
        // block is copied for every state; the RecoverAnswer's block starts zeroed, so it is all
        // zero when Recover filled nothing.
        std::memcpy(block, answer.result.data(), answer.result.size());
        if (ticket_size > 0 && !answer.ticket.empty()) {
            std::memcpy(ticket, answer.ticket.data(), std::min(ticket_size, answer.ticket.size()));
        }
        return answer.ticket.size() > ticket_size ? ECR_BUFFER_TOO_SMALL : ECR_OK;
    });
}

int ecr_get_configuration(ecr_client* client, uint8_t* status, uint8_t block[ECR_CONFIG_BLOCK_SIZE]) {
    if (client == nullptr || status == nullptr || block == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        ecr::ConfigBlock config{};
        const int result = Status(client->client.GetConfiguration(*status, config));
        // With 0xFF from the host, or a failed call, block keeps the caller's bytes; *status
        // itself is written by the call.
        if (result == ECR_OK && *status == 0) std::memcpy(block, config.data(), config.size());
        return result;
    });
}

int ecr_set_configuration(ecr_client* client, const uint8_t block[ECR_CONFIG_BLOCK_SIZE], uint8_t* status) {
    if (client == nullptr || status == nullptr || block == nullptr) return ECR_BAD_ARGUMENT;
    return Guarded([&]() -> int {
        ecr::ConfigBlock config;
        // Exactly ECR_CONFIG_BLOCK_SIZE bytes are read, equal to ConfigBlock's size by the check
        // at the top.
        std::memcpy(config.data(), block, config.size());
        return Status(client->client.SetConfiguration(config, *status));
    });
}

}  // extern "C"
