/*
 * Limits refusal lines. Judge gives each address at most one line per minute and all addresses
 * together kMaxRefusalLinesPerMinute per shared minute, and Refused writes what Judge allows.
 */
#include "rc_refusal_log.h"

#include <string>

#include "config/log.h"

namespace {
constexpr std::chrono::minutes kMinute{1};
}  // namespace

RcRefusalLog::Verdict RcRefusalLog::Judge(const IpAddress& address, Clock::time_point now) {
    if (linesThisMinute_ == 0 || now - minuteStart_ >= kMinute) {
        minuteStart_ = now;
        linesThisMinute_ = 0;
        // Only addresses logged within the last minute matter, so the map stays small.
        std::erase_if(lastLine_, [now](const auto& entry) { return now - entry.second >= kMinute; });
    }
    const auto last = lastLine_.find(address);
    // An address's minute runs from its own last line, not from the shared minute. A quiet refusal
    // does not move lastLine_, so lines at 0s and a refusal at 30s leave the next line due at 60s.
    if (last != lastLine_.end() && now - last->second < kMinute) return Verdict::Quiet;
    if (linesThisMinute_ >= kMaxRefusalLinesPerMinute) return Verdict::Quiet;
    lastLine_[address] = now;
    ++linesThisMinute_;
    return linesThisMinute_ == kMaxRefusalLinesPerMinute ? Verdict::LogLast : Verdict::Log;
}

void RcRefusalLog::Refused(const IpAddress& address) {
    const Verdict verdict = Judge(address, Clock::now());
    if (verdict == Verdict::Quiet) return;
    const std::string text = IpAddressText(address);
    LogMessage("Connection from %s refused: not in RC_ALLOW (one line per address and minute)", text.c_str());
    if (verdict == Verdict::LogLast) {
        LogMessage("Error: more than %d refused addresses this minute; further refusals are not logged",
                   kMaxRefusalLinesPerMinute);
    }
}
