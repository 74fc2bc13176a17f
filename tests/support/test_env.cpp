/*
 * Manages a temporary data directory for a test, plus file, wait and count helpers. The
 * constructor makes the directory and names it as the data directory; the destructor closes the
 * log, resets the host configuration and removes the directory. WaitFor polls every 5 ms up to its
 * deadline.
 */
#include "test_env.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/host_config.h"
#include "config/log.h"
#include "support/test_platform.h"

TempDataDir::TempDataDir(ProgramKind kind) {
    path_ = MakePrivateTempDirectory();
    NameDataDirectory(path_);
    SetProgramKind(kind);
}

// The log closes before removal so no open file remains inside. The host configuration goes back
// to defaults, and errors are ignored so the destructor never throws.
TempDataDir::~TempDataDir() {
    CloseLog();
    SetHostConfig(HostConfig{});
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDataDir::File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

std::string TempDataDir::LogText() const { return ReadWholeFile(File(Program().logFileName)); }

// Every field except the logging level is reset to its default; returns OpenLog's result.
int OpenLogAtLevel(int loggingLevel) {
    HostConfig config{};
    config.loggingLevel = loggingLevel;
    SetHostConfig(config);
    return OpenLog();
}

// A missing file reads as the empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates any old contents; binary mode writes CRLF exactly as given.
void WriteWholeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

// Checks once more after the deadline, so a condition that turns true at the very end still
// counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
int CountOf(const std::string& haystack, const std::string& needle) {
    int count = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) {
        ++count;
    }
    return count;
}
