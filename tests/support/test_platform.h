#pragma once
// What the test helpers need of the system, one implementation per platform.

#include <string>

// A new directory under the system's temporary one, for this process alone; throws on failure.
std::string MakePrivateTempDirectory();
// Makes this process's machine settings name directory as the data directory (USERDIR).
void NameDataDirectory(const std::string& directory);
