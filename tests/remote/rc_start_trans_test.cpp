// MESSAGE_START_TRANS and MESSAGE_POLL_TRANS_RESULT: how the request is read, and how the
// two programs differ while a transaction waits for the pinpad.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "config/host_config.h"
#include "config/log.h"
#include "rc_direct.h"
#include "host/host_parts.h"
#include "remote/rc_start_trans.h"
#include "requests/transaction.h"
#include "support/test_env.h"

namespace {

// Each text is cut to its field width (type 4, amount 12, GSM 64, reference 64). Everything else
// stays zero, so a shorter text is NUL-ended by the fill.
Bytes StartTransPayload(const std::string& type, const std::string& amount, const std::string& gsm = "",
                        const std::string& reference = "") {
    Bytes payload(kRcStartTransSize, 0);
    std::memcpy(payload.data(), type.data(), std::min<std::size_t>(type.size(), 4));
    std::memcpy(payload.data() + kRcAmountOffset, amount.data(), std::min<std::size_t>(amount.size(), 12));
    std::memcpy(payload.data() + kRcGsmOffset, gsm.data(), std::min<std::size_t>(gsm.size(), 64));
    std::memcpy(payload.data() + kRcReferenceOffset, reference.data(), std::min<std::size_t>(reference.size(), 64));
    return payload;
}

// The leading bytes come from the five-character literal plus its NUL. The marker goes at 100 and
// at 359, the last byte of the block; a poll reply is 362 bytes, which is OK plus the block.
TransactionBlock FilledResult(std::uint8_t marker) {
    TransactionBlock block{};
    std::memcpy(block.data(), "13993", 6);
    block[100] = marker;
    block[359] = marker;
    return block;
}

}  // namespace

// The type characters are read as hex nibbles from the top, skipping non-hex characters, and
// missing nibbles stay F. For example, 88 gives 0x88FF, and a-1B gives A, 1, B and then F, which
// is 0xA1BF. The amount skips leading blanks, takes a sign, and stops at the first non-digit, so
// 12.50 gives 12. It saturates at the int32 limits.
TEST(StartTransParsing, TypeCodeAndAmountFollowTheirRules) {
    struct Case {
        const char* name;
        std::string type;
        std::string amount;
        std::string gsm;
        std::uint16_t typeCode;
        std::int32_t amountValue;
    };
    const Case cases[] = {
        {"sale of 12.50 in cents", "8810", "000000001250", "", 0x8810, 1250},
        {"conversion stops at the point", "8810", "12.50", "", 0x8810, 12},
        {"two digits leave the low byte 0xFF", "88  ", "1", "", 0x88FF, 1},
        {"odd digit count keeps low nibble F", "8   ", "1", "", 0x8FFF, 1},
        {"no digits at all", "XYZ!", "1", "", 0xFFFF, 1},
        {"non-digits are skipped", "a-1B", "1", "", 0xA1BF, 1},
        {"lower and upper case", "fFeE", "1", "", 0xFFEE, 1},
        {"leading blanks and a sign", "8860", "  -42", "", 0x8860, -42},
        {"plus sign", "8860", "+7x", "", 0x8860, 7},
        {"empty amount", "8810", "", "", 0x8810, 0},
        {"letters only", "8810", "abc", "", 0x8810, 0},
        {"full field runs not into the GSM number", "8810", "000000001250", "4477", 0x8810, 1250},
        {"too large saturates", "8810", "999999999999", "", 0x8810, INT_MAX},
        {"too small saturates", "8810", "-99999999999", "", 0x8810, INT_MIN},
    };
    // The GSM case fills the amount field completely with no NUL, to show that the amount stops at
    // its own field.
    for (const auto& c : cases) {
        const StartTransRequest request = ParseStartTrans(StartTransPayload(c.type, c.amount, c.gsm));
        EXPECT_EQ(request.typeCode, c.typeCode) << c.name;
        EXPECT_EQ(request.amount, c.amountValue) << c.name;
    }
}

// A GSM number of 64 characters with no NUL ends at its field, not in the reference that follows.
TEST(StartTransParsing, TextsEndAtTheirNulOrTheirField) {
    const std::string longGsm(64, '7');
    const StartTransRequest full = ParseStartTrans(StartTransPayload("8810", "5", longGsm, "REF-1"));
    EXPECT_EQ(full.gsmNumber, longGsm) << "64 characters, no NUL: stops at the field, not in the reference";
    EXPECT_EQ(full.reference, "REF-1");

    // This seven-byte payload holds only the type and a few bytes more. The fields past its end
    // read as zero and empty, and the parse does not fail.
    const StartTransRequest shortPayload = ParseStartTrans(TextBytes("8810000"));
    EXPECT_EQ(shortPayload.typeCode, 0x8810);
    EXPECT_EQ(shortPayload.amount, 0);
    EXPECT_EQ(shortPayload.gsmNumber, "");
    EXPECT_EQ(shortPayload.reference, "");
}

// Runs each test once for the desktop program and once for the service, each with its own data
// directory. The two programs answer a poll with no result using different wait texts.
class TransactionMessages : public ::testing::TestWithParam<ProgramKind> {
protected:
    void SetUp() override {
        ASSERT_EQ(OpenLogAtLevel(2), 0);
    }
    bool Desktop() const { return GetParam() == ProgramKind::Desktop; }
    std::string WaitText() const {
        return Desktop() ? "UNFINISHED TRANSACTION, PLEASE WAIT"
                         : "UNFINISHED OR NEVER STARTED TRANSACTION, PLEASE WAIT";
    }
    TempDataDir dir_{GetParam()};
};

// The reference starts as x so that the test sees it overwritten with the empty reference. 34832
// is 0x8810 in decimal.
TEST_P(TransactionMessages, StoredTransactionReachesThePinpad) {
    EXPECT_EQ(Answer(MESSAGE_START_TRANS, StartTransPayload("8810", "000000001250", "", "")), TextBytes("OK ACCEPTED"));
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference = "x";
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    EXPECT_EQ(type, 0x8810);
    EXPECT_EQ(amount, 1250);
    EXPECT_EQ(reference, "");
    const std::string log = dir_.LogText();
    for (const char* line : {"START TRANS MESSAGE RECEIVED", "Incoming request for transaction:",
                             "Transaction type = 34832\r\n", "Transaction Amount = 1250\r\n",
                             "Client GSM number = \r\n", "Merchant reference = \r\n"}) {
        EXPECT_EQ(CountOf(log, line), 1) << line;
    }
}

// A result is stored for FIRST before SECOND arrives. The desktop refuses SECOND and keeps FIRST,
// so the poll still delivers the OK and 360-byte block. The service takes SECOND in place of
// FIRST, and the stored result goes with it, so the poll gets the wait text.
TEST_P(TransactionMessages, SecondTransactionIsRefusedByTheDesktopAndReplacesInTheService) {
    ASSERT_EQ(Answer(MESSAGE_START_TRANS, StartTransPayload("8810", "100", "", "FIRST")), TextBytes("OK ACCEPTED"));
    Requests().StoreTransactionResult(FilledResult(1).data());
    const Bytes second = Answer(MESSAGE_START_TRANS, StartTransPayload("8860", "200", "", "SECOND"));

    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    if (Desktop()) {
        EXPECT_EQ(second, TextBytes("ERROR - PENDING TRANSACTION ON SERVER, REQUEST REFUSED"));
        EXPECT_EQ(CountOf(dir_.LogText(), "Error: still pending transaction, request refused"), 1);
        EXPECT_EQ(reference, "FIRST");
    } else {
        EXPECT_EQ(second, TextBytes("OK ACCEPTED"));
        EXPECT_EQ(reference, "SECOND");
        EXPECT_EQ(amount, 200);
    }
    // The uncollected result went with the second request when it was stored; a refused one
    // changes nothing, the result neither.
    const Bytes poll = Answer(MESSAGE_POLL_TRANS_RESULT);
    if (Desktop()) {
        EXPECT_EQ(poll.size(), 2 + kTransactionBlockSize);
    } else {
        EXPECT_EQ(poll, TextBytes(WaitText()));
    }
}

// A result is delivered only once: the first poll returns OK and the block, and the next poll
// returns the wait text again. All three polls are logged.
TEST_P(TransactionMessages, PollDeliversAResultOnceThenTheWaitText) {
    EXPECT_EQ(Answer(MESSAGE_POLL_TRANS_RESULT), TextBytes(WaitText()));
    const TransactionBlock result = FilledResult(0x5A);
    Requests().StoreTransactionResult(result.data());

    Bytes expected = TextBytes("OK");
    expected.insert(expected.end(), result.begin(), result.end());
    const Bytes first = Answer(MESSAGE_POLL_TRANS_RESULT);
    EXPECT_EQ(first.size(), 362u);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(Answer(MESSAGE_POLL_TRANS_RESULT), TextBytes(WaitText()));
    EXPECT_EQ(CountOf(dir_.LogText(), "POLL TRANS RESULT MESSAGE RECEIVED"), 3);
}

// A block with only its first byte set is never reported by a poll, even though it was stored.
TEST_P(TransactionMessages, ResultWithoutSignatureIsNeverReported) {
    TransactionBlock unsigned_{};
    unsigned_[0] = '1';
    Requests().StoreTransactionResult(unsigned_.data());
    EXPECT_EQ(Answer(MESSAGE_POLL_TRANS_RESULT), TextBytes(WaitText()));
}

// The name generator gives the instances the suffixes Desktop and Service.
INSTANTIATE_TEST_SUITE_P(BothPrograms, TransactionMessages,
                         ::testing::Values(ProgramKind::Desktop, ProgramKind::Service),
                         [](const auto& paramInfo) { return paramInfo.param == ProgramKind::Desktop ? "Desktop" : "Service"; });
