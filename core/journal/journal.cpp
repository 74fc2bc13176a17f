#include "journal.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "config/config_file_replace.h"
#include "config/data_directory.h"
#include "config/file_owner.h"
#include "config/log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::minutes kFaultLogInterval{1};
constexpr std::chrono::seconds kFaultRetryInterval{5};

template <typename Duration>
std::int64_t Ms(Duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The file grows past what memory holds by an eighth before it is rewritten, so that a full
// journal is not compacted at every sale.
std::size_t CompactionPoint(const JournalState& journal) {
    const std::size_t held = std::max(journal.keep, journal.transactions.list.size());
    return held + held / 8 + 1;
}

// A retry may still ask for it: younger than the window, a result the next poll hands out, one
// waiting for the pinpad, or the sale the pinpad took last and may still answer (one it took
// before that it will not). Its age is on the steady clock.
bool RetryNeeds(const JournalState& journal, const JournalTransaction& t, std::uint64_t lastTaken) {
    return journal.clock.steadyMs() - t.sinceSteadyMs < Ms(kRetryWindow) || t.resultHeld ||
           t.state == JournalTransactionState::Waiting ||
           (t.state == JournalTransactionState::Taken && t.id == lastTaken);
}

// Only what no retry needs any more makes room, and its reference is remembered as forgotten.
void Retain(JournalState& journal, std::size_t keep) {
    const JournalTransaction* last = journal.transactions.FindLastTaken();
    const std::uint64_t lastTaken = last != nullptr ? last->id : 0;
    journal.transactions.Trim(keep, [&](const JournalTransaction& t) {
        if (RetryNeeds(journal, t, lastTaken)) return false;
        if (!t.reference.empty()) journal.forgotten.insert(std::hash<std::string>{}(t.reference));
        return true;
    });
}

void LogFault(JournalState& journal) {
    journal.faultLogged = Clock::now();
    LogMessage("Error: JOURNAL DEGRADED, results are kept in memory only: %s", journal.fault.c_str());
}

void EnterFault(JournalState& journal, const std::string& reason) {
    const bool first = journal.fault.empty();
    journal.fault = reason;
    if (first) journal.faultRetried = Clock::now();
    if (first || Clock::now() - journal.faultLogged >= kFaultLogInterval) LogFault(journal);
}

std::string CompactedContents(const JournalState& journal) {
    std::string contents = JournalHeader();
    for (const JournalTransaction& t : journal.transactions.list) {
        for (const JournalRecord& record : JournalRecordsOf(t)) contents += EncodeJournalRecord(record);
    }
    return contents;
}

// Writes the whole journal from memory to a new file that replaces the old one in one step,
// then appends there. Used for compaction and to come back from a fault.
bool Rewrite(JournalState& journal) {
    std::string error;
    journal.file.Close();
    const std::string contents = CompactedContents(journal);
    if (!ReplaceFileContents(journal.path, contents)) {
        EnterFault(journal, "rewrite of " + journal.path + " failed");
        return false;
    }
    std::string reread;
    if (!journal.file.Open(journal.path, reread, error)) {
        EnterFault(journal, "reopen of " + journal.path + " failed: " + error);
        return false;
    }
    journal.transactionsInFile = journal.transactions.list.size();
    return true;
}

bool CreatesTransaction(JournalTransactions& transactions, const JournalRecord& record) {
    if (record.event == JournalEvent::Start) return true;
    return (record.event == JournalEvent::Result || record.event == JournalEvent::Ticket) &&
           transactions.Find(record.id) == nullptr;
}

void Write(JournalState& journal, const JournalRecord& record) {
    if (!journal.fault.empty()) {
        // Everything since the fault is in memory: a rewrite that works brings the disk back.
        // A full disk fails fast, but a rewrite per sale would still cost too much. A file we
        // could not read (or must not touch) is never replaced.
        if (!journal.loaded || Clock::now() - journal.faultRetried < kFaultRetryInterval) return;
        journal.faultRetried = Clock::now();
        if (Rewrite(journal)) {
            LogMessage("Journal %s writes again", journal.path.c_str());
            journal.fault.clear();
        }
        return;
    }
    std::string error;
    if (!journal.file.Append(EncodeJournalRecord(record), error)) {
        EnterFault(journal, "write to " + journal.path + " failed: " + error);
        return;
    }
    if (journal.transactionsInFile > CompactionPoint(journal)) {
        if (Rewrite(journal)) LogDetail("Journal compacted to %d transactions", static_cast<int>(journal.transactionsInFile));
    }
}

// The record goes to memory and disk together, under the journal's lock.
void Commit(JournalState& journal, JournalRecord record) {
    record.timeMs = journal.clock.wallMs();
    const bool created = CreatesTransaction(journal.transactions, record);
    ApplyJournalRecord(journal.transactions, record);
    if (JournalTransaction* t = journal.transactions.Find(record.id)) {
        if (created || record.event == JournalEvent::Start) t->sinceSteadyMs = journal.clock.steadyMs();
        if (record.event == JournalEvent::Taken) t->takenSteadyMs = journal.clock.steadyMs();
    }
    Retain(journal, journal.keep);
    if (!journal.opened) return;
    if (created) ++journal.transactionsInFile;
    Write(journal, record);
}

JournalRecord MarkFor(JournalEvent event, std::uint64_t id) {
    JournalRecord record;
    record.event = event;
    record.id = id;
    return record;
}

std::string Bytes(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// The records in file order; where damaged bytes lay between them, what was open then is in doubt.
void ApplyRecords(JournalState& journal, const std::vector<JournalRecord>& records, const std::vector<JournalGap>& gaps) {
    auto gap = gaps.begin();
    for (std::size_t i = 0;; ++i) {
        for (; gap != gaps.end() && gap->recordsBefore == i; ++gap) journal.transactions.MarkInDoubt();
        if (i == records.size()) break;
        if (CreatesTransaction(journal.transactions, records[i])) ++journal.transactionsInFile;
        ApplyJournalRecord(journal.transactions, records[i]);
    }
    // Read from the file, a transaction's age counts from this run's start: the records' wall
    // clock may have been set forward since. Only one older than a week by it ages at once, so
    // that a host restarted every night does not keep everything for ever. The pinpad took it
    // before this run.
    const std::int64_t now = journal.clock.steadyMs();
    const std::int64_t wallNow = journal.clock.wallMs();
    for (JournalTransaction& t : journal.transactions.list) {
        t.sinceSteadyMs = wallNow - t.startMs > Ms(kJournalWallAgeLimit) ? now - Ms(kRetryWindow) : now;
        t.takenSteadyMs = now - 1;
    }
    Retain(journal, journal.keep);
}

// Under a name no other file beside it has; the copy is on disk before anything is cut.
bool KeepOriginal(const std::string& path, const std::string& contents, std::string& aside) {
    const std::string stem = path + kDamagedCopyInfix + std::to_string(std::time(nullptr));
    std::error_code error;
    for (int n = 0; n < 100000; ++n) {
        aside = n == 0 ? stem : stem + "-" + std::to_string(n);
        if (!std::filesystem::exists(aside, error)) return ReplaceFileContents(aside, contents);
    }
    return false;
}

// Damaged bytes are never cut or rewritten before the original is kept beside the journal;
// false when it could not be (or the file cannot be written), and then it is never written.
bool SetDamageAside(JournalState& journal, const std::string& contents, const std::vector<JournalGap>& gaps,
                    bool writable) {
    for (const JournalGap& gap : gaps) {
        LogMessage("Error: journal %s has a torn or corrupt record at byte %d, %d bytes dropped", journal.path.c_str(),
                   static_cast<int>(gap.offset), static_cast<int>(gap.length));
    }
    const std::string setAside = Bytes(SetAsideBytes(gaps)) + " set aside";
    if (!writable) {
        // Not even a later rewrite from memory may drop them: no copy could be kept.
        journal.damage = setAside + ", the file cannot be written and keeps them";
        return false;
    }
    std::string aside;
    if (!KeepOriginal(journal.path, MaskedJournalContents(contents), aside)) {
        journal.damage = setAside + ", the original could not be kept beside it";
        EnterFault(journal, journal.path + " is damaged and its original could not be copied: nothing is written to it");
        return false;
    }
    std::string error;
    const bool onlyTheTail = gaps.size() == 1 && gaps.front().AtEnd(contents.size());
    if (onlyTheTail) {
        if (!journal.file.Truncate(gaps.front().offset, error)) EnterFault(journal, "cut of the torn tail failed: " + error);
    } else {
        Rewrite(journal);
    }
    return true;
}

bool LoadRecords(JournalState& journal, const std::string& contents, bool writable) {
    std::vector<JournalRecord> records;
    const std::vector<JournalGap> gaps = DecodeJournalRecords(contents, records);
    ApplyRecords(journal, records, gaps);
    return gaps.empty() || SetDamageAside(journal, contents, gaps, writable);
}

// The copies of damaged originals beside the journal, oldest first.
std::vector<std::filesystem::path> DamagedCopies(const std::string& path) {
    const std::filesystem::path journal(path);
    const std::string prefix = journal.filename().string() + kDamagedCopyInfix;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> found;
    std::error_code error;
    const std::filesystem::path directory = journal.has_parent_path() ? journal.parent_path() : ".";
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        std::error_code ignored;
        found.emplace_back(entry.last_write_time(ignored), entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> copies;
    for (auto& [time, copy] : found) copies.push_back(std::move(copy));
    return copies;
}

// While a damaged original lies beside the journal, the sales it lost are not settled: the
// administrator removes the copy once they are. Until then the journal says so.
std::string KeptDamage(const std::string& path) {
    const std::vector<std::filesystem::path> copies = DamagedCopies(path);
    if (copies.empty()) return {};
    std::string contents;
    std::string error;
    std::vector<JournalRecord> records;
    std::size_t bytes = 0;
    if (ReadJournalFile(copies.back().string(), contents, error) && contents.size() >= kJournalHeaderSize) {
        bytes = SetAsideBytes(DecodeJournalRecords(contents, records));
    }
    std::string text = Bytes(bytes) + " set aside, the original is kept in " + copies.back().string();
    if (copies.size() > 1) text += " (and " + std::to_string(copies.size() - 1) + " older copies)";
    return text;
}

// ReplaceFileContents names its files "<path>.tmp.<pid>.<n>"; one that is left was written by a
// run killed before its rename. Only the instance holding the remote-control port opens the
// journal, so none of them is in use.
void RemoveStaleCompactionFiles(const std::string& path) {
    const std::filesystem::path journal(path);
    const std::string prefix = journal.filename().string() + ".tmp.";
    std::vector<std::filesystem::path> stale;
    std::error_code error;
    const std::filesystem::path directory = journal.has_parent_path() ? journal.parent_path() : ".";
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) stale.push_back(entry.path());
    }
    for (const std::filesystem::path& file : stale) {
        if (std::filesystem::remove(file, error)) {
            LogMessage("Journal: removed %s, left by a compaction that did not finish", file.string().c_str());
        } else {
            LogMessage("Error: journal compaction file %s could not be removed: %s", file.string().c_str(),
                       error.message().c_str());
        }
    }
}

// A file we do not understand is somebody's data: never written over.
bool SetUnknownAside(JournalState& journal, std::uint32_t format) {
    std::string aside;
    std::string error;
    journal.file.Close();
    if (!MoveJournalAside(journal.path, aside, error)) {
        EnterFault(journal, journal.path + " has an unknown format and could not be moved aside: " + error);
        return false;
    }
    LogMessage("Error: journal %s has an unknown format (%u), moved to %s; a new journal starts",
               journal.path.c_str(), static_cast<unsigned>(format), aside.c_str());
    return true;
}

// A file we may read but not write is read all the same: its results can still be recovered.
bool OpenReadOnly(JournalState& journal, const std::string& openError) {
    std::string contents;
    std::string error;
    if (!ReadJournalFile(journal.path, contents, error)) {
        EnterFault(journal, "open of " + journal.path + " failed: " + openError);
        return false;
    }
    EnterFault(journal, journal.path + " cannot be written (" + openError + "), it is only read");
    std::uint32_t format = 0;
    switch (CheckJournalHeader(contents, format)) {
        case JournalHeaderCheck::Unknown: return false;
        case JournalHeaderCheck::Empty: return true;
        case JournalHeaderCheck::Ours: return LoadRecords(journal, contents, false);
    }
    return false;
}

bool OpenFile(JournalState& journal) {
    std::string contents;
    std::string error;
    std::string owner = DataDirectoryOwnerProblem(GetDataDirectory());
    if (owner.empty()) owner = DataFileOwnerProblem(journal.path);
    if (!owner.empty()) {
        // Neither read nor written: it may hold what someone else put there.
        EnterFault(journal, "journal refused, " + owner);
        return false;
    }
    if (!journal.file.Open(journal.path, contents, error)) return OpenReadOnly(journal, error);
    std::uint32_t format = 0;
    switch (CheckJournalHeader(contents, format)) {
        case JournalHeaderCheck::Unknown:
            if (!SetUnknownAside(journal, format)) return false;
            if (!journal.file.Open(journal.path, contents, error)) {
                EnterFault(journal, "open of " + journal.path + " failed: " + error);
                return false;
            }
            [[fallthrough]];
        case JournalHeaderCheck::Empty:
            if (!journal.file.Truncate(0, error) || !journal.file.Append(JournalHeader(), error)) {
                EnterFault(journal, "start of " + journal.path + " failed: " + error);
                return false;
            }
            return true;
        case JournalHeaderCheck::Ours:
            if (!LoadRecords(journal, contents, true)) return false;
            // The older format kept card data in clear: it leaves the disk now.
            return format == kJournalFormat || Rewrite(journal);
    }
    return true;
}

// A restart loses PendingTransaction: what waited for the pinpad will never reach it.
void DropWaiting(JournalState& journal) {
    while (JournalTransaction* waiting = journal.transactions.FindWaiting()) {
        LogMessage("Transaction %s was waiting for the pinpad when the host stopped, dropped",
                   waiting->reference.c_str());
        Commit(journal, MarkFor(JournalEvent::Expired, waiting->id));
    }
}

JournalRecovery Recovery(JournalTransactions& transactions) {
    JournalRecovery recovery;
    if (const JournalTransaction* held = transactions.FindHeldResult()) recovery.result = held->result;
    std::uint64_t newestTicket = 0;
    for (const JournalTransaction& t : transactions.list) {
        if (!t.ticket.empty() && t.id >= newestTicket) {
            newestTicket = t.id;
            recovery.lastTicket = t.ticket;
        }
    }
    return recovery;
}

// A pinpad takes one transaction at a time: once it took a later one, or once its link was lost
// (or the host restarted) and the window passed, the result of an earlier one will not come.
JournalTransactionState ReportedState(const JournalState& journal, const JournalTransaction& t) {
    if (t.state == JournalTransactionState::Result) return t.state;
    if (t.inDoubt) return JournalTransactionState::Lost;
    if (t.state != JournalTransactionState::Taken) return t.state;
    const bool laterTaken = std::any_of(journal.transactions.list.begin(), journal.transactions.list.end(),
                                        [&](const JournalTransaction& other) { return other.taken && other.id > t.id; });
    // A take needs a frame exchange after the port opened: one in the same millisecond came before.
    const bool linkLost = t.takenSteadyMs <= journal.linkSinceMs &&
                          journal.clock.steadyMs() - t.takenSteadyMs >= Ms(kTakenAnswerWindow);
    return laterTaken || linkLost ? JournalTransactionState::Unanswered : JournalTransactionState::Taken;
}

}  // namespace

JournalClock SystemJournalClock() {
    return {[] { return Ms(std::chrono::system_clock::now().time_since_epoch()); },
            [] { return Ms(Clock::now().time_since_epoch()); }};
}

JournalRecovery TransactionJournal::Open() {
    JournalState& journal = state_;
    const auto keep = static_cast<std::size_t>(ReadNumberSetting(kJournalTransactionsSetting));
    const std::chrono::minutes expiry(ReadNumberSetting(kTransactionExpirySetting));
    const std::string path = DataFilePath(kJournalFileName);

    std::lock_guard<std::mutex> guard(journal.lock);
    if (journal.opened) return {};
    journal.keep = keep;
    journal.expiry = expiry;
    journal.path = path;
    journal.opened = true;
    journal.linkSinceMs = journal.clock.steadyMs();
    RemoveStaleCompactionFiles(path);
    journal.loaded = OpenFile(journal);
    if (journal.loaded) {
        LogMessage("Journal %s: %d transactions", path.c_str(), static_cast<int>(journal.transactions.list.size()));
    }
    if (std::string kept = KeptDamage(path); !kept.empty()) journal.damage = std::move(kept);
    if (!journal.damage.empty()) {
        LogMessage("Error: JOURNAL DAMAGED, %s; references whose records were lost read as lost", journal.damage.c_str());
    }
    DropWaiting(journal);
    return Recovery(journal.transactions);
}

bool TransactionJournal::Start(std::uint16_t typeCode, std::int32_t amount, const std::string& reference,
                               bool gsmPresent) {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    const std::size_t room = std::max(journal.keep, journal.room);
    if (amount != 0 && journal.transactions.list.size() >= room) {
        Retain(journal, room - 1);
        if (journal.transactions.list.size() >= room) {
            journal.full = std::to_string(journal.transactions.list.size()) +
                           " transactions a retry may still ask for, new sales refused";
            LogMessage("Error: JOURNAL FULL, %s; transaction %s refused", journal.full.c_str(), reference.c_str());
            return false;
        }
    }
    if (amount != 0) journal.full.clear();
    JournalRecord record = MarkFor(JournalEvent::Start, journal.transactions.nextId);
    record.typeCode = typeCode;
    record.amount = amount;
    record.reference = reference;
    record.gsmPresent = gsmPresent;
    Commit(journal, std::move(record));
    return true;
}

void TransactionJournal::Taken() {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* waiting = journal.transactions.FindWaiting()) {
        Commit(journal, MarkFor(JournalEvent::Taken, waiting->id));
    }
}

void TransactionJournal::PendingDropped() {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* waiting = journal.transactions.FindWaiting()) {
        Commit(journal, MarkFor(JournalEvent::Superseded, waiting->id));
    }
}

bool TransactionJournal::ExpireWaiting() {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    const JournalTransaction* waiting = journal.transactions.FindWaiting();
    if (waiting == nullptr || journal.expiry.count() == 0) return false;
    if (journal.clock.steadyMs() - waiting->sinceSteadyMs < Ms(journal.expiry)) return false;
    LogMessage("Transaction %s expired: no pinpad took it within %d minutes, dropped", waiting->reference.c_str(),
               static_cast<int>(journal.expiry.count()));
    Commit(journal, MarkFor(JournalEvent::Expired, waiting->id));
    return true;
}

void TransactionJournal::Result(const std::uint8_t* block, std::size_t size) {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    const JournalTransaction* taken = journal.transactions.FindTaken();
    JournalRecord record = MarkFor(JournalEvent::Result, taken != nullptr ? taken->id : journal.transactions.nextId);
    record.bytes.assign(block, block + size);
    Commit(journal, std::move(record));
}

bool TransactionJournal::HoldsResult(const std::uint8_t* block, std::size_t size) {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    // A result without a transaction of ours (the pinpad ran a sale of its own) is never
    // taken for a resend: two such sales may well look alike.
    const JournalTransaction* last = journal.transactions.FindLastTaken();
    return last != nullptr && !last->orphan && last->state == JournalTransactionState::Result &&
           std::equal(block, block + size, last->result.begin(), last->result.end());
}

bool TransactionJournal::TakenMatches(std::uint16_t typeCode, std::int32_t amount, const std::string& reference,
                                      bool gsmPresent) {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    const JournalTransaction* taken = journal.transactions.FindTaken();
    return taken != nullptr && !taken->orphan && taken->typeCode == typeCode && taken->amount == amount &&
           taken->reference == reference && taken->gsmPresent == gsmPresent;
}

void TransactionJournal::Ticket(const std::uint8_t* stream, std::size_t size) {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    const std::uint64_t owner = journal.transactions.ticketOwner;
    const JournalTransaction* ownerTransaction = owner != 0 ? journal.transactions.Find(owner) : nullptr;
    const bool known = ownerTransaction != nullptr;
    if (known && std::equal(stream, stream + size, ownerTransaction->ticket.begin(), ownerTransaction->ticket.end())) {
        return;
    }
    JournalRecord record = MarkFor(JournalEvent::Ticket, known ? owner : journal.transactions.nextId);
    record.bytes.assign(stream, stream + size);
    Commit(journal, std::move(record));
}

void TransactionJournal::Delivered() {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* held = journal.transactions.FindHeldResult()) {
        Commit(journal, MarkFor(JournalEvent::Delivered, held->id));
    }
}

void TransactionJournal::ResultCleared() {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* held = journal.transactions.FindHeldResult()) {
        Commit(journal, MarkFor(JournalEvent::Cleared, held->id));
    }
}

void TransactionJournal::LinkOpened() {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    journal.linkSinceMs = journal.clock.steadyMs();
}

JournalLookup TransactionJournal::LookUp(const std::string& reference) {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    JournalLookup lookup;
    // A journal that could not be read may hold the reference.
    lookup.recordsLost = !journal.damage.empty() || (journal.opened && !journal.loaded);
    const JournalTransaction* newest = nullptr;
    const JournalTransaction* ran = nullptr;
    const JournalTransaction* withdrawal = nullptr;
    for (const JournalTransaction& t : journal.transactions.list) {
        if (t.orphan || t.reference != reference) continue;
        // A withdrawal is no transaction of its own; it answers only when nothing else does.
        if (t.state == JournalTransactionState::Withdrawn) {
            withdrawal = &t;
            continue;
        }
        ++lookup.count;
        newest = &t;
        if (t.taken) ran = &t;
    }
    if (newest == nullptr) newest = withdrawal;
    if (newest == nullptr) {
        lookup.forgotten = journal.forgotten.count(std::hash<std::string>{}(reference)) != 0;
        return lookup;
    }
    const bool neverRan = newest->state == JournalTransactionState::Superseded ||
                          newest->state == JournalTransactionState::Expired ||
                          newest->state == JournalTransactionState::Withdrawn;
    lookup.newest = neverRan && ran != nullptr ? *ran : *newest;
    lookup.newest->state = ReportedState(journal, *lookup.newest);
    return lookup;
}

TransactionJournal::Held TransactionJournal::HeldReference(std::uint16_t typeCode, std::int32_t amount,
                                                            const std::string& reference, bool gsmPresent) {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    if (reference.empty()) return Held::Unknown;
    Held held = Held::Unknown;
    for (const JournalTransaction& t : journal.transactions.list) {
        if (t.orphan || t.reference != reference || t.state == JournalTransactionState::Waiting) continue;
        if (t.typeCode == typeCode && t.amount == amount && t.gsmPresent == gsmPresent) return Held::Same;
        held = Held::Other;
    }
    return held;
}

std::vector<JournalTransaction> TransactionJournal::Transactions() {
    std::lock_guard<std::mutex> guard(state_.lock);
    return {state_.transactions.list.begin(), state_.transactions.list.end()};
}

std::string TransactionJournal::Health() {
    JournalState& journal = state_;
    std::lock_guard<std::mutex> guard(journal.lock);
    if (!journal.opened) return "journal off";
    if (!journal.full.empty()) return "journal full: " + journal.full;
    const std::string damaged = journal.damage.empty() ? "" : "journal damaged: " + journal.damage;
    if (journal.fault.empty()) return damaged.empty() ? "journal ok" : damaged;
    if (Clock::now() - journal.faultLogged >= kFaultLogInterval) LogFault(journal);
    return (damaged.empty() ? "journal" : damaged + ",") + " degraded: " + journal.fault;
}
