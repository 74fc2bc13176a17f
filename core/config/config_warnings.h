#pragma once
// Values in the configuration that the host does not know: each is still used as read, but the
// administrator is told, in the log and in the service's status.

#include <string>
#include <vector>

#include "config/host_config.h"

// One line per value outside what the host knows, in the file's key order.
std::vector<std::string> ConfigurationWarnings(const HostConfig& config);

// Logs each warning of the current record and keeps them for the status; the number logged.
std::size_t ReportConfigurationWarnings();
// The warnings of the last report.
std::vector<std::string> LastConfigurationWarnings();
