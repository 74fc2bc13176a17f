/*
 * At start, opens the journal and puts back what it kept. A result block goes into the transaction
 * result, and a non-empty last ticket goes into the output state.
 */
#include "transaction_recovery.h"

#include "config/log.h"
#include "journal/journal.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "requests/request_state.h"

void RecoverTransactions(TransactionJournal& journal, RequestState& requests, OutputState& output) {
    const JournalRecovery recovery = journal.Open();
    // A result of any size other than exactly 360 bytes is not restored.
    if (recovery.result && recovery.result->size() == kTransactionBlockSize) {
        requests.RestoreTransactionResult(recovery.result->data());
        LogMessage("Journal: an undelivered transaction result is back for the next poll");
    }
    if (!recovery.lastTicket.empty()) StoreLastTicket(output, recovery.lastTicket.data(), recovery.lastTicket.size());
}
