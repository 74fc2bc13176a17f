/*
 * Handles the Printer END request. It reads the declared ticket length, clamps it to the bytes
 * that arrived, masks card data in a copy, prints that copy and replies with an empty packet.
 */
#include "ticket_requests.h"

#include <algorithm>
#include <vector>

#include "common/card_data.h"
#include "config/log.h"
#include "output/printer_channel.h"
#include "output/ticket_print.h"

namespace {

// The 4-byte length is the first payload field; the ticket records follow it at offset 5.
constexpr std::size_t kTicketLengthOffset = 1;
constexpr std::size_t kTicketLengthField = 4;
constexpr std::size_t kRecordsOffset = kTicketLengthOffset + kTicketLengthField;

}  // namespace

RequestOutcome HandlePrinterEndRequest(OutputState& output, const RequestFields& request, ReplyBuilder& reply) {
    LogMessage("Printer END");
    // Checked first, so that a request that could not even get an empty reply is refused before
    // anything is printed.
    if (!reply.Fits(0)) return RequestOutcome::Refused;
    if (!request.Has(kTicketLengthOffset, kTicketLengthField)) {
        LogMessage("Error: Printer END request too short (%d bytes)", static_cast<int>(request.Length()));
        return RequestOutcome::Refused;
    }
    // The length field is not trusted beyond the bytes that actually came.
    const auto declared = static_cast<std::uint32_t>(request.Int32(kTicketLengthOffset));
    const std::size_t received = request.BytesFrom(kRecordsOffset);
    const std::size_t ticketLength = std::min<std::size_t>(declared, received);
    if (declared > received) {
        LogMessage("Warning: ticket length %u beyond the %d bytes received, cut", declared,
                   static_cast<int>(received));
    }

    GetPrinterChannel();
    // Kept, journalled, printed and handed out: card data only masked.
    std::vector<std::uint8_t> ticket(request.At(kRecordsOffset), request.At(kRecordsOffset) + ticketLength);
    MaskCardData(ticket.data(), ticket.size());
    // An empty vector may have no valid data pointer, so the packet's own pointer is passed with
    // length 0.
    PrintTicket(output, ticket.empty() ? request.At(kRecordsOffset) : ticket.data(), ticket.size());
    WipeBytes(ticket.data(), ticket.size());
    reply.Build(request.Type(), nullptr, 0);
    return RequestOutcome::Reply;
}
