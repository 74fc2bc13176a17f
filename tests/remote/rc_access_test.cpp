// Who may reach the remote-control port: the listen addresses and the allow-list of the
// machine settings, and a log that a scan of the port cannot flood.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "config/data_directory.h"
#include "config/log.h"
#include "rc_server_fixture.h"
#include "host/host_parts.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_allow_list.h"
#include "remote/rc_clients.h"
#include "remote/rc_refusal_log.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "support/loopback_tcp.h"
#include "support/test_platform.h"

namespace {

const std::string kServiceHello = "OK SERVER Termbridge RC+ ver v1.21 RUNNING";

IpAddress Address(const std::string& text) {
    IpAddress address;
    EXPECT_TRUE(ParseIpAddress(text, address)) << text;
    return address;
}

int LineCount(const std::string& text) { return CountOf(text, "\n"); }

}  // namespace

// The addresses of these tables are only parsed and matched against networks: nothing connects
// to them. The connection cases below use 127.0.0.0/8 and ::1 only.
TEST(RcAllowList, NetworksHoldTheirAddressesOnly) {
    struct Case {
        const char* network;
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.6", false},
        {"10.0.0.5/31", "10.0.0.4", true},  // host bits in the network are ignored
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},  // families never mix
        {"::/0", "127.0.0.1", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::1", "::1", true},
    };
    for (const auto& c : cases) {
        IpNetwork network;
        ASSERT_TRUE(ParseIpNetwork(c.network, network)) << c.network;
        EXPECT_EQ(NetworkContains(network, Address(c.address)), c.inside) << c.network << " " << c.address;
    }
    for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8x", "host.example",
                            "10.0.0", "10.0.0.0/8/8"}) {
        IpNetwork network;
        EXPECT_FALSE(ParseIpNetwork(bad, network)) << bad;
    }
}

TEST(RcAllowList, EmptyAdmitsAnyoneAndOnlyTypingErrorsAdmitNobody) {
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    EXPECT_TRUE(ParseRcAllowList("").Admits(Address("198.51.100.1")));
    EXPECT_TRUE(ParseRcAllowList(" ,  ").Admits(Address("::1")));

    const RcAllowList list = ParseRcAllowList("10.1.0.0/16, 127.0.0.1 ,::1");
    EXPECT_TRUE(list.Admits(Address("10.1.200.3")));
    EXPECT_TRUE(list.Admits(Address("::1")));
    EXPECT_FALSE(list.Admits(Address("10.2.0.1")));

    const RcAllowList typos = ParseRcAllowList("10.1.0.0/16x,till.example");
    EXPECT_FALSE(typos.Admits(Address("10.1.0.1")));
    EXPECT_EQ(CountOf(dir.LogText(), "RC_ALLOW entry 10.1.0.0/16x is not an address or network, left out"), 1);
    EXPECT_EQ(CountOf(dir.LogText(), "RC_ALLOW entry till.example is not"), 1);
}

TEST(RcAccessSettings, MissingOrBadValuesTakeTheDefaults) {
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    RcAccessSettings settings = ReadRcAccessSettings();
    EXPECT_TRUE(settings.listenAddresses.empty());
    EXPECT_FALSE(settings.listenSettingInvalid);
    EXPECT_TRUE(settings.allowed.anyClient);
    EXPECT_EQ(settings.clientsPerAddress, kDefaultRcClientsPerAddress);
    EXPECT_EQ(settings.messageDeadline, kDefaultRcMessageDeadline);

    SetMachineSetting("RC_LISTEN", "127.0.0.1 ::1");
    SetMachineSetting("RC_CLIENTS_PER_ADDRESS", "65");
    SetMachineSetting("RC_MESSAGE_TIMEOUT", "3");
    settings = ReadRcAccessSettings();
    ASSERT_EQ(settings.listenAddresses.size(), 2u);
    EXPECT_EQ(IpAddressText(settings.listenAddresses[1]), "::1");
    EXPECT_EQ(settings.clientsPerAddress, kDefaultRcClientsPerAddress);
    EXPECT_EQ(settings.messageDeadline, std::chrono::seconds(3));
    EXPECT_EQ(CountOf(dir.LogText(), "RC_CLIENTS_PER_ADDRESS value 65 is not a number from 1 to 64"), 1);

    SetMachineSetting("RC_LISTEN", "localhost");
    EXPECT_TRUE(ReadRcAccessSettings().listenSettingInvalid) << "a name is no address";
}

TEST(RcRefusalLog, OneLinePerAddressPerMinuteAndACeilingForAll) {
    RcRefusalLog log;
    const auto start = RcRefusalLog::Clock::now();
    using std::chrono::seconds;
    const IpAddress scanner = Address("10.9.9.9");
    EXPECT_EQ(log.Judge(scanner, start), RcRefusalLog::Verdict::Log);
    EXPECT_EQ(log.Judge(scanner, start + seconds(1)), RcRefusalLog::Verdict::Quiet);
    EXPECT_EQ(log.Judge(scanner, start + seconds(59)), RcRefusalLog::Verdict::Quiet);
    EXPECT_EQ(log.Judge(scanner, start + seconds(60)), RcRefusalLog::Verdict::Log);

    // Many addresses in one minute: the ceiling, then silence until the minute is over.
    const auto minute = start + seconds(120);
    int logged = 0;
    for (int i = 0; i < 500; ++i) {
        IpAddress address = Address("10.0.0.0");
        address.bytes[2] = static_cast<std::uint8_t>(i / 256);
        address.bytes[3] = static_cast<std::uint8_t>(i % 256);
        const auto verdict = log.Judge(address, minute + std::chrono::milliseconds(i));
        if (verdict != RcRefusalLog::Verdict::Quiet) ++logged;
        if (logged == kMaxRefusalLinesPerMinute && verdict != RcRefusalLog::Verdict::Quiet) {
            EXPECT_EQ(verdict, RcRefusalLog::Verdict::LogLast);
        }
    }
    EXPECT_EQ(logged, kMaxRefusalLinesPerMinute);
    EXPECT_EQ(log.Judge(Address("10.0.9.1"), minute + seconds(61)), RcRefusalLog::Verdict::Log);
}

class RcAccessOverTcp : public RcServerTest {};

TEST_F(RcAccessOverTcp, AClientOutsideTheAllowListIsClosedBeforeAnyHandler) {
    RestartWithSettings("RC_ALLOW=127.0.0.1/32\n");
    const std::string before = Log();
    auto outsider = ConnectFrom("127.0.0.2");
    outsider->Send(RcRequest(MESSAGE_HELLO));
    EXPECT_TRUE(outsider->WaitClosed());
    EXPECT_TRUE(outsider->ReadReply(std::chrono::milliseconds(0)).empty());

    auto till = ConnectFrom("127.0.0.1");
    EXPECT_EQ(till->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    const std::string log = Log().substr(before.size());
    EXPECT_EQ(CountOf(log, "Connection from 127.0.0.2 refused: not in RC_ALLOW"), 1);
    EXPECT_EQ(CountOf(log, "Connection from 127.0.0.2"), 1) << "the refusal is its only line";
    EXPECT_EQ(CountOf(log, "*** Starting Client Comm thread"), 1) << "the allowed client's only";
    EXPECT_EQ(CountOf(log, "HELLO MESSAGE RECEIVED"), 1);
    EXPECT_EQ(CountOf(Log(), "*** Clients admitted from 127.0.0.1/32 ***"), 1);
}

// A reload (SIGHUP) applies the allow-list to the next connection; a listen setting it cannot
// apply without a restart is said so.
TEST_F(RcAccessOverTcp, AReloadAppliesTheAllowListAndSaysWhatWaitsForARestart) {
    auto before = ConnectFrom("127.0.0.1");
    EXPECT_EQ(before->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    SetMachineSetting("RC_ALLOW", "10.9.9.9/32");
    ReloadRcAccessSettings(Remote());
    auto after = ConnectFrom("127.0.0.1");
    after->Send(RcRequest(MESSAGE_HELLO));
    EXPECT_TRUE(after->WaitClosed());
    EXPECT_EQ(CountOf(Log(), "*** Clients admitted from 10.9.9.9/32 ***"), 1);
    EXPECT_EQ(CountOf(Log(), "restarts"), 0) << "nothing waits for a restart yet";

    // Each reload names only what differs from what the listener holds.
    const std::string listen = ReadMachineSetting("RC_LISTEN");
    const std::uint16_t other = port_ == 65535 ? port_ - 1 : port_ + 1;
    struct Change {
        const char* listen;
        std::uint16_t port;
        const char* line;
    };
    const Change changes[] = {
        {"127.0.0.2", port_, "Info: RC_LISTEN changed; the listener keeps its addresses until the service restarts"},
        {listen.c_str(), other, "Info: RC_PORT changed; the listener keeps its port until the service restarts"},
        {"127.0.0.2", other,
         "Info: RC_PORT and RC_LISTEN changed; the listener keeps its port and addresses until the service restarts"},
    };
    SetMachineSetting("RC_ALLOW", "127.0.0.1");
    for (const Change& change : changes) {
        SCOPED_TRACE(change.line);
        SetMachineSetting("RC_LISTEN", change.listen);
        SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(change.port));
        const std::size_t logged = Log().size();
        ReloadRcAccessSettings(Remote());
        const std::string log = Log().substr(logged);
        EXPECT_EQ(CountOf(log, change.line), 1) << log;
        EXPECT_EQ(CountOf(log, "changed;"), 1) << log;
        EXPECT_EQ(ConnectFrom("127.0.0.1")->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    }
    SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(port_));
}

// The port reported is the port held, not the setting as it reads now.
TEST_F(RcAccessOverTcp, APortChangedWhileListeningIsNotReportedAsTheListenersPort) {
    const std::uint16_t other = port_ == 65535 ? port_ - 1 : port_ + 1;
    SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(other));
    EXPECT_EQ(RcServerPort(), other);
    EXPECT_EQ(RcListeningPort(Remote()), port_);
    StopRcServer(Remote());
    EXPECT_EQ(RcListeningPort(Remote()), other) << "unbound, the setting is what a start would take";
    SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(port_));
    ASSERT_EQ(InitRcServer(Remote()), 0);
    StartRcServer(Remote());
    EXPECT_TRUE(WaitForLog("*** Listening at port " + std::to_string(port_) + " ***", 2));
}

TEST_F(RcAccessOverTcp, AListenAddressOf127001IsNotReachableOnAnotherLocalAddress) {
    RestartWithSettings("RC_LISTEN=127.0.0.1\n");
    EXPECT_FALSE(WireClient(port_, "", "127.0.0.2").connected());
    EXPECT_EQ(Connect()->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_EQ(CountOf(Log(), "*** Listening on address 127.0.0.1 ***"), 1);
}

TEST_F(RcAccessOverTcp, AnIpv6ListenAddressAndNetworkServeIpv6Clients) {
    RestartWithSettings("RC_LISTEN=::1\nRC_ALLOW=::1/128\n");
    WireClient client(port_, "", "::1");
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    EXPECT_FALSE(WireClient(port_, "", "127.0.0.1").connected()) << "no IPv4 listener";
    EXPECT_EQ(CountOf(Log(), "Connection from ::1"), 1);
}

TEST_F(RcAccessOverTcp, SeveralListenAddressesAreServedAndABadOneStopsTheStart) {
    RestartWithSettings("RC_LISTEN=127.0.0.2,127.0.0.3\n");
    EXPECT_FALSE(WireClient(port_, "", "127.0.0.1").connected());
    for (const char* to : {"127.0.0.2", "127.0.0.3"}) {
        WireClient client(port_, "", to);
        ASSERT_TRUE(client.connected()) << to;
        EXPECT_EQ(client.Ask(MESSAGE_HELLO), TextBytes(kServiceHello)) << to;
    }

    StopRcServer(Remote());
    SetMachineSetting("RC_LISTEN", "127.0.0.1,192.0.2.1");
    EXPECT_EQ(InitRcServer(Remote()), -3) << "an address that is not ours cannot be bound";
    EXPECT_EQ(CountOf(Log(), "Error: cannot listen on 192.0.2.1 (RC_LISTEN)"), 1);
    {
        // A second instance: the port is taken, which is no fault of the address.
        const LoopbackListener other(port_);
        SetMachineSetting("RC_LISTEN", "127.0.0.1");
        EXPECT_EQ(InitRcServer(Remote()), -3);
        EXPECT_EQ(CountOf(Log(), "Error: cannot listen on 127.0.0.1"), 0);
        EXPECT_EQ(CountOf(Log(), "Error: Bind failed! Probably already an instance"), 2);
    }
    SetMachineSetting("RC_LISTEN", "tills");
    EXPECT_EQ(InitRcServer(Remote()), -3) << "no address at all: no listening on all of them instead";
    EXPECT_EQ(CountOf(Log(), "Error: RC_LISTEN names no address to listen on"), 1);
    EXPECT_EQ(Remote().RcListenerState.load(), 0);
}

TEST_F(RcAccessOverTcp, AFloodFromRefusedAddressesLeavesTheLogShortAndTheServerServing) {
    RestartWithSettings("RC_ALLOW=127.0.0.1/32\n");
    const int linesBefore = LineCount(Log());
    // 10,000 connections from 500 addresses, one after the other so that none waits in a
    // full backlog.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
        const int host = i % 500;
        const std::string from = "127.0." + std::to_string(1 + host / 250) + "." + std::to_string(1 + host % 250);
        WireClient scanner(port_, from);
        ASSERT_TRUE(scanner.connected()) << i;
        ASSERT_TRUE(scanner.WaitClosed()) << i;
    }
    // The allowance is per minute: a loaded machine (or Wine) that takes longer gets one more
    // allowance for each minute begun.
    const auto minutes = static_cast<int>(
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start).count() + 1);
    const std::string log = Log();
    EXPECT_LT(LineCount(log) - linesBefore, 200 * minutes);
    EXPECT_GE(CountOf(log, "refused: not in RC_ALLOW"), kMaxRefusalLinesPerMinute);
    EXPECT_LE(CountOf(log, "refused: not in RC_ALLOW"), kMaxRefusalLinesPerMinute * minutes);
    EXPECT_GE(CountOf(log, "further refusals are not logged"), 1);
    EXPECT_LE(CountOf(log, "further refusals are not logged"), minutes);
    EXPECT_EQ(RcClientCount(Remote()), 0);
    EXPECT_EQ(ConnectFrom("127.0.0.1")->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
}

// Allow-list lines an administrator may get wrong: each is read the stricter way and -check
// says so. Clients come from 127.0.0.1 (meant to be admitted) and 127.0.0.2 (not).
TEST_F(RcAccessOverTcp, AllowListEdgesAreReadStrictlyAndWarned) {
    struct Row {
        const char* lines;
        bool first;
        bool second;
        const char* warning;
    };
    const Row rows[] = {
        {"RC_ALLOW=127.0.0.1/32\nRC_ALLOW=\n", true, false, "Warning: RC_ALLOW is set on 2 lines"},
        {"rc_allow=127.0.0.1\n", true, false, "Warning: \"rc_allow\" read as RC_ALLOW"},
        {"RC_ALLOW =127.0.0.1\n", true, false, "Warning: \"RC_ALLOW \" read as RC_ALLOW"},
        {"RC_ALLOW=127.0.0.1,0.0.0.0/0\n", true, false, "Warning: RC_ALLOW entry 0.0.0.0/0 admits every address, left out"},
        {"RC_ALLOW=127.0.0.1/8\n", true, false,
         "Warning: RC_ALLOW entry 127.0.0.1/8 has host bits set, read as 127.0.0.1 alone"},
        {"RC_ALLOW=::ffff:127.0.0.1\n", true, false, nullptr},
    };
    // Lines written twice or in another case exist only where the machine settings are a file.
    const char* settingsFile = std::getenv("TERMBRIDGE_REGISTRY");
    if (settingsFile == nullptr) GTEST_SKIP() << "the machine settings are the registry here";
    const std::string file = settingsFile;
    const std::string base = ReadWholeFile(file);
    const auto hello = [this](const std::string& from) {
        auto client = ConnectFrom(from);
        try {
            return client->Ask(MESSAGE_HELLO) == TextBytes(kServiceHello);
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        StopRcServer(Remote());
        WriteWholeFile(file, base + row.lines);
        ASSERT_EQ(InitRcServer(Remote()), 0);
        StartRcServer(Remote());
        EXPECT_EQ(hello("127.0.0.1"), row.first);
        EXPECT_EQ(hello("127.0.0.2"), row.second);
        std::string problems;
        for (const std::string& problem : RcAccessSettingProblems()) problems += problem + "\n";
        if (row.warning != nullptr) {
            EXPECT_EQ(CountOf(problems, row.warning), 1) << problems;
        } else {
            EXPECT_EQ(problems, "");
        }
    }
}
