// The simulator's side of the link against a host played byte by byte on a socket pair (on a
// pty where the host closes and reopens the line).

#include "pinpad_sim/pinpad_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/packets.h"
#include "link/frame.h"

namespace {

// The host's end of the line, played by the test.
class HostEnd {
public:
    // HostEnd owns fd and closes it on destruction, so replacing or resetting a HostEnd closes the
    // host's side of the line.
    explicit HostEnd(int fd) : fd_(fd) {}
    ~HostEnd() { close(fd_); }

    // Exactly n bytes, or what came before the deadline.
    Bytes Read(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        // Polls for one byte at a time against the time left. A timeout, a poll error, or a read
        // that doesn't return exactly one byte (end of stream once the peer closes) returns the
        // bytes gathered so far.
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t byte = 0;
            if (read(fd_, &byte, 1) != 1) break;
            out.push_back(byte);
        }
        return out;
    }
    void Write(const Bytes& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void Send(std::uint8_t control) { Write(Bytes{control}); }

private:
    int fd_;
};

class PinpadSimLinkTest : public ::testing::Test {
protected:
    void SetUp() override { Reconnect(); }

    // A fresh line for the next row of a table.
    void Reconnect() {
        // Assigning port_ and host_ destroys the previous pair. Tables call this before building
        // each row's PinpadLink, so the link's port stays alive until the link leaves scope at the
        // end of the row.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        port_ = std::make_unique<PinpadPort>(fds[0]);
        host_ = std::make_unique<HostEnd>(fds[1]);
    }

    // The short ACK wait keeps the four-transmission NoAck rows to about a second, while the reply
    // wait outlasts every pause the host makes here.
    LinkTimings FastTimings() const {
        LinkTimings timings;
        timings.ackTimeout = std::chrono::milliseconds(300);
        timings.replyTimeout = std::chrono::seconds(3);
        return timings;
    }

    std::unique_ptr<PinpadPort> port_;
    std::unique_ptr<HostEnd> host_;
};

const Bytes kRequestPayload{0x10, 0x02, 0x03};  // DLE in the payload travels doubled
const Bytes kReplyPayload{0x00, 0x10, 0x00, 0x00};

}  // namespace

TEST_F(PinpadSimLinkTest, CleanExchangeAcknowledgesTheReply) {
    PinpadLink link(*port_, {}, FastTimings());
    // Exchange blocks until the exchange ends, so it runs on its own thread while the test plays
    // the host: it takes the request, ACKs it, sends the reply, then expects the pinpad's ACK.
    auto exchange = std::async(std::launch::async, [&] { return link.Exchange('N', kRequestPayload); });
    const Bytes frame = FrameOf(PacketOf('N', kRequestPayload));
    EXPECT_EQ(host_->Read(frame.size()), frame);
    host_->Send(ACK);
    host_->Write(FrameOf(PacketOf('N', kReplyPayload)));
    EXPECT_EQ(host_->Read(1), Bytes{ACK});
    const ExchangeResult result = exchange.get();
    EXPECT_EQ(result.status, ExchangeStatus::Ok);
    EXPECT_EQ(result.reply, kReplyPayload);
    EXPECT_EQ(link.Counters().transmissions, 1);
}

TEST_F(PinpadSimLinkTest, RequestsWithoutReplyEndAtTheAcknowledgement) {
    PinpadLink link(*port_, {}, FastTimings());
    // One link serves all three types in turn, and the ACK alone must end each of these requests.
    for (std::uint8_t type : {'G', 'M', 'P'}) {
        auto exchange = std::async(std::launch::async, [&] { return link.Exchange(type, {}); });
        const Bytes frame = FrameOf(PacketOf(type, {}));
        EXPECT_EQ(host_->Read(frame.size()), frame) << type;
        host_->Send(ACK);
        EXPECT_EQ(exchange.get().status, ExchangeStatus::Ok) << type;
    }
}

TEST_F(PinpadSimLinkTest, DamagedRequestFaultsAreSentOnceThenTheGoodFrame) {
    struct Case {
        const char* name;
        LinkFaults faults;
        Bytes firstFrame;
    };
    const Bytes good = FrameOf(PacketOf('A', {}));
    Bytes badLrc = good;
    badLrc.back() ^= 0xFF;
    Bytes crcDamaged = PacketOf('A', {});
    // Byte 1 of a packet with an empty payload is the CRC's low byte, and FrameOf then adds a
    // matching LRC, so only the CRC is wrong.
    crcDamaged[1] ^= 0xFF;
    const Case cases[] = {
        {"bad LRC", LinkFaults{{1}, {}, {}, {}}, badLrc},
        {"bad CRC", LinkFaults{{}, {1}, {}, {}}, FrameOf(crcDamaged)},
    };
    for (const auto& c : cases) {
        Reconnect();
        // {1} damages just the first transmission: after the NAK the pinpad must send the good
        // frame, counting one NAK over two transmissions.
        PinpadLink link(*port_, c.faults, FastTimings());
        auto exchange = std::async(std::launch::async, [&] { return link.Exchange('A', {}); });
        EXPECT_EQ(host_->Read(c.firstFrame.size()), c.firstFrame) << c.name;
        host_->Send(NAK);
        EXPECT_EQ(host_->Read(good.size()), good) << c.name;
        host_->Send(ACK);
        host_->Write(FrameOf(PacketOf('A', {0, 0})));
        EXPECT_EQ(host_->Read(1), Bytes{ACK}) << c.name;
        EXPECT_EQ(exchange.get().status, ExchangeStatus::Ok) << c.name;
        EXPECT_EQ(link.Counters().naksReceived, 1) << c.name;
        EXPECT_EQ(link.Counters().transmissions, 2) << c.name;
    }
}

TEST_F(PinpadSimLinkTest, ReplyFaultsAndDamagedRepliesWaitForTheRetransmission) {
    struct Case {
        const char* name;
        LinkFaults faults;
        bool damageFirstReply;
        Bytes answerToFirst;  // empty: nothing comes back
    };
    // The first two rows make the pinpad refuse a good reply, by NAK or by silence, and the third
    // damages the reply to earn a NAK. In every row the host's second copy must be acknowledged
    // and returned.
    const Case cases[] = {
        {"NAK on purpose", LinkFaults{{}, {}, {1}, {}}, false, Bytes{NAK}},
        {"silence on purpose", LinkFaults{{}, {}, {}, {1}}, false, Bytes{}},
        {"reply with a bad LRC", LinkFaults{}, true, Bytes{NAK}},
    };
    const Bytes reply = FrameOf(PacketOf('R', {0x80, 0, 0, 0, 0}));
    for (const auto& c : cases) {
        Reconnect();
        PinpadLink link(*port_, c.faults, FastTimings());
        auto exchange = std::async(std::launch::async, [&] { return link.Exchange('R', {}); });
        host_->Read(FrameOf(PacketOf('R', {})).size());
        host_->Send(ACK);
        Bytes first = reply;
        if (c.damageFirstReply) first.back() ^= 0x01;
        host_->Write(first);
        // The 300 ms deadline lets the silent row return an empty read.
        EXPECT_EQ(host_->Read(1, std::chrono::milliseconds(300)), c.answerToFirst) << c.name;
        host_->Write(reply);
        EXPECT_EQ(host_->Read(1), Bytes{ACK}) << c.name;
        const ExchangeResult result = exchange.get();
        EXPECT_EQ(result.status, ExchangeStatus::Ok) << c.name;
        EXPECT_EQ(result.reply, (Bytes{0x80, 0, 0, 0, 0})) << c.name;
    }
}

TEST_F(PinpadSimLinkTest, HostEndingTheExchangeOrStayingSilent) {
    struct Case {
        const char* name;
        Bytes hostAnswers;  // after every transmission
        ExchangeStatus status;
        int transmissions;
    };
    // The host answers each transmission alike. EOT ends the exchange at once, while NAK, silence,
    // or a junk byte before NAK each lead to four transmissions and NoAck.
    const Case cases[] = {
        {"EOT", Bytes{EOT}, ExchangeStatus::Eot, 1},
        {"NAK every time", Bytes{NAK}, ExchangeStatus::NoAck, 4},
        {"silence", Bytes{}, ExchangeStatus::NoAck, 4},
        {"junk then NAK", Bytes{'x', NAK}, ExchangeStatus::NoAck, 4},
    };
    const Bytes frame = FrameOf(PacketOf('T', {}));
    for (const auto& c : cases) {
        Reconnect();
        PinpadLink link(*port_, {}, FastTimings());
        auto exchange = std::async(std::launch::async, [&] { return link.Exchange('T', {}); });
        for (int i = 0; i < c.transmissions; ++i) {
            EXPECT_EQ(host_->Read(frame.size()), frame) << c.name;
            if (!c.hostAnswers.empty()) host_->Write(c.hostAnswers);
        }
        EXPECT_EQ(exchange.get().status, c.status) << c.name;
        EXPECT_EQ(link.Counters().transmissions, c.transmissions) << c.name;
    }
}

TEST_F(PinpadSimLinkTest, ReplyToAnotherRequestIsAcknowledgedAndDropped) {
    PinpadLink link(*port_, {}, FastTimings());
    auto exchange = std::async(std::launch::async, [&] { return link.Exchange('T', {}); });
    host_->Read(FrameOf(PacketOf('T', {})).size());
    host_->Send(ACK);
    // A reply of another type is acknowledged and counted but not returned, and only the later T
    // reply ends the exchange.
    host_->Write(FrameOf(PacketOf('S', {0, 0, 0, 0})));
    EXPECT_EQ(host_->Read(1), Bytes{ACK});
    host_->Write(FrameOf(PacketOf('T', {0})));
    EXPECT_EQ(host_->Read(1), Bytes{ACK});
    const ExchangeResult result = exchange.get();
    EXPECT_EQ(result.status, ExchangeStatus::Ok);
    EXPECT_EQ(result.reply, Bytes{0});
    EXPECT_EQ(link.Counters().strayReplies, 1);
}

TEST_F(PinpadSimLinkTest, StopFlagEndsAWaitForTheReply) {
    std::atomic<bool> stop{false};
    // stop is declared before link, so the flag outlives the link holding its address. Setting it
    // after the ACK, during the reply wait, must end Exchange with Stopped.
    PinpadLink link(*port_, {}, FastTimings(), &stop);
    auto exchange = std::async(std::launch::async, [&] { return link.Exchange('C', Bytes(104, 0)); });
    host_->Read(FrameOf(PacketOf('C', Bytes(104, 0))).size());
    host_->Send(ACK);
    stop.store(true);
    EXPECT_EQ(exchange.get().status, ExchangeStatus::Stopped);
}

// The host acknowledges a request and then restarts its link before the reply: its next serial
// thread knows nothing of the request, so the simulator sends it again once the line is open.
TEST(PinpadSimLinkRestart, RequestGoesAgainWhenTheHostClosedTheLineBeforeItsReply) {
    // mkdtemp replaces the X's in place, giving a private directory for the COM1 path handed to
    // CreatePty.
    char dir[] = "/tmp/pinpad-sim-restart-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string error;
    const std::unique_ptr<PinpadPort> port = PinpadPort::CreatePty(std::string(dir) + "/COM1", error);
    ASSERT_TRUE(port) << error;
    LinkTimings timings;
    timings.ackTimeout = std::chrono::milliseconds(300);
    // With a 30 s reply wait, a second request inside Read's 5 s default can only come from the
    // reopened line.
    timings.replyTimeout = std::chrono::seconds(30);
    PinpadLink link(*port, {}, timings);
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    auto openLine = [&] { return std::make_unique<HostEnd>(open(port->DevicePath().c_str(), O_RDWR | O_NOCTTY)); };

    std::unique_ptr<HostEnd> host = openLine();
    auto exchange = std::async(std::launch::async, [&] { return link.Exchange('A', {}); });
    const Bytes frame = FrameOf(PacketOf('A', {}));
    EXPECT_EQ(host->Read(frame.size()), frame);
    host->Send(ACK);
    // Closing the host's end right after the ACK means that no reply ever comes on this opening of
    // the line.
    host.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the link is down this long
    host = openLine();
    EXPECT_EQ(host->Read(frame.size()), frame) << "the request again, long before the reply time-out";
    host->Send(ACK);
    host->Write(FrameOf(PacketOf('A', kReplyPayload)));
    EXPECT_EQ(host->Read(1), Bytes{ACK});
    const ExchangeResult result = exchange.get();
    EXPECT_EQ(result.status, ExchangeStatus::Ok);
    EXPECT_EQ(result.reply, kReplyPayload);
    EXPECT_EQ(link.Counters().transmissions, 2);
    host.reset();
    std::filesystem::remove_all(dir);
}

// The trace is what two runs are compared by, so it must hold every frame and control byte in
// the order they crossed the line, refused ones included.
TEST_F(PinpadSimLinkTest, TraceHoldsEveryFrameAndControlByteInLineOrder) {
    // tmpfile gives an unnamed file that is deleted on fclose.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(std::tmpfile(), std::fclose);
    ASSERT_TRUE(trace);
    // The first fault list spoils the first request's LRC, so the trace opens with a refused
    // frame.
    PinpadLink link(*port_, LinkFaults{{1}, {}, {}, {}}, FastTimings());
    link.SetTrace(trace.get());
    auto exchange = std::async(std::launch::async, [&] { return link.Exchange('N', kRequestPayload); });
    const Bytes good = FrameOf(PacketOf('N', kRequestPayload));
    Bytes badLrc = good;
    badLrc.back() ^= 0xFF;
    Bytes badReply = FrameOf(PacketOf('N', kReplyPayload));
    badReply.back() ^= 0xFF;
    const Bytes reply = FrameOf(PacketOf('N', kReplyPayload));
    EXPECT_EQ(host_->Read(badLrc.size()), badLrc);
    host_->Send(NAK);
    EXPECT_EQ(host_->Read(good.size()), good);
    host_->Send(ACK);
    host_->Write(badReply);
    EXPECT_EQ(host_->Read(1), Bytes{NAK});
    host_->Write(reply);
    EXPECT_EQ(host_->Read(1), Bytes{ACK});
    ASSERT_EQ(exchange.get().status, ExchangeStatus::Ok);

    // Writes the side, a colon, then each byte as a space and two upper-case hex digits, which
    // fill digits' three characters plus the terminator.
    auto hex = [](const char* side, const Bytes& bytes) {
        std::string line = side;
        line += ':';
        char digits[4];
        for (std::uint8_t b : bytes) {
            std::snprintf(digits, sizeof digits, " %02X", b);
            line += digits;
        }
        return line + "\n";
    };
    // Frames appear under the side that sent them, and control bytes appear by name under the side
    // that answered.
    const std::string expected = hex("pinpad", badLrc) + "host: NAK\n" + hex("pinpad", good) + "host: ACK\n" +
                                 hex("host", badReply) + "pinpad: NAK\n" + hex("host", reply) + "pinpad: ACK\n";
    // rewind returns to the start and is the positioning call that C requires between writing to a
    // stream and reading from it.
    std::rewind(trace.get());
    // The expected text is far shorter than 4096 bytes, and the string is cut to what fread
    // returned.
    std::string written(4096, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), trace.get()));
    EXPECT_EQ(written, expected);
}
