/*
 * Checks that AmountAnswerSlot::WaitForAnswer returns as soon as another thread stores an answer,
 * and that with no answer it waits out its whole limit and leaves -1 in place.
 */
#include "requests/amount_answer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(AmountAnswerSlot, WaitEndsAsSoonAsTheAnswerIsStored) {
    AmountAnswerSlot slot;
    slot.store(-1);
    const auto start = std::chrono::steady_clock::now();
    std::thread desktop([&slot] { slot.store(1250); });
    slot.WaitForAnswer(60s);
    desktop.join();
    // 30s is half the 60s limit, so passing shows the store woke the wait rather than the limit
    // running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the store must wake the waiter";
    EXPECT_EQ(slot.load(), 1250);
}

TEST(AmountAnswerSlot, WaitEndsAfterItsLimitWithoutAnAnswer) {
    AmountAnswerSlot slot;
    slot.store(-1);
    const auto start = std::chrono::steady_clock::now();
    slot.WaitForAnswer(50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(slot.load(), -1);
}
