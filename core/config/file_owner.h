#pragma once
// The data directory and the host's files in it hold card data masked, the journal and the SMS
// account's password: they must be the host's alone. Another user who owns them, or may write
// them, could read what lands there or make the host write where that user chose.

#include <string>

// Why the data directory is not ours alone ("owned by user NAME", "writable by others"); empty
// when it is. Run as root over a directory that another user owns, the text names the user to
// run as.
std::string DataDirectoryOwnerProblem(const std::string& directory);
// Why an existing file of the host is not ours alone (a symbolic link, another owner, writable
// by others); empty when it is or does not exist.
std::string DataFileOwnerProblem(const std::string& path);
// Why others may read or change the configuration file; empty when they may not.
std::string ConfigFileExposure(const std::string& path);
