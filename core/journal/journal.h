#pragma once
// The transaction journal: every hand-over of a transaction, the pinpad's result, its ticket and
// the poll that delivered it, flushed to one append-only file in the data directory before the
// host acts on it, so that a restart or a lost poll reply loses no paid result. Owned by the
// host; the transaction operations and the ticket store record into it while they hold their
// own lock (the transaction hand-over's, the last ticket's), so its lock comes right after those.
// A journal that cannot write keeps everything in memory and says so (TransactionJournal::Health).
//
// Error rules of the journal (journal/): recording never fails its caller; a fault of the file
// is kept as the journal's state, logged once and told by Health. The file layer gives
// bool with the system's reason in a string. Nothing here throws.

#include <chrono>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/number_setting.h"
#include "journal/journal_file.h"
#include "journal/journal_transactions.h"

inline constexpr const char* kJournalFileName = "termbridge.journal";
inline constexpr std::size_t kDefaultJournalTransactions = 1000;
inline constexpr std::chrono::minutes kDefaultTransactionExpiry{15};
// A taken transaction whose link was lost, or whose host restarted, since: a pinpad that still
// has its result sends it again within this once it is back; after it the outcome is unknown.
inline constexpr std::chrono::minutes kTakenAnswerWindow{5};
// A cash register asks after a sale, or sends its START again, within this: nothing younger is
// forgotten, and a reference held within it is never sold again.
inline constexpr std::chrono::hours kRetryWindow{24};
// Read back after a restart, a transaction's age counts from the restart, unless the wall clock
// calls it older than this.
inline constexpr std::chrono::hours kJournalWallAgeLimit{7 * 24};
// Transactions the journal holds at most; beyond JOURNAL_TRANSACTIONS only those a retry still
// needs stay. Full of them, a new START is refused.
inline constexpr std::size_t kJournalRoom = 20000;
// Beside the journal: the original of a damaged journal, kept before it is cut or rewritten.
inline constexpr const char* kDamagedCopyInfix = ".damaged-";
inline constexpr NumberSetting kJournalTransactionsSetting{"JOURNAL_TRANSACTIONS", kDefaultJournalTransactions, 1,
                                                           1000000};
// Minutes; 0: never.
inline constexpr NumberSetting kTransactionExpirySetting{"TRANSACTION_EXPIRY", kDefaultTransactionExpiry.count(), 0,
                                                         1000000};

// Wall-clock times go into the records, for people; every duration is measured on the steady one.
// Tests put in their own.
struct JournalClock {
    std::function<std::int64_t()> wallMs;    // ms since 1970
    std::function<std::int64_t()> steadyMs;  // ms on a clock that never jumps
};
JournalClock SystemJournalClock();

// What the journal keeps; only TransactionJournal's operations touch it, under its lock.
struct JournalState {
    std::mutex lock;
    JournalTransactions transactions;  // guarded by lock
    std::size_t keep = kDefaultJournalTransactions;
    std::size_t room = kJournalRoom;  // at least keep
    std::chrono::minutes expiry = kDefaultTransactionExpiry;  // 0: never
    bool opened = false;              // Open ran; before that the journal is memory only
    std::string path;
    JournalFile file;
    bool loaded = false;  // the file was read whole: a rewrite from memory loses nothing of it
    std::size_t transactionsInFile = 0;  // starts and orphans written since the last compaction
    std::string fault;                   // why the disk is not written; empty while it is
    std::string damage;                  // the bytes set aside and where the original is kept
    JournalClock clock = SystemJournalClock();
    std::int64_t linkSinceMs = 0;        // steady: the host started, or its link came up again, then
    std::string full;                    // why the last START found no room; empty when it had room
    std::unordered_set<std::size_t> forgotten;  // hashes of references dropped in this run
    std::chrono::steady_clock::time_point faultLogged{};
    std::chrono::steady_clock::time_point faultRetried{};
};

// What the journal hands back to the host at start.
struct JournalRecovery {
    std::optional<std::vector<std::uint8_t>> result;  // undelivered, for TransactionResult
    std::vector<std::uint8_t> lastTicket;
};

struct JournalLookup {
    int count = 0;
    std::optional<JournalTransaction> newest;
    bool recordsLost = false;  // the journal lost records to damage: an unknown reference may be among them
    bool forgotten = false;    // unknown, but a transaction with it was dropped in this run
};

// The host's journal. Its state changes only through these operations, each under its lock.
class TransactionJournal {
public:
    // Reads the machine settings (JOURNAL_TRANSACTIONS, TRANSACTION_EXPIRY in minutes), then the
    // journal file: damaged bytes are set aside (the original kept beside first), a file of an
    // unknown format is moved aside, a file that cannot be written is read all the same, and
    // compaction files a killed run left are removed. Transactions that were waiting for the pinpad
    // are dropped, as a restart loses them. Once per host; a second call returns nothing to recover.
    JournalRecovery Open();

    // The records of the hand-over. Each is on disk when the call returns, unless the journal is
    // degraded.
    // False, and nothing recorded, when the room is full of transactions a retry still needs.
    bool Start(std::uint16_t typeCode, std::int32_t amount, const std::string& reference, bool gsmPresent);
    void Taken();
    void PendingDropped();
    // True when the transaction waiting for the pinpad is older than the expiry; it is then marked.
    bool ExpireWaiting();
    void Result(const std::uint8_t* block, std::size_t size);
    // True when the transaction the pinpad took last already holds exactly this result: the pinpad
    // sent its U again because the answer never reached it (the host died or the line lost it).
    bool HoldsResult(const std::uint8_t* block, std::size_t size);
    // True when the pinpad holds a transaction without result that has these values; the GSM number
    // is never journaled, only whether there was one.
    bool TakenMatches(std::uint16_t typeCode, std::int32_t amount, const std::string& reference, bool gsmPresent);
    // A ticket the pinpad sends again, the same bytes as its owner holds, adds no record.
    void Ticket(const std::uint8_t* stream, std::size_t size);
    void Delivered();
    void ResultCleared();
    // The pinpad link came up (again): what it had taken before may never be answered.
    void LinkOpened();

    // The newest transaction with the reference, and how many the journal holds with it. One that
    // ended before the pinpad took it (superseded, expired) gives way to an older one the pinpad
    // ran: a sale that ran is never reported as one that did not. Its state is as the cash register
    // must read it: Lost when damage may have taken records of it, Unanswered when the pinpad will
    // not answer it any more.
    JournalLookup LookUp(const std::string& reference);

    // What a START with this reference is to the transactions the journal holds under it that
    // reached the pinpad or ended: none (Unknown), a copy of one of them (Same), or not (Other).
    // An empty reference is never held.
    enum class Held { Unknown, Same, Other };
    Held HeldReference(std::uint16_t typeCode, std::int32_t amount, const std::string& reference, bool gsmPresent);

    // A copy of the transactions the journal holds, oldest first: the day's view and report.
    std::vector<JournalTransaction> Transactions();

    // A short text for status lines: "journal ok", "journal off" before it was opened,
    // "journal full: ..." while the last START found no room (before the other items),
    // "journal damaged: <bytes set aside and where>" while a damaged original lies beside it, and
    // "journal degraded: <reason>" (after the damage, when both). While degraded, also logged once
    // per minute at most.
    std::string Health();

private:
    friend class JournalInspector;  // the tests' look at the file and the clock marks
    JournalState state_;
};
