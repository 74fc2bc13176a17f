#pragma once
// The configuration block as the KEY=VALUE lines a person reads and writes, and as JSON.

#include <string>
#include <vector>

#include "ecr_client.h"

// One "KEY=VALUE" per key of the configuration file, in the file's order.
std::vector<std::string> ConfigLines(const ecr::ConfigBlock& block);
// One JSON object: each key of the file with a string or a number.
std::string ConfigJson(const ecr::ConfigBlock& block);
// Applies one "KEY=VALUE"; false (with the reason) for an unknown key, a value that does not
// fit its field, or, unless force is set, a value outside what the host knows.
bool ApplyConfigSetting(ecr::ConfigBlock& block, const std::string& setting, bool force, std::string& error);
