#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/program.h"
#include "data_directory.h"
#include "data_directory_platform.h"
#include "log.h"

namespace {

// The machine settings file stands in for the registry key; a missing file is a key
// that could not be opened. The desktop program runs as whoever is logged in, so it has a file
// of its own: the service's data directory is not theirs to write.
const char* RegistryFile() {
    const char* overridden = std::getenv("TERMBRIDGE_REGISTRY");
    if (overridden != nullptr && *overridden != '\0') return overridden;
    return IsDesktopProgram() ? "/etc/termbridge/desktop-registry" : "/etc/termbridge/registry";
}

// "~/..." is the user's home: one setting gives each user of the desktop a directory of their own.
std::string InHome(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (path.compare(0, 2, "~/") != 0 || home == nullptr || *home == '\0') return path;
    return home + path.substr(1);
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The lines as a hand-edited file holds them: an editor's byte order mark before the first
// line, CR LF line ends and blanks after a value are read as the editor's, not as the value's.
bool ReadSettingLines(std::vector<std::string>& lines) {
    std::ifstream in(RegistryFile(), std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        if (lines.empty() && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, sizeof kByteOrderMark - 1);
        line.erase(line.find_last_not_of(" \t\r") + 1);
        lines.push_back(line);
    }
    return true;
}

bool IsComment(const std::string& line) { return line.empty() || line.front() == '#'; }

// A setting's name: upper-case letters, digits and underscores.
bool IsSettingName(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// False when the file cannot be opened; value is left alone when the name has no line.
bool ReadSetting(const std::string& name, std::string& value) {
    std::vector<std::string> lines;
    if (!ReadSettingLines(lines)) return false;
    const std::string key = name + "=";
    for (const std::string& line : lines) {
        if (line.compare(0, key.size(), key) == 0) value = line.substr(key.size());
    }
    return true;
}

}  // namespace

void CreateMissingDirectory(const std::string& path) {
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0) return;
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            LogDetail("Data directory %s could not be created", part.c_str());
            return;
        }
        if (slash == std::string::npos) return;
    }
}

std::string ReadMachineSetting(const std::string& name) {
    std::string value;
    ReadSetting(name, value);
    return value;
}

std::vector<MachineSettingLine> MachineSettingLines(const std::string& name) {
    std::vector<MachineSettingLine> found;
    std::vector<std::string> lines;
    if (!ReadSettingLines(lines)) return found;
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        if (IsComment(line) || equals == std::string::npos) continue;
        const std::string written = line.substr(0, equals);
        std::string key = written;
        key.erase(key.find_last_not_of(" \t") + 1);
        key.erase(0, key.find_first_not_of(" \t"));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
        if (key == name) found.push_back({written, line.substr(equals + 1)});
    }
    return found;
}

std::string DataDirectorySetting() {
    std::string value;
    if (!ReadSetting("USERDIR", value)) LogDetail("RegOpenKeyEx failed");
    return InHome(value);
}

std::string CurrentDirectory() {
    char cwd[kMaxDataDirectory + 1] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) return ".";
    return cwd;
}

std::string DataDirectoryProblem() {
    const std::string directory = GetDataDirectory();
    if (access(directory.c_str(), W_OK | X_OK) == 0) return std::string();
    return directory + ": " + std::strerror(errno);
}

std::vector<std::string> MachineSettingsProblems(const std::vector<std::string>& knownNames) {
    std::vector<std::string> problems;
    std::vector<std::string> lines;
    if (!ReadSettingLines(lines)) {
        problems.push_back(std::string("Warning: machine settings file ") + RegistryFile() + " cannot be read: " +
                           std::strerror(errno) + "; the data directory is the current directory");
        return problems;
    }
    bool dataDirectoryNamed = false;
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        const std::string& line = lines[number - 1];
        if (IsComment(line)) continue;
        const std::size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        if (equals == std::string::npos || !IsSettingName(name)) {
            problems.push_back(std::string("Warning: line ") + std::to_string(number) + " of " + RegistryFile() +
                               " is not NAME=value, not read");
        } else if (std::find(knownNames.begin(), knownNames.end(), name) == knownNames.end()) {
            problems.push_back("Warning: machine setting " + name + " is not known, not read");
        } else if (name == "USERDIR") {
            dataDirectoryNamed = true;
        }
    }
    if (!dataDirectoryNamed) {
        problems.push_back(std::string("Warning: ") + RegistryFile() +
                           " names no USERDIR; the data directory is the current directory");
    }
    return problems;
}
