/*
 * Gives the test helpers their POSIX side: a private temporary directory, machine settings kept in
 * a file, socket probes and mounts. NameDataDirectory writes a settings file holding only USERDIR
 * into the data directory and points TERMBRIDGE_REGISTRY at it. SetMachineSetting and
 * RemoveMachineSetting find that file through the same variable and rewrite it whole, so they must
 * follow NameDataDirectory. The mount helpers return a non-empty reason instead of throwing, so a
 * test can skip where mounting is refused.
 */
#include "support/test_platform.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/test_env.h"

std::string MakePrivateTempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termbridge-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory with mode 0700,
    // which is why the buffer is mutable and returned afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void NameDataDirectory(const std::string& directory) {
    const std::string settings = directory + "/registry";
    WriteWholeFile(settings, "USERDIR=" + directory + "\n");
    // The overwrite flag of 1 lets each new data directory replace the one an earlier test named.
    setenv("TERMBRIDGE_REGISTRY", settings.c_str(), 1);
}

namespace {

// The settings file without the line of name.
std::string SettingsWithout(const std::string& file, const std::string& name) {
    std::istringstream lines(ReadWholeFile(file));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 is a starts-with test; the "=" keeps name USERDIR from dropping a
        // line such as USERDIR2=x.
        if (line.rfind(name + "=", 0) != 0) kept += line + "\n";
    }
    return kept;
}

std::string SettingsFile() {
    const char* file = std::getenv("TERMBRIDGE_REGISTRY");
    if (file == nullptr) throw std::runtime_error("no machine settings named");
    return file;
}

}  // namespace

void SetMachineSetting(const std::string& name, const std::string& value) {
    const std::string file = SettingsFile();
    // The old line is dropped before the new one is appended, so setting a name twice leaves one
    // line, now at the end.
    WriteWholeFile(file, SettingsWithout(file, name) + name + "=" + value + "\n");
}

void RemoveMachineSetting(const std::string& name) {
    const std::string file = SettingsFile();
    WriteWholeFile(file, SettingsWithout(file, name));
}

void SetEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnvironment(const std::string& name) { unsetenv(name.c_str()); }

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds wait) {
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    // poll returns the count of ready entries, 0 on timeout and -1 on error, so only a positive
    // count means readable.
    return poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

std::uint16_t BoundPort(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

std::chrono::milliseconds ReceiveWaitOf(SocketHandle socket) {
    timeval wait{};
    socklen_t size = sizeof wait;
    getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &wait, &size);
    // Seconds and microseconds are summed: 2 s and 500000 us give 2500 ms; any sub-millisecond
    // remainder is dropped.
    return std::chrono::seconds(wait.tv_sec) + std::chrono::milliseconds(wait.tv_usec / 1000);
}

int QueuedBytes(SocketHandle socket) {
    int queued = 0;
    ioctl(static_cast<int>(socket), FIONREAD, &queued);
    return queued;
}

void LeavePortToConnect(SocketHandle socket) {
    const int on = 1;
    // IP_BIND_ADDRESS_NO_PORT is a Linux option that defers choosing the local port until connect.
    setsockopt(static_cast<int>(socket), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
}

std::string MountSmallFileSystem(const std::string& directory, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return "cannot mount a tmpfs here (needs root)";
    }
    return std::string();
}

void UnmountFileSystem(const std::string& directory) { umount(directory.c_str()); }

std::string BindFile(const std::string& source, const std::string& target) {
    for (const std::string& path : {source, target}) {
        // A bind mount needs both ends to exist, so a missing source or target is first created as
        // an empty file.
        if (!std::filesystem::exists(path)) WriteWholeFile(path, "");
    }
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return "cannot bind a file here";
    return std::string();
}

std::string MakeFileSystemReadOnly(const std::string& directory) {
    // MS_REMOUNT changes only the flags of an existing mount, so the directory must already be a
    // mount point, such as one from MountSmallFileSystem.
    if (mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return "cannot remount it read-only here";
    }
    return std::string();
}

bool IsForOwnerOnly(const std::string& path) {
    using std::filesystem::perms;
    const std::filesystem::file_status status = std::filesystem::status(path);
    // Directories need execute to be entered, so they are expected at 0700 and files at 0600;
    // masking with perms::all ignores set-id and sticky bits, so a 0644 file fails because group
    // and others can read it.
    const perms expected = std::filesystem::is_directory(status) ? perms::owner_all : perms::owner_read | perms::owner_write;
    return (status.permissions() & perms::all) == expected;
}
