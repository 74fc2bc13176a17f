#include "transaction_recovery.h"

#include "config/log.h"
#include "journal/journal.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "requests/transaction.h"

void RecoverTransactions() {
    const JournalRecovery recovery = OpenJournal();
    if (recovery.result && recovery.result->size() == kTransactionBlockSize) {
        RestoreTransactionResult(recovery.result->data());
        LogMessage("Journal: an undelivered transaction result is back for the next poll");
    }
    if (!recovery.lastTicket.empty()) StoreLastTicket(Output(), recovery.lastTicket.data(), recovery.lastTicket.size());
}
