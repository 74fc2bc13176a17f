#pragma once
// Log lines for connections that fail (closed before their first message was answered, a
// message that never came whole, a bad length) or that are refused for want of a seat: a few
// per address and minute, and a ceiling for all addresses, so that no client can push the log
// out. A connection from an address past its allowance runs without its lines until its first
// message is whole.

#include <chrono>
#include <map>
#include <mutex>

#include "devices/tcp_socket.h"

inline constexpr int kMaxLoggedFailuresPerAddress = 3;
inline constexpr int kMaxLoggedFailuresPerMinute = 20;

class RcFailureLog {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a failure of a connection from the address would still be logged now.
    bool Logs(const IpAddress& address, Clock::time_point now = Clock::now());
    // A logged failure from the address; says so when it is the last the allowance takes.
    void Count(const IpAddress& address, Clock::time_point now = Clock::now());

private:
    struct Window {
        Clock::time_point start;
        int count = 0;
    };
    void Refresh(Clock::time_point now);

    std::mutex lock_;
    std::map<IpAddress, Window> addresses_;
    Window all_;
};
