#pragma once
// Every setting the host reads, the machine settings and the configuration file, judged in one
// place: TermbridgeService -check prints these lines, the service logs them at start and on a
// reload, and its health counts them.

#include <cstddef>
#include <string>
#include <vector>

// One line per fault, machine settings first; configText is the configuration file's text.
std::vector<std::string> SettingsWarnings(const std::string& configText);

// Judges the settings as they stand, logs each warning and keeps them for the health report;
// the number of them.
std::size_t ReportSettingsWarnings();
