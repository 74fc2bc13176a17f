// MESSAGE_RECOVER_TRANS: what the journal knows of a transaction, by its reference, as often as
// the cash register asks.

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fixed_field.h"
#include "config/log.h"
#include "journal/journal.h"
#include "remote/rc_catalogue.h"
#include "remote/rc_protocol.h"
#include "remote/remote_state.h"
#include "requests/request_state.h"
#include "requests/transaction.h"

namespace {

std::int32_t StateCode(JournalTransactionState state) {
    switch (state) {
        case JournalTransactionState::Waiting: return kRcRecoverWaiting;
        case JournalTransactionState::Taken: return kRcRecoverTaken;
        case JournalTransactionState::Superseded:
        case JournalTransactionState::Withdrawn: return kRcRecoverSuperseded;
        case JournalTransactionState::Expired: return kRcRecoverExpired;
        case JournalTransactionState::Result: return kRcRecoverResult;
        case JournalTransactionState::Lost: return kRcRecoverLost;
        case JournalTransactionState::Unanswered: return kRcRecoverUnanswered;
    }
    return kRcRecoverUnknown;
}

// As START TRANS reads it: up to the first NUL, and the 63 characters the host keeps.
std::string ReferenceOf(RcPayload payload) {
    const std::size_t field = std::min(payload.size(), kRcReferenceFieldSize);
    std::string reference = FieldText(reinterpret_cast<const char*>(payload.data()), field);
    if (reference.size() >= kReferenceSize) reference.resize(kReferenceSize - 1);
    return reference;
}

}  // namespace

void RecoverTransMessage(RemoteState& remote, RcPayload payload, RcReply& reply) {
    LogMessage("RECOVER TRANS MESSAGE RECEIVED");
    // A transaction nobody took in time must read as expired, not as still waiting.
    remote.requests.ExpireStalePendingTransaction();
    const std::string reference = ReferenceOf(payload);
    const JournalLookup lookup = remote.journal.LookUp(reference);
    if (!lookup.newest) {
        // Never "never ran" for a sale whose records the damage may have taken, nor "not known
        // yet" for one the journal dropped.
        const RcRecoverState state =
            lookup.recordsLost ? kRcRecoverLost : lookup.forgotten ? kRcRecoverForgotten : kRcRecoverUnknown;
        LogDetail(lookup.recordsLost ? "Reference %s unknown, and the journal lost records"
                  : lookup.forgotten ? "Reference %s unknown, older than what the journal keeps"
                                     : "Reference %s unknown",
                  reference.c_str());
        reply.Int32(state);
        reply.Int32(0);
        reply.Int32(0);
        return;
    }
    const JournalTransaction& t = *lookup.newest;
    LogDetail("Reference %s: %s, %d in the journal", reference.c_str(), JournalStateText(t.state), lookup.count);
    reply.Int32(StateCode(t.state));
    reply.Int32(lookup.count);
    reply.Int32(t.delivered ? 1 : 0);
    if (t.state != JournalTransactionState::Result) return;
    reply.Bytes(t.result.data(), t.result.size());
    // The reply buffer has room for the largest ticket the pinpad's record stream allows less
    // these 376 bytes; a longer ticket is cut, as GET LAST TICKET's would be by the same buffer.
    const std::size_t room = kRcBufferSize - kRcHeaderSize - kRcRecoverHeadSize - kRcResultBlockSize - 4;
    const std::size_t size = std::min(t.ticket.size(), room);
    reply.Int32(static_cast<std::int32_t>(size));
    reply.Bytes(t.ticket.data(), size);
}
