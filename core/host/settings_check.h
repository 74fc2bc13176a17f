#pragma once
// Every setting the host reads, the machine settings and the configuration file, judged in one
// place: TermbridgeService -check prints these lines, the service logs them at start, on a
// reload and when the settings change, and its health counts them.

#include <cstddef>
#include <string>
#include <vector>

// One line per fault, machine settings first; configText is the configuration file's text.
std::vector<std::string> SettingsWarnings(const std::string& configText);

// Judges the settings as they stand, logs each warning and keeps them for the health report;
// the number of them.
std::size_t ReportSettingsWarnings();

// The warnings kept, judged and logged again first when either file changed since: health
// follows an edit or a cash register's new configuration without waiting for a reload.
std::vector<std::string> CurrentSettingsWarnings();
