#pragma once
// The transaction journal: every hand-over of a transaction, the pinpad's result, its ticket and
// the poll that delivered it, flushed to one append-only file in the data directory before the
// host acts on it, so that a restart or a lost poll reply loses no paid result. Owned by the
// host; the transaction operations and the ticket store record into it while they hold their
// own lock (TransactionLock, the last ticket's), so its lock comes right after those.
// A journal that cannot write keeps everything in memory and says so (JournalHealth).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/number_setting.h"
#include "journal/journal_file.h"
#include "journal/journal_transactions.h"

inline constexpr const char* kJournalFileName = "termbridge.journal";
inline constexpr std::size_t kDefaultJournalTransactions = 1000;
inline constexpr std::chrono::minutes kDefaultTransactionExpiry{15};
inline constexpr NumberSetting kJournalTransactionsSetting{"JOURNAL_TRANSACTIONS", kDefaultJournalTransactions, 1,
                                                           1000000};
// Minutes; 0: never.
inline constexpr NumberSetting kTransactionExpirySetting{"TRANSACTION_EXPIRY", kDefaultTransactionExpiry.count(), 0,
                                                         1000000};

struct JournalState {
    std::mutex lock;
    JournalTransactions transactions;  // guarded by lock
    std::size_t keep = kDefaultJournalTransactions;
    std::chrono::minutes expiry = kDefaultTransactionExpiry;  // 0: never
    bool opened = false;              // OpenJournal ran; before that the journal is memory only
    std::string path;
    JournalFile file;
    bool loaded = false;  // the file was read whole: a rewrite from memory loses nothing of it
    std::size_t transactionsInFile = 0;  // starts and orphans written since the last compaction
    std::string fault;                   // why the disk is not written; empty while it is
    std::chrono::steady_clock::time_point faultLogged{};
    std::chrono::steady_clock::time_point faultRetried{};
};

// The running host's journal.
JournalState& Journal();

// What the journal hands back to the host at start.
struct JournalRecovery {
    std::optional<std::vector<std::uint8_t>> result;  // undelivered, for TransactionResult
    std::vector<std::uint8_t> lastTicket;
};

// Reads the machine settings (JOURNAL_TRANSACTIONS, TRANSACTION_EXPIRY in minutes), then the
// journal file: a torn or corrupt tail is cut off, a file of an unknown format is moved aside.
// Transactions that were waiting for the pinpad are dropped, as a restart loses them. Once per
// host; a second call returns nothing to recover.
JournalRecovery OpenJournal();

// The records of the hand-over. Each is on disk when the call returns, unless the journal is
// degraded.
void JournalStart(std::uint16_t typeCode, std::int32_t amount, const std::string& reference, bool gsmPresent);
void JournalTaken();
void JournalPendingDropped();
// True when the transaction waiting for the pinpad is older than the expiry; it is then marked.
bool JournalExpireWaiting();
void JournalResult(const std::uint8_t* block, std::size_t size);
void JournalTicket(const std::uint8_t* stream, std::size_t size);
void JournalDelivered();
void JournalResultCleared();

// The newest transaction with the reference, and how many the journal holds with it.
struct JournalLookup {
    int count = 0;
    std::optional<JournalTransaction> newest;
};
JournalLookup LookUpJournal(const std::string& reference);

// A short text for status lines: "journal ok", "journal off" before it was opened, or
// "journal degraded: <reason>". While degraded, also logged once per minute at most.
std::string JournalHealth();
