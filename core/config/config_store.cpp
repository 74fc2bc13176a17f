/*
 * Every accessor holds lock_ for its whole body, so readers get a complete copy of the record or
 * the warnings, never one that is half replaced.
 */
#include "config_store.h"

HostConfig ConfigStore::Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

void ConfigStore::Set(const HostConfig& config) {
    std::lock_guard<std::mutex> guard(lock_);
    current_ = config;
    logLevel_.store(config.loggingLevel);
}

void ConfigStore::Modify(const std::function<void(HostConfig&)>& change) {
    std::lock_guard<std::mutex> guard(lock_);
    // change runs while lock_ is held; it must not call back into this store, because the mutex is
    // not recursive.
    change(current_);
    logLevel_.store(current_.loggingLevel);
}

std::vector<std::string> ConfigStore::Warnings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return warnings_;
}

std::string ConfigStore::WarnedSettings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return warnedSettings_;
}

void ConfigStore::SetWarnings(std::vector<std::string> warnings, std::string settings) {
    std::lock_guard<std::mutex> guard(lock_);
    warnings_ = std::move(warnings);
    warnedSettings_ = std::move(settings);
}
