/*
 * Ties each connection's start limit to its thread: the RcStartLimit constructor stores itself in
 * a thread-local pointer, RcStartAllowed drops start times older than a minute and compares the
 * remaining count with kRcStartsPerMinute, and RcStartCounted appends the current time.
 */
#include "rc_start_limit.h"

namespace {

thread_local RcStartLimit* connectionLimit = nullptr;

constexpr std::chrono::minutes kPeriod{1};

}  // namespace

// A second limit on the same thread replaces the first, and either destructor clears the pointer.
RcStartLimit::RcStartLimit() { connectionLimit = this; }

RcStartLimit::~RcStartLimit() { connectionLimit = nullptr; }

bool RcStartAllowed() {
    if (connectionLimit == nullptr) return true;
    auto& started = connectionLimit->started;
    const auto now = std::chrono::steady_clock::now();
    while (!started.empty() && now - started.front() >= kPeriod) started.pop_front();
    return started.size() < kRcStartsPerMinute;
}

void RcStartCounted() {
    if (connectionLimit != nullptr) connectionLimit->started.push_back(std::chrono::steady_clock::now());
}
