/*
 * Counts one connection's messages in a one-minute window and tells whether each is written, or is
 * the first or a later one left out.
 */
#include "rc_log_budget.h"

RcLogTurn RcLogBudget::Next(bool alwaysWritten, std::chrono::steady_clock::time_point now) {
    if (messages_ == 0 || now - minuteBegan_ >= std::chrono::minutes(1)) {
        minuteBegan_ = now;
        messages_ = 0;
    }
    ++messages_;
    if (alwaysWritten || messages_ <= kRcLoggedMessagesPerMinute) return RcLogTurn::Write;
    return messages_ == kRcLoggedMessagesPerMinute + 1 ? RcLogTurn::FirstLeftOut : RcLogTurn::LeftOut;
}
