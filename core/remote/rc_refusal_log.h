#pragma once
// Log lines for clients that the allow-list turns away, few enough that a scan of the port
// cannot flood the log: one line per address per minute, and a ceiling for all addresses.

#include <chrono>
#include <map>

#include "devices/tcp_socket.h"

inline constexpr int kMaxRefusalLinesPerMinute = 60;

class RcRefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { Log, LogLast, Quiet };

    // Whether the refusal of this address at this time gets its line; LogLast is the line
    // after which this minute stays quiet.
    Verdict Judge(const IpAddress& address, Clock::time_point now);
    // Logs the refusal as Judge decides.
    void Refused(const IpAddress& address);

private:
    std::map<IpAddress, Clock::time_point> lastLine_;
    Clock::time_point minuteStart_{};
    int linesThisMinute_ = 0;
};
