/*
 * Dispatches each pinpad packet by its first byte through a fixed table of letters. Each entry
 * wraps a handler in an adapter that hands it only the part it acts on: the request state, the
 * output state, or nothing. The reply buffer is zeroed and its length reset before verification,
 * so a failed or unhandled packet leaves an empty reply. The handler's outcome decides whether the
 * built reply is kept and whether the call returns 0 or -1.
 */
#include "process_packet.h"

#include <cstring>

#include "config/log.h"
#include "link/frame.h"
#include "output/output_state.h"
#include "output/relay_requests.h"
#include "output/ticket_requests.h"
#include "requests/request_handlers.h"
#include "requests/request_state.h"

namespace {

// The P letter is accepted and never answered.
RequestOutcome AcceptWithoutReply(const RequestFields& /*request*/, ReplyBuilder& /*reply*/) {
    return RequestOutcome::NoReply;
}

using PartsHandler = RequestOutcome (*)(RequestParts& parts, const RequestFields& request, ReplyBuilder& reply);

// Each handler is given the one part it acts on, or none.
template <RequestOutcome (*Handle)(RequestState&, const RequestFields&, ReplyBuilder&)>
RequestOutcome OnRequests(RequestParts& parts, const RequestFields& request, ReplyBuilder& reply) {
    return Handle(parts.requests, request, reply);
}

template <RequestOutcome (*Handle)(const RequestFields&, ReplyBuilder&)>
RequestOutcome OnNothing(RequestParts& /*parts*/, const RequestFields& request, ReplyBuilder& reply) {
    return Handle(request, reply);
}

// Like the other adapters, a template on a function pointer, so each table entry is a distinct
// plain function matching PartsHandler.
template <RequestOutcome (*Handle)(OutputState&, const RequestFields&, ReplyBuilder&)>
RequestOutcome OnOutput(RequestParts& parts, const RequestFields& request, ReplyBuilder& reply) {
    return Handle(parts.output, request, reply);
}

// The table is searched in order, so if a letter appeared twice the first entry would win.
struct RequestEntry {
    std::uint8_t letter;
    PartsHandler handler;
};

// Every letter that VerifyPacket accepts, and who carries it out.
constexpr RequestEntry kRequestTable[] = {
    {'A', OnRequests<HandleQueryTransactionStart>},
    {'B', HandleGetAmount},
    {'C', OnOutput<HandleConnectRequest>},
    {'D', OnOutput<HandleDisconnectRequest>},
    {'E', OnOutput<HandleSendRequest>},
    {'F', OnOutput<HandleReceiveRequest>},
    {'G', OnRequests<HandleShowText>},
    {'I', OnOutput<HandlePrinterEndRequest>},
    {'M', OnRequests<HandleSmsRequest>},
    {'N', OnNothing<HandlePinpadLogLine>},
    {'P', OnNothing<AcceptWithoutReply>},
    {'R', OnOutput<HandleReset>},
    {'S', OnRequests<HandleAllowedTransInfo>},
    {'T', OnNothing<HandleCancelKey>},
    {'U', OnRequests<HandleTransactionResult>},
};

// Returns nullptr for a letter missing from the table, which DispatchPacket treats as handled
// without a reply.
PartsHandler HandlerOf(std::uint8_t letter) {
    for (const RequestEntry& entry : kRequestTable) {
        if (entry.letter == letter) return entry.handler;
    }
    return nullptr;
}

}  // namespace

int DispatchPacket(RequestParts& parts, const std::uint8_t* packet, std::size_t length, std::uint8_t* reply,
                   std::size_t capacity, std::size_t& replyLength) {
    // The whole buffer is cleared, not just the part a reply would use, so no bytes from the
    // previous reply remain.
    std::memset(reply, 0, capacity);
    replyLength = 0;
    // Logged before verification, so a rejected packet's letter still shows; an empty packet logs
    // nothing.
    if (length > 0) LogDetail("Process Packet %c", packet[0]);
    if (VerifyPacket(packet, length) != 0) {
        LogMessage("Error: Verify packet failed");
        return -1;
    }

    const PartsHandler handler = HandlerOf(packet[0]);
    if (handler == nullptr) return 0;  // a letter VerifyPacket accepts but nobody handles: no reply
    const RequestFields request(packet, length);
    // The builder holds replyLength by reference, so the length the handler builds is what the
    // caller sees.
    ReplyBuilder builder(reply, capacity, replyLength);
    const RequestOutcome outcome = handler(parts, request, builder);
    // A NoReply or Refused outcome discards whatever the handler built, so nothing is sent.
    if (outcome != RequestOutcome::Reply) replyLength = 0;
    // 'M' is never answered, and that is no failure; only a refusal is.
    return outcome == RequestOutcome::Refused ? -1 : 0;
}
