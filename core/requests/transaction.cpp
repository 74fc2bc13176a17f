/*
 * Keeps RequestState's pending transaction, transaction result and current GSM number under
 * transactionLock, and reports each step to the journal. A transaction is offered through
 * OfferTransaction or SetPendingTransaction. The pinpad takes it with TakePendingTransaction,
 * which moves its GSM number into CurrentGsmNumber. Its result waits in TransactionResult until
 * TakeTransactionResult hands it out once and zeroes it. A zero amount marks the pending slot as
 * empty, and a result counts only while it carries the signature that IsFilledTransactionBlock
 * checks.
 */
#include "transaction.h"

#include <algorithm>
#include <cstring>

#include "common/fixed_field.h"
#include "journal/journal.h"
#include "requests/request_state.h"

namespace {

// Passes the array's own size N as the bound, so callers cannot give a wrong length.
template <std::size_t N>
void StoreText(std::array<char, N>& field, const std::string& text) {
    CopyToField(field.data(), N, text);
}

template <std::size_t N>
std::string TextOf(const std::array<char, N>& field) {
    return FieldText(field.data(), N);
}

}  // namespace

// Locks, then runs StorePending. It returns 0 when the transaction is stored, -1 when it is
// refused because one is pending, and -2 when the journal refuses the start.
int RequestState::SetPendingTransaction(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                                        const std::string& reference, bool refuseIfPending) {
    std::lock_guard<std::mutex> guard(transactionLock);
    return StorePending(typeCode, amount, gsmNumber, reference, refuseIfPending);
}

RequestState::Offer RequestState::OfferTransaction(std::uint16_t typeCode, std::int32_t amount,
                                                   const std::string& gsmNumber, const std::string& reference,
                                                   bool refuseIfPending) {
    std::lock_guard<std::mutex> guard(transactionLock);
    // A withdrawal is never a retry: it must always reach the one waiting.
    if (amount != 0) {
        // A retry has the same type, amount, GSM number and reference as the pending one. With
        // none pending, it matches the one the journal says was taken.
        if (IsRetry(typeCode, amount, gsmNumber, reference)) return Offer::Retry;
        // The journal gets the reference cut to 63 characters, as it is stored. Same is answered
        // as a retry; Other means the reference already belongs to another transaction.
        switch (journal_.HeldReference(typeCode, amount, reference.substr(0, kReferenceSize - 1), !gsmNumber.empty())) {
            case TransactionJournal::Held::Same: return Offer::Retry;
            case TransactionJournal::Held::Other: return Offer::ReferenceUsed;
            case TransactionJournal::Held::Unknown: break;
        }
    }
    // -2, and any other nonzero value, maps to JournalFull.
    switch (StorePending(typeCode, amount, gsmNumber, reference, refuseIfPending)) {
        case 0: return Offer::Stored;
        case -1: return Offer::PendingRefused;
        default: return Offer::JournalFull;
    }
}

// The caller must hold transactionLock. The journal is asked first, so a start it refuses leaves
// the pending record untouched.
int RequestState::StorePending(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                               const std::string& reference, bool refuseIfPending) {
    PendingTransactionRecord& pending = PendingTransaction;
    // Without refuseIfPending, an existing pending transaction is overwritten.
    if (refuseIfPending && pending.amount != 0) return -1;
    if (!journal_.Start(typeCode, amount, reference.substr(0, kReferenceSize - 1), !gsmNumber.empty())) return -2;
    pending.typeCode = typeCode;
    pending.amount = amount;
    StoreText(pending.gsmNumber, gsmNumber);
    StoreText(pending.reference, reference);
    return 0;
}

int RequestState::TakePendingTransaction(std::uint16_t& typeCode, std::int32_t& amount, std::string& reference) {
    std::lock_guard<std::mutex> guard(transactionLock);
    PendingTransactionRecord& pending = PendingTransaction;
    // A pending transaction the journal reports as expired is dropped first and reads as none.
    // That gives -1 with typeCode and amount zeroed and the reference left as it was.
    if (pending.amount != 0 && journal_.ExpireWaiting()) pending = PendingTransactionRecord{};
    if (pending.amount == 0) {
        typeCode = 0;
        amount = 0;
        return -1;
    }
    typeCode = pending.typeCode;
    amount = pending.amount;
    reference = TextOf(pending.reference);
    journal_.Taken();
    // The GSM number moves on for the later SMS request. Emptying the slot afterwards means the
    // pinpad takes each transaction only once.
    CurrentGsmNumber = pending.gsmNumber;
    pending = PendingTransactionRecord{};
    return 0;
}

void RequestState::ClearPendingTransaction() {
    std::lock_guard<std::mutex> guard(transactionLock);
    // The journal hears of a drop only when something was pending.
    if (PendingTransaction.amount != 0) journal_.PendingDropped();
    PendingTransaction = PendingTransactionRecord{};
}

bool RequestState::IsRetry(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                           const std::string& reference) {
    const PendingTransactionRecord& pending = PendingTransaction;
    const std::string kept = reference.substr(0, kReferenceSize - 1);
    if (pending.amount != 0) {
        // Compared as stored, cut to 63 characters, so two inputs that differ only beyond that
        // count as equal.
        return pending.typeCode == typeCode && pending.amount == amount &&
               TextOf(pending.gsmNumber) == gsmNumber.substr(0, kGsmNumberSize - 1) && TextOf(pending.reference) == kept;
    }
    // Under TransactionLock, so that the pinpad cannot take the pending one between the checks.
    return journal_.TakenMatches(typeCode, amount, kept, !gsmNumber.empty());
}

void RequestState::ExpireStalePendingTransaction() {
    std::lock_guard<std::mutex> guard(transactionLock);
    if (PendingTransaction.amount != 0 && journal_.ExpireWaiting()) PendingTransaction = PendingTransactionRecord{};
}

void RequestState::StoreTransactionResult(const std::uint8_t* block) {
    std::lock_guard<std::mutex> guard(transactionLock);
    journal_.Result(block, kTransactionBlockSize);
    std::memcpy(TransactionResult.data(), block, kTransactionBlockSize);
}

// Asks only the journal; the in-memory result is not compared.
bool RequestState::IsResentTransactionResult(const std::uint8_t* block) {
    return journal_.HoldsResult(block, kTransactionBlockSize);
}

// Used for start-up recovery. It sets the block without telling the journal, which the block came
// from.
void RequestState::RestoreTransactionResult(const std::uint8_t* block) {
    std::lock_guard<std::mutex> guard(transactionLock);
    std::memcpy(TransactionResult.data(), block, kTransactionBlockSize);
}

void RequestState::ClearTransactionResult() {
    std::lock_guard<std::mutex> guard(transactionLock);
    journal_.ResultCleared();
    TransactionResult.fill(0);
}

// Hands a filled result out once: the journal marks it delivered and the block is zeroed. Later
// calls return false until another result is stored.
bool RequestState::TakeTransactionResult(TransactionBlock& out) {
    std::lock_guard<std::mutex> guard(transactionLock);
    if (!IsFilledTransactionBlock(TransactionResult.data())) return false;
    journal_.Delivered();
    out = TransactionResult;
    TransactionResult.fill(0);
    return true;
}

// The same check, but it neither clears the block nor tells the journal.
bool RequestState::PeekTransactionResult(TransactionBlock& out) {
    std::lock_guard<std::mutex> guard(transactionLock);
    if (!IsFilledTransactionBlock(TransactionResult.data())) return false;
    out = TransactionResult;
    return true;
}

std::string RequestState::GetCurrentGsmNumber() {
    std::lock_guard<std::mutex> guard(transactionLock);
    return TextOf(CurrentGsmNumber);
}

// An all-NUL field reads back as an empty number, so an SMS request finds none and sends nothing.
void RequestState::ClearCurrentGsmNumber() {
    std::lock_guard<std::mutex> guard(transactionLock);
    CurrentGsmNumber.fill('\0');
}
