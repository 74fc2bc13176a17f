#pragma once
// What each platform file gives the data directory's one policy (data_directory.cpp).

#include <string>

// The USERDIR setting as this system stores it; logs "RegOpenKeyEx failed" when the settings
// cannot be read.
std::string DataDirectorySetting();
// Creates each missing part of the path, for its owner only: the directory holds the SMS
// account's password. One that exists keeps the rights its administrator gave it.
void CreateMissingDirectory(const std::string& path);
// The process's current directory; "." when it cannot be told.
std::string CurrentDirectory();
