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

class TransactionJournal;

class RequestState {
public:
    explicit RequestState(TransactionJournal& journal) : journal_(journal) {}

    // PendingTransaction, under TransactionLock. 0 stored, -1 refused (refuseIfPending and one pending),
    // -2 refused because the journal has no room left for it.
    int SetPendingTransaction(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                              const std::string& reference, bool refuseIfPending);
    // A cash register's START: stored, unless it is a retry of a transaction the host has (the one
    // waiting, the one the pinpad holds, or one the journal holds under its reference that reached
    // the pinpad or ended) or uses such a reference for another sale. Checked and stored under one
    // lock, so that a copy arriving at the same moment on another connection is a retry too.
    enum class Offer { Stored, Retry, ReferenceUsed, PendingRefused, JournalFull };
    Offer OfferTransaction(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                           const std::string& reference, bool refuseIfPending);
    // 0 taken (the GSM number moves to CurrentGsmNumber), -1 nothing pending (type and amount 0).
    int TakePendingTransaction(std::uint16_t& typeCode, std::int32_t& amount, std::string& reference);
    void ClearPendingTransaction();
    // Drops the pending transaction when no pinpad took it within the expiry (a journal mark).
    void ExpireStalePendingTransaction();

    // TransactionResult.
    // Journals the block, flushed to disk, before it is stored.
    void StoreTransactionResult(const std::uint8_t* block);
    // True when the block is the result the journal already holds for the transaction the pinpad
    // took last: the pinpad sent it again, and it must not be stored or handed out twice.
    bool IsResentTransactionResult(const std::uint8_t* block);
    // Puts back a result the journal held at start, without journaling it again.
    void RestoreTransactionResult(const std::uint8_t* block);
    void ClearTransactionResult();
    bool TakeTransactionResult(TransactionBlock& out);
    // The result waiting for a poll, left in place (the desktop shows one it found at start).
    bool PeekTransactionResult(TransactionBlock& out);

    // CurrentGsmNumber: the GSM number of the transaction the pinpad took last.
    std::string GetCurrentGsmNumber();
    void ClearCurrentGsmNumber();

    // Rebuilds the list from the codes in order and marks it announced; unknown codes get an empty
    // name, duplicates stay, a count of 0 or less empties it, codes beyond the 16th are dropped.
    void SetAllowedTransactions(const std::uint16_t* codes, int count);
    void ClearAllowedTransactions();
    AllowedTransactionTable GetAllowedTransactions();

    // ScreenLayout.
    ScreenLayoutBytes GetScreenLayout();
    void ClearScreenLayout();
    // Spaces over the first 20 bytes of the line, then the text (cut to 20) and its NUL.
    // Lines above 6 are ignored.
    void SetScreenLayoutLine(unsigned line, const std::string& text);

    // Answered by the desktop window, awaited by the B request; keeps its own lock.
    AmountAnswerSlot AmountAnswer;

private:
    friend class RequestInspector;  // the tests' look inside

    int StorePending(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                     const std::string& reference, bool refuseIfPending);  // under transactionLock
    bool IsRetry(std::uint16_t typeCode, std::int32_t amount, const std::string& gsmNumber,
                 const std::string& reference);  // under transactionLock

    // The hand-over is journaled under transactionLock, so the journal sees it in order.
    TransactionJournal& journal_;
    // Also guards the whole-block copies of the result, the GSM number and the allowed table,
    // so that no reader sees half of a block that the serial thread is writing.
    std::mutex transactionLock;
    PendingTransactionRecord PendingTransaction;          // guarded by transactionLock
    TransactionBlock TransactionResult{};                 // guarded by transactionLock
    std::array<char, kGsmNumberSize> CurrentGsmNumber{};  // guarded by transactionLock
    AllowedTransactionTable AllowedTransactions{};        // guarded by transactionLock

    std::mutex layoutLock;
    ScreenLayoutBytes ScreenLayout{};  // guarded by layoutLock
};
