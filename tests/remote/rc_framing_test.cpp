// The remote-control framing: replies built byte for byte, requests gathered from
// segments, and bad lengths that cost the sender its request or its connection only.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "config/log.h"
#include "rc_server_fixture.h"
#include "host/host_parts.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_clients.h"
#include "remote/rc_message.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "support/loopback_tcp.h"
#include "support/test_platform.h"

namespace {

const std::string kServiceHello = "OK SERVER Termbridge RC+ ver v1.21 RUNNING";
const std::string kDesktopHello = "OK SERVER Termbridge RC+ ver v1.17 RUNNING";

Bytes HelloReply(const std::string& text) {
    Bytes reply = RcRequest(MESSAGE_HELLO, TextBytes(text));
    return reply;
}

}  // namespace

// A reply's length field is big-endian and counts the code byte plus the payload, so a two-byte
// payload gives 3 and an empty one gives 1. A negative payload length is written as an empty
// payload. The buffer is prefilled with 0xAA, so any byte inside the returned length that the
// builder skips would show up in the comparison.
TEST(RcFraming, BuildRcReplyWritesBigEndianLengthCodeAndPayload) {
    struct Case {
        const char* name;
        Bytes payload;
        int payloadLength;
        Bytes expected;
    };
    const Case cases[] = {
        {"two bytes", {'O', 'K'}, 2, {0, 0, 0, 3, 9, 'O', 'K'}},
        {"none", {}, 0, {0, 0, 0, 1, 9}},
        {"negative counts as none", {}, -4, {0, 0, 0, 1, 9}},
    };
    for (const auto& c : cases) {
        Bytes message(16, 0xAA);
        const std::size_t length = BuildRcReply(message.data(), 9, c.payload.data(), c.payloadLength);
        message.resize(length);
        EXPECT_EQ(message, c.expected) << c.name;
    }
    // A payload of this size still fits the receive buffer: 4 length bytes, 1 code byte and 16004
    // payload bytes make 16009 in all, and the length field reads 16004 + 1 = 16005.
    Bytes large(kRcBufferSize);
    const Bytes ticket(16004, 0x11);
    EXPECT_EQ(BuildRcReply(large.data(), 8, ticket.data(), static_cast<int>(ticket.size())), 16009u);
    EXPECT_EQ(ReadRcLength(large.data()), 16005u);
}

// Each request announces a length that disagrees with the bytes actually given. Examples: 10
// announced with 12 following, 5 announced with 4 following, two whole requests back to back,
// fewer bytes than the 4-byte field, and 0xFFFFFFFE announced. HandleRcMessage must return -1,
// zero the reply length and log exactly one corruption line per case.
TEST(RcFraming, HandleRcMessageDropsARequestWhoseLengthDoesNotMatch) {
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    struct Case {
        const char* name;
        Bytes request;
    };
    const Case cases[] = {
        {"two bytes more than announced", {0, 0, 0, 10, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"one byte less than announced", {0, 0, 0, 5, 1, 1, 2, 3}},
        {"two requests together", {0, 0, 0, 1, 1, 0, 0, 0, 1, 1}},
        {"shorter than the length field", {0, 0}},
        {"length near 4 GiB", {0xFF, 0xFF, 0xFF, 0xFE, 1}},
    };
    Bytes reply(kRcBufferSize);
    for (const auto& c : cases) {
        // 99 is a sentinel, so the zero check proves the handler wrote the reply length rather
        // than leaving it as it was.
        std::size_t replyLength = 99;
        // The log is counted before each case so that each case must add exactly one line, not
        // merely some line somewhere in the run.
        const std::size_t before = CountOf(dir.LogText(), "Error: Packet length corrupted");
        EXPECT_EQ(HandleRcMessage(Remote(), c.request.data(), c.request.size(), reply.data(), replyLength), -1)
            << c.name;
        EXPECT_EQ(replyLength, 0u) << c.name;
        EXPECT_EQ(CountOf(dir.LogText(), "Error: Packet length corrupted"), static_cast<int>(before) + 1) << c.name;
    }
}

class RcFramingOverTcp : public RcServerTest {};

TEST_F(RcFramingOverTcp, HelloIsAnsweredWithTheServerText) {
    auto client = Connect();
    client->Send({0, 0, 0, 1, 1});
    const Bytes reply = client->ReadReply();
    EXPECT_EQ(reply, HelloReply(kServiceHello));
    // The length field counts everything after itself: for the 42-character service text that is 1
    // + 42 = 43, out of 47 bytes sent.
    EXPECT_EQ(ReadRcLength(reply.data()), reply.size() - 4);
}

TEST_F(RcFramingOverTcp, LengthFieldSplitOverTwoSegmentsIsJoined) {
    auto client = Connect();
    client->Send({0, 0});
    // Waiting until the server logs the two-byte read forces the field to arrive in two reads, so
    // the server itself must join the two segments.
    ASSERT_TRUE(WaitForLog("- Received Len: 2 "));
    client->Send({0, 1, 1});
    EXPECT_EQ(client->ReadReply(), HelloReply(kServiceHello));
}

TEST_F(RcFramingOverTcp, MissingPayloadByteIsAwaitedThenTheRequestIsHandled) {
    auto client = Connect();
    // The field announces 5, meaning the code plus four payload bytes, but only three payload
    // bytes follow. The HELLO must not be handled until the fourth arrives, which brings the total
    // to 4 + 5 = 9.
    client->Send({0, 0, 0, 5, 1, 0xA, 0xB, 0xC});
    ASSERT_TRUE(WaitForLog("- Received Len: 8 "));
    EXPECT_EQ(CountOf(Log(), "HELLO MESSAGE RECEIVED"), 0);
    client->Send({0xD});
    EXPECT_EQ(client->ReadReply(), HelloReply(kServiceHello));
    EXPECT_EQ(CountOf(Log(), "Message received completely. Length = 9, expected len = 9"), 1);
}

// More bytes than announced (two requests in one write, or a wrong length): the client would
// wait for a reply that never comes; the closed connection tells it at once that it was lost.
TEST_F(RcFramingOverTcp, MoreBytesThanAnnouncedCloseTheConnectionAtOnce) {
    struct Case {
        const char* name;
        Bytes request;
    };
    // The field announces 10, but 11 bytes follow it, so the request runs 2 bytes past its end.
    Bytes longer = {0, 0, 0, 10, 1};
    longer.resize(16, 0x33);  // 12 bytes after the length field
    const Case cases[] = {{"two more bytes", longer}, {"two HELLOs in one write", {0, 0, 0, 1, 1, 0, 0, 0, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        client->Send(c.request);
        EXPECT_TRUE(client->WaitClosed());
        // A fresh connection is still answered, showing that the bad request cost only its own
        // connection.
        EXPECT_TRUE(Connect()->Ask(MESSAGE_HELLO) == TextBytes(kServiceHello));
    }
    EXPECT_EQ(CountOf(Log(), "Error: Packet length corrupted"), 2);
}

TEST_F(RcFramingOverTcp, UnknownCodesGetTheCodeWithoutPayload) {
    auto client = Connect();
    // The connection stays open across all six codes. The request's payload {1, 2, 3} is ignored,
    // and each reply is the code alone with a length of 1.
    for (std::uint8_t code : {0, 7, 12, 13, 200, 255}) {
        client->Send(RcRequest(code, {1, 2, 3}));
        EXPECT_EQ(client->ReadReply(), Bytes({0, 0, 0, 1, code})) << int(code);
    }
}

TEST_F(RcFramingOverTcp, BadLengthFieldsEndOnlyTheirOwnConnection) {
    struct Case {
        const char* name;
        Bytes request;
        const char* logLine;
    };
    // A length of 0 leaves no room for a code. 0x3FC1 is 16321, one of the lengths the server
    // refuses as too large for its receive buffer.
    const Case cases[] = {
        {"no code", {0, 0, 0, 0}, "Message without code, connection closed"},
        {"longer than the buffer", {0, 0, 0x3F, 0xC1, 1}, "Message length 16321 does not fit the receive buffer"},
        {"near 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 1}, "Message length 4294967295 does not fit"},
    };
    // The bystander is opened before any bad client and is asked after each one, so each failure
    // must leave the other connections working.
    auto bystander = Connect();
    for (const auto& c : cases) {
        auto client = Connect();
        client->Send(c.request);
        EXPECT_TRUE(client->WaitClosed()) << c.name;
        EXPECT_EQ(CountOf(Log(), c.logLine), 1) << c.name;
        EXPECT_EQ(bystander->Ask(MESSAGE_HELLO), TextBytes(kServiceHello)) << c.name;
    }
    // The largest request that fits is still served.
    auto client = Connect();
    // Four length bytes, one code byte and this payload add up to exactly kRcBufferSize. HELLO
    // ignores its payload and answers with the service text.
    Bytes largest(kRcBufferSize - 5, 0);
    EXPECT_EQ(client->Ask(MESSAGE_HELLO, largest), TextBytes(kServiceHello));
}

TEST_F(RcFramingOverTcp, ClientLinesOfTheServiceAndOneSession) {
    auto client = Connect();
    ASSERT_EQ(client->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    client.reset();
    // The client thread logs its end only after the client has closed. The thread ID line is
    // awaited separately because the listener writes it after the thread has already started.
    ASSERT_TRUE(WaitForLog("*** ENDING Client Comm thread on socket"));
    ASSERT_TRUE(WaitForLog("Client thread ID = "));  // the listener writes it after the start
    const std::string log = Log();
    for (const char* line : {"*** Remote Control Thread running ***", "*** Listening at port ",
                             "*** Termbridge Product internal version Termbridge RC+ ver v1.21 ***",
                             "R/C connections loop 1", "Connection from 127.0.0.1", "Client thread ID = ",
                             "Termbridge Product internal version Termbridge RC+ ver v1.21",
                             "*** Starting Client Comm thread on socket ",
                             "Set the client timout for 1800000 mili seconds, after that period, if nothing comes, "
                             "the thread is closed automatically",
                             "Receiving", "Received message from Remote Controll DLL (5 bytes):",
                             "PROCESSING REQUEST FROM RC LIBRARY AT SOCKET ", "HELLO MESSAGE RECEIVED",
                             "Data to send to the RC library is 47 bytes", "Client closed connection",
                             "Read either nothing or timeout, retval = -1", "Overall message length is <= 0"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_NE(log.find("*** Listening at port " + std::to_string(port_) + " ***"), std::string::npos);
}

// Stands in for the system journal: what the service would send it at priority err or warning.
std::vector<std::string> journalAlerts;
// Server threads write the alerts through the sink while the test thread reads them, so both sides
// take this lock.
std::mutex journalAlertsLock;
// The error-or-warning flag is not kept; only the text is recorded.
void RecordJournalAlert(bool /*error*/, const char* text) {
    std::lock_guard<std::mutex> guard(journalAlertsLock);
    journalAlerts.push_back(text);
}
// This returns a copy made under the lock, so the test reads a snapshot that later alerts cannot
// change.
std::vector<std::string> JournalAlerts() {
    std::lock_guard<std::mutex> guard(journalAlertsLock);
    return journalAlerts;
}

// Every poll connection ends so: the file log keeps its described line, the system journal gets
// no error for it. A client that leaves inside a message is still one.
TEST_F(RcFramingOverTcp, ANormalDisconnectIsNoErrorInTheSystemJournal) {
    // The vector is global and outlives each test, so it is cleared before the sink is installed.
    journalAlerts.clear();
    SetLogAlertSink(RecordJournalAlert);
    auto client = Connect();
    ASSERT_EQ(client->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    client.reset();
    EXPECT_TRUE(WaitForLog("*** ENDING Client Comm thread on socket"));
    // After a complete exchange followed by a close, the file log still gets its read-ended line
    // while the sink receives nothing.
    EXPECT_EQ(CountOf(Log(), "Read either nothing or timeout, retval = -1"), 1);
    EXPECT_TRUE(JournalAlerts().empty()) << JournalAlerts().front();

    auto halfway = Connect();
    const Bytes request = RcRequest(MESSAGE_HELLO);
    // Only 2 of the 5 bytes of a HELLO are sent, so this client leaves in the middle of a message.
    halfway->Send(Bytes(request.begin(), request.begin() + 2));
    EXPECT_TRUE(WaitForLog("Received Len: 2"));
    halfway.reset();
    // The second end line belongs to this connection; the first came from the earlier one.
    EXPECT_TRUE(WaitForLog("*** ENDING Client Comm thread on socket", 2));
    // The sink is removed before reading, so no alert can arrive after the snapshot. Exactly one
    // is expected, from the half-sent message.
    SetLogAlertSink(nullptr);
    const std::vector<std::string> alerts = JournalAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Read either nothing or timeout"), std::string::npos) << alerts[0];
}

TEST_F(RcFramingOverTcp, ConnectionsOverTheLimitAreClosedAtOnceWhenNoneIsIdle) {
    // Every connection inside a message, half from each of two addresses: a client from either
    // already holds its fair share, so no half-sent message is closed for it.
    RestartWithSettings("RC_CLIENTS_PER_ADDRESS=33\n");
    std::vector<std::unique_ptr<WireClient>> clients;
    for (int i = 0; i < kMaxRcClients; ++i) {
        clients.push_back(ConnectFrom("127.0.1." + std::to_string(1 + i / (kMaxRcClients / 2))));
        clients.back()->Send({0, 0, 0, 1});
        // One at a time: a burst would overflow the listen backlog and wait for SYN retries.
        ASSERT_TRUE(WaitForLog("- Received Len: 4 ", i + 1));
    }
    // The one client over the limit is closed at once and logged once, because no connection is
    // idle.
    auto refused = ConnectFrom("127.0.1.2");
    EXPECT_TRUE(refused->WaitClosed());
    EXPECT_EQ(CountOf(Log(), "Error: Too many remote control clients (64)"), 1);

    clients.front().reset();
    // Closing one client frees a slot. The wait is needed because the server notices the close on
    // its own thread.
    ASSERT_TRUE(WaitFor([] { return RcClientCount(Remote()) < kMaxRcClients; }));
    auto admitted = ConnectFrom("127.0.1.2");
    EXPECT_EQ(admitted->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    // The code byte completes the last client's held request, which is then answered as an
    // ordinary HELLO.
    clients.back()->Send({1});
    EXPECT_EQ(clients.back()->ReadReply(), HelloReply(kServiceHello));
}

TEST_F(RcFramingOverTcp, StopEndsTheListenerFreesThePortAndWakesClients) {
    auto client = Connect();
    ASSERT_EQ(client->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
    StopRcServer(Remote());
    // Stopping clears both the listener and the running flags and closes the client that is still
    // connected.
    EXPECT_EQ(Remote().RcListenerState.load(), 0);
    EXPECT_EQ(Remote().RcRunning.load(), 0);
    EXPECT_TRUE(client->WaitClosed());

    const std::string log = Log();
    const auto terminating = log.find("Terminating the controll thread...");
    ASSERT_NE(terminating, std::string::npos);
    EXPECT_EQ(CountOf(log, "Connection from "), 2);
    // Every connection line in the log comes before the terminating line, so none was accepted
    // during shutdown.
    EXPECT_LT(log.rfind("Connection from "), terminating);

    // The port can be bound again, by us or another program.
    ASSERT_EQ(InitRcServer(Remote()), 0);
    StartRcServer(Remote());
    auto again = Connect();
    EXPECT_EQ(again->Ask(MESSAGE_HELLO), TextBytes(kServiceHello));
}

TEST_F(RcFramingOverTcp, SecondInitAndStartChangeNothing) {
    // The fixture has already initialized and started the server. Repeating both calls logs one
    // info line each and starts no second control thread.
    EXPECT_EQ(InitRcServer(Remote()), 0);
    StartRcServer(Remote());
    EXPECT_EQ(CountOf(Log(), "Info:Remote process already intialized"), 1);
    EXPECT_EQ(CountOf(Log(), "Info: Remote process already running"), 1);
    ASSERT_TRUE(WaitForLog("R/C connections loop 1"));
    EXPECT_EQ(CountOf(Log(), "*** Remote Control Thread running ***"), 1);
}

TEST(RcServerPort, ASecondInstanceCannotBind) {
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    const std::uint16_t port = FreeTcpPort();
    SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(port));

    // The other instance: a listener on the same port.
    LoopbackListener other(port);
    ASSERT_TRUE(other.listening());

    // A port that is already bound makes InitRcServer return -3 and leaves the listener state at
    // 0.
    EXPECT_EQ(InitRcServer(Remote()), -3);
    EXPECT_EQ(Remote().RcListenerState.load(), 0);
    EXPECT_EQ(CountOf(dir.LogText(), "Error: Bind failed! Probably already an instance of Termbridge / "
                                     "TermbridgeService is running"),
              1);
    other.Close();
    EXPECT_EQ(InitRcServer(Remote()), 0) << "tries again once the port is free";
    // Stopping releases the port so that later tests in the process can bind it.
    StopRcServer(Remote());
}

// A value that is not a port is no port at all: the server then refuses to listen rather than
// take the default that another instance may own.
TEST(RcServerPort, DefaultIs20268AndABadOverrideIsNoPort) {
    struct Case {
        const char* value;
        std::uint16_t port;
    };
    // An unset or empty override falls back to 20268. "0", the out-of-range 70000 and any text
    // that is not wholly digits all give 0, which means no port.
    const Case cases[] = {{nullptr, 20268}, {"30001", 30001}, {"0", 0}, {"70000", 0}, {"x", 0}, {"20268x", 0}, {"", 20268}};
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            UnsetEnvironment("TERMBRIDGE_RC_PORT");
        } else {
            SetEnvironment("TERMBRIDGE_RC_PORT", c.value);
        }
        EXPECT_EQ(RcServerPort(), c.port) << (c.value ? c.value : "unset");
    }
}

// Without the override the machine setting names the port, so instances can differ.
TEST(RcServerPort, MachineSettingNamesThePortAndABadOneIsNoPort) {
    TempDataDir dir;
    UnsetEnvironment("TERMBRIDGE_RC_PORT");
    const struct {
        const char* value;  // nullptr: no setting
        std::uint16_t port;
    } cases[] = {{nullptr, 20268}, {"30002", 30002}, {"abc", 0}, {"", 20268}};
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            RemoveMachineSetting("RC_PORT");
        } else {
            SetMachineSetting("RC_PORT", c.value);
        }
        EXPECT_EQ(RcServerPort(), c.port) << (c.value ? c.value : "no setting");
    }
}

class RcDesktopFraming : public RcDesktopServerTest {};

TEST_F(RcDesktopFraming, DesktopWordsItsLinesAndTreatsElevenAsUnknown) {
    auto client = Connect();
    client->Send({0, 0, 0, 1, 1});
    // The desktop server's HELLO text differs from the service server's.
    EXPECT_EQ(client->ReadReply(), HelloReply(kDesktopHello));
    client->Send(RcRequest(MESSAGE_GET_ALLOWED_TRANS_TAB));
    // The desktop server answers code 11 like any unknown code, with a reply of the code alone and
    // a length of 1.
    EXPECT_EQ(client->ReadReply(), Bytes({0, 0, 0, 1, 11}));
    const std::string log = Log();
    EXPECT_NE(log.find("Received message from ECR DLL (5 bytes):"), std::string::npos);
    EXPECT_NE(log.find("Data to send to the ECR is 47 bytes"), std::string::npos);
    EXPECT_EQ(CountOf(log, "PROCESSING REQUEST FROM RC LIBRARY"), 0);
    EXPECT_EQ(CountOf(log, "Termbridge Product internal version"), 0);
    EXPECT_EQ(CountOf(log, "MESSAGE_GET_ALLOWED_TRANS_TAB"), 0);
}
