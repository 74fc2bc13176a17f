// The cash-register client library against the real server over loopback.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "config/config_file.h"
#include "journal/journal.h"
#include "ecr_client.h"
#include "ecr_client_c.h"
#include "link/link_state.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "rc_server_fixture.h"
#include "host/host_parts.h"
#include "remote/rc_start_trans.h"
#include "requests/screen_layout.h"
#include "requests/transaction.h"
#include "support/journal_inspector.h"
#include "support/loopback_tcp.h"

using namespace ecr;

namespace {

// Fixture built on RcServerTest, whose port_ the real server listens on; every test body starts
// with client_ already connected to it.
class EcrClientTest : public RcServerTest {
protected:
    void SetUp() override {
        RcServerTest::SetUp();
        // A fatal failure inside SetUp keeps the test body from running, so no test goes on with a
        // client that failed to connect.
        ASSERT_EQ(client_.Connect("127.0.0.1", port_), EcrStatus::Ok);
    }
    // The duration given to the constructor bounds how long a call waits for its reply;
    // EcrFailures relies on this when it gives the cases that must time out only 300 ms.
    EcrClient client_{std::chrono::seconds(5)};
};

// A listener that accepts and then does what the test asks with the connection.
class FakeHost {
public:
    // The thread captures this and uses listener_, so it is joined before the members go. The join
    // returns once the client closes or Accept yields no client.
    ~FakeHost() {
        if (thread_.joinable()) thread_.join();
    }
    // Reads one request, then sends the bytes and keeps the connection until the client closes.
    void AnswerWith(Bytes bytes) {
        // The answer is captured by value, so the caller's vector may go before the thread reads
        // it. Call AnswerWith at most once per host: assigning to a std::thread that is still
        // joinable calls std::terminate.
        thread_ = std::thread([this, bytes] {
            const ScopedSocket client = listener_.Accept();
            if (!client.valid()) return;
            std::uint8_t request[64];
            // The request is read and dropped so that the answer follows it, as a server's would.
            // Only one read is made, whatever arrives in it.
            ReceiveOnce(client.get(), request, sizeof request);
            // An empty answer sends nothing at all, which is the silent host the client must time
            // out on.
            if (!bytes.empty()) WriteAll(client.get(), std::string(bytes.begin(), bytes.end()));
            // Holding the connection open means the client's status comes from the bytes sent,
            // never from seeing the connection close.
            ReadUntilClosed(client.get());
        });
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    std::thread thread_;
};

// One whole request from the client, or false when it closed.
bool ReadRequest(SocketHandle socket, Bytes& request) {
    // One deadline covers both reads, so a length field followed by a stalled body fails within 30
    // s in all.
    const Deadline deadline = Deadline::In(std::chrono::seconds(30));
    request.assign(kRcLengthFieldSize, 0);
    if (ReceiveExactly(socket, request.data(), request.size(), deadline) != IoResult::Done) return false;
    // resize keeps the length bytes already read and adds room for exactly the body they announce;
    // the next read fills it from just past the length field.
    request.resize(kRcLengthFieldSize + ReadRcLength(request.data()));
    return ReceiveExactly(socket, request.data() + kRcLengthFieldSize, request.size() - kRcLengthFieldSize,
                          deadline) == IoResult::Done;
}

// Stands between the client and the server. Its first connection breaks after the client's
// first request, before or after the server had it, as a network drops a connection; the later
// connections pass everything.
class LossyLink {
public:
    enum class Loses { Request, Reply };
    LossyLink(std::uint16_t server, Loses loses) : thread_([this, server, loses] { Run(server, loses); }) {}
    ~LossyLink() {
        // Wake comes before join so that a Run blocked in Accept can return; without it the
        // destructor could wait out the 30 s accept.
        listener_.Wake();
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    void Run(std::uint16_t server, Loses loses) {
        // first is true for the first accepted connection only; each later pass sets it false.
        for (bool first = true;; first = false) {
            const ScopedSocket client = listener_.Accept(std::chrono::seconds(30));
            if (!client.valid()) return;
            // Each client connection gets its own upstream connection to the real server, dropped
            // with it at the end of the pass.
            WireClient upstream(server);
            Bytes request;
            while (ReadRequest(client.get(), request)) {
                // Losing the request: the first request is read but never forwarded. Leaving the
                // loop closes the client's socket, so the server never sees that request.
                if (first && loses == Loses::Request) break;
                upstream.Send(request);
                const Bytes reply = upstream.ReadReply();
                // On the first connection the reply is read from the server, so the server has
                // handled the request, but the reply is not forwarded. Later connections forward
                // every reply and end only on a failed write or a closed client.
                if (first || !WriteAll(client.get(), std::string(reply.begin(), reply.end()))) break;
            }
        }
    }

    // Must stay declared before thread_: members are constructed in declaration order, and the
    // thread started in the constructor uses the listener at once.
    LoopbackListener listener_;
    std::thread thread_;
};

}  // namespace

TEST(EcrEncoding, SaleRequestReadsBackAsSent) {
    // The cases cover a positive and a negative amount, an empty reference or GSM number, and
    // 70-character texts that must come back cut to their first 63 characters.
    const SaleRequest cases[] = {
        {0x8810, 1250, "REF-1", ""},
        {0x8860, -42, "", "+3725551234"},
        {0x0001, 999999999, std::string(70, 'R'), std::string(70, 'G')},
    };
    for (const auto& sale : cases) {
        const StartTransRequest read = ParseStartTrans(EncodeSaleRequest(sale));
        EXPECT_EQ(read.typeCode, sale.typeCode);
        EXPECT_EQ(read.amount, sale.amount);
        // substr(0, 63) leaves shorter strings unchanged, so the same check covers both the cut
        // and the uncut cases.
        EXPECT_EQ(read.reference, sale.reference.substr(0, 63));
        EXPECT_EQ(read.gsmNumber, sale.gsmNumber.substr(0, 63));
    }
    const auto payload = EncodeSaleRequest({0x8810, 1250, "", ""});
    // The payload opens with the type as four hex digits and the amount as twelve zero-padded
    // decimal digits: 0x8810 and 1250 give "8810" then "000000001250".
    EXPECT_EQ(std::string(payload.begin(), payload.begin() + 16), "8810000000001250");
}

TEST_F(EcrClientTest, SaleFromStartToTicket) {
    std::string hello;
    ASSERT_EQ(client_.Hello(hello), EcrStatus::Ok);
    // Hello returns the server's greeting text whole.
    EXPECT_EQ(hello, "OK SERVER Termbridge RC+ ver v1.21 RUNNING");

    StartAnswer started;
    // A start only queues the sale. accepted means the server took it, not that the pinpad has run
    // it.
    ASSERT_EQ(client_.StartTransaction({0x8810, 1250, "R-77", "5550100"}, started), EcrStatus::Ok);
    EXPECT_TRUE(started.accepted);
    PollAnswer poll;
    ASSERT_EQ(client_.PollResult(poll), EcrStatus::Ok);
    // Until the pinpad side stores a result, the poll reports not finished and carries the
    // server's wait text.
    EXPECT_FALSE(poll.finished);
    EXPECT_EQ(poll.waitText, "UNFINISHED OR NEVER STARTED TRANSACTION, PLEASE WAIT");

    // The pinpad's side, as the serial thread does it.
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    // Zero means a queued sale was handed over; the call fills type, amount and reference as the
    // serial thread would receive them.
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    EXPECT_EQ(reference, "R-77");
    TransactionBlock result = MakeTransactionBlock(type, amount, reference);
    // Storing the result is what turns the next poll into a finished one; the ticket is stored
    // separately, for GetLastTicket.
    Requests().StoreTransactionResult(result.data());
    const Bytes ticket = {1, 4, 'S', 'A', 'L', 'E', 4, 0};
    StoreLastTicket(Output(), ticket.data(), ticket.size());

    ASSERT_EQ(client_.PollResult(poll), EcrStatus::Ok);
    EXPECT_TRUE(poll.finished);
    // The poll must carry the block byte for byte as the pinpad side stored it.
    EXPECT_TRUE(std::equal(result.begin(), result.end(), poll.result.begin()));
    std::vector<std::uint8_t> records;
    ASSERT_EQ(client_.GetLastTicket(records), EcrStatus::Ok);
    EXPECT_EQ(records, ticket);
}

TEST_F(EcrClientTest, LinkScreenAndAllowedTypes) {
    LinkStatus link;
    ASSERT_EQ(client_.QueryLink(link), EcrStatus::Ok);
    // With no pinpad the serial port reads as not initialized, and the printer check reports -1.
    EXPECT_EQ(link.serialPortInitialized, 0);
    EXPECT_EQ(link.printerOnEthernetAlive, -1);

    Requests().SetScreenLayoutLine(1, "PIN?");
    ScreenLayout layout{};
    ASSERT_EQ(client_.GetScreenLayout(layout), EcrStatus::Ok);
    EXPECT_STREQ(reinterpret_cast<const char*>(layout.data() + 21), "PIN?");

    const std::uint16_t codes[] = {0x8810, 0x8890};
    // The reply lists the codes in the order set, each with its name.
    Requests().SetAllowedTransactions(codes, 2);
    std::vector<AllowedType> types;
    ASSERT_EQ(client_.GetAllowedTransactions(types), EcrStatus::Ok);
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[1].code, 0x8890);
    EXPECT_EQ(types[1].name, "Cancellation");
}

TEST_F(EcrClientTest, ConfigurationRoundTrip) {
    std::uint8_t result = 0;
    ConfigBlock block{};
    ASSERT_EQ(client_.GetConfiguration(result, block), EcrStatus::Ok);
    // The first get reports 0xFF, unlike the 0 that follows a successful set, so the block is only
    // read after a set.
    EXPECT_EQ(result, 0xFF);

    HostConfig config{};
    config.comPort = 4;
    config.loggingLevel = 2;
    // The block carries HostConfig's raw bytes from its start, so it must be at least
    // sizeof(HostConfig) long; the rest stays zero.
    std::memcpy(block.data(), &config, sizeof config);
    ASSERT_EQ(client_.SetConfiguration(block, result), EcrStatus::Ok);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(client_.GetConfiguration(result, block), EcrStatus::Ok);
    // ASSERT rather than EXPECT, because the check that follows would read a block the host did
    // not fill.
    ASSERT_EQ(result, 0);
    HostConfig read;
    std::memcpy(&read, block.data(), sizeof read);
    EXPECT_EQ(read.comPort, 4);
}

TEST(EcrFailures, EachFailureHasItsStatusAndClosesTheConnection) {
    {
        EcrClient client(std::chrono::seconds(2));
        // FreeTcpPort gives a port nothing listens on, so the connect is refused.
        EXPECT_EQ(client.Connect("127.0.0.1", FreeTcpPort()), EcrStatus::ConnectFailed);
        std::string text;
        // After a failed connect, calls report NotConnected at once instead of trying the network.
        EXPECT_EQ(client.Hello(text), EcrStatus::NotConnected);
    }
    struct Case {
        const char* name;
        Bytes answer;
        EcrStatus expected;
    };
    // Each answer starts with the length bytes the client reads first. {0, 0, 0, 9, 1, 'O'}
    // announces more than it sends, so the client waits out its deadline. A length of zero, or {0,
    // 1, 0, 0, 1}, is refused as soon as it arrives.
    const Case cases[] = {
        {"silent host", {}, EcrStatus::Timeout},
        {"reply to another code", {0, 0, 0, 1, 7}, EcrStatus::BadReply},
        {"length of zero", {0, 0, 0, 0, 1}, EcrStatus::BadReply},
        {"length past any reply", {0, 1, 0, 0, 1}, EcrStatus::BadReply},
        {"half a reply", {0, 0, 0, 9, 1, 'O'}, EcrStatus::Timeout},
    };
    for (const auto& c : cases) {
        // host is declared before client, so at the end of each pass the client is destroyed first
        // and closes its connection. The host's destructor can then join a thread that was waiting
        // for that close.
        FakeHost host;
        host.AnswerWith(c.answer);
        // A bad reply ends the call as soon as it arrives; only the time-outs wait out the deadline,
        // so they get a short one and the others one no loaded machine reaches.
        EcrClient client(c.expected == EcrStatus::Timeout ? std::chrono::milliseconds(300) : std::chrono::seconds(30));
        ASSERT_EQ(client.Connect("127.0.0.1", host.port()), EcrStatus::Ok) << c.name;
        std::string text;
        EXPECT_EQ(client.Hello(text), c.expected) << c.name;
        // Every failure, whether a time-out or a bad reply, leaves the client disconnected.
        EXPECT_FALSE(client.IsConnected()) << c.name;
    }
}

// The C API over the same server: what a C, Delphi or C# cash register calls.
TEST_F(EcrClientTest, CApiSaleTicketAndConfiguration) {
    // The C client takes its time limit in milliseconds; 5000 matches the C++ fixture's 5 s.
    ecr_client* client = ecr_client_new(5000);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(ecr_connect(client, "127.0.0.1", port_), ECR_OK);
    char text[16];
    ASSERT_EQ(ecr_hello(client, text, sizeof text), ECR_OK);
    // A 16-byte buffer takes 15 characters of the greeting and the terminating NUL.
    EXPECT_STREQ(text, "OK SERVER Termb") << "cut to the buffer, NUL-terminated";

    int accepted = 0;
    // The GSM number may be null; accepted comes back as 1 for true.
    ASSERT_EQ(ecr_start_transaction(client, 0x8860, 250, "C-9", nullptr, &accepted, nullptr, 0), ECR_OK);
    EXPECT_EQ(accepted, 1);
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    EXPECT_EQ(type, 0x8860);
    EXPECT_EQ(amount, 250);
    EXPECT_EQ(reference, "C-9");
    const TransactionBlock result = MakeTransactionBlock(type, amount, reference);
    Requests().StoreTransactionResult(result.data());
    const Bytes ticket = {1, 5, 'R', 'E', 'F', 'U', 'N'};
    StoreLastTicket(Output(), ticket.data(), ticket.size());

    int finished = 0;
    std::uint8_t block[ECR_RESULT_BLOCK_SIZE] = {};
    ASSERT_EQ(ecr_poll_result(client, &finished, block), ECR_OK);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(std::equal(result.begin(), result.end(), block));
    // The first poll consumed the result, so the same call now reports not finished.
    ASSERT_EQ(ecr_poll_result(client, &finished, block), ECR_OK);
    EXPECT_EQ(finished, 0) << "a result goes out once";

    std::uint8_t records[4] = {};
    std::size_t length = 0;
    // The ticket is 7 bytes and the buffer 4. The call fails with ECR_BUFFER_TOO_SMALL, yet it
    // fills the 4 bytes and reports the full length, so a caller can retry with a buffer of that
    // size.
    EXPECT_EQ(ecr_get_last_ticket(client, records, sizeof records, &length), ECR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, ticket.size());
    EXPECT_TRUE(std::equal(records, records + sizeof records, ticket.begin()));

    HostConfig config{};
    config.printerType = 4;
    // Preset to 0xAA so that the check below proves the call wrote the status.
    std::uint8_t status = 0xAA;
    ASSERT_EQ(ecr_set_configuration(client, reinterpret_cast<const std::uint8_t*>(&config), &status), ECR_OK);
    EXPECT_EQ(status, 0);
    std::uint8_t read[ECR_CONFIG_BLOCK_SIZE] = {};
    ASSERT_EQ(ecr_get_configuration(client, &status, read), ECR_OK);
    ASSERT_EQ(status, 0);
    // The returned block has HostConfig's layout, so the field is found at its offsetof position.
    EXPECT_EQ(read[offsetof(HostConfig, printerType)], 4);

    // A null out-pointer for the finished flag is refused.
    EXPECT_EQ(ecr_poll_result(client, nullptr, block), ECR_BAD_ARGUMENT);
    ecr_client_free(client);

    // After a refused connect, later calls fail with ECR_NOT_CONNECTED, and ecr_status_text gives
    // the matching words.
    ecr_client* nowhere = ecr_client_new(1000);
    EXPECT_EQ(ecr_connect(nowhere, "127.0.0.1", FreeTcpPort()), ECR_CONNECT_FAILED);
    EXPECT_EQ(ecr_hello(nowhere, text, sizeof text), ECR_NOT_CONNECTED);
    EXPECT_STREQ(ecr_status_text(ECR_NOT_CONNECTED), "not connected");
    ecr_client_free(nowhere);
}

// The two answers that send the cash register to the pinpad or the payment host: a sale the
// pinpad will not answer any more, and a reference the journal's damage may have taken.
TEST_F(EcrClientTest, RecoverTellsWhenTheOutcomeIsUnknownToTheHost) {
    StartAnswer started;
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    // Both sales are started and handed to the pinpad in turn, so RU-2 follows RU-1 and neither
    // has a stored result.
    for (const char* sale : {"RU-1", "RU-2"}) {
        ASSERT_EQ(client_.StartTransaction({0x8810, 300, sale, ""}, started), EcrStatus::Ok);
        ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    }
    RecoverAnswer answer;
    ASSERT_EQ(client_.Recover("RU-1", answer), EcrStatus::Ok);
    EXPECT_EQ(answer.state, kRcRecoverUnanswered) << "the pinpad went on to RU-2";
    ASSERT_EQ(client_.Recover("RU-2", answer), EcrStatus::Ok);
    // RU-2 is the sale the pinpad took last, still without a result.
    EXPECT_EQ(answer.state, kRcRecoverTaken);

    ASSERT_EQ(client_.Recover("NEVER-SEEN", answer), EcrStatus::Ok);
    // With an intact journal, a reference never started reads as unknown.
    EXPECT_EQ(answer.state, kRcRecoverUnknown);
    {
        // The journal state is shared with the server's threads, so its damage text is written
        // under its lock.
        std::lock_guard<std::mutex> guard(JournalInspector::State(Journal()).lock);
        JournalInspector::State(Journal()).damage =
            "40 bytes set aside, the original is kept in termbridge.journal.damaged-1";
    }
    ecr_client* client = ecr_client_new(5000);
    ASSERT_EQ(ecr_connect(client, "127.0.0.1", port_), ECR_OK);
    int state = -1, count = -1, delivered = -1;
    std::uint8_t block[ECR_RESULT_BLOCK_SIZE] = {};
    std::size_t length = 0;
    // Once the journal reports damage, an unknown reference comes back as lost with a count of 0,
    // since its record may be among the bytes set aside. A null ticket buffer of size 0 is
    // accepted.
    EXPECT_EQ(ecr_recover(client, "NEVER-SEEN", &state, &count, &delivered, block, nullptr, 0, &length), ECR_OK);
    EXPECT_EQ(state, ECR_RECOVER_LOST) << "never \"never ran\" while records are lost";
    EXPECT_EQ(count, 0);
    // References still in the journal keep their own state despite the damage.
    EXPECT_EQ(ecr_recover(client, "RU-1", &state, &count, &delivered, block, nullptr, 0, &length), ECR_OK);
    EXPECT_EQ(state, ECR_RECOVER_UNANSWERED);
    ecr_client_free(client);
}

// The journal's answer through both APIs: every state, any number of times; a reply that does
// not fit the layout is refused, not half read.
TEST_F(EcrClientTest, RecoverByReferenceThroughBothApis) {
    RecoverAnswer answer;
    // Asked before any START, the reference is unknown.
    ASSERT_EQ(client_.Recover("RR-1", answer), EcrStatus::Ok);
    EXPECT_EQ(answer.state, kRcRecoverUnknown);

    StartAnswer started;
    ASSERT_EQ(client_.StartTransaction({0x8810, 300, "RR-1", ""}, started), EcrStatus::Ok);
    ASSERT_EQ(client_.Recover("RR-1", answer), EcrStatus::Ok);
    // Started but not yet taken by the pinpad: waiting.
    EXPECT_EQ(answer.state, kRcRecoverWaiting);
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    ASSERT_EQ(client_.Recover("RR-1", answer), EcrStatus::Ok);
    // Taken by the pinpad, with no result yet.
    EXPECT_EQ(answer.state, kRcRecoverTaken);
    const TransactionBlock result = MakeTransactionBlock(type, amount, reference);
    Requests().StoreTransactionResult(result.data());
    const Bytes ticket = {1, 3, 'R', 'R', '1'};
    // The ticket goes into the journal, where recovery finds it next to the result.
    Journal().Ticket(ticket.data(), ticket.size());

    // Asking twice proves that recovery does not consume the result. delivered stays false because
    // no poll has taken it yet.
    for (int ask = 0; ask < 2; ++ask) {
        ASSERT_EQ(client_.Recover("RR-1", answer), EcrStatus::Ok);
        EXPECT_EQ(answer.state, kRcRecoverResult);
        EXPECT_EQ(answer.count, 1);
        EXPECT_FALSE(answer.delivered);
        EXPECT_TRUE(std::equal(result.begin(), result.end(), answer.result.begin()));
        EXPECT_EQ(answer.ticket, ticket);
    }
    PollAnswer poll;
    ASSERT_EQ(client_.PollResult(poll), EcrStatus::Ok);
    EXPECT_TRUE(poll.finished) << "recovery leaves the result for the poll";

    ecr_client* client = ecr_client_new(5000);
    ASSERT_EQ(ecr_connect(client, "127.0.0.1", port_), ECR_OK);
    int state = -1, count = 0, delivered = 0;
    std::uint8_t block[ECR_RESULT_BLOCK_SIZE] = {};
    std::uint8_t records[2] = {};
    std::size_t length = 0;
    // The 5-byte ticket does not fit the 2-byte buffer. The call fails with ECR_BUFFER_TOO_SMALL
    // but still fills state, delivered, the result block and the length. delivered is now 1
    // because the poll above took the result.
    EXPECT_EQ(ecr_recover(client, "RR-1", &state, &count, &delivered, block, records, sizeof records, &length),
              ECR_BUFFER_TOO_SMALL);
    EXPECT_EQ(state, ECR_RECOVER_RESULT);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(length, ticket.size());
    EXPECT_TRUE(std::equal(result.begin(), result.end(), block));
    // A null reference is refused as a bad argument.
    EXPECT_EQ(ecr_recover(client, nullptr, &state, &count, &delivered, block, nullptr, 0, &length), ECR_BAD_ARGUMENT);
    ecr_client_free(client);

    const Bytes bad[] = {
        {0, 0, 0, 9, MESSAGE_RECOVER_TRANS, 5, 0, 0, 0, 1, 0, 0, 0},        // state 5 without its block
        {0, 0, 0, 13, MESSAGE_RECOVER_TRANS, 9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // no such state
    };
    for (const Bytes& reply : bad) {
        FakeHost host;
        host.AnswerWith(reply);
        // A long deadline is enough, because a malformed reply is refused as soon as it arrives.
        EcrClient other(std::chrono::seconds(30));
        ASSERT_EQ(other.Connect("127.0.0.1", host.port()), EcrStatus::Ok);
        EXPECT_EQ(other.Recover("X", answer), EcrStatus::BadReply);
    }
}

// The retry rule in the library: after a lost START reply RECOVER decides, and the START goes
// again only when the host never had it; the sale exists once either way.
TEST_F(EcrClientTest, StartSaleAfterALostReplyAsksRecoverFirst) {
    struct Case {
        const char* reference;
        LossyLink::Loses loses;
        RcRecoverState recovered;
        int startsReceived;
    };
    // With a lost reply, the server has the sale, RECOVER finds it waiting, and StartSale sends
    // nothing more. With a lost request, RECOVER knows nothing, so StartSale sends the START
    // again. Either way the server receives one START.
    const Case cases[] = {
        {"LOST-REPLY", LossyLink::Loses::Reply, kRcRecoverWaiting, 1},
        {"LOST-REQUEST", LossyLink::Loses::Request, kRcRecoverUnknown, 1},
    };
    int starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        LossyLink link(port_, c.loses);
        EcrClient client(std::chrono::seconds(5));
        // The client talks only to the link, whose first connection breaks after the first
        // request.
        ASSERT_EQ(client.Connect("127.0.0.1", link.port()), EcrStatus::Ok);
        StartAnswer answer;
        ASSERT_EQ(client.StartSale({0x8810, 450, c.reference, ""}, std::chrono::seconds(20), answer,
                                   std::chrono::milliseconds(50)),
                  EcrStatus::Ok);
        EXPECT_TRUE(answer.accepted);
        EXPECT_EQ(answer.recovered, c.recovered);
        starts += c.startsReceived;
        // starts accumulates across the cases because the server's log keeps the lines of earlier
        // cases.
        EXPECT_EQ(CountOf(Log(), "START TRANS MESSAGE RECEIVED"), starts);
        RecoverAnswer recovered;
        // client_ reaches the server directly, past the link, and must find the sale recorded once
        // and waiting for the pinpad.
        ASSERT_EQ(client_.Recover(c.reference, recovered), EcrStatus::Ok);
        EXPECT_EQ(recovered.state, kRcRecoverWaiting);
        EXPECT_EQ(recovered.count, 1);
    }

    // The C interface, over a link that works.
    ecr_client* client = ecr_client_new(5000);
    ASSERT_EQ(ecr_connect(client, "127.0.0.1", port_), ECR_OK);
    int accepted = 0, recovered = -1;
    char text[32] = {};
    EXPECT_EQ(ecr_start_sale(client, 0x8810, 450, "LOST-REQUEST", "", 5000, &accepted, &recovered, text, sizeof text),
              ECR_OK);
    EXPECT_EQ(accepted, 1);
    // Over a working link the first reply arrives, so no recovery is needed and recovered is 0.
    EXPECT_EQ(recovered, 0);
    EXPECT_STREQ(text, "OK ACCEPTED");
    // An empty reference is refused before anything is sent.
    EXPECT_EQ(ecr_start_sale(client, 0x8810, 450, "", "", 5000, &accepted, &recovered, text, sizeof text),
              ECR_BAD_ARGUMENT);
    ecr_client_free(client);
    RecoverAnswer retried;
    ASSERT_EQ(client_.Recover("LOST-REQUEST", retried), EcrStatus::Ok);
    // LOST-REQUEST was already started in the loop; sending the same type, amount and reference
    // again leaves the journal at one record.
    EXPECT_EQ(retried.count, 1) << "an identical START is a retry";
}

// The health in both interfaces: the flag and age a program acts on, the text a person reads.
TEST_F(EcrClientTest, HealthInTheCppAndCInterfaces) {
    // Marking the port open and recording a frame now makes the link count as talking.
    Link().SerialPortInitialized = 1;
    RecordFrameArrival(Link());
    HealthReport health;
    ASSERT_EQ(client_.GetHealth(health), EcrStatus::Ok);
    EXPECT_TRUE(health.linkTalking);
    // The frame's age is whatever the round trip took on this machine, well inside the 15 s.
    EXPECT_GE(health.frameAgeSeconds, 0);
    EXPECT_LT(health.frameAgeSeconds, 15);
    const std::string frameAge = std::to_string(health.frameAgeSeconds);
    // rfind with position 0 matches only at the start, so this checks the summary's prefix.
    EXPECT_EQ(health.summary.rfind("pinpad link: talking, last frame " + frameAge + " s ago; printer: not tested yet; ", 0), 0u)
        << health.summary;

    // With the port closed, the link is down and the frame age reads 0.
    Link().SerialPortInitialized = 0;
    ecr_client* client = ecr_client_new(5000);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(ecr_connect(client, "127.0.0.1", port_), ECR_OK);
    std::int32_t talking = -1;
    std::int32_t age = -2;
    char summary[32];
    ASSERT_EQ(ecr_get_health(client, &talking, &age, summary, sizeof summary), ECR_OK);
    EXPECT_EQ(talking, 0);
    EXPECT_EQ(age, 0);
    // A 32-byte buffer keeps 31 characters and the NUL.
    EXPECT_STREQ(summary, "pinpad link: down; printer: not") << "cut to the buffer, NUL-terminated";
    ecr_client_free(client);
}
