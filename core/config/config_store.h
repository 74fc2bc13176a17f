#pragma once
// The configuration snapshot, owned by the host: the record as the file was last read or
// replaced. It is handed out and replaced whole, so no reader ever sees a record that another
// thread is half-way through re-reading.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/host_config.h"

class ConfigStore {
public:
    HostConfig Get() const;
    void Set(const HostConfig& config);
    // Read-modify-write in one step.
    void Modify(const std::function<void(HostConfig&)>& change);
    // LOGGING_LEVEL of the current record. Every log call reads it, so it takes no lock.
    int LogLevel() const { return logLevel_.load(std::memory_order_relaxed); }
    // The warnings last reported about the settings (ReportSettingsWarnings), and the text of the
    // settings they were judged on, so that a change of either file is noticed.
    std::vector<std::string> Warnings() const;
    std::string WarnedSettings() const;
    void SetWarnings(std::vector<std::string> warnings, std::string settings);

private:
    mutable std::mutex lock_;
    HostConfig current_{};  // guarded by lock_; all zero until the first read
    std::atomic<int> logLevel_{0};
    std::vector<std::string> warnings_;  // guarded by lock_
    std::string warnedSettings_;         // guarded by lock_
};

