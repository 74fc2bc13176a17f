#pragma once
// The SMS account's password stays in the configuration file: whoever reads the settings (a
// remote-control client, -check, the log) sees this placeholder, and a block sent back with it
// keeps the password stored.

#include <string>

#include "config/host_config.h"

inline constexpr const char* kSecretPlaceholder = "(set)";

// A key whose value is a secret: never taken from a command's arguments, which every user sees.
bool IsSecretConfigKey(const std::string& name);

// The placeholder where a password is set; an empty one stays empty.
HostConfig WithSecretsHidden(HostConfig config);
bool HoldsSecretPlaceholder(const HostConfig& config);
// The stored password where incoming carries the placeholder.
void KeepStoredSecrets(HostConfig& incoming, const HostConfig& stored);
