#pragma once
// How many new transactions one connection may start: a till starts one and waits for its
// outcome, so a connection that starts many a minute is flooding the journal. A client thread
// serves one connection; its limit lives on its stack and is found through the thread.

#include <chrono>
#include <deque>

inline constexpr std::size_t kRcStartsPerMinute = 10;

class RcStartLimit {
public:
    // The calling thread's connection is limited while this lives.
    RcStartLimit();
    ~RcStartLimit();
    RcStartLimit(const RcStartLimit&) = delete;
    RcStartLimit& operator=(const RcStartLimit&) = delete;

    std::deque<std::chrono::steady_clock::time_point> started;  // within the last minute
};

// False when the calling thread's connection started its limit within the last minute; a thread
// without a limit (no connection of its own) is never refused.
bool RcStartAllowed();
// Counts a transaction stored for the calling thread's connection.
void RcStartCounted();
