/*
 * Builds the allowed-transaction table from the pinpad's list of codes and swaps it into
 * RequestState under transactionLock, where readers get whole copies. Each entry holds the code
 * little-endian, then the type's name from TransactionTypeName, which is empty for an unknown
 * code.
 */
#include <algorithm>
#include <cstring>

#include "transaction.h"

#include "common/fixed_field.h"
#include "common/little_endian.h"
#include "requests/request_state.h"

namespace {

// Index 3, for example, starts at byte 108.
std::uint8_t* Entry(AllowedTransactionTable& table, std::size_t index) {
    return table.entries.data() + index * kAllowedEntrySize;
}

}  // namespace

void RequestState::SetAllowedTransactions(const std::uint16_t* codes, int count) {
    // Built aside and stored whole, so no reader sees a half-built list.
    AllowedTransactionTable table{};
    // The table has room for 16 entries; further codes are dropped.
    const int kept = std::clamp(count, 0, static_cast<int>(kMaxAllowedTransactions));
    std::string name;
    for (int i = 0; i < kept; ++i) {
        std::uint8_t* entry = Entry(table, static_cast<std::size_t>(i));
        WriteUint16Le(codes[i], entry);
        TransactionTypeName(codes[i], name);
        // The name goes into the 34 bytes after the 2-byte code.
        CopyToField(reinterpret_cast<char*>(entry + 2), kAllowedNameSize, name);
    }
    table.count = kept;
    table.announced = true;
    std::lock_guard<std::mutex> guard(transactionLock);
    AllowedTransactions = table;
}

void RequestState::ClearAllowedTransactions() {
    std::lock_guard<std::mutex> guard(transactionLock);
    // Resets count to 0 and announced to false, as if the pinpad had never sent its list.
    AllowedTransactions = AllowedTransactionTable{};
}

AllowedTransactionTable RequestState::GetAllowedTransactions() {
    std::lock_guard<std::mutex> guard(transactionLock);
    return AllowedTransactions;
}
