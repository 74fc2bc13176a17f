// The socket layer over loopback: every wait ends by its deadline, and a peer that closes or
// never was there is told apart from one that is only slow.

#include "devices/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/free_port.h"
#include "support/loopback_tcp.h"

namespace {

using namespace std::chrono_literals;

// A client connected to a loopback listener, and the listener's end of the connection.
struct Connection {
    LoopbackListener listener;
    SocketHandle client = kNoSocket;
    ScopedSocket server;

    Connection() {
        client = ConnectTcp("127.0.0.1", listener.port(), Deadline::In(5s));
        if (client != kNoSocket) server = listener.Accept(5s);
    }
    ~Connection() {
        if (client != kNoSocket) CloseSocket(client);
    }
};

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

TEST(TcpSocket, ReceiveExactlyGathersSegmentsAndTellsClosedFromSilent) {
    struct Row {
        const char* name;
        std::string sent;
        bool closeAfter;
        IoResult expected;
    };
    const Row rows[] = {
        {"all bytes there", "abcd", false, IoResult::Done},
        {"too few, peer stays silent", "ab", false, IoResult::Timeout},
        {"too few, peer closes", "ab", true, IoResult::Closed},
        {"nothing, peer closes", "", true, IoResult::Closed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connection connection;
        ASSERT_NE(connection.client, kNoSocket);
        ASSERT_TRUE(connection.server.valid());
        ASSERT_TRUE(WriteAll(connection.server.get(), row.sent));
        if (row.closeAfter) connection.server.reset();

        char buffer[4] = {};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReceiveExactly(connection.client, buffer, sizeof buffer, Deadline::In(300ms)), row.expected);
        EXPECT_LT(Since(start), 3s) << "the deadline, not the socket, ends the wait";
        if (row.expected == IoResult::Done) {
            EXPECT_EQ(std::string(buffer, sizeof buffer), row.sent);
        }
    }
}

TEST(TcpSocket, SendAllGivesUpAtTheDeadlineWhenThePeerTakesNothing) {
    Connection connection;
    ASSERT_NE(connection.client, kNoSocket);
    ASSERT_EQ(SendAll(connection.client, "hello", 5, Deadline::In(1s)), IoResult::Done);
    EXPECT_EQ(ReadUntil(connection.server.get(), "hello", 5s), "hello");

    // The peer reads nothing: the kernel's buffers fill and the deadline ends the send.
    const std::string block(1 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    IoResult result = IoResult::Done;
    for (int i = 0; i < 64 && result == IoResult::Done; ++i) {
        result = SendAll(connection.client, block.data(), block.size(), Deadline::In(200ms));
    }
    EXPECT_EQ(result, IoResult::Timeout);
    EXPECT_LT(Since(start), 10s);
}

TEST(TcpSocket, ConnectsOnlyWhereSomeoneListens) {
    const LoopbackListener listener;  // keeps the socket layer started for the whole case
    const std::uint16_t nobody = FreeTcpPort();
    EXPECT_EQ(ConnectTcp("127.0.0.1", nobody, Deadline::In(2s)), kNoSocket);

    std::uint32_t address = 0;
    ASSERT_TRUE(ResolveIpv4("127.0.0.1", address));
    const SocketHandle refused = OpenTcpSocket();
    ASSERT_NE(refused, kNoSocket);
    EXPECT_FALSE(ConnectTcpSocket(refused, address, nobody, Deadline::In(2s)));
    CloseSocket(refused);

    // "localhost" may name ::1 first, where nothing listens: the next address is tried.
    const SocketHandle connected = ConnectTcp("localhost", listener.port(), Deadline::In(2s));
    EXPECT_NE(connected, kNoSocket);
    if (connected != kNoSocket) CloseSocket(connected);
}

TEST(TcpSocket, ReceiveWaitEndsAOneCallReceive) {
    Connection connection;
    ASSERT_NE(connection.client, kNoSocket);
    ASSERT_TRUE(SetReceiveWait(connection.client, 200ms));
    char byte;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(ReceiveOnce(connection.client, &byte, 1), 0);
    EXPECT_GE(Since(start), 150ms);
    EXPECT_LT(Since(start), 3s);

    connection.server.reset();
    EXPECT_EQ(ReceiveOnce(connection.client, &byte, 1), 0) << "0 is the peer's close";
}
