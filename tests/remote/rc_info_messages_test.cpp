// Messages that only report: the pinpad's screen, the allowed types and the last ticket.

#include <gtest/gtest.h>

#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "rc_direct.h"
#include "requests/screen_layout.h"
#include "requests/transaction.h"
#include "support/test_env.h"

namespace {

// Each test runs twice, once as ProgramKind::Desktop and once as ProgramKind::Service, each time
// with its own TempDataDir built for that kind.
class InfoMessages : public ::testing::TestWithParam<ProgramKind> {
protected:
    void SetUp() override {
        // Every test counts lines in the log, so the log must open before any message is answered.
        // A nonzero return stops the test.
        ASSERT_EQ(OpenLogAtLevel(2), 0);
    }
    TempDataDir dir_{GetParam()};
};

// Writes the value low byte first, through its unsigned bits: 580 (0x244) gives {0x44, 0x02, 0,
// 0}, and -1 gives four 0xFF bytes.
Bytes Int32Bytes(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// head is taken by value and grown, so Concat(Int32Bytes(16), ticket) is 4 length bytes followed
// by 16 ticket bytes, 20 bytes in all.
Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

TEST_P(InfoMessages, ScreenLayoutIsKeptByTheServiceOnly) {
    Requests().SetScreenLayoutLine(0, "INSERT CARD");
    const Bytes reply = Answer(MESSAGE_GET_SCREEN_LAYOUT);
    // The reply is a 4-byte length of 147 followed by 147 layout bytes, so 4 + 147 = 151.
    ASSERT_EQ(reply.size(), 151u);
    EXPECT_EQ(Int32At(reply, 0), 147);
    const ScreenLayoutBytes layout = Requests().GetScreenLayout();
    // Desktop answers zeros even though a layout line was set; only the service returns the layout
    // it keeps.
    const Bytes expected = GetParam() == ProgramKind::Desktop ? Bytes(147, 0) : Bytes(layout.begin(), layout.end());
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.end()), expected);
    EXPECT_EQ(CountOf(dir_.LogText(), "MESSAGE_GET_SCREEN_LAYOUT"), 1);
}

TEST_P(InfoMessages, LastTicketIsTheStoredStreamAndStays) {
    // With nothing stored, the answer is only a zero length and has no body.
    EXPECT_EQ(Answer(MESSAGE_GET_LAST_TICKET), Int32Bytes(0));
    const Bytes ticket = {1, 5, 'H', 'E', 'L', 'L', 'O', 3, 2, 2, 1, 4, 0, 0, 0, 0};
    StoreLastTicket(Output(), ticket.data(), ticket.size());
    EXPECT_EQ(Answer(MESSAGE_GET_LAST_TICKET), Concat(Int32Bytes(16), ticket));
    // The same answer comes a second time, so reading the ticket does not clear it.
    EXPECT_EQ(Answer(MESSAGE_GET_LAST_TICKET), Concat(Int32Bytes(16), ticket));

    const Bytes largest(16000, 0x42);
    StoreLastTicket(Output(), largest.data(), largest.size());
    const Bytes reply = Answer(MESSAGE_GET_LAST_TICKET);
    // A later store replaces the 16-byte ticket, so the reply is 4 + 16000 = 16004 bytes.
    EXPECT_EQ(reply, Concat(Int32Bytes(16000), largest));

    const std::string log = dir_.LogText();
    EXPECT_EQ(CountOf(log, "MESSAGE_GET_LAST_TICKET MESSAGE RECEIVED"), 4);
    EXPECT_EQ(CountOf(log, "Size of stored ticket = 16 "), 2);
    EXPECT_EQ(CountOf(log, "Size of stored ticket = 16000 "), 1);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, InfoMessages, ::testing::Values(ProgramKind::Desktop, ProgramKind::Service),
                         [](const auto& paramInfo) {
                             return paramInfo.param == ProgramKind::Desktop ? "Desktop" : "Service";
                         });

TEST(AllowedTransTab, ServiceSendsCountAndTheWholeTable) {
    TempDataDir dir(ProgramKind::Service);
    ASSERT_EQ(OpenLogAtLevel(1), 0);

    const Bytes empty = Answer(MESSAGE_GET_ALLOWED_TRANS_TAB);
    // An empty table still sends its whole size: the length 580 covers the 4-byte count (0) and
    // 576 zero bytes, 584 bytes in all.
    EXPECT_EQ(empty, Concat(Concat(Int32Bytes(580), Int32Bytes(0)), Bytes(576, 0)));
    EXPECT_EQ(CountOf(dir.LogText(), "No allowed transactions"), 1);

    const std::uint16_t codes[] = {0x8810, 0x8860, 0x1234};
    Requests().SetAllowedTransactions(codes, 3);
    const Bytes reply = Answer(MESSAGE_GET_ALLOWED_TRANS_TAB);
    ASSERT_EQ(reply.size(), 584u);
    EXPECT_EQ(Int32At(reply, 0), 580);
    EXPECT_EQ(Int32At(reply, 4), 3);
    const AllowedTransactionTable table = Requests().GetAllowedTransactions();
    EXPECT_EQ(Bytes(reply.begin() + 8, reply.end()), Bytes(table.entries.begin(), table.entries.end()));
    const std::string log = dir.LogText();
    EXPECT_EQ(CountOf(log, "MESSAGE_GET_ALLOWED_TRANS_TAB"), 2);
    EXPECT_EQ(CountOf(log, "8810 Sale "), 1);
    EXPECT_EQ(CountOf(log, "8860 Refund "), 1);
    // A code with no known name is logged with an empty name, which leaves two spaces.
    EXPECT_EQ(CountOf(log, "1234  "), 1);
}
