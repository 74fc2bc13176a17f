/*
 * Rations the failure lines of remote-control connections with one-minute windows under one mutex:
 * one window shared by all addresses and one per address in a map. Logs tells whether a failure
 * may still be written and Count records one that was, so a caller asks Logs before writing and
 * then calls Count. Both first let Refresh restart or drop windows whose minute has passed.
 */
#include "rc_failure_log.h"

#include <string>

#include "config/log.h"

namespace {
constexpr std::chrono::minutes kMinute{1};
}  // namespace

void RcFailureLog::Refresh(Clock::time_point now) {
    if (all_.count == 0 || now - all_.start >= kMinute) all_ = Window{now, 0};
    // Only addresses within their minute matter, so the map stays small.
    std::erase_if(addresses_, [now](const auto& entry) { return now - entry.second.start >= kMinute; });
}

bool RcFailureLog::Logs(const IpAddress& address, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh(now);
    const auto window = addresses_.find(address);
    const bool addressQuiet = window != addresses_.end() && window->second.count >= kMaxLoggedFailuresPerAddress;
    return !addressQuiet && all_.count < kMaxLoggedFailuresPerMinute;
}

void RcFailureLog::Count(const IpAddress& address, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh(now);
    Window& window = addresses_.try_emplace(address, Window{now, 0}).first->second;
    ++window.count;
    ++all_.count;
    // The shared ceiling wins when both limits are reached by the same failure, so only one line
    // is written.
    if (all_.count == kMaxLoggedFailuresPerMinute) {
        LogMessage("Error: %d failed remote control connections this minute; further ones are not logged",
                   kMaxLoggedFailuresPerMinute);
    } else if (window.count == kMaxLoggedFailuresPerAddress) {
        LogMessage("Error: %d failed remote control connections from %s this minute; further ones are not logged",
                   kMaxLoggedFailuresPerAddress, IpAddressText(address).c_str());
    }
}
