#pragma once
// The plain-text configuration file in the data directory, mirrored by HostConfig.
//
// Error rules of the configuration layer (config/):
// - The described operations keep their integers: ReadConfiguration, WriteConfiguration and
//   OpenLog give 0 or -1.
// - A check that finds faults gives them as text, one line each; "" or an empty list means none
//   (ConfigurationWarnings, DataDirectoryProblem, LogOpenProblem, MachineSettingsProblems).
// - Any other step that may fail gives bool (false: nothing was changed), or std::optional when
//   it yields a value. Nothing here throws.

#include <optional>
#include <string>

#include "config/host_config.h"

// 0 = read into HostConfig; -1 = the file could not be opened (HostConfig is then all zero).
int ReadConfiguration();
// 0 = HostConfig written to the file; -1 = the file could not be created, or a text in the record
// cannot be kept in the file (the file is then left alone). Replaces the file atomically.
int WriteConfiguration();
// HostConfig all zero except LOGGING_LEVEL 1.
void SetDefaultConfiguration();
// Zeroes the printer fields that the chosen PRINTER_TYPE does not use.
void ClearUnusedPrinterFields(HostConfig& config);
// The start-up rule: read the file; if that fails, write one with the defaults.
void ApplyStartupConfiguration();
// The file's text as it stands; nothing when it cannot be read.
std::optional<std::string> ReadConfigurationText();
