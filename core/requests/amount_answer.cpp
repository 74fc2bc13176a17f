/*
 * A mutex-guarded int with a condition variable: each store wakes every waiter, whose predicate
 * rereads the value under the lock.
 */
#include "amount_answer.h"

void AmountAnswerSlot::store(int value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        value_ = value;
    }
    answered_.notify_all();
}

int AmountAnswerSlot::load() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

void AmountAnswerSlot::WaitForAnswer(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(lock_);
    // A spurious or timed-out wake returns as well.
    answered_.wait_for(lock, limit, [this] { return value_ != -1; });
}
