#pragma once
// termbridge-ecr journal: the host's transaction journal read straight from its file, for
// support and the end of the day, also while the service is down.

#include <string>
#include <vector>

#include "ecr_report.h"

// Arguments: [FILE]; without it, the journal in the host's data directory. Returns an exit code.
int ListJournal(const std::vector<std::string>& args, EcrReport& report);
