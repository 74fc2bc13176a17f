#pragma once
// The state of request processing, owned by the host: the transaction hand-over between the
// cash register and the pinpad, the allowed-transaction table, the screen layout kept for
// remote-control clients and the desktop's amount answer. The operations of transaction.h,
// screen_layout.h and the request handlers act on it; only they take its locks.

#include <array>
#include <cstdint>
#include <mutex>

#include "requests/amount_answer.h"
#include "requests/screen_layout.h"
#include "requests/transaction.h"

// What the cash register handed over for the pinpad; amount 0 = nothing pending.
struct PendingTransactionRecord {
    std::uint16_t typeCode = 0;
    std::int32_t amount = 0;
    std::array<char, kGsmNumberSize> gsmNumber{};
    std::array<char, kReferenceSize> reference{};
};

struct RequestState {
    // Also guards the whole-block copies of the result, the GSM number and the allowed table,
    // so that no reader sees half of a block that the serial thread is writing.
    std::mutex transactionLock;
    PendingTransactionRecord PendingTransaction;          // guarded by transactionLock
    TransactionBlock TransactionResult{};                 // guarded by transactionLock
    std::array<char, kGsmNumberSize> CurrentGsmNumber{};  // guarded by transactionLock
    AllowedTransactionTable AllowedTransactions{};        // guarded by transactionLock

    std::mutex layoutLock;
    ScreenLayoutBytes ScreenLayout{};  // guarded by layoutLock

    AmountAnswerSlot AmountAnswer;
};

// The running host's request processing.
RequestState& Requests();
