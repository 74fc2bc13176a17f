// The relay's connections are bounded by the pinpad link: the real serial thread over a pty,
// the pinpad's 'C' requests played byte by byte, a loopback payment host that only accepts.

#include "link/serial_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "devices/devices.h"
#include "host/host_parts.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "link/stop_request.h"
#include "output/remote_host.h"
#include "support/loopback_tcp.h"
#include "support/packets.h"
#include "support/pty_pair.h"
#include "support/test_env.h"
#include "serving_link.h"
#include "support/test_platform.h"

using namespace std::chrono_literals;

namespace {

constexpr int kComPort = 7;

// The whole frame from DLE STX to the LRC, or what came before the line went quiet.
Bytes ReadFrame(PtyPair& line) {
    Bytes frame;
    bool afterDle = false;
    while (const auto byte = line.ReadByte(5s)) {
        if (frame.empty() && *byte != DLE) continue;  // the ACK of our request
        frame.push_back(*byte);
        if (frame.size() <= 2) continue;
        if (afterDle && *byte == ETX) {
            if (const auto lrc = line.ReadByte(5s)) frame.push_back(*lrc);
            return frame;
        }
        afterDle = !afterDle && *byte == DLE;
    }
    return frame;
}

class RelayBounds : public ServingLink {
protected:
    RelayBounds() : ServingLink(kComPort) {}

    // A 'C' request for the payment host; the handle or -1 the host replied.
    int Connect(std::uint16_t port) {
        Bytes payload(104, 0);
        std::memcpy(payload.data(), "127.0.0.1", 9);
        payload[101] = static_cast<std::uint8_t>(port >> 8);
        payload[102] = static_cast<std::uint8_t>(port & 0xFF);
        payload[103] = 0x10;
        line_.Write(FrameOf(PacketOf('C', payload)));
        const Bytes reply = ReadFrame(line_);
        line_.Write({ACK});
        if (reply.size() < 8 || reply[2] != 'C') return -2;
        std::int32_t handle = 0;
        std::memcpy(&handle, reply.data() + 3, 4);  // no DLE in small handles and -1 alike
        return handle;
    }

};

}  // namespace

// A pinpad that opens connection after connection gets no more than the cap, and what it left
// open is closed when its link stops: the payment host is free for the next sale.
TEST_F(RelayBounds, ConnectionsAreCappedAndClosedWhenTheLinkStops) {
    LoopbackListener paymentHost;
    ASSERT_TRUE(paymentHost.listening());
    std::vector<ScopedSocket> accepted;
    std::thread accepting([&] {
        for (std::size_t i = 0; i < kMaxRelaySockets; ++i) {
            accepted.push_back(paymentHost.Accept(20s));
            if (!accepted.back().valid()) return;
        }
    });
    std::vector<int> handles;
    for (std::size_t i = 0; i < kMaxRelaySockets + 2; ++i) handles.push_back(Connect(paymentHost.port()));
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (i < kMaxRelaySockets) {
            EXPECT_GE(handles[i], 0) << i;
        } else {
            EXPECT_EQ(handles[i], -1) << i;
        }
    }
    accepting.join();
    ASSERT_EQ(accepted.size(), kMaxRelaySockets);
    ASSERT_TRUE(accepted.back().valid());

    StopLink();
    for (ScopedSocket& connection : accepted) {
        SetReceiveWait(connection.get(), 5s);
        std::uint8_t byte = 0;
        EXPECT_EQ(ReceiveOnce(connection.get(), &byte, 1), 0) << "closed by the host, not timed out";
    }
    EXPECT_EQ(CountOf(dir_.LogText(), "connections the pinpad left open closed"), 1);
}

// Where the relay may connect is the administrator's: the host's own remote-control port is
// never reached unless RELAY_ALLOW names it, and with RELAY_ALLOW nothing else is either.
TEST_F(RelayBounds, ConnectsOnlyWhereAllowed) {
    LoopbackListener paymentHost;
    LoopbackListener elsewhere;
    ASSERT_TRUE(paymentHost.listening() && elsewhere.listening());
    SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(elsewhere.port()));
    EXPECT_EQ(Connect(elsewhere.port()), -1) << "the host's own port";
    EXPECT_GE(Connect(paymentHost.port()), 0);

    SetMachineSetting("RELAY_ALLOW", "127.0.0.1:" + std::to_string(paymentHost.port()));
    EXPECT_GE(Connect(paymentHost.port()), 0);
    UnsetEnvironment("TERMBRIDGE_RC_PORT");
    EXPECT_EQ(Connect(elsewhere.port()), -1) << "not named";
    EXPECT_EQ(Connect(elsewhere.port()), -1);
    RemoveMachineSetting("RELAY_ALLOW");
    EXPECT_EQ(CountOf(dir_.LogText(), "Error: connection to 127.0.0.1 port " + std::to_string(elsewhere.port()) +
                                          " not allowed (RELAY_ALLOW), refused"),
              1)
        << "once a minute for each destination";
}
