#include "journal.h"

#include "common/installed.h"
#include "config/config_file_replace.h"
#include "config/data_directory.h"
#include "config/log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::minutes kFaultLogInterval{1};
constexpr std::chrono::seconds kFaultRetryInterval{5};

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file grows past the bound by an eighth before it is rewritten, so that a full journal is
// not compacted at every sale.
std::size_t CompactionPoint(std::size_t keep) { return keep + keep / 8 + 1; }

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
    if (record.event == JournalEvent::Start) return record.amount != 0;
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
    if (journal.transactionsInFile > CompactionPoint(journal.keep)) {
        if (Rewrite(journal)) LogDetail("Journal compacted to %d transactions", static_cast<int>(journal.transactionsInFile));
    }
}

// The record goes to memory and disk together, under the journal's lock.
void Commit(JournalState& journal, JournalRecord record) {
    record.timeMs = NowMs();
    const bool created = CreatesTransaction(journal.transactions, record);
    ApplyJournalRecord(journal.transactions, record);
    journal.transactions.Trim(journal.keep);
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

void LoadRecords(JournalState& journal, const std::string& contents) {
    std::vector<JournalRecord> records;
    const std::size_t good = DecodeJournalRecords(contents, records);
    for (const JournalRecord& record : records) {
        if (CreatesTransaction(journal.transactions, record)) ++journal.transactionsInFile;
        ApplyJournalRecord(journal.transactions, record);
    }
    journal.transactions.Trim(journal.keep);
    if (good < contents.size()) {
        LogMessage("Error: journal %s has a torn or corrupt record at byte %d, %d bytes dropped",
                   journal.path.c_str(), static_cast<int>(good), static_cast<int>(contents.size() - good));
        std::string error;
        if (!journal.file.Truncate(good, error)) EnterFault(journal, "cut of the torn tail failed: " + error);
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

bool OpenFile(JournalState& journal) {
    std::string contents;
    std::string error;
    if (!journal.file.Open(journal.path, contents, error)) {
        EnterFault(journal, "open of " + journal.path + " failed: " + error);
        return false;
    }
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
            LoadRecords(journal, contents);
            return true;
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

}  // namespace

JournalState& Journal() { return Installed<JournalState>::Get(); }

JournalRecovery OpenJournal() {
    JournalState& journal = Journal();
    const auto keep = static_cast<std::size_t>(ReadNumberSetting(kJournalTransactionsSetting));
    const std::chrono::minutes expiry(ReadNumberSetting(kTransactionExpirySetting));
    const std::string path = DataFilePath(kJournalFileName);

    std::lock_guard<std::mutex> guard(journal.lock);
    if (journal.opened) return {};
    journal.keep = keep;
    journal.expiry = expiry;
    journal.path = path;
    journal.opened = true;
    journal.loaded = OpenFile(journal);
    if (journal.loaded) {
        LogMessage("Journal %s: %d transactions", path.c_str(), static_cast<int>(journal.transactions.list.size()));
    }
    DropWaiting(journal);
    return Recovery(journal.transactions);
}

void JournalStart(std::uint16_t typeCode, std::int32_t amount, const std::string& reference, bool gsmPresent) {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    JournalRecord record = MarkFor(JournalEvent::Start, journal.transactions.nextId);
    record.typeCode = typeCode;
    record.amount = amount;
    record.reference = reference;
    record.gsmPresent = gsmPresent;
    Commit(journal, std::move(record));
}

void JournalTaken() {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* waiting = journal.transactions.FindWaiting()) {
        Commit(journal, MarkFor(JournalEvent::Taken, waiting->id));
    }
}

void JournalPendingDropped() {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* waiting = journal.transactions.FindWaiting()) {
        Commit(journal, MarkFor(JournalEvent::Superseded, waiting->id));
    }
}

bool JournalExpireWaiting() {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    const JournalTransaction* waiting = journal.transactions.FindWaiting();
    if (waiting == nullptr || journal.expiry.count() == 0) return false;
    const std::int64_t age = NowMs() - waiting->startMs;
    if (age < std::chrono::duration_cast<std::chrono::milliseconds>(journal.expiry).count()) return false;
    LogMessage("Transaction %s expired: no pinpad took it within %d minutes, dropped", waiting->reference.c_str(),
               static_cast<int>(journal.expiry.count()));
    Commit(journal, MarkFor(JournalEvent::Expired, waiting->id));
    return true;
}

void JournalResult(const std::uint8_t* block, std::size_t size) {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    const JournalTransaction* taken = journal.transactions.FindTaken();
    JournalRecord record = MarkFor(JournalEvent::Result, taken != nullptr ? taken->id : journal.transactions.nextId);
    record.bytes.assign(block, block + size);
    Commit(journal, std::move(record));
}

void JournalTicket(const std::uint8_t* stream, std::size_t size) {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    const std::uint64_t owner = journal.transactions.ticketOwner;
    const bool known = owner != 0 && journal.transactions.Find(owner) != nullptr;
    JournalRecord record = MarkFor(JournalEvent::Ticket, known ? owner : journal.transactions.nextId);
    record.bytes.assign(stream, stream + size);
    Commit(journal, std::move(record));
}

void JournalDelivered() {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* held = journal.transactions.FindHeldResult()) {
        Commit(journal, MarkFor(JournalEvent::Delivered, held->id));
    }
}

void JournalResultCleared() {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    if (const JournalTransaction* held = journal.transactions.FindHeldResult()) {
        Commit(journal, MarkFor(JournalEvent::Cleared, held->id));
    }
}

JournalLookup LookUpJournal(const std::string& reference) {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    JournalLookup lookup;
    for (const JournalTransaction& t : journal.transactions.list) {
        if (t.orphan || t.reference != reference) continue;
        ++lookup.count;
        lookup.newest = t;
    }
    return lookup;
}

std::string JournalHealth() {
    JournalState& journal = Journal();
    std::lock_guard<std::mutex> guard(journal.lock);
    if (!journal.opened) return "journal off";
    if (journal.fault.empty()) return "journal ok";
    if (Clock::now() - journal.faultLogged >= kFaultLogInterval) LogFault(journal);
    return "journal degraded: " + journal.fault;
}
