#pragma once
// termbridge-ecr report --day [DATE]: a day's card takings from the host's journal file, each
// transaction and the totals per type in currency units; --csv for a spreadsheet.

#include <string>
#include <vector>

#include "ecr_report.h"

// Arguments: --day [YYYY-MM-DD] [--csv] [--file FILE]. Returns an exit code; the CSV goes to
// standard output as it is, the rest through report.
int ReportDay(const std::vector<std::string>& args, EcrReport& report, bool& printed);

// 1250 -> "12.50": currency units with a point, as a spreadsheet reads them.
std::string CurrencyUnits(long long hundredths);
