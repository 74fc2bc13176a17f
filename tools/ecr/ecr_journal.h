#pragma once
// termbridge-ecr journal: the host's transaction journal read straight from its file, for
// support and the end of the day, also while the service is down.

#include <string>
#include <vector>

#include "ecr_report.h"

#include "journal/journal_transactions.h"

// Arguments: [FILE]; without it, the host's journal (FindJournalFile). Returns an exit code.
int ListJournal(const std::vector<std::string>& args, EcrReport& report);

// The journal of the host on this machine: with TERMBRIDGE_REGISTRY, in the data directory it
// names; otherwise the desktop program's (the user's own) when it has one, else the service's.
std::string FindJournalFile();

// The transactions of a journal file, rebuilt from its records. False with a reason when the file
// cannot be read or is no journal; setAside counts damaged bytes.
bool ReadJournalTransactions(const std::string& path, JournalTransactions& transactions, std::size_t& setAside,
                             std::string& error);
