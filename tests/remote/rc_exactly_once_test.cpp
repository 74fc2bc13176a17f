// The cash register's contract at its edges: a result the pinpad sends again (also after a
// restart of the host) is the same result, a START sent again is a retry, a START cut short is
// refused, and RECOVER TRANS never calls a sale that ran "never ran".

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "common/little_endian.h"
#include "host/host.h"
#include "journal/journal.h"
#include "link/frame.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "rc_direct.h"
#include "host/host_parts.h"
#include "remote/rc_protocol.h"
#include "requests/process_packet.h"
#include "requests/transaction.h"
#include "requests/transaction_recovery.h"
#include "support/journal_inspector.h"
#include "support/packets.h"
#include "support/test_env.h"
#include "support/request_inspector.h"

namespace {

const Bytes kTicket = {1, 5, 'T', 'O', 'T', 'A', 'L'};

Bytes StartPayload(const std::string& reference, std::int32_t amount, const std::string& gsm = "",
                   const char* type = "8810") {
    Bytes payload(kRcStartTransSize, 0);
    const std::string amountText = std::to_string(amount);
    std::memcpy(payload.data(), type, 4);
    std::memcpy(payload.data() + kRcAmountOffset, amountText.data(), amountText.size());
    std::memcpy(payload.data() + kRcGsmOffset, gsm.data(), gsm.size());
    std::memcpy(payload.data() + kRcReferenceOffset, reference.data(), reference.size());
    return payload;
}

Bytes ResultBlock(const std::string& reference, std::int32_t amount, const char* response = "00") {
    TransactionBlock block = MakeTransactionBlock(0x8810, amount, reference);
    std::memcpy(block.data() + 18, response, 3);
    return Bytes(block.begin(), block.end());
}

// The pinpad's requests, through the dispatcher as the serial thread hands them over.
Bytes Pinpad(std::uint8_t type, const Bytes& payload = {}) {
    const Bytes packet = PacketOf(type, payload);
    Bytes reply(kPacketBufferSize);
    std::size_t length = 0;
    EXPECT_EQ(ProcessPacket(packet.data(), packet.size(), reply.data(), reply.size(), length), 0);
    reply.resize(length);
    return reply;
}

void PinpadTakes(const std::string& reference) {
    const Bytes reply = Pinpad('A');
    ASSERT_EQ(reply.size(), 3 + kTransactionBlockSize) << reference;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 1 + kBlockReferenceOffset), reference);
}

struct Recovered {
    std::int32_t state = -1;
    std::int32_t count = -1;
    std::int32_t delivered = -1;
    Bytes result;
    Bytes ticket;
};

Recovered Recover(const std::string& reference) {
    Bytes payload(kRcReferenceFieldSize, 0);
    std::memcpy(payload.data(), reference.data(), reference.size());
    const Bytes reply = Answer(MESSAGE_RECOVER_TRANS, payload);
    Recovered r;
    if (reply.size() < kRcRecoverHeadSize) return r;
    r.state = ReadInt32Le(reply.data());
    r.count = ReadInt32Le(reply.data() + 4);
    r.delivered = ReadInt32Le(reply.data() + 8);
    if (r.state == kRcRecoverResult && reply.size() >= kRcRecoverHeadSize + kRcResultBlockSize + 4) {
        const std::uint8_t* block = reply.data() + kRcRecoverHeadSize;
        r.result.assign(block, block + kRcResultBlockSize);
        r.ticket.assign(block + kRcResultBlockSize + 4, reply.data() + reply.size());
    }
    return r;
}

Bytes Poll() { return Answer(MESSAGE_POLL_TRANS_RESULT); }

bool PollGives(const Bytes& block) {
    const Bytes reply = Poll();
    return reply.size() == 2 + kTransactionBlockSize && Bytes(reply.begin() + 2, reply.end()) == block;
}

std::size_t JournalTransactionCount() {
    JournalState& journal = JournalInspector::State(Journal());
    std::lock_guard<std::mutex> guard(journal.lock);
    return journal.transactions.list.size();
}

// A host started after the previous one was killed.
class Restarted {
public:
    Restarted() {
        OpenLogAtLevel(2);
        RecoverTransactions(Journal(), Requests(), Output());
    }

private:
    Host host_;
};

class ExactlyOnce : public ::testing::Test {
protected:
    void SetUp() override {
        OpenLogAtLevel(2);
        RecoverTransactions(Journal(), Requests(), Output());
    }
    TempDataDir dir_;
};

}  // namespace

// The host journals the pinpad's U and dies before it answers; the pinpad sends the same U
// again to the restarted host, and then its ticket.
TEST_F(ExactlyOnce, AResultSentAgainAfterARestartIsHandedOutOnceAndKeepsItsTicket) {
    struct Case {
        const char* reference;
        bool polledBeforeTheResend;
        bool restart;
    };
    const Case cases[] = {
        {"RS-POLLED", true, true},
        {"RS-HELD", false, true},
        {"RS-NO-RESTART", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const Bytes block = ResultBlock(c.reference, 1250);
        std::optional<Restarted> first;
        first.emplace();
        ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(c.reference, 1250)), TextBytes("OK ACCEPTED"));
        PinpadTakes(c.reference);
        ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
        std::optional<Restarted> second;
        if (c.restart) {
            first.reset();
            second.emplace();
        }
        const std::size_t transactions = JournalTransactionCount();
        if (c.polledBeforeTheResend) {
            EXPECT_TRUE(PollGives(block));
            // A sale the cash register queued meanwhile is no business of a result sent again.
            ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(std::string(c.reference) + "-NEXT", 700)),
                      TextBytes("OK ACCEPTED"));
        }

        const int resendLines = CountOf(dir_.LogText(), "sent again by the pinpad");
        EXPECT_EQ(Pinpad('U', block), PacketOf('U'));
        EXPECT_EQ(CountOf(dir_.LogText(), "sent again by the pinpad"), resendLines + 1);
        Journal().Ticket(kTicket.data(), kTicket.size());
        StoreLastTicket(Output(), kTicket.data(), kTicket.size());

        // The queued sale, nothing else.
        EXPECT_EQ(JournalTransactionCount(), transactions + (c.polledBeforeTheResend ? 1 : 0));
        EXPECT_EQ(RequestInspector::IsTransactionPending(Requests()), c.polledBeforeTheResend);
        if (!c.polledBeforeTheResend) {
            EXPECT_TRUE(PollGives(block));
        }
        EXPECT_FALSE(PollGives(block));
        const Recovered recovered = Recover(c.reference);
        EXPECT_EQ(recovered.state, kRcRecoverResult);
        EXPECT_EQ(recovered.count, 1);
        EXPECT_EQ(recovered.result, block);
        EXPECT_EQ(recovered.ticket, kTicket);
    }
}

TEST_F(ExactlyOnce, AResultSentAgainBeforeAnyPollIsPolledOnce) {
    const Bytes block = ResultBlock("RS-TWICE", 1250);
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RS-TWICE", 1250)), TextBytes("OK ACCEPTED"));
    PinpadTakes("RS-TWICE");
    ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
    ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
    EXPECT_TRUE(PollGives(block));
    EXPECT_FALSE(PollGives(block));
    // The pinpad's next sale with a result of the same bytes is a new result all the same.
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RS-TWICE", 1250)), TextBytes("OK ACCEPTED"));
    PinpadTakes("RS-TWICE");
    ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
    EXPECT_TRUE(PollGives(block));
    EXPECT_EQ(Recover("RS-TWICE").count, 2);
}

TEST_F(ExactlyOnce, AStartSentAgainChangesNothing) {
    struct Case {
        const char* reference;
        bool takenBeforeTheRetry;
        bool restartBeforeTheRetry;
    };
    const Case cases[] = {
        {"RETRY-WAITING", false, false},
        {"RETRY-A", true, false},
        {"RETRY-RESTART", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        std::optional<Restarted> host;
        host.emplace();
        ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(c.reference, 1250, "5550100")), TextBytes("OK ACCEPTED"));
        if (c.takenBeforeTheRetry) PinpadTakes(c.reference);
        if (c.restartBeforeTheRetry) {
            host.reset();
            host.emplace();
        }
        const std::int32_t stateBefore = Recover(c.reference).state;
        EXPECT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(c.reference, 1250, "5550100")), TextBytes("OK ACCEPTED"));
        const Recovered retried = Recover(c.reference);
        EXPECT_EQ(retried.state, stateBefore);
        EXPECT_EQ(retried.count, 1);
        EXPECT_EQ(RequestInspector::IsTransactionPending(Requests()), !c.takenBeforeTheRetry);

        if (!c.takenBeforeTheRetry) PinpadTakes(c.reference);
        EXPECT_EQ(Pinpad('A'), PacketOf('A', {0, 0})) << "the retry never reaches the pinpad a second time";
        const Bytes block = ResultBlock(c.reference, 1250);
        ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
        EXPECT_TRUE(PollGives(block));
        const Recovered after = Recover(c.reference);
        EXPECT_EQ(after.state, kRcRecoverResult);
        EXPECT_EQ(after.count, 1);
        EXPECT_EQ(after.delivered, 1);
    }
}

TEST_F(ExactlyOnce, AStartThatDiffersIsNoRetry) {
    // Same reference but another amount, type or GSM number: the described effect, a new sale.
    struct Case {
        const char* name;
        Bytes second;
    };
    const Case cases[] = {
        {"amount", StartPayload("DIFF", 999, "5550100")},
        {"type", StartPayload("DIFF", 1250, "5550100", "8860")},
        {"GSM number", StartPayload("DIFF", 1250, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestInspector::Reset(Requests());
        ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("DIFF", 1250, "5550100")), TextBytes("OK ACCEPTED"));
        const int before = Recover("DIFF").count;
        ASSERT_EQ(Answer(MESSAGE_START_TRANS, c.second), TextBytes("OK ACCEPTED"));
        EXPECT_EQ(Recover("DIFF").count, before + 1);
        EXPECT_EQ(Recover("DIFF").state, kRcRecoverWaiting);
    }
}

// A START stored while the pinpad is busy is dropped by the running sale's result; a later
// START with the same reference is withdrawn. Neither may hide the sale that ran.
TEST_F(ExactlyOnce, ASaleThatRanWinsOverLaterOnesThatNeverRan) {
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RAN", 1250)), TextBytes("OK ACCEPTED"));
    PinpadTakes("RAN");
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RAN", 1300)), TextBytes("OK ACCEPTED"));
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("QUEUED", 500)), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(Recover("RAN").state, kRcRecoverTaken) << "superseded before the pinpad took it";
    const Bytes block = ResultBlock("RAN", 1250);
    ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
    EXPECT_EQ(Recover("QUEUED").state, kRcRecoverSuperseded) << "the pinpad was busy: it never ran";

    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RAN", 1400)), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(Recover("RAN").state, kRcRecoverWaiting) << "the newest one still may run";
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RAN", 0)), TextBytes("OK ACCEPTED"));
    const Recovered recovered = Recover("RAN");
    EXPECT_EQ(recovered.state, kRcRecoverResult);
    EXPECT_EQ(recovered.count, 3);
    EXPECT_EQ(recovered.result, block);
}

TEST_F(ExactlyOnce, AStartCutShortIsRefusedAndChangesNothing) {
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("KEEP", 1250)), TextBytes("OK ACCEPTED"));
    const Bytes block = ResultBlock("OLD", 10);
    Requests().StoreTransactionResult(block.data());
    const std::size_t transactions = JournalTransactionCount();
    const std::string full(reinterpret_cast<const char*>(StartPayload("CUT", 1250).data()), kRcStartTransSize);
    int refused = 0;
    for (std::size_t length : {std::size_t{0}, std::size_t{8}, std::size_t{80}, kRcStartTransSize - 1}) {
        SCOPED_TRACE(length);
        Bytes payload = length == 8 ? Bytes{'8', '8', '1', '0', '1', '2', '5', '0'}
                                    : Bytes(full.begin(), full.begin() + static_cast<long>(length));
        EXPECT_EQ(Answer(MESSAGE_START_TRANS, payload),
                  TextBytes("ERROR - INCOMPLETE TRANSACTION REQUEST, REQUEST REFUSED"));
        ++refused;
        EXPECT_EQ(CountOf(dir_.LogText(), "Error: START TRANS of "), refused);
        EXPECT_EQ(JournalTransactionCount(), transactions);
        EXPECT_EQ(Recover("KEEP").state, kRcRecoverWaiting);
    }
    EXPECT_TRUE(PollGives(block)) << "a refused START discards no result";
    PinpadTakes("KEEP");
}
