#include "process_packet.h"

#include <cstring>

#include "config/log.h"
#include "link/frame.h"
#include "output/output_state.h"
#include "output/relay_requests.h"
#include "output/ticket_requests.h"
#include "requests/request_handlers.h"

namespace {

RequestOutcome AcceptWithoutReply(const RequestFields& /*request*/, ReplyBuilder& /*reply*/) {
    return RequestOutcome::NoReply;
}

// The output layer's handlers take its state; here they work on the running host's.
template <RequestOutcome (*handler)(OutputState&, const RequestFields&, ReplyBuilder&)>
RequestOutcome WithOutput(const RequestFields& request, ReplyBuilder& reply) {
    return handler(Output(), request, reply);
}

struct RequestEntry {
    std::uint8_t letter;
    RequestHandler handler;
};

// Every letter that VerifyPacket accepts, and who carries it out.
constexpr RequestEntry kRequestTable[] = {
    {'A', HandleQueryTransactionStart},
    {'B', HandleGetAmount},
    {'C', WithOutput<HandleConnectRequest>},
    {'D', WithOutput<HandleDisconnectRequest>},
    {'E', WithOutput<HandleSendRequest>},
    {'F', WithOutput<HandleReceiveRequest>},
    {'G', HandleShowText},
    {'I', WithOutput<HandlePrinterEndRequest>},
    {'M', HandleSmsRequest},
    {'N', HandlePinpadLogLine},
    {'P', AcceptWithoutReply},
    {'R', HandleReset},
    {'S', HandleAllowedTransInfo},
    {'T', HandleCancelKey},
    {'U', HandleTransactionResult},
};

RequestHandler HandlerOf(std::uint8_t letter) {
    for (const RequestEntry& entry : kRequestTable) {
        if (entry.letter == letter) return entry.handler;
    }
    return nullptr;
}

}  // namespace

int ProcessPacket(const std::uint8_t* packet, std::size_t length, std::uint8_t* reply, std::size_t capacity,
                  std::size_t& replyLength) {
    std::memset(reply, 0, capacity);
    replyLength = 0;
    if (length > 0) LogDetail("Process Packet %c", packet[0]);
    if (VerifyPacket(packet, length) != 0) {
        LogMessage("Error: Verify packet failed");
        return -1;
    }

    const RequestHandler handler = HandlerOf(packet[0]);
    if (handler == nullptr) return 0;  // a letter VerifyPacket accepts but nobody handles: no reply
    const RequestFields request(packet, length);
    ReplyBuilder builder(reply, capacity, replyLength);
    const RequestOutcome outcome = handler(request, builder);
    if (outcome != RequestOutcome::Reply) replyLength = 0;
    // 'M' is never answered, and that is no failure; only a refusal is.
    return outcome == RequestOutcome::Refused ? -1 : 0;
}
