// Messages that hand a transaction to the pinpad and its result back to the cash register.

#include "common/program.h"
#include "config/log.h"
#include "remote/rc_catalogue.h"
#include "remote/rc_protocol.h"
#include "remote/rc_start_limit.h"
#include "remote/rc_start_trans.h"
#include "remote/remote_state.h"
#include "requests/request_state.h"
#include "requests/transaction.h"

void StartTransMessage(RemoteState& remote, RcPayload payload, RcReply& reply) {
    LogMessage("START TRANS MESSAGE RECEIVED\n");
    // A cut request would sell with an empty reference, or withdraw the pending sale.
    if (payload.size() < kRcStartTransSize) {
        LogMessage("Error: START TRANS of %d bytes, %d needed, request refused", static_cast<int>(payload.size()),
                   static_cast<int>(kRcStartTransSize));
        reply.Text("ERROR - INCOMPLETE TRANSACTION REQUEST, REQUEST REFUSED");
        return;
    }
    const StartTransRequest request = ParseStartTrans(payload);
    if (const auto refusal =
            StartTransProblem(request, ReadNumberSetting(kAmountLimitSetting), remote.requests.GetAllowedTransactions())) {
        LogMessage("%s", refusal->logLine.c_str());
        reply.Text(refusal->reply);
        return;
    }
    if (request.amount != 0 && !RcStartAllowed()) {
        LogMessage("Error: START TRANS %s: more than %d transactions a minute on this connection, request refused",
                   request.reference.c_str(), static_cast<int>(kRcStartsPerMinute));
        reply.Text("ERROR - TOO MANY TRANSACTIONS ON THIS CONNECTION, REQUEST REFUSED");
        return;
    }
    switch (remote.requests.OfferTransaction(request.typeCode, request.amount, request.gsmNumber, request.reference,
                                             IsDesktopProgram())) {
        case RequestState::Offer::Retry:
            // The cash register lost our first answer, or its first START came late: a second
            // sale would charge the customer twice. What became of it, RECOVER TRANS tells.
            LogMessage("Transaction %s sent again, the host has it already: nothing changed", request.reference.c_str());
            reply.Text("OK ACCEPTED");
            return;
        case RequestState::Offer::ReferenceUsed:
            LogMessage("Error: transaction %s: the reference belongs to another transaction, request refused",
                       request.reference.c_str());
            reply.Text("ERROR - REFERENCE ALREADY USED, REQUEST REFUSED");
            return;
        case RequestState::Offer::JournalFull:
            reply.Text("ERROR - JOURNAL FULL, REQUEST REFUSED");  // the journal logged why
            return;
        case RequestState::Offer::PendingRefused:
            reply.Text("ERROR - PENDING TRANSACTION ON SERVER, REQUEST REFUSED");
            LogMessage("Error: still pending transaction, request refused");
            return;
        case RequestState::Offer::Stored: break;
    }
    if (request.amount != 0) RcStartCounted();
    // An uncollected result belongs to the transaction this one replaces; RECOVER TRANS keeps it.
    remote.requests.ClearTransactionResult();
    LogDetail("Incoming request for transaction:\n");
    LogDetail("Transaction type = %d\n", request.typeCode);
    LogDetail("Transaction Amount = %d\n", request.amount);
    LogDetail("Client GSM number = %s\n", request.gsmNumber.c_str());
    LogDetail("Merchant reference = %s\n", request.reference.c_str());
    reply.Text("OK ACCEPTED");
}

void PollTransResultMessage(RemoteState& remote, RcPayload /*payload*/, RcReply& reply) {
    LogMessage("POLL TRANS RESULT MESSAGE RECEIVED\n");
    TransactionBlock result;
    if (remote.requests.TakeTransactionResult(result)) {
        reply.Text("OK");
        reply.Bytes(result.data(), result.size());
    } else if (IsDesktopProgram()) {
        reply.Text("UNFINISHED TRANSACTION, PLEASE WAIT");
    } else {
        reply.Text("UNFINISHED OR NEVER STARTED TRANSACTION, PLEASE WAIT");
    }
}
