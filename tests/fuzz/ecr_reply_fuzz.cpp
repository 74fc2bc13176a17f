// The cash-register client's parse of what the host answers, over a loopback connection of
// the target's own. Byte 0 picks the call. Byte 1 picks the answer:
// - below 0x80: the remaining bytes as they stand (torn, oversized, wrong code);
// - otherwise the host's own answer, made by HandleRcMessage from the request the call sends.
//   Oracle: the client takes it (status Ok) and what it parses matches it.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecr_client.h"
#include "fuzz_host.h"
#include "loopback_pair.h"
#include "host/host_parts.h"
#include "remote/rc_message.h"
#include "remote/rc_protocol.h"
#include "remote/remote_state.h"

namespace {

LoopbackListener& Listener() {
    static LoopbackListener listener;
    return listener;
}

// The calls without request payload, by their code.
constexpr std::uint8_t kCodes[] = {
    MESSAGE_HELLO,           MESSAGE_POLL_TRANS_RESULT,  MESSAGE_QUERY_COMM_THREAD, MESSAGE_STOP_COMM_THREAD,
    MESSAGE_START_COMM_THREAD, MESSAGE_GET_LAST_TICKET,  MESSAGE_SEND_CONFIGURATION, MESSAGE_GET_SCREEN_LAYOUT,
    MESSAGE_GET_ALLOWED_TRANS_TAB, MESSAGE_START_TRANS,
};

std::vector<std::uint8_t> HostAnswer(std::uint8_t code) {
    std::vector<std::uint8_t> request(kRcHeaderSize + 1);
    std::size_t length = kRcHeaderSize;
    if (code == MESSAGE_SEND_CONFIGURATION) request[length++] = kRcConfigGet;
    WriteRcLength(request.data(), static_cast<std::uint32_t>(length - kRcLengthFieldSize));
    request[kRcLengthFieldSize] = code;
    std::vector<std::uint8_t> reply(kRcBufferSize);
    std::size_t replyLength = 0;
    FUZZ_CHECK(HandleRcMessage(Remote(), request.data(), length, reply.data(), replyLength) == 0);
    reply.resize(replyLength);
    return reply;
}

// Whether a parse of size bytes fits the answer: exactly for the host's own answer (one
// message), within it for raw bytes (which may run on past the message).
bool Fits(std::size_t parsed, const std::vector<std::uint8_t>& answer, bool exact) {
    return exact ? parsed == answer.size() : parsed <= answer.size();
}

// Runs the call; the answer is already waiting in the socket.
ecr::EcrStatus Call(ecr::EcrClient& client, std::uint8_t code, const std::vector<std::uint8_t>& answer,
                    bool exact) {
    using namespace ecr;
    switch (code) {
        case MESSAGE_HELLO: {
            std::string text;
            const EcrStatus status = client.Hello(text);
            if (status == EcrStatus::Ok) FUZZ_CHECK(Fits(text.size() + kRcHeaderSize, answer, exact));
            return status;
        }
        case MESSAGE_POLL_TRANS_RESULT: {
            PollAnswer poll;
            return client.PollResult(poll);
        }
        case MESSAGE_QUERY_COMM_THREAD: {
            LinkStatus link;
            return client.QueryLink(link);
        }
        case MESSAGE_STOP_COMM_THREAD: {
            std::uint8_t status = 0;
            return client.StopLink(status);
        }
        case MESSAGE_START_COMM_THREAD: {
            std::uint8_t status = 0;
            return client.StartLink(status);
        }
        case MESSAGE_GET_LAST_TICKET: {
            std::vector<std::uint8_t> records;
            const EcrStatus status = client.GetLastTicket(records);
            if (status == EcrStatus::Ok) FUZZ_CHECK(Fits(records.size() + kRcHeaderSize + 4, answer, exact));
            return status;
        }
        case MESSAGE_SEND_CONFIGURATION: {
            std::uint8_t status = 0;
            ConfigBlock block{};
            return client.GetConfiguration(status, block);
        }
        case MESSAGE_GET_SCREEN_LAYOUT: {
            ScreenLayout layout{};
            return client.GetScreenLayout(layout);
        }
        case MESSAGE_GET_ALLOWED_TRANS_TAB: {
            std::vector<AllowedType> types;
            const EcrStatus status = client.GetAllowedTransactions(types);
            if (status == EcrStatus::Ok) FUZZ_CHECK(types.size() <= 16);
            return status;
        }
        default: {
            StartAnswer start;
            SaleRequest sale;
            sale.amount = 1250;
            sale.reference = "REF-1";
            return client.StartTransaction(sale, start);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    // The host's own answers to STOP and START COMM THREAD must not reach a serial port.
    Remote().link = LinkControl{[] {}, [] {}, [] { return false; }};
    Listener();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 20000) return 0;
    const std::uint8_t code = kCodes[data[0] % sizeof kCodes];
    // START TRANS would change the host's state; its own answer is checked with raw bytes only.
    const bool hostAnswer = data[1] >= 0x80 && code != MESSAGE_START_TRANS;
    const std::vector<std::uint8_t> answer =
        hostAnswer ? HostAnswer(code) : std::vector<std::uint8_t>(data + 2, data + size);

    ecr::EcrClient client(std::chrono::milliseconds(2000));
    if (client.Connect("127.0.0.1", Listener().Port()) != ecr::EcrStatus::Ok) FuzzFailure("no loopback connect");
    const int server = Listener().Accept();
    FUZZ_CHECK(server >= 0);
    // The answer goes first and the server side half-closes, so a short answer ends the call.
    FUZZ_CHECK(SendAll(server, answer.data(), answer.size()));
    ::shutdown(server, SHUT_WR);
    const ecr::EcrStatus status = Call(client, code, answer, hostAnswer);
    if (hostAnswer) FUZZ_CHECK(status == ecr::EcrStatus::Ok);
    ::close(server);
    return 0;
}
