#include "transaction.h"

#include <algorithm>
#include <cstring>

#include "common/fixed_field.h"
#include "journal/journal.h"
#include "requests/request_state.h"

namespace {

template <std::size_t N>
void StoreText(std::array<char, N>& field, const std::string& text) {
    CopyToField(field.data(), N, text);
}

template <std::size_t N>
std::string TextOf(const std::array<char, N>& field) {
    return FieldText(field.data(), N);
}

}  // namespace


int SetPendingTransaction(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                          const std::string& reference, bool refuseIfPending) {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    PendingTransactionRecord& pending = state.PendingTransaction;
    if (refuseIfPending && pending.amount != 0) return -1;
    JournalStart(typeCode, amount, reference.substr(0, kReferenceSize - 1), !gsmNumber.empty());
    pending.typeCode = typeCode;
    pending.amount = amount;
    StoreText(pending.gsmNumber, gsmNumber);
    StoreText(pending.reference, reference);
    return 0;
}

int TakePendingTransaction(std::uint16_t& typeCode, std::int32_t& amount, std::string& reference) {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    PendingTransactionRecord& pending = state.PendingTransaction;
    if (pending.amount != 0 && JournalExpireWaiting()) pending = PendingTransactionRecord{};
    if (pending.amount == 0) {
        typeCode = 0;
        amount = 0;
        return -1;
    }
    typeCode = pending.typeCode;
    amount = pending.amount;
    reference = TextOf(pending.reference);
    JournalTaken();
    state.CurrentGsmNumber = pending.gsmNumber;
    pending = PendingTransactionRecord{};
    return 0;
}

void ClearPendingTransaction() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    if (state.PendingTransaction.amount != 0) JournalPendingDropped();
    state.PendingTransaction = PendingTransactionRecord{};
}

bool IsRetriedTransaction(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                          const std::string& reference) {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    const PendingTransactionRecord& pending = state.PendingTransaction;
    const std::string kept = reference.substr(0, kReferenceSize - 1);
    if (pending.amount != 0) {
        return pending.typeCode == typeCode && pending.amount == amount &&
               TextOf(pending.gsmNumber) == gsmNumber.substr(0, kGsmNumberSize - 1) && TextOf(pending.reference) == kept;
    }
    // Under TransactionLock, so that the pinpad cannot take the pending one between the checks.
    return amount != 0 && JournalTakenMatches(typeCode, amount, kept, !gsmNumber.empty());
}

void ExpireStalePendingTransaction() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    if (state.PendingTransaction.amount != 0 && JournalExpireWaiting()) state.PendingTransaction = PendingTransactionRecord{};
}

bool IsTransactionPending() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    return state.PendingTransaction.amount != 0;
}

void StoreTransactionResult(const std::uint8_t* block) {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    JournalResult(block, kTransactionBlockSize);
    std::memcpy(state.TransactionResult.data(), block, kTransactionBlockSize);
}

bool IsResentTransactionResult(const std::uint8_t* block) {
    return JournalHoldsResult(block, kTransactionBlockSize);
}

void RestoreTransactionResult(const std::uint8_t* block) {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    std::memcpy(state.TransactionResult.data(), block, kTransactionBlockSize);
}

void ClearTransactionResult() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    JournalResultCleared();
    state.TransactionResult.fill(0);
}

bool TakeTransactionResult(TransactionBlock& out) {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    if (!IsFilledTransactionBlock(state.TransactionResult.data())) return false;
    JournalDelivered();
    out = state.TransactionResult;
    state.TransactionResult.fill(0);
    return true;
}

bool PeekTransactionResult(TransactionBlock& out) {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    if (!IsFilledTransactionBlock(state.TransactionResult.data())) return false;
    out = state.TransactionResult;
    return true;
}

std::string GetCurrentGsmNumber() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    return TextOf(state.CurrentGsmNumber);
}

void ClearCurrentGsmNumber() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    state.CurrentGsmNumber.fill('\0');
}

void ResetTransactionState() {
    RequestState& state = Requests();
    std::lock_guard<std::mutex> guard(state.transactionLock);
    state.PendingTransaction = PendingTransactionRecord{};
    state.TransactionResult.fill(0);
    state.CurrentGsmNumber.fill('\0');
    state.AllowedTransactions = AllowedTransactionTable{};
}
