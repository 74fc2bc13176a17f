#include "support/test_platform.h"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <cstdlib>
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
    // Each data directory starts from no settings but its USERDIR, as a new settings file does.
    RegDeleteTreeA(machine, "SOFTWARE\\Corvanta");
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

namespace {

// The settings key under the process's own HKEY_LOCAL_MACHINE, made by NameDataDirectory.
HKEY OpenSettings() {
    HKEY settings = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanta", 0, KEY_ALL_ACCESS, &settings) != ERROR_SUCCESS) {
        throw std::runtime_error("settings key not open");
    }
    return settings;
}

}  // namespace

void SetMachineSetting(const std::string& name, const std::string& value) {
    const HKEY settings = OpenSettings();
    const LSTATUS set = RegSetValueExA(settings, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(settings);
    if (set != ERROR_SUCCESS) throw std::runtime_error(name + " not set");
}

void RemoveMachineSetting(const std::string& name) {
    const HKEY settings = OpenSettings();
    const LSTATUS removed = RegDeleteValueA(settings, name.c_str());
    RegCloseKey(settings);
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) throw std::runtime_error(name + " not removed");
}

// _putenv_s changes the CRT's copy that getenv reads; an empty value removes the name.
void SetEnvironment(const std::string& name, const std::string& value) {
    if (_putenv_s(name.c_str(), value.c_str()) != 0) throw std::runtime_error(name + " not set");
}

void UnsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds wait) {
    WSAPOLLFD entry{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    return WSAPoll(&entry, 1, static_cast<INT>(wait.count())) > 0;
}

std::uint16_t BoundPort(SocketHandle socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

std::chrono::milliseconds ReceiveWaitOf(SocketHandle socket) {
    DWORD wait = 0;
    int size = sizeof wait;
    getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&wait), &size);
    return std::chrono::milliseconds(wait);
}

int QueuedBytes(SocketHandle socket) {
    u_long queued = 0;
    ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &queued);
    return static_cast<int>(queued);
}

// Windows takes the port at the bind; the test's ports are few enough for the pool.
void LeavePortToConnect(SocketHandle) {}

// A small volume would need a virtual disk and administrator rights, which neither Wine nor
// a test run has.
std::string MountSmallFileSystem(const std::string&, std::size_t) {
    return "no small file system can be mounted on Windows";
}

void UnmountFileSystem(const std::string&) {}

std::string BindFile(const std::string&, const std::string&) { return "no file is bound on Windows"; }

std::string MakeFileSystemReadOnly(const std::string&) { return "no file system is remounted on Windows"; }

// Every entry of its access list allows only the system, the administrators or the owner.
// (Wine keeps no access list of its own: it reads one back from the file's Unix mode.)
bool IsForOwnerOnly(const std::string& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool ownerOnly = dacl != nullptr;  // no list at all lets everybody in
    for (DWORD index = 0; ownerOnly && index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        ownerOnly = GetAce(dacl, index, &entry) &&
                    static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE;
        if (!ownerOnly) break;
        PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        ownerOnly = EqualSid(who, owner) || IsWellKnownSid(who, WinLocalSystemSid) ||
                    IsWellKnownSid(who, WinBuiltinAdministratorsSid) || IsWellKnownSid(who, WinCreatorOwnerRightsSid);
    }
    LocalFree(descriptor);
    return ownerOnly;
}
