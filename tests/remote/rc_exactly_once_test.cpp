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
#include "support/test_platform.h"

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
        SteppedJournalClock::Install(Journal());
        RecoverTransactions(Journal(), Requests(), Output());
    }

private:
    Host host_;
};

class ExactlyOnce : public ::testing::Test {
protected:
    void SetUp() override {
        OpenLogAtLevel(2);
        SteppedJournalClock::Install(Journal());
        RecoverTransactions(Journal(), Requests(), Output());
    }
    TempDataDir dir_;
    SteppedJournalClock clock_;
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
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RS-TWICE-2", 1250)), TextBytes("OK ACCEPTED"));
    PinpadTakes("RS-TWICE-2");
    ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
    EXPECT_TRUE(PollGives(block));
    EXPECT_EQ(Recover("RS-TWICE-2").state, kRcRecoverResult);
    EXPECT_EQ(Recover("RS-TWICE").count, 1);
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
    // Same reference but another amount, type or GSM number while the first still waits: the
    // described effect, a new sale in its place. Once the pinpad took one, the reference is used.
    struct Case {
        const char* reference;
        std::int32_t amount;
        const char* gsm;
        const char* type;
    };
    const Case cases[] = {
        {"DIFF-AMOUNT", 999, "5550100", "8810"},
        {"DIFF-TYPE", 1250, "5550100", "8860"},
        {"DIFF-GSM", 1250, "", "8810"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        RequestInspector::Reset(Requests());
        ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(c.reference, 1250, "5550100")), TextBytes("OK ACCEPTED"));
        const Bytes second = StartPayload(c.reference, c.amount, c.gsm, c.type);
        ASSERT_EQ(Answer(MESSAGE_START_TRANS, second), TextBytes("OK ACCEPTED"));
        EXPECT_EQ(Recover(c.reference).count, 2);
        EXPECT_EQ(Recover(c.reference).state, kRcRecoverWaiting);
        PinpadTakes(c.reference);
        // Copies of either, however late, change nothing; anything else under it is refused.
        EXPECT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(c.reference, 1250, "5550100")), TextBytes("OK ACCEPTED"));
        EXPECT_EQ(Answer(MESSAGE_START_TRANS, second), TextBytes("OK ACCEPTED"));
        EXPECT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(c.reference, 777)),
                  TextBytes("ERROR - REFERENCE ALREADY USED, REQUEST REFUSED"));
        EXPECT_EQ(Pinpad('A'), PacketOf('A', {0, 0}));
        EXPECT_EQ(Recover(c.reference).count, 2);
    }
}

// A START stored while the pinpad is busy is dropped by the running sale's result; a later
// START with the same reference is withdrawn. Neither may hide the sale that ran.
TEST_F(ExactlyOnce, ASaleThatRanWinsOverLaterOnesThatNeverRan) {
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RAN", 1250)), TextBytes("OK ACCEPTED"));
    PinpadTakes("RAN");
    EXPECT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RAN", 1300)),
              TextBytes("ERROR - REFERENCE ALREADY USED, REQUEST REFUSED"));
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("QUEUED", 500)), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(Recover("RAN").state, kRcRecoverTaken);
    const Bytes block = ResultBlock("RAN", 1250);
    ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
    EXPECT_EQ(Recover("QUEUED").state, kRcRecoverSuperseded) << "the pinpad was busy: it never ran";

    // The cash register withdraws under the sale's reference: the sale that ran still wins.
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("RAN", 0)), TextBytes("OK ACCEPTED"));
    const Recovered recovered = Recover("RAN");
    EXPECT_EQ(recovered.state, kRcRecoverResult);
    EXPECT_EQ(recovered.count, 1);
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

// The till's first START is held on the network. Meanwhile RECOVER TRANS answered 0, the till
// sent the identical START, and the sale went on; then the first copy arrives. However late it
// comes and whatever became of the sale, it is that sale again, never a second one.
TEST_F(ExactlyOnce, AStartThatArrivesLateIsTheSaleItBelongsTo) {
    enum class Reached { Resent, Taken, Result, Polled, Expired, Withdrawn };
    struct Case {
        const char* reference;
        int lateBySeconds;
        Reached reached;
    };
    const Case cases[] = {
        {"LATE-0", 0, Reached::Resent},   {"LATE-2", 2, Reached::Taken},     {"LATE-5", 5, Reached::Result},
        {"LATE-12", 12, Reached::Polled}, {"LATE-30", 30, Reached::Polled},  {"LATE-EXPIRED", 30, Reached::Expired},
        {"LATE-W", 10, Reached::Withdrawn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const Bytes start = StartPayload(c.reference, 1250);
        const Bytes block = ResultBlock(c.reference, 1250);
        EXPECT_EQ(Recover(c.reference).state, kRcRecoverUnknown) << "the first copy is still on its way";
        ASSERT_EQ(Answer(MESSAGE_START_TRANS, start), TextBytes("OK ACCEPTED"));
        if (c.reached != Reached::Resent && c.reached != Reached::Expired && c.reached != Reached::Withdrawn) {
            PinpadTakes(c.reference);
        }
        if (c.reached == Reached::Result || c.reached == Reached::Polled) {
            ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
        }
        if (c.reached == Reached::Polled) {
            ASSERT_TRUE(PollGives(block));
        }
        if (c.reached == Reached::Expired) SteppedJournalClock::Pass(kDefaultTransactionExpiry + std::chrono::minutes(1));
        if (c.reached == Reached::Withdrawn) {
            ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload(c.reference, 0)), TextBytes("OK ACCEPTED"));
        }
        const Recovered before = Recover(c.reference);

        SteppedJournalClock::Pass(std::chrono::seconds(c.lateBySeconds));
        EXPECT_EQ(Answer(MESSAGE_START_TRANS, start), TextBytes("OK ACCEPTED"));
        if (c.reached == Reached::Resent) PinpadTakes(c.reference);
        EXPECT_EQ(Pinpad('A'), PacketOf('A', {0, 0})) << "the pinpad runs the sale once";
        const Recovered after = Recover(c.reference);
        EXPECT_EQ(after.state, c.reached == Reached::Resent ? kRcRecoverTaken : before.state);
        EXPECT_EQ(after.count, before.count);
        if (c.reached == Reached::Resent || c.reached == Reached::Taken) {
            ASSERT_EQ(Pinpad('U', block), PacketOf('U'));
        }
    }
}

// Each START the till did not mean is refused with its own reply and one log line, and changes
// nothing: no transaction, no journal record, nothing for the pinpad.
TEST_F(ExactlyOnce, AStartTheTillDidNotMeanIsRefused) {
    // The pinpad announces the types it runs: 8810 and 8860.
    ASSERT_EQ(Pinpad('S', {0, 0, 0, 0, 2, 0x10, 0x88, 0x60, 0x88}), PacketOf('S', {0, 0, 0, 0}));
    SetMachineSetting("AMOUNT_LIMIT", "500000");
    struct Case {
        const char* type;
        const char* amount;  // the 12-byte field, NUL-padded
        const char* reply;
        const char* logLine;
    };
    const char* kAmount = "ERROR - INVALID AMOUNT, REQUEST REFUSED";
    const char* kType = "ERROR - INVALID TRANSACTION TYPE, REQUEST REFUSED";
    const Case cases[] = {
        {"8810", "999999999999", "ERROR - AMOUNT ABOVE LIMIT, REQUEST REFUSED", "is above AMOUNT_LIMIT 500000"},
        {"8810", "000000500001", "ERROR - AMOUNT ABOVE LIMIT, REQUEST REFUSED", "is above AMOUNT_LIMIT 500000"},
        {"8810", "-00000001250", kAmount, "amount \"-00000001250\" is not digits only"},
        {"8810", "+1250", kAmount, "is not digits only"},
        {"8810", "12.50", kAmount, "amount \"12.50\" is not digits only"},
        {"8810", "1 250", kAmount, "is not digits only"},
        {"8810", " 1250", kAmount, "is not digits only"},
        {"8810", "", kAmount, "is not digits only"},
        {"88 1", "1250", kType, "type \"88 1\" is not four hexadecimal digits"},
        {"ZZZZ", "1250", kType, "is not four hexadecimal digits"},
        {"8830", "1250", "ERROR - TRANSACTION TYPE NOT ALLOWED, REQUEST REFUSED", "type 8830 is not in the pinpad's allowed list"},
    };
    const std::size_t transactions = JournalTransactionCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.amount);
        Bytes payload = StartPayload("BAD", 1);
        std::memcpy(payload.data(), c.type, 4);
        std::fill(payload.begin() + kRcAmountOffset, payload.begin() + kRcGsmOffset, 0);
        std::memcpy(payload.data() + kRcAmountOffset, c.amount, std::strlen(c.amount));
        const int lines = CountOf(dir_.LogText(), c.logLine);
        EXPECT_EQ(Answer(MESSAGE_START_TRANS, payload), TextBytes(c.reply));
        EXPECT_EQ(CountOf(dir_.LogText(), c.logLine), lines + 1);
        EXPECT_EQ(JournalTransactionCount(), transactions);
        EXPECT_EQ(Pinpad('A'), PacketOf('A', {0, 0}));
    }
    // What a till means: leading zeros, the limit itself, a type the pinpad runs.
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("GOOD", 500000, "", "8860")), TextBytes("OK ACCEPTED"));
    Bytes zeros = StartPayload("GOOD-2", 1);
    std::memcpy(zeros.data() + kRcAmountOffset, "000000001250", 12);
    EXPECT_EQ(Answer(MESSAGE_START_TRANS, zeros), TextBytes("OK ACCEPTED"));
}

// A withdrawal (amount 0) under the sale's reference ends that reference: RECOVER TRANS answers
// "never ran" (3), never "unknown" (0, which the retry rule answers with the same START), and
// the same START afterwards opens no second transaction.
TEST_F(ExactlyOnce, AWithdrawalEndsItsReference) {
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("W-SALE", 1250)), TextBytes("OK ACCEPTED"));
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("W-SALE", 0)), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(Recover("W-SALE").state, kRcRecoverSuperseded);
    EXPECT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("W-SALE", 1250)), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(Pinpad('A'), PacketOf('A', {0, 0}));
    EXPECT_EQ(Recover("W-SALE").state, kRcRecoverSuperseded);

    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartPayload("W-ALONE", 0)), TextBytes("OK ACCEPTED"));
    EXPECT_EQ(Recover("W-ALONE").state, kRcRecoverSuperseded) << "a withdrawal that found nothing waiting";
}
