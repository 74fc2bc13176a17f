#pragma once
// How much of the log one connection may fill. A till sends a few messages a minute; past
// kRcLoggedMessagesPerMinute, a connection's reading messages (HELLO, POLL, QUERY, ...) write
// nothing until its minute is over, so a flood of valid messages cannot push the trail out of
// the log. What moves money or changes the till is always written.

#include <chrono>
#include <cstddef>

inline constexpr std::size_t kRcLoggedMessagesPerMinute = 120;

enum class RcLogTurn {
    Write,         // the message's lines are written
    FirstLeftOut,  // left out, the first of its minute: say so once
    LeftOut,
};

class RcLogBudget {
public:
    RcLogTurn Next(bool alwaysWritten, std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point minuteBegan_{};
    std::size_t messages_ = 0;
};
