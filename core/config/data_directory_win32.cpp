/*
 * Windows side of the data directory: machine settings are string values under
 * HKEY_LOCAL_MACHINE\SOFTWARE\Corvanta, read through RegistryKey. RegistryKey opens the key
 * read-only for its lifetime and closes it on destruction. Each function opens its own key, so
 * every call reads the registry anew. Missing directories are created with owner-only access, and
 * write access is tested by creating a throwaway probe file.
 */
#include <windows.h>

#include <system_error>
#include <vector>

#include "common/owner_only_win32.h"
#include "data_directory.h"
#include "data_directory_platform.h"
#include "log.h"

namespace {

constexpr char kMachineKey[] = "SOFTWARE\\Corvanta";
constexpr DWORD kValueBytes = 8192;

class RegistryKey {
public:
    RegistryKey() {
        // A failed open leaves key_ null, which IsOpen reports and every caller checks before
        // calling Read.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool IsOpen() const { return key_ != nullptr; }

    // The string value as stored, up to its first NUL; empty when missing or not a string.
    std::string Read(const std::string& name) const {
        // Only kValueBytes are offered to the query, so the extra zeroed byte always remains a
        // terminating NUL.
        std::vector<char> buffer(kValueBytes + 1, '\0');  // a stored value need not end in NUL
        DWORD size = kValueBytes;
        DWORD type = 0;
        if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return std::string();
        }
        // Construction stops at the first NUL, so a value with embedded NULs is cut there.
        return std::string(buffer.data());
    }

private:
    HKEY key_ = nullptr;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void CreateMissingDirectory(const std::string& path) {
    // An existing path is left alone and keeps its current rights.
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    OwnerOnlyAccess access(OwnerOnlyAccess::Kind::Directory);
    // Each prefix ending before a separator is created in turn, then the whole path. For example,
    // "C:\a\b" tries "C:" (skipped), then "C:\a", then "C:\a\b".
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && !IsSeparator(path[at])) continue;
        const std::string part = path.substr(0, at);
        if (part.back() == ':') continue;  // a drive, "C:"
        // ERROR_ALREADY_EXISTS and ERROR_ACCESS_DENIED let the walk go on to the next part. Any
        // other error is logged and stops it.
        if (!CreateDirectoryA(part.c_str(), access.attributes()) && GetLastError() != ERROR_ALREADY_EXISTS &&
            GetLastError() != ERROR_ACCESS_DENIED) {
            LogDetail("Data directory %s could not be created", part.c_str());
            return;
        }
    }
}

std::string ReadMachineSetting(const std::string& name) {
    const RegistryKey key;
    return key.IsOpen() ? key.Read(name) : std::string();
}

// Registry value names are one per key and case-blind already.
std::vector<MachineSettingLine> MachineSettingLines(const std::string& name) {
    const RegistryKey key;
    const std::string value = key.IsOpen() ? key.Read(name) : std::string();
    // An empty or missing value gives no line at all, matching a file that never sets the name.
    if (value.empty()) return {};
    return {{name, value}};
}

std::string DataDirectorySetting() {
    const RegistryKey key;
    if (key.IsOpen()) return key.Read("USERDIR");
    LogDetail("RegOpenKeyEx failed");
    return std::string();
}

std::string CurrentDirectory() {
    char cwd[kMaxDataDirectory + 1] = {};
    const DWORD length = GetCurrentDirectoryA(sizeof cwd, cwd);
    // GetCurrentDirectoryA returns the needed size, not a copy, when the buffer is too small, so a
    // length at or above sizeof cwd means nothing usable was written.
    if (length == 0 || length >= sizeof cwd) return ".";
    return cwd;
}

std::string DataDirectoryProblem() {
    const std::string directory = GetDataDirectory();
    // Access rights are told only by trying: a probe file that is gone again on close.
    const std::string probe = directory + "\\termbridge_probe_" + std::to_string(GetCurrentProcessId()) + ".tmp";
    // CREATE_ALWAYS with delete-on-close leaves no file behind. The process id keeps probes from
    // concurrent processes apart.
    const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return std::string();
    }
    return directory + ": " + std::system_category().message(static_cast<int>(GetLastError()));
}

// Reports at most one problem: the key cannot be opened, or else USERDIR is missing or empty.
std::vector<std::string> MachineSettingsProblems(const std::vector<std::string>& /*knownNames*/) {
    const RegistryKey key;
    if (!key.IsOpen()) {
        return {std::string("Warning: registry key HKEY_LOCAL_MACHINE\\") + kMachineKey +
                " cannot be opened; the data directory is the current directory"};
    }
    if (key.Read("USERDIR").empty()) {
        return {"Warning: the registry names no USERDIR; the data directory is the current directory"};
    }
    return {};
}
