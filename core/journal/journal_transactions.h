#pragma once
// What the journal's records say about each transaction: the records applied in order give the
// state of every transaction the journal still holds. The running host and the listing tool
// both build it this way.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal_records.h"

enum class JournalTransactionState {
    Waiting,     // handed over, no pinpad took it yet
    Taken,       // the pinpad took it, no result yet
    Superseded,  // replaced before the pinpad took it, or dropped by the pinpad's result
    Expired,     // no pinpad took it in time
    Result,      // the pinpad's result is here
    // Only as lookups report them, never from records alone:
    Lost,        // records of it were in damaged bytes: the host cannot tell the outcome
    Unanswered,  // taken, and no result came although the link was lost or the host restarted
    Withdrawn,   // a START of amount 0 under this reference: nothing was to run
};

struct JournalTransaction {
    std::uint64_t id = 0;
    bool orphan = false;  // a result or ticket the pinpad sent without a transaction we handed over
    std::uint16_t typeCode = 0;
    std::int32_t amount = 0;
    bool gsmPresent = false;
    std::string reference;
    JournalTransactionState state = JournalTransactionState::Waiting;
    bool taken = false;
    std::vector<std::uint8_t> result;  // 360 bytes once the pinpad reported
    bool resultHeld = false;           // in TransactionResult, for the next poll
    bool delivered = false;
    std::vector<std::uint8_t> ticket;
    std::int64_t startMs = 0, takenMs = 0, resultMs = 0, ticketMs = 0, deliveredMs = 0, endMs = 0;  // wall clock
    // On the running host's steady clock, never from the records: when it began (or, read from the
    // file, when it began by the file's time, never later than the start of this run) and when the
    // pinpad took it (read from the file: just before this run).
    std::int64_t sinceSteadyMs = 0, takenSteadyMs = 0;
    bool inDoubt = false;  // open when damaged bytes were met: later records of it may be lost
};

// The transactions oldest first, and where new results and tickets go.
struct JournalTransactions {
    std::deque<JournalTransaction> list;
    std::uint64_t nextId = 1;
    std::uint64_t ticketOwner = 0;  // the transaction whose result came last; 0 = none since a take

    JournalTransaction* Find(std::uint64_t id);
    JournalTransaction* FindWaiting();
    JournalTransaction* FindHeldResult();
    // The taken transaction still without result, newest first.
    JournalTransaction* FindTaken();
    // The transaction the pinpad took last, whatever became of it.
    JournalTransaction* FindLastTaken();
    // Drops the oldest that mayDrop allows until at most keep remain; the others stay.
    void Trim(std::size_t keep, const std::function<bool(const JournalTransaction&)>& mayDrop);
    // Damaged bytes follow: what was open may have been taken, answered or delivered in them.
    // Open transactions count as taken and in doubt, and no held result goes out again.
    void MarkInDoubt();
};

void ApplyJournalRecord(JournalTransactions& transactions, const JournalRecord& record);

// The records that rebuild one transaction, for a compacted file.
std::vector<JournalRecord> JournalRecordsOf(const JournalTransaction& transaction);

// The state in words, as the cash-register client and the listing show it.
const char* JournalStateText(JournalTransactionState state);
