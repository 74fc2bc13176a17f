/*
 * Frames remote-control replies and routes one request to its handler. HandleRcMessage checks the
 * length field against the bytes received and the client's roles against what the code needs. The
 * handler or the refusal text then fills the payload behind the header, and BuildRcReply writes
 * the header in front of it last.
 */
#include "rc_message.h"

#include <cstring>

#include "config/log.h"
#include "remote/rc_catalogue.h"

std::size_t BuildRcReply(std::uint8_t* message, std::uint8_t code, const std::uint8_t* payload,
                         int payloadLength) {
    // A zero or negative length gives a header alone, whose length field holds 1 for the code.
    const std::size_t length = payloadLength > 0 ? static_cast<std::size_t>(payloadLength) : 0;
    WriteRcLength(message, static_cast<std::uint32_t>(length + 1));
    message[kRcLengthFieldSize] = code;
    // memmove, because HandleRcMessage passes a payload that already sits at message +
    // kRcHeaderSize.
    if (length > 0) std::memmove(message + kRcHeaderSize, payload, length);
    return length + kRcHeaderSize;
}

int HandleRcMessage(RemoteState& remote, const std::uint8_t* request, std::size_t length, std::uint8_t* reply,
                    std::size_t& replyLength, const RcClientRoles& client) {
    replyLength = 0;
    // The field must match the rest exactly: a field of 7 needs 11 bytes in all. The 64-bit sum
    // keeps a field near 2^32 from wrapping.
    if (length < kRcLengthFieldSize ||
        std::uint64_t{ReadRcLength(request)} + kRcLengthFieldSize != length) {
        LogMessage("Error: Packet length corrupted\n");
        return -1;
    }
    if (length < kRcHeaderSize) return -1;  // no code to answer; the connection ends it first

    const std::uint8_t code = request[kRcLengthFieldSize];
    // The payload is built in place behind the header that BuildRcReply writes last.
    RcReply payload(std::span<std::uint8_t>(reply + kRcHeaderSize, kRcBufferSize - kRcHeaderSize));
    const RcPayload requestPayload(request + kRcHeaderSize, length - kRcHeaderSize);
    if (const RcRoles needed = RcRolesNeeded(code, requestPayload); needed != 0 && (needed & client.roles) == 0) {
        LogMessage("Error: message %d not allowed for client %s (roles: %s), request refused", code,
                   client.name.c_str(), RcRolesText(client.roles).c_str());
        payload.Text(kRcNotAllowedText);
    } else {
        // Who changed the till's settings or stopped its link must stay in the trail.
        if ((needed & kRcRoleAdmin) != 0) {
            LogMessage("Remote control: administering message %d from client %s", code,
                       client.name.empty() ? "(this program)" : client.name.c_str());
        }
        HandleRcCode(remote, code, requestPayload, payload);
    }
    replyLength = BuildRcReply(reply, code, reply + kRcHeaderSize, static_cast<int>(payload.Size()));
    return 0;
}
