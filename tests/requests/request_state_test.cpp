// The hand-over, the allowed table, the layout and the amount answer belong to the host that
// runs: a second host starts empty, and the first finds its own state again afterwards.

#include "host/host_parts.h"
#include "requests/request_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "support/request_inspector.h"

namespace {

void FillEverything() {
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 100, "0611", "first", false), 0);
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);  // the number becomes current
    ASSERT_EQ(Requests().SetPendingTransaction(0x8860, 200, "0622", "second", false), 0);
    TransactionBlock result{};
    std::memcpy(result.data(), "13993", 5);
    Requests().StoreTransactionResult(result.data());
    const std::uint16_t codes[] = {0x8810};
    Requests().SetAllowedTransactions(codes, 1);
    Requests().SetScreenLayoutLine(0, "Hello");
    Requests().AmountAnswer.store(1250);
}

}  // namespace

TEST(RequestState, EachHostHasItsOwn) {
    FillEverything();
    {
        Host second;
        EXPECT_FALSE(RequestInspector::IsTransactionPending(Requests()));
        TransactionBlock out{};
        EXPECT_FALSE(Requests().TakeTransactionResult(out));
        EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");
        EXPECT_EQ(AllowedTransactionCount(Requests()), 0);
        EXPECT_EQ(Requests().GetScreenLayout(), ScreenLayoutBytes{});
        EXPECT_EQ(Requests().AmountAnswer.load(), 0);
    }
    EXPECT_TRUE(RequestInspector::IsTransactionPending(Requests()));
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "0611");
    EXPECT_EQ(AllowedTransactionCount(Requests()), 1);
    EXPECT_EQ(Requests().GetScreenLayout()[0], 'H');
    EXPECT_EQ(Requests().AmountAnswer.load(), 1250);
    TransactionBlock out{};
    EXPECT_TRUE(Requests().TakeTransactionResult(out));
}
