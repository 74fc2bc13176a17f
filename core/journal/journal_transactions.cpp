/*
 * Rebuilds each transaction's state from journal records applied in file order, and turns one
 * transaction back into the records that rebuild it. ApplyJournalRecord changes a
 * JournalTransactions in place, using the Find helpers, and creates an orphan entry when a result
 * or ticket names an id it does not hold. JournalRecordsOf emits records in an order that
 * ApplyJournalRecord replays to the same flags and state. The list stays in ascending id order, so
 * the reverse scans meet the newest transaction first.
 */
#include "journal_transactions.h"

#include <algorithm>

namespace {

// A result or ticket for an unknown id gets an entry that counts as already taken, with no Start
// fields, because the pinpad must have held it.
JournalTransaction& FindOrOrphan(JournalTransactions& transactions, const JournalRecord& record) {
    if (JournalTransaction* known = transactions.Find(record.id)) return *known;
    JournalTransaction orphan;
    orphan.id = record.id;
    orphan.orphan = true;
    orphan.startMs = record.timeMs;
    orphan.taken = true;
    orphan.state = JournalTransactionState::Taken;
    // Ids grow, so the list stays in order; a stray old id goes where it belongs.
    auto at = std::find_if(transactions.list.begin(), transactions.list.end(),
                           [&](const JournalTransaction& t) { return t.id > record.id; });
    return *transactions.list.insert(at, std::move(orphan));
}

// Only event, id and time are set; the callers fill in the Start fields or bytes where a record
// needs them.
JournalRecord Mark(JournalEvent event, const JournalTransaction& transaction, std::int64_t timeMs) {
    JournalRecord record;
    record.event = event;
    record.id = transaction.id;
    record.timeMs = timeMs;
    return record;
}

}  // namespace

JournalTransaction* JournalTransactions::Find(std::uint64_t id) {
    for (JournalTransaction& t : list) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

JournalTransaction* JournalTransactions::FindWaiting() {
    for (auto t = list.rbegin(); t != list.rend(); ++t) {
        if (t->state == JournalTransactionState::Waiting) return &*t;
    }
    return nullptr;
}

JournalTransaction* JournalTransactions::FindHeldResult() {
    for (auto t = list.rbegin(); t != list.rend(); ++t) {
        if (t->resultHeld) return &*t;
    }
    return nullptr;
}

JournalTransaction* JournalTransactions::FindTaken() {
    for (auto t = list.rbegin(); t != list.rend(); ++t) {
        if (t->state == JournalTransactionState::Taken) return &*t;
    }
    return nullptr;
}

JournalTransaction* JournalTransactions::FindLastTaken() {
    for (auto t = list.rbegin(); t != list.rend(); ++t) {
        if (t->taken) return &*t;
    }
    return nullptr;
}

void JournalTransactions::Trim(std::size_t keep, const std::function<bool(const JournalTransaction&)>& mayDrop) {
    // Walks from the oldest and stops once keep remain: with keep 2 and four entries where the
    // first may not be dropped, the second and third go.
    for (auto t = list.begin(); list.size() > keep && t != list.end();) {
        t = mayDrop(*t) ? list.erase(t) : t + 1;
    }
}

// Waiting and Taken entries both end as Taken and in doubt; one never taken borrows its start time
// as its take time. Finished states keep their state but lose any held result.
void JournalTransactions::MarkInDoubt() {
    for (JournalTransaction& t : list) {
        t.resultHeld = false;
        if (t.state != JournalTransactionState::Waiting && t.state != JournalTransactionState::Taken) continue;
        t.inDoubt = true;
        t.state = JournalTransactionState::Taken;
        if (!t.taken) t.takenMs = t.startMs;
        t.taken = true;
    }
    ticketOwner = 0;
}

void ApplyJournalRecord(JournalTransactions& transactions, const JournalRecord& record) {
    // Keeps new ids above every id seen, orphans included: a record with id 7 makes nextId at
    // least 8.
    transactions.nextId = std::max(transactions.nextId, record.id + 1);
    switch (record.event) {
        case JournalEvent::Start: {
            // One transaction waits at a time: a new start replaces the one waiting.
            for (JournalTransaction& t : transactions.list) {
                if (t.state != JournalTransactionState::Waiting) continue;
                t.state = JournalTransactionState::Superseded;
                t.endMs = record.timeMs;
            }
            JournalTransaction started;
            started.id = record.id;
            started.typeCode = record.typeCode;
            started.amount = record.amount;
            started.gsmPresent = record.gsmPresent;
            started.reference = record.reference;
            started.startMs = record.timeMs;
            if (record.amount == 0) {
                // A withdrawal, never handed out; its reference tells the cash register so.
                started.state = JournalTransactionState::Withdrawn;
                started.endMs = record.timeMs;
            }
            transactions.list.push_back(std::move(started));
            return;
        }
        case JournalEvent::Taken:
            if (JournalTransaction* t = transactions.Find(record.id)) {
                t->state = JournalTransactionState::Taken;
                t->taken = true;
                t->takenMs = record.timeMs;
            }
            // A take resets ticketOwner even when the id is unknown, so a ticket arriving before
            // the next result has no owner.
            transactions.ticketOwner = 0;
            return;
        case JournalEvent::Result: {
            // At most one transaction holds a result for the next poll: a new result takes that
            // from every other one.
            for (JournalTransaction& t : transactions.list) t.resultHeld = false;
            JournalTransaction& t = FindOrOrphan(transactions, record);
            t.state = JournalTransactionState::Result;
            t.result = record.bytes;
            t.resultHeld = true;
            t.delivered = false;
            t.resultMs = record.timeMs;
            // The transaction whose result came last becomes the owner that later tickets go to.
            transactions.ticketOwner = t.id;
            return;
        }
        case JournalEvent::Ticket: {
            JournalTransaction& t = FindOrOrphan(transactions, record);
            t.ticket = record.bytes;
            t.ticketMs = record.timeMs;
            return;
        }
        case JournalEvent::Delivered:
            if (JournalTransaction* t = transactions.Find(record.id)) {
                t->delivered = true;
                t->resultHeld = false;
                t->deliveredMs = record.timeMs;
            }
            return;
        case JournalEvent::Cleared:
            if (JournalTransaction* t = transactions.Find(record.id)) t->resultHeld = false;
            return;
        case JournalEvent::Superseded:
        case JournalEvent::Expired:
            if (JournalTransaction* t = transactions.Find(record.id)) {
                t->state = record.event == JournalEvent::Expired ? JournalTransactionState::Expired
                                                                 : JournalTransactionState::Superseded;
                t->endMs = record.timeMs;
            }
            return;
    }
}

std::vector<JournalRecord> JournalRecordsOf(const JournalTransaction& transaction) {
    std::vector<JournalRecord> records;
    // An orphan writes no Start or Taken; replaying its Result or Ticket recreates it through
    // FindOrOrphan as taken and orphan.
    if (!transaction.orphan) {
        JournalRecord start = Mark(JournalEvent::Start, transaction, transaction.startMs);
        start.typeCode = transaction.typeCode;
        start.amount = transaction.amount;
        start.gsmPresent = transaction.gsmPresent;
        start.reference = transaction.reference;
        records.push_back(std::move(start));
        if (transaction.taken) records.push_back(Mark(JournalEvent::Taken, transaction, transaction.takenMs));
    }
    if (!transaction.result.empty()) {
        JournalRecord result = Mark(JournalEvent::Result, transaction, transaction.resultMs);
        result.bytes = transaction.result;
        records.push_back(std::move(result));
        if (transaction.delivered) {
            records.push_back(Mark(JournalEvent::Delivered, transaction, transaction.deliveredMs));
        } else if (!transaction.resultHeld) {
            records.push_back(Mark(JournalEvent::Cleared, transaction, transaction.resultMs));
        }
    }
    if (!transaction.ticket.empty()) {
        JournalRecord ticket = Mark(JournalEvent::Ticket, transaction, transaction.ticketMs);
        ticket.bytes = transaction.ticket;
        records.push_back(std::move(ticket));
    }
    // The end marks come last so that they override the Result state set by replaying the result.
    if (transaction.state == JournalTransactionState::Superseded) {
        records.push_back(Mark(JournalEvent::Superseded, transaction, transaction.endMs));
    } else if (transaction.state == JournalTransactionState::Expired) {
        records.push_back(Mark(JournalEvent::Expired, transaction, transaction.endMs));
    }
    return records;
}

const char* JournalStateText(JournalTransactionState state) {
    switch (state) {
        case JournalTransactionState::Waiting: return "waiting for the pinpad";
        case JournalTransactionState::Taken: return "taken by the pinpad, no result yet";
        case JournalTransactionState::Superseded: return "superseded";
        case JournalTransactionState::Expired: return "expired";
        case JournalTransactionState::Result: return "result";
        case JournalTransactionState::Lost: return "records lost to damage, outcome unknown to the host";
        case JournalTransactionState::Unanswered: return "taken by the pinpad, never answered, outcome unknown to the host";
        case JournalTransactionState::Withdrawn: return "withdrawn";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}
