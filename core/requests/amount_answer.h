#pragma once
// How the desktop answers the pinpad's amount question: -1 while waiting, -2 cancelled,
// otherwise the amount. Also set when the user confirms the Transaction dialog.

#include <chrono>
#include <condition_variable>
#include <mutex>

// Read and written like the atomic it once was; a store also wakes the serial thread that
// waits for the answer.
class AmountAnswerSlot {
public:
    void store(int value);
    int load() const;
    // Returns when the slot holds an answer (anything but -1), or after limit.
    void WaitForAnswer(std::chrono::milliseconds limit);

private:
    mutable std::mutex lock_;
    std::condition_variable answered_;
    int value_ = 0;  // guarded by lock_
};
