#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/program.h"
#include "data_directory.h"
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

// False when the file cannot be opened; value is left alone when the name has no line.
bool ReadSetting(const std::string& name, std::string& value) {
    std::ifstream in(RegistryFile(), std::ios::binary);
    if (!in) return false;
    const std::string key = name + "=";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, key.size(), key) == 0) value = line.substr(key.size());
    }
    return true;
}

// The data directory holds the SMS account's password: whatever we create of it is ours alone.
// An existing directory keeps the mode its administrator gave it.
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

}  // namespace

std::string ReadMachineSetting(const std::string& name) {
    std::string value;
    ReadSetting(name, value);
    return value;
}

std::string GetDataDirectory() {
    std::string value;
    if (!ReadSetting("USERDIR", value)) LogDetail("RegOpenKeyEx failed");
    value = InHome(value);
    if (value.size() > kMaxDataDirectory) value.resize(kMaxDataDirectory);
    LogDetail("Read value from registry = [%s]", value.c_str());
    if (!value.empty()) {
        CreateMissingDirectory(value);
        return value;
    }

    char cwd[kMaxDataDirectory + 1] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) return ".";
    return cwd;
}

std::string DataDirectoryProblem() {
    const std::string directory = GetDataDirectory();
    if (access(directory.c_str(), W_OK | X_OK) == 0) return std::string();
    return directory + ": " + std::strerror(errno);
}
