// A pinpad that missed the host's reply and re-sends its request: the real serial thread over a
// pty, after noise on the line, the pinpad's side played byte by byte.

#include "link/serial_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "devices/devices.h"
#include "host/host_parts.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "link/stop_request.h"
#include "support/packets.h"
#include "support/pty_pair.h"
#include "support/test_env.h"
#include "serving_link.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kComPort = 6;
// One ACK wait of the engine: 10 reads of 1 s.
constexpr auto kRetryTime = 10s;
constexpr auto kResendEvery = 2s;

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class LinkResendTest : public ServingLink {
protected:
    LinkResendTest() : ServingLink(kComPort) {}

    // Random bytes as a line in trouble sends them, bounded in count.
    void Noise(unsigned seed, std::size_t count) {
        std::mt19937 random(seed);
        Bytes noise(count);
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        line_.Write(noise);
    }

    // The pinpad sends its request every kResendEvery until a reply arrives. The first reply is
    // lost as if the pinpad's re-send had crossed it; the pinpad acknowledges the next one.
    // Returns how long after the lost reply the pinpad was served, or nothing before giveUp.
    std::optional<Clock::duration> ResendUntilServed(Clock::duration giveUp) {
        const Bytes request = FrameOf(PacketOf('T'));
        const Bytes reply = FrameOf(PacketOf('T', {0x00}));
        const auto start = Clock::now();
        std::optional<Clock::time_point> lost;
        while (Clock::now() - start < giveUp) {
            line_.Write(request);
            Bytes heard;
            const auto resend = Clock::now() + kResendEvery;
            while (Clock::now() < resend) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resend - Clock::now());
                const auto byte = line_.ReadByte(std::max(left, 1ms));
                if (!byte) continue;
                heard.push_back(*byte);
                if (!Contains(heard, reply)) continue;
                if (lost) {
                    line_.Write({ACK});
                    return Clock::now() - *lost;
                }
                lost = Clock::now();
                heard.clear();
            }
        }
        return std::nullopt;
    }

};

}  // namespace

// The host must see the re-sent request's start as the sign that its reply was lost, and send it
// again within one ACK wait; a wait that starts over on every byte never ends while the pinpad
// keeps re-sending.
TEST_F(LinkResendTest, PinpadResendingAfterNoiseIsServedWithinTheRetryTime) {
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        Noise(seed, 4000);
        const auto served = ResendUntilServed(kRetryTime + 10s);
        ASSERT_TRUE(served.has_value()) << "never served";
        EXPECT_LT(*served, kRetryTime);
        EXPECT_TRUE(WaitFor([] { return Link().SerialPortInitialized.load() == 1; }));
    }
}

// Junk that never forms a frame does not hold the reply back beyond one ACK wait either.
TEST_F(LinkResendTest, ChatterDoesNotExtendTheWaitForAnAcknowledgement) {
    const Bytes reply = FrameOf(PacketOf('T', {0x00}));
    line_.Write(FrameOf(PacketOf('T')));
    Bytes heard;
    while (!Contains(heard, reply)) {
        const auto byte = line_.ReadByte(5s);
        ASSERT_TRUE(byte.has_value()) << "no reply to the first request";
        heard.push_back(*byte);
    }
    const auto lost = Clock::now();
    heard.clear();
    while (!Contains(heard, reply) && Clock::now() - lost < kRetryTime + 10s) {
        line_.Write({0x55});
        if (const auto byte = line_.ReadByte(300ms)) heard.push_back(*byte);
        while (const auto more = line_.ReadByte(1ms)) heard.push_back(*more);
    }
    ASSERT_TRUE(Contains(heard, reply)) << "the reply was never sent again";
    EXPECT_LT(Clock::now() - lost, kRetryTime + 2s);
    line_.Write({ACK});
}
