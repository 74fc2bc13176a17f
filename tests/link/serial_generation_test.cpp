/*
 * Checks how serial-thread generations work. A thread that calls EnterSerialGeneration joins the
 * generation current at that moment. AbandonSerialThread then marks only that generation's threads
 * as abandoned, not threads that enter later or never entered. An abandoned thread sees a stop
 * request of its own, and its exit leaves the shared port flag alone.
 */
#include "link/serial_generation.h"

#include <gtest/gtest.h>

#include <future>

#include "host/host_parts.h"
#include "link/app_exit.h"
#include "link/link_state.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"

namespace {

// Runs on a fresh thread that has joined the generation current at its start.
template <typename F>
auto OnSerialThread(F body) {
    // std::launch::async forces a new thread, so the body never runs on the test's own thread,
    // which has never entered a generation.
    return std::async(std::launch::async, [body] {
        EnterSerialGeneration(Link());
        return body();
    });
}

}  // namespace

TEST(SerialGeneration, OnlyTheThreadsOfAnAbandonedGenerationAreAbandoned) {
    // The promises order the steps: the old thread reads its flag, the test abandons its
    // generation, and only then does the thread read the flag again.
    std::promise<void> entered;
    std::promise<void> abandoned;
    auto old = std::async(std::launch::async, [&] {
        EnterSerialGeneration(Link());
        const bool before = IsAbandonedSerialThread();
        entered.set_value();
        abandoned.get_future().wait();
        return std::make_pair(before, IsAbandonedSerialThread());
    });
    entered.get_future().wait();
    AbandonSerialThread(Link());
    abandoned.set_value();
    EXPECT_EQ(old.get(), std::make_pair(false, true));

    EXPECT_FALSE(OnSerialThread([] { return IsAbandonedSerialThread(); }).get()) << "the next serial thread";
    EXPECT_FALSE(IsAbandonedSerialThread()) << "a thread that never served the link";
}

TEST(SerialGeneration, AbandonedThreadSeesAStopRequestAndLeavesTheLinkAlone) {
    SetStopRequest(Link(), 0);
    // The port flag is set as if a successor owned the port. The abandoned thread's exit must
    // leave it at 1.
    Link().SerialPortInitialized = 1;  // the successor's link
    const auto seen = OnSerialThread([] {
        AbandonSerialThread(Link());
        const int stop = IsStopRequested(Link());
        // Closing a port this thread does not own would throw; the exit must not try.
        const int exitCode = RunSerialThreadBody([] () -> int { App_ExitThread(Link(), 0); });
        return std::make_pair(stop, exitCode);
    }).get();
    EXPECT_EQ(seen, std::make_pair(2, 0));
    EXPECT_EQ(IsStopRequested(Link()), 0) << "other threads still read the flag";
    EXPECT_EQ(Link().SerialPortInitialized.load(), 1);
}
