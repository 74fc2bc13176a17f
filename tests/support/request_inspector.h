#pragma once
// A test's look inside the request state: what the production code never needs to ask, and a
// way back to the start state between the cases of one test.

#include <cstdint>
#include <mutex>
#include <string>

#include "common/fixed_field.h"
#include "common/little_endian.h"
#include "requests/request_state.h"

class RequestInspector {
public:
    static bool IsTransactionPending(RequestState& state) {
        std::lock_guard<std::mutex> guard(state.transactionLock);
        return state.PendingTransaction.amount != 0;
    }

    // The transaction hand-over back to its start state, without journal marks.
    static void Reset(RequestState& state) {
        std::lock_guard<std::mutex> guard(state.transactionLock);
        state.PendingTransaction = PendingTransactionRecord{};
        state.TransactionResult.fill(0);
        state.CurrentGsmNumber.fill('\0');
        state.AllowedTransactions = AllowedTransactionTable{};
    }
};

// Count, code and name of entry i (0-based) of the allowed-transaction table; 0 and the empty
// text when out of range.
inline int AllowedTransactionCount(RequestState& state) { return state.GetAllowedTransactions().count; }

inline std::uint16_t AllowedTransactionCode(RequestState& state, int index) {
    const AllowedTransactionTable table = state.GetAllowedTransactions();
    if (index < 0 || index >= table.count) return 0;
    return ReadUint16Le(table.entries.data() + static_cast<std::size_t>(index) * kAllowedEntrySize);
}

inline std::string AllowedTransactionName(RequestState& state, int index) {
    const AllowedTransactionTable table = state.GetAllowedTransactions();
    if (index < 0 || index >= table.count) return std::string();
    const auto* entry = table.entries.data() + static_cast<std::size_t>(index) * kAllowedEntrySize;
    return FieldText(reinterpret_cast<const char*>(entry + 2), kAllowedNameSize);
}
