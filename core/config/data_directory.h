#pragma once
// Where both programs keep their configuration file and their log.

#include <string>
#include <vector>

// Longest data directory we accept from the machine settings.
inline constexpr std::size_t kMaxDataDirectory = 8191;

// The USERDIR machine setting as stored, else the current directory. Read anew at every call.
// A directory the setting names that does not exist yet is created, readable by us alone.
std::string GetDataDirectory();

// Another value of the machine settings beside USERDIR, which only the administrator writes;
// empty when the setting or the settings themselves are missing.
std::string ReadMachineSetting(const std::string& name);

// Every line that sets the name, in the file's order, also those that write it in another case
// or with blanks around it: a setting that opens a door when it is not read is read strictly.
struct MachineSettingLine {
    std::string written;  // the name as the line writes it
    std::string value;
};
std::vector<MachineSettingLine> MachineSettingLines(const std::string& name);

// The data directory joined with a file name by the platform's separator.
std::string DataFilePath(const char* fileName);

// Why the host cannot write its files in the data directory ("<path>: <reason>"); empty when it can.
std::string DataDirectoryProblem();

// What is wrong with the machine settings themselves, one line each: they cannot be read, a line
// that is no setting or names none of knownNames, no USERDIR.
std::vector<std::string> MachineSettingsProblems(const std::vector<std::string>& knownNames);
