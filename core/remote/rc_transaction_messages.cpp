// Messages that hand a transaction to the pinpad and its result back to the cash register.

#include "common/program.h"
#include "config/log.h"
#include "remote/rc_catalogue.h"
#include "remote/rc_protocol.h"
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
    if (remote.requests.IsRetriedTransaction(request.typeCode, request.amount, request.gsmNumber, request.reference)) {
        // The cash register lost our first answer; a second sale would charge the customer twice.
        LogMessage("Transaction %s sent again, the host has it already: nothing changed", request.reference.c_str());
        reply.Text("OK ACCEPTED");
        return;
    }
    // An uncollected result belongs to the transaction this one replaces, also when refused.
    remote.requests.ClearTransactionResult();

    if (remote.requests.SetPendingTransaction(request.typeCode, request.amount, request.gsmNumber, request.reference,
                              IsDesktopProgram()) != 0) {
        reply.Text("ERROR - PENDING TRANSACTION ON SERVER, REQUEST REFUSED");
        LogMessage("Error: still pending transaction, request refused");
        return;
    }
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
