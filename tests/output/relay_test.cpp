/*
 * Tests the relay handlers for connect ('C'), send ('E'), receive ('F') and disconnect ('D'). Each
 * test builds request packets, passes them through CallHandler, and checks the reply's outcome,
 * size, CRC and result, plus the lines written to the log. The RelayTest fixture owns a temporary
 * data directory, an open log and a loopback listener. Its Connect opens a relay connection to
 * that listener and keeps the accepted server end in peer_, so tests can write to or read from the
 * far side of a handle. ReceiveClampTest repeats one receive over several program kinds, requested
 * maxima and reply capacities.
 */
#include "output/relay_requests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "output/output_state.h"
#include "output/remote_host.h"
#include "support/free_port.h"
#include "support/loopback_tcp.h"
#include "support/test_env.h"
#include "support/test_platform.h"
#include "test_packets.h"

namespace {

// The payload has the size of RemoteHostRequest and starts zero-filled, so a host name under 100
// bytes ends in NUL. The name occupies the first 100 bytes, bytes 101 and 102 hold the port high
// byte first, and byte 103 holds the BCD timeout.
Bytes ConnectPayload(const std::string& host, std::uint8_t portHigh, std::uint8_t portLow,
                     std::uint8_t timeoutBcd = 0x30) {
    Bytes payload(sizeof(RemoteHostRequest), 0);
    std::memcpy(payload.data(), host.data(), std::min<std::size_t>(host.size(), 100));
    payload[101] = portHigh;
    payload[102] = portLow;
    payload[103] = timeoutBcd;
    return payload;
}

Bytes ConnectPacket(std::uint16_t port, std::uint8_t timeoutBcd = 0x30) {
    // The port is split big-endian: 8080 is 0x1F90, giving 0x1F then 0x90.
    return MakePacket('C', ConnectPayload("127.0.0.1", static_cast<std::uint8_t>(port >> 8),
                                          static_cast<std::uint8_t>(port & 0xFF), timeoutBcd));
}

Bytes SendPacket(int handle, const std::string& data) {
    // A send payload is the 32-bit handle followed by the raw bytes.
    return MakePacket('E', Concat(Int32Bytes(handle), TextBytes(data)));
}

Bytes ReceivePacket(int handle, std::int32_t maximum) {
    // A receive payload is the handle followed by the largest byte count wanted.
    return MakePacket('F', Concat(Int32Bytes(handle), Int32Bytes(maximum)));
}

Bytes DisconnectPacket(int handle) { return MakePacket('D', Int32Bytes(handle)); }

class RelayTest : public ::testing::Test {
protected:
    explicit RelayTest(ProgramKind kind = ProgramKind::Service) : dir_(kind) {}

    void SetUp() override {
        // The log has to open, because most tests search its text for the handlers' lines.
        ASSERT_EQ(OpenLogAtLevel(2), 0);
        ASSERT_TRUE(server_.listening());
    }

    // Connects through a 'C' request and accepts the connection on the server side.
    int Connect(std::uint8_t timeoutBcd = 0x30) {
        // A reply carrying no data is 7 bytes, and its result is the new handle, negative on
        // failure. Accepting afterwards pairs the relay's connection with peer_.
        const Reply reply = CallHandler(HandleConnectRequest, ConnectPacket(server_.port(), timeoutBcd));
        EXPECT_EQ(reply.outcome, RequestOutcome::Reply);
        EXPECT_EQ(reply.packet.size(), 7u);
        EXPECT_TRUE(reply.crcGood());
        peer_ = server_.Accept();
        EXPECT_TRUE(peer_.valid());
        return reply.result();
    }

    TempDataDir dir_;
    LoopbackListener server_;
    ScopedSocket peer_;
};

}  // namespace

// The request contains a NUL and a 0xFF byte, so its length is given explicitly. Both bytes must
// survive the relay unchanged. ReadUntil stops at the trailing 0xFF.
TEST_F(RelayTest, ConnectSendReceiveDisconnectCarriesBytesUnchanged) {
    const int handle = Connect();
    ASSERT_GE(handle, 0);

    const std::string request("\x00\x10\x02hello\xFF", 9);
    const Reply sent = CallHandler(HandleSendRequest, SendPacket(handle, request));
    EXPECT_EQ(sent.outcome, RequestOutcome::Reply);
    EXPECT_EQ(sent.packet[0], 'E');
    EXPECT_EQ(sent.result(), 9);
    EXPECT_EQ(ReadUntil(peer_.get(), "\xFF"), request);

    const std::string answer("\x06\x00pong", 6);
    ASSERT_TRUE(WriteAll(peer_.get(), answer));
    const Reply received = CallHandler(HandleReceiveRequest, ReceivePacket(handle, 100));
    EXPECT_EQ(received.outcome, RequestOutcome::Reply);
    EXPECT_TRUE(received.crcGood());
    EXPECT_EQ(received.result(), 6);
    // A receive reply's payload is the 4-byte count followed by the bytes. Here 6 bytes were asked
    // for with a maximum of 100, so all 6 arrive.
    EXPECT_EQ(received.payload(), Concat(Int32Bytes(6), TextBytes(answer)));

    const Reply closed = CallHandler(HandleDisconnectRequest, DisconnectPacket(handle));
    EXPECT_EQ(closed.packet[0], 'D');
    EXPECT_EQ(closed.result(), 0);
    // An empty read ending in EOF shows that the disconnect closed the relay's end.
    EXPECT_EQ(ReadUntilClosed(peer_.get()), "");

    // The expected log lines are matched verbatim, including spaces. The hex dump
    // 00100268656C6C6FFF is the 9 request bytes.
    const std::string log = dir_.LogText();
    EXPECT_NE(log.find(" ****** Connect_remote_host ****** "), std::string::npos);
    EXPECT_NE(log.find("Host name: 127.0.0.1 "), std::string::npos);
    EXPECT_NE(log.find("Result: " + std::to_string(handle) + " "), std::string::npos);
    EXPECT_NE(log.find("****** Remote_host_send to socket " + std::to_string(handle) + ", size = 9 ******"),
              std::string::npos);
    EXPECT_NE(log.find("DATA: (expected = 9), (sent = 9)"), std::string::npos);
    EXPECT_NE(log.find("00100268656C6C6FFF "), std::string::npos);
    EXPECT_NE(log.find(" ****** Remote_host_send returns 9 ****** "), std::string::npos);
    EXPECT_NE(log.find("Remote host send 6 bytes of data:"), std::string::npos);
    EXPECT_NE(log.find("DATA: (expected / maximal = 100), (read = 6)"), std::string::npos);
    EXPECT_NE(log.find("0600706F6E67 "), std::string::npos);
    EXPECT_NE(log.find("****** Remote_host_disconnect (" + std::to_string(handle) + ") ******"),
              std::string::npos);
}

TEST_F(RelayTest, PortBytesAreBigEndian) {
    LoopbackListener port8080(8080);
    // The test needs the fixed port 8080, because 0x1F, 0x90 must decode to exactly that port.
    if (!port8080.listening()) GTEST_SKIP() << "port 8080 is taken on this machine";
    const Reply reply = CallHandler(HandleConnectRequest, MakePacket('C', ConnectPayload("127.0.0.1", 0x1F, 0x90)));
    EXPECT_GE(reply.result(), 0);
    EXPECT_TRUE(port8080.Accept().valid());
    // The log prints the port in hex, so 8080 appears as 1F90.
    EXPECT_NE(dir_.LogText().find("Host port: 1F90 "), std::string::npos);
}

TEST_F(RelayTest, ReceiveTimeoutIsDecodedFromBcd) {
    struct Case {
        const char* name;
        std::uint8_t bcd;
        std::chrono::milliseconds decoded;
        std::chrono::milliseconds applied;
    };
    // Each nibble is taken as a digit: 0x1A gives 1*10+10 = 20 seconds and 0xFF gives 15*10+15 =
    // 165. 0x00 decodes to 0, but the handle then waits kLongestReceiveWait.
    const Case cases[] = {
        {"thirty seconds", 0x30, std::chrono::seconds(30), std::chrono::seconds(30)},
        {"none, bounded by the longest wait", 0x00, std::chrono::seconds(0), kLongestReceiveWait},
        {"nibble above nine taken as is", 0x1A, std::chrono::seconds(20), std::chrono::seconds(20)},
        {"largest byte", 0xFF, std::chrono::seconds(165), std::chrono::seconds(165)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeReceiveTimeout(c.bcd), c.decoded);
        // Each case opens its own handle, so the wait is checked as it was set by that connect's
        // timeout byte.
        const int handle = Connect(c.bcd);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(ReceiveWaitOf(handle), c.applied);
    }
}

TEST_F(RelayTest, ReceiveThatTimesOutRepliesMinusOne) {
    // With 0x01 the wait is one second and the peer never writes, so the receive times out. The
    // payload is only the 4-byte result.
    const int handle = Connect(0x01);
    ASSERT_GE(handle, 0);
    const Reply reply = CallHandler(HandleReceiveRequest, ReceivePacket(handle, 100));
    EXPECT_EQ(reply.result(), -1);
    EXPECT_EQ(reply.payload().size(), 4u);
    EXPECT_NE(dir_.LogText().find("FAILED with error -1"), std::string::npos);
}

TEST_F(RelayTest, ReceiveAfterPeerClosedRepliesZeroAndNoData) {
    const int handle = Connect();
    ASSERT_GE(handle, 0);
    // Closing the server end makes the relay read EOF, which is answered with 0 and no data.
    peer_.reset();
    const Reply reply = CallHandler(HandleReceiveRequest, ReceivePacket(handle, 100));
    EXPECT_EQ(reply.result(), 0);
    EXPECT_EQ(reply.packet.size(), 7u);
    EXPECT_TRUE(reply.crcGood());
}

TEST_F(RelayTest, ReceiveWithMaximumZeroRepliesZeroAndLeavesTheData) {
    const int handle = Connect();
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(WriteAll(peer_.get(), "waiting"));
    // Waiting until all 7 bytes are queued makes sure data is present when the zero maximum is
    // tested. The later check shows that none of it was consumed.
    ASSERT_TRUE(WaitFor([&] { return QueuedBytes(handle) == 7; }));
    const Reply reply = CallHandler(HandleReceiveRequest, ReceivePacket(handle, 0));
    EXPECT_EQ(reply.result(), 0);
    EXPECT_EQ(reply.packet.size(), 7u);
    EXPECT_EQ(QueuedBytes(handle), 7);
}

TEST_F(RelayTest, DisconnectOfMinusOneIsRefused) {
    const Reply reply = CallHandler(HandleDisconnectRequest, DisconnectPacket(-1));
    EXPECT_EQ(reply.outcome, RequestOutcome::Reply);
    EXPECT_EQ(reply.result(), -1);
    EXPECT_NE(dir_.LogText().find("Error: socket to close is < 0 "), std::string::npos);
}

// Even an empty send makes a send call. Its zero result is logged as a failure, and 0 is still
// returned.
TEST_F(RelayTest, EmptySendMakesOneZeroByteSend) {
    const int handle = Connect();
    ASSERT_GE(handle, 0);
    const Reply reply = CallHandler(HandleSendRequest, SendPacket(handle, ""));
    EXPECT_EQ(reply.result(), 0);
    EXPECT_EQ(reply.packet.size(), 7u);
    const std::string log = dir_.LogText();
    EXPECT_NE(log.find("size = 0 ******"), std::string::npos);
    EXPECT_NE(log.find("Error: Failed to send (0) "), std::string::npos);
    EXPECT_NE(log.find(" ****** Remote_host_send returns 0 ****** "), std::string::npos);
}

TEST_F(RelayTest, ConnectFailuresReplyMinusOne) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string logLine;
    };
    // The 101 'a' bytes fill the 100-byte name field and spill into byte 100, followed by port and
    // timeout bytes. The log shows the name cut to 100 characters.
    std::string longName(101, 'a');  // no NUL in the name field at all
    // A port expected to have no listener, so the connect is refused.
    const std::uint16_t closedPort = FreeTcpPort();
    const Case cases[] = {
        {"unresolvable name", ConnectPayload("no-such-host.invalid", 0x1F, 0x90),
         "Error: gethostbyname returns NULL "},
        {"name field without NUL", Concat(TextBytes(longName), Bytes{0x1F, 0x90, 0x30}),
         "Host name: " + std::string(100, 'a') + " "},
        {"nobody listening",
         ConnectPayload("127.0.0.1", static_cast<std::uint8_t>(closedPort >> 8),
                        static_cast<std::uint8_t>(closedPort & 0xFF)),
         "connect error "},
        {"payload shorter than the request", TextBytes("127.0.0.1"),
         "Error: Connect_remote_host request too short (12 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = CallHandler(HandleConnectRequest, MakePacket('C', c.payload));
        EXPECT_EQ(reply.outcome, RequestOutcome::Reply);
        EXPECT_EQ(reply.result(), -1);
        EXPECT_NE(dir_.LogText().find(c.logLine), std::string::npos);
    }
    // After these failures, the connect's result line records -1.
    EXPECT_NE(dir_.LogText().find("Result: -1 "), std::string::npos);
}

TEST_F(RelayTest, HandleNotOpenedByTheRelayIsNeitherUsedNorClosed) {
    // A connection of the process's own stands for the remote-control server's, or a listener.
    ScopedSocket writeEnd(ConnectTcp("127.0.0.1", server_.port(), Deadline::In(std::chrono::seconds(5))));
    ASSERT_TRUE(writeEnd.valid());
    const ScopedSocket readEnd = server_.Accept();
    ASSERT_TRUE(readEnd.valid());
    ASSERT_TRUE(WriteAll(writeEnd.get(), "x"));
    // Socket descriptors the relay never opened are passed as handles. Each of the three requests
    // below must be refused with -1.
    const auto handle = [](const ScopedSocket& socket) { return static_cast<int>(socket.get()); };

    EXPECT_EQ(CallHandler(HandleSendRequest, SendPacket(handle(writeEnd), "injected")).result(), -1);
    EXPECT_EQ(CallHandler(HandleReceiveRequest, ReceivePacket(handle(readEnd), 10)).result(), -1);
    EXPECT_EQ(CallHandler(HandleDisconnectRequest, DisconnectPacket(handle(readEnd))).result(), -1);

    writeEnd.reset();
    // Reading exactly "x" and then EOF shows three things: the send did not inject data, the
    // receive did not consume the "x", and the disconnect did not close readEnd.
    EXPECT_EQ(ReadUntilClosed(readEnd.get(), std::chrono::seconds(5)), "x")
        << "the foreign handle was read, written to or closed";
    EXPECT_EQ(CountOf(dir_.LogText(), "is not a relay connection"), 3);
}

TEST_F(RelayTest, DisconnectedHandleCannotBeUsedAgain) {
    const int handle = Connect();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(CallHandler(HandleDisconnectRequest, DisconnectPacket(handle)).result(), 0);
    // After a disconnect the handle is forgotten, so a second disconnect and a later send both
    // fail.
    EXPECT_EQ(CallHandler(HandleDisconnectRequest, DisconnectPacket(handle)).result(), -1);
    EXPECT_EQ(CallHandler(HandleSendRequest, SendPacket(handle, "late")).result(), -1);
}

TEST_F(RelayTest, RequestsShorterThanTheirFieldsAreAnsweredMinusOne) {
    struct Case {
        const char* name;
        OutputRequestHandler handler;
        Bytes packet;
    };
    // Each packet is shorter than its fields: the handle needs 4 bytes, the receive also needs a
    // 4-byte maximum, and the connect needs a whole request.
    const Case cases[] = {
        {"disconnect without handle", HandleDisconnectRequest, MakePacket('D', {1, 2})},
        {"send without handle", HandleSendRequest, MakePacket('E', {5, 0})},
        {"receive without maximum", HandleReceiveRequest, MakePacket('F', Int32Bytes(5))},
        {"connect with nothing", HandleConnectRequest, MakePacket('C', {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = CallHandler(c.handler, c.packet);
        EXPECT_EQ(reply.outcome, RequestOutcome::Reply);
        EXPECT_EQ(reply.packet.size(), 7u);
        EXPECT_EQ(reply.result(), -1);
    }
}

TEST_F(RelayTest, ReplyBufferWithoutRoomForAResultSendsNothing) {
    // A capacity of 6 is one byte below the 7-byte minimum reply, so the handler refuses and
    // writes nothing.
    const Reply reply = CallHandler(HandleDisconnectRequest, DisconnectPacket(-1), 6);
    EXPECT_EQ(reply.outcome, RequestOutcome::Refused);
    EXPECT_TRUE(reply.packet.empty());
}

TEST_F(RelayTest, FirstConnectStartsSocketsAgainAfterAReset) {
    // The reset clears relay.started, and the next connect must set it again.
    ResetSocketsStarted(Output());
    EXPECT_FALSE(Output().relay.started.load());
    ASSERT_GE(Connect(), 0);
    EXPECT_TRUE(Output().relay.started.load());
}

namespace {

// Each case holds the maximum asked for in the receive, the reply buffer's capacity, and the count
// expected back.
struct ClampCase {
    const char* name;
    ProgramKind kind;
    std::int32_t asked;
    std::size_t capacity;
    int expected;
};

// Lets gtest print only the case name rather than its bytes.
void PrintTo(const ClampCase& c, std::ostream* out) { *out << c.name; }

class ReceiveClampTest : public ::testing::TestWithParam<ClampCase> {
protected:
    // The program kind comes from the parameter, so the data directory is made for that kind.
    ReceiveClampTest() : dir_(GetParam().kind) {}
    TempDataDir dir_;
    LoopbackListener server_;
};

}  // namespace

TEST_P(ReceiveClampTest, ReplyNeverOutgrowsItsRoom) {
    const ClampCase& c = GetParam();
    const Reply connected = CallHandler(HandleConnectRequest, ConnectPacket(server_.port()));
    const int handle = connected.result();
    ASSERT_GE(handle, 0);
    ScopedSocket peer = server_.Accept();
    // 9000 queued bytes exceed every expected count, so the reply size is set by the clamp and not
    // by the data available.
    ASSERT_TRUE(WriteAll(peer.get(), std::string(9000, 'z')));
    ASSERT_TRUE(WaitFor([&] { return QueuedBytes(handle) == 9000; }));

    const Reply reply = CallHandler(HandleReceiveRequest, ReceivePacket(handle, c.asked), c.capacity);
    EXPECT_EQ(reply.outcome, RequestOutcome::Reply);
    EXPECT_EQ(reply.result(), c.expected);
    // The reply is the 7-byte header plus the data, and it must fit the capacity given to
    // CallHandler.
    EXPECT_EQ(reply.packet.size(), 7u + static_cast<std::size_t>(c.expected));
    EXPECT_LE(reply.packet.size(), c.capacity);
    EXPECT_TRUE(reply.crcGood());
}

// Expected counts: a huge maximum yields 8188 for Desktop and 8192 for Service, and asking exactly
// 8192 yields 8192. A 100-byte buffer leaves 100 - 7 = 93 bytes of data, and a negative maximum
// yields 0. Each test is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Maxima, ReceiveClampTest,
    ::testing::Values(ClampCase{"DesktopHuge", ProgramKind::Desktop, 0x7FFFFFFF, 16000, 8188},
                      ClampCase{"ServiceHuge", ProgramKind::Service, 0x7FFFFFFF, 16000, 8192},
                      ClampCase{"ServiceExact", ProgramKind::Service, 8192, 16000, 8192},
                      ClampCase{"SmallReplyBuffer", ProgramKind::Service, 5000, 100, 93},
                      ClampCase{"NegativeMaximum", ProgramKind::Service, -5, 16000, 0}),
    [](const ::testing::TestParamInfo<ClampCase>& row) { return std::string(row.param.name); });
