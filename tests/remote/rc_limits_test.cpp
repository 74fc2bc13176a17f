// No lock-out: idle and half-sent connections make room for the cash register instead of
// starving it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rc_server_fixture.h"
#include "host/host_parts.h"
#include "remote/rc_clients.h"
#include "remote/rc_failure_log.h"
#include "remote/rc_log_budget.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "remote/rc_start_trans.h"
#include "support/loopback_tcp.h"

namespace {

const std::string kServiceHello = "OK SERVER Termbridge RC+ ver v1.21 RUNNING";

Bytes SalePayload() {
    Bytes payload(kRcStartTransSize, 0);
    std::memcpy(payload.data(), "8810", 4);
    std::memcpy(payload.data() + kRcAmountOffset, "000000001250", 12);
    return payload;
}

using Clients = std::vector<std::unique_ptr<WireClient>>;

}  // namespace

class RcLimits : public RcServerTest {
protected:
    // Idle connections, admitted one after the other so that their ages are in order.
    void OpenIdle(Clients& clients, const std::string& from, int count) {
        for (int i = 0; i < count; ++i) {
            clients.push_back(ConnectFrom(from));
            ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "Connection from " + from) >= i + 1; })) << from;
        }
    }
};

TEST_F(RcLimits, SixtyFourIdleConnectionsFromOneAddressDoNotStopASaleFromAnother) {
    Clients idle;
    OpenIdle(idle, "127.0.0.1", kMaxRcClients);
    ASSERT_TRUE(WaitFor([] { return RcClientCount(Remote()) <= kDefaultRcClientsPerAddress; }));

    auto till = ConnectFrom("127.0.0.3");
    EXPECT_EQ(AsText(till->Ask(MESSAGE_START_TRANS, SalePayload())), "OK ACCEPTED");
    // Each address keeps its newest connections: the oldest made room for the newer.
    EXPECT_TRUE(idle.front()->WaitClosed());
    EXPECT_EQ(idle.back()->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_EQ(CountOf(Log(), "Remote control clients from 127.0.0.1 at the limit (" +
                                 std::to_string(kDefaultRcClientsPerAddress) + "): closing its longest idle connection"),
              kMaxRcClients - kDefaultRcClientsPerAddress);
}

TEST_F(RcLimits, AtTheServerLimitTheLongestIdleConnectionMakesRoom) {
    Clients idle;
    for (int host = 0; host < kMaxRcClients / kDefaultRcClientsPerAddress; ++host) {
        OpenIdle(idle, "127.0.0." + std::to_string(10 + host), kDefaultRcClientsPerAddress);
    }
    ASSERT_TRUE(WaitFor([] { return RcClientCount(Remote()) == kMaxRcClients; }));
    // The oldest one was busy a moment ago, so the second oldest has waited longest.
    ASSERT_EQ(idle[0]->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));

    auto till = ConnectFrom("127.0.0.3");
    EXPECT_EQ(till->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_TRUE(idle[1]->WaitClosed());
    EXPECT_EQ(idle[0]->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_EQ(idle[2]->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_EQ(CountOf(Log(), "Remote control clients at the limit (64): closing the longest idle connection"), 1);
    EXPECT_EQ(CountOf(Log(), "from 127.0.0.10, idle for "), 1);
}

// Within one address nothing tells the cash register from a flood: at the address's limit the
// message begun longest ago makes room, however young, and the others go on.
TEST_F(RcLimits, AtItsLimitAnAddressGivesUpItsOldestHalfSentMessage) {
    RestartWithSettings("RC_CLIENTS_PER_ADDRESS=2\n");
    Clients busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(ConnectFrom("127.0.0.1"));
        busy.back()->Send({0, 0, 0, 5, 1});
        ASSERT_TRUE(WaitForLog("- Received Len: 5 ", i + 1));
    }
    auto third = ConnectFrom("127.0.0.1");
    EXPECT_EQ(third->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_TRUE(busy[0]->WaitClosed());
    EXPECT_EQ(CountOf(Log(), "Remote control clients from 127.0.0.1 at the limit (2): closing a half-sent message"), 1);
    busy[1]->Send({0xA, 0xB, 0xC, 0xD});
    EXPECT_EQ(busy[1]->ReadReply(), RcRequest(MESSAGE_HELLO, TextBytes(kServiceHello)));
}

TEST_F(RcLimits, AClientThatStallsInsideAMessageIsClosedAfterTheDeadline) {
    RestartWithSettings("RC_MESSAGE_TIMEOUT=1\n");
    auto bystander = Connect();  // idle between messages: the long wait applies
    auto staller = Connect();
    staller->Send({0, 0, 0});
    EXPECT_FALSE(staller->WaitClosed(std::chrono::milliseconds(500))) << "not before the deadline";
    EXPECT_TRUE(staller->WaitClosed(std::chrono::seconds(5)));
    EXPECT_EQ(CountOf(Log(), "Rest of the message not received within 1 s, connection closed"), 1);
    EXPECT_EQ(CountOf(Log(), "Overall message length is <= 0"), 0);
    EXPECT_EQ(bystander->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));

    // A message whose segments keep coming in time is served, and the long wait is back after it.
    auto slow = Connect();
    slow->Send({0, 0});
    ASSERT_TRUE(WaitForLog("- Received Len: 2 "));
    slow->Send({0, 1, 1});
    EXPECT_EQ(slow->ReadReply(), RcRequest(MESSAGE_HELLO, TextBytes(kServiceHello)));
    EXPECT_FALSE(slow->WaitClosed(std::chrono::milliseconds(1500)));
    EXPECT_EQ(slow->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
}

namespace {

// Keeps perAddress connections from the address, each holding the first 70 bytes of a START,
// and opens a new one as soon as the server closes one, until told to stop.
void HoldHalfSentStarts(std::uint16_t port, const std::string& from, int perAddress, const std::atomic<bool>& stop) {
    const Bytes start = RcRequest(MESSAGE_START_TRANS, SalePayload());
    const Bytes halfSent(start.begin(), start.begin() + 70);
    std::vector<std::unique_ptr<WireClient>> held(static_cast<std::size_t>(perAddress));
    while (!stop.load()) {
        for (auto& client : held) {
            if (stop.load()) return;
            if (client && client->connected() && !client->WaitClosed(std::chrono::milliseconds(5))) continue;
            client = std::make_unique<WireClient>(port, from);
            try {
                if (client->connected()) client->Send(halfSent);
            } catch (const std::runtime_error&) {
                // closed at once: opened again in the next round
            }
        }
    }
}

// Flooders that end however the test ends.
struct Flood {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    ~Flood() {
        stop.store(true);
        for (std::thread& thread : threads) thread.join();
    }
};

}  // namespace

// Four addresses fill every seat with half-sent messages and reopen each one the server
// closes; the cash register from a fifth address sells beside them.
TEST_F(RcLimits, AHalfSentFloodFromFourAddressesLocksNoCashRegisterOut) {
    Flood flood;
    for (int host = 101; host <= 104; ++host) {
        flood.threads.emplace_back(HoldHalfSentStarts, port_, "127.0.0." + std::to_string(host),
                                   kDefaultRcClientsPerAddress, std::cref(flood.stop));
    }
    ASSERT_TRUE(WaitFor([] { return RcClientCount(Remote()) >= kMaxRcClients; }));
    const auto sells = [this] {
        WireClient till(port_, "127.0.0.100");
        try {
            return till.Ask(MESSAGE_HELLO) == TextBytes(kServiceHello) &&
                   AsText(till.Ask(MESSAGE_START_TRANS, SalePayload())) == "OK ACCEPTED";
        } catch (const std::runtime_error&) {
            return false;  // closed before the request was out
        }
    };
    // The first seat waits at most for the flood's grace; after that every sale gets one.
    ASSERT_TRUE(WaitFor(sells, std::chrono::seconds(8)));
    for (int sale = 0; sale < 10; ++sale) EXPECT_TRUE(sells()) << "sale " << sale;
    // Seats were taken from the flood: its half-sent messages, or connections whose first bytes
    // the server had not read yet (seen under Wine), which count as idle.
    EXPECT_GE(CountOf(Log(), "Remote control clients at the limit ("), 1);
    for (int host = 101; host <= 104; ++host) {
        EXPECT_LE(CountOf(Log(), "Too many remote control clients from 127.0.0." + std::to_string(host)),
                  kMaxLoggedFailuresPerAddress);
    }
}

// Connections that fail one after the other: a few are logged, then the address is quiet,
// while other addresses, and a client of the quiet one that sends a whole message, are served.
TEST_F(RcLimits, FailedConnectionsFromOneAddressCannotFloodTheLog) {
    for (int i = 0; i < 30; ++i) {
        auto client = ConnectFrom("127.0.0.7");
        client->Send({0, 0, 0, 0});  // a message without code
        ASSERT_TRUE(client->WaitClosed()) << i;
    }
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Message without code"), kMaxLoggedFailuresPerAddress);
    EXPECT_EQ(CountOf(log, "Connection from 127.0.0.7"), kMaxLoggedFailuresPerAddress);
    EXPECT_EQ(CountOf(log, "failed remote control connections from 127.0.0.7 this minute; further ones are not logged"), 1);
    EXPECT_EQ(ConnectFrom("127.0.0.8")->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_EQ(ConnectFrom("127.0.0.7")->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_TRUE(WaitForLog("from 127.0.0.7: its first message is in"));
    EXPECT_EQ(CountOf(Log(), "Connection from 127.0.0.8"), 1);
}

// A flood of valid messages on one connection writes a minute's budget and one line, not a
// line set each; a sale among them is still written, and the connection is served throughout.
TEST_F(RcLimits, AFloodOfValidMessagesCannotPushTheTrailOutOfTheLog) {
    auto flooder = ConnectFrom("127.0.0.5");
    const int flood = static_cast<int>(kRcLoggedMessagesPerMinute) + 200;
    for (int i = 0; i < flood; ++i) ASSERT_EQ(flooder->Ask(MESSAGE_HELLO), TextBytes(kServiceHello)) << i;
    EXPECT_EQ(flooder->Ask(MESSAGE_START_TRANS, SalePayload()), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(flooder->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    flooder.reset();
    ASSERT_TRUE(WaitForLog("*** ENDING Client Comm thread"));
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "PROCESSING REQUEST FROM RC LIBRARY"), static_cast<int>(kRcLoggedMessagesPerMinute) + 1);
    EXPECT_EQ(CountOf(log, "sent 120 messages within a minute; its reading messages are left out"), 1);
    EXPECT_EQ(CountOf(log, "START TRANS MESSAGE RECEIVED"), 1) << "a sale is written whatever the budget";
}

// Client threads start in any order: a connection's age counts from its admission, so the one
// admitted first makes room first even when its thread begins to wait last.
TEST(RcClientSeats, AgeCountsFromTheAdmissionHoweverTheThreadsRun) {
    LoopbackListener listener;
    IpAddress peer;
    ASSERT_TRUE(ParseIpAddress("127.0.0.1", peer));
    std::vector<ScopedSocket> clients;
    std::vector<ScopedSocket> served;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(ConnectTcp("127.0.0.1", listener.port(), Deadline::In(std::chrono::seconds(5))));
        served.push_back(listener.Accept());
        ASSERT_TRUE(served.back().valid());
    }
    ASSERT_TRUE(AdmitRcClient(Remote(), served[0].get(), peer, 2).admitted);
    ASSERT_TRUE(AdmitRcClient(Remote(), served[1].get(), peer, 2).admitted);
    MarkRcClientIdle(Remote(), served[1].get());
    MarkRcClientIdle(Remote(), served[0].get());
    EXPECT_EQ(AdmitRcClient(Remote(), served[2].get(), peer, 2).evicted, served[0].get());
    for (ScopedSocket& socket : served) ReleaseRcClient(Remote(), socket.release());
}

// A flooder reopens a connection while every seat of the flood holds a fresh half-sent message
// and the cash register's idle connection is the only idle one: an address above its fair
// share takes no seat from one within it.
TEST(RcClientSeats, AnAddressAboveItsShareNeverTakesTheSeatOfOneWithinIt) {
    LoopbackListener listener;
    std::vector<ScopedSocket> clients;
    std::vector<ScopedSocket> served;
    const auto admit = [&](const std::string& from) {
        IpAddress peer;
        EXPECT_TRUE(ParseIpAddress(from, peer));
        clients.emplace_back(ConnectTcp("127.0.0.1", listener.port(), Deadline::In(std::chrono::seconds(5))));
        served.push_back(listener.Accept());
        return AdmitRcClient(Remote(), served.back().get(), peer, kDefaultRcClientsPerAddress);
    };
    ASSERT_TRUE(admit("127.0.0.100").admitted);
    const SocketHandle till = served.back().get();
    for (int host = 101; host <= 104; ++host) {
        for (int i = host == 101 ? 1 : 0; i < kDefaultRcClientsPerAddress; ++i) {
            ASSERT_TRUE(admit("127.0.0." + std::to_string(host)).admitted);
            MarkRcClientBusy(Remote(), served.back().get());
        }
    }
    ASSERT_EQ(RcClientCount(Remote()), kMaxRcClients);

    const RcAdmission again = admit("127.0.0.101");
    EXPECT_FALSE(again.admitted);
    EXPECT_FALSE(IsRcClientEvicted(Remote(), till));
    if (!again.admitted) served.back().reset();
    for (ScopedSocket& socket : served) {
        if (socket.valid()) ReleaseRcClient(Remote(), socket.release());
    }
}
