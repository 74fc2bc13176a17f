#pragma once
// A test's look inside the journal: its file, its clock marks and what it holds.

#include "journal/journal.h"

class JournalInspector {
public:
    static JournalState& State(TransactionJournal& journal) { return journal.state_; }
};
