#include "support/test_platform.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

std::string MakePrivateTempDirectory() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = (base / ("termbridge-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                          std::to_string(counter.fetch_add(1))))
                                     .string();
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("CreateDirectory failed");
}

// HKEY_LOCAL_MACHINE is mapped, for this process only, onto a key of its own under the
// user's hive, so that tests running side by side each have their own USERDIR.
void NameDataDirectory(const std::string& directory) {
    const std::string privateKey = "Software\\TermbridgeTests\\" + std::to_string(GetCurrentProcessId());
    HKEY machine = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, privateKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &machine,
                        nullptr) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) != ERROR_SUCCESS) {
        throw std::runtime_error("private registry key not made");
    }
    HKEY settings = nullptr;
    const LSTATUS made = RegCreateKeyExA(machine, "SOFTWARE\\Corvanta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         &settings, nullptr);
    RegCloseKey(machine);
    if (made != ERROR_SUCCESS) throw std::runtime_error("settings key not made");
    const LSTATUS set = RegSetValueExA(settings, "USERDIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(directory.c_str()),
                                       static_cast<DWORD>(directory.size() + 1));
    RegCloseKey(settings);
    if (set != ERROR_SUCCESS) throw std::runtime_error("USERDIR not set");
}
