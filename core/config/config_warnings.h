#pragma once
// Values in the configuration that the host does not know, and faults of the file's text that
// change what is read: each is still used as read, but the administrator is told, in the log,
// by TermbridgeService -check and in the service's status.

#include <string>
#include <vector>

// One line per fault, in the file's key order; the text is the file's whole contents.
std::vector<std::string> ConfigurationWarnings(const std::string& fileText);
