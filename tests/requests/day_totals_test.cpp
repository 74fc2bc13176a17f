#include "requests/day_totals.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/little_endian.h"
#include "requests/transaction.h"

namespace {

constexpr std::int64_t kDay = 1'800'000'000'000;  // the day's first millisecond
constexpr std::int64_t kNextDay = kDay + 86'400'000;

// A result block as the pinpad reports it: signature, amount, type and response code.
std::vector<std::uint8_t> Result(std::int32_t amount, std::uint16_t type, const char* code) {
    std::vector<std::uint8_t> block(kTransactionBlockSize, 0);
    std::memcpy(block.data(), "13993", 5);
    WriteInt32Le(amount, block.data() + kBlockAmountOffset);
    block[kBlockTypeOffset] = static_cast<std::uint8_t>(type & 0xFF);
    block[kBlockTypeOffset + 1] = static_cast<std::uint8_t>(type >> 8);
    std::memcpy(block.data() + 18, code, 3);
    return block;
}

JournalTransaction Ran(std::uint64_t id, std::uint16_t type, std::int32_t amount, const char* code, std::int64_t at) {
    JournalTransaction t;
    t.id = id;
    t.typeCode = type;
    t.amount = amount;
    t.reference = "REF" + std::to_string(id);
    t.taken = true;
    t.state = JournalTransactionState::Result;
    t.startMs = at - 30'000;
    t.resultMs = at;
    t.result = Result(amount, type, code);
    return t;
}

}  // namespace

// The till's day: sales and refunds approved and declined, one lost with the link, one withdrawn
// before the pinpad took it, and transactions of the days before and after.
TEST(CountDay, TotalsPerTypeInHundredths) {
    std::vector<JournalTransaction> journal{
        Ran(1, 0x8810, 1250, "00", kDay - 1),  // yesterday, a millisecond before midnight
        Ran(2, 0x8810, 1250, "00", kDay),
        Ran(3, 0x8810, 4990, "00", kDay + 3'600'000),
        Ran(4, 0x8810, 700, "05", kDay + 3'700'000),
        Ran(5, 0x8860, 990, "00", kDay + 3'800'000),
        Ran(6, 0x8810, 100, "00", kNextDay),
    };
    JournalTransaction lost;
    lost.id = 7;
    lost.typeCode = 0x8810;
    lost.amount = 1500;
    lost.taken = true;
    lost.state = JournalTransactionState::Taken;
    lost.startMs = kDay + 4'000'000;
    journal.push_back(lost);
    JournalTransaction withdrawn = lost;
    withdrawn.id = 8;
    withdrawn.taken = false;
    withdrawn.state = JournalTransactionState::Superseded;
    journal.push_back(withdrawn);

    const DayTotals day = CountDay(journal, kDay, kNextDay);
    ASSERT_EQ(day.transactions.size(), 5u);
    EXPECT_EQ(day.transactions.front().id, 2u);
    EXPECT_EQ(day.transactions.back().id, 7u);
    ASSERT_EQ(day.types.size(), 2u);
    const DayTypeTotals& sales = day.types[0];
    EXPECT_EQ(sales.typeCode, 0x8810);
    EXPECT_EQ(sales.approved, 2);
    EXPECT_EQ(sales.approvedAmount, 1250 + 4990);
    EXPECT_EQ(sales.declined, 1);
    EXPECT_EQ(sales.declinedAmount, 700);
    EXPECT_EQ(sales.unknown, 1);
    EXPECT_EQ(sales.unknownAmount, 1500);
    const DayTypeTotals& refunds = day.types[1];
    EXPECT_EQ(refunds.typeCode, 0x8860);
    EXPECT_EQ(refunds.approved, 1);
    EXPECT_EQ(refunds.approvedAmount, 990);
    EXPECT_EQ(refunds.declined + refunds.unknown, 0);
}

// What was charged is what the pinpad reports, and a result the pinpad sent without a start of
// ours counts under the type its block names.
TEST(CountDay, ThePinpadsAmountAndTypeCount) {
    JournalTransaction changed = Ran(1, 0x8810, 1000, "00", kDay + 10);
    changed.result = Result(1200, 0x8810, "00");
    JournalTransaction orphan = Ran(2, 0, 0, "00", kDay + 20);
    orphan.orphan = true;
    orphan.taken = false;
    orphan.result = Result(300, 0x8860, "00");
    const DayTotals day = CountDay({changed, orphan}, kDay, kNextDay);
    ASSERT_EQ(day.types.size(), 2u);
    EXPECT_EQ(day.types[0].approvedAmount, 1200);
    EXPECT_EQ(day.types[1].typeCode, 0x8860);
    EXPECT_EQ(day.types[1].approvedAmount, 300);
}

// More transactions than a busy shop's day: the totals are exact sums, not a sample.
TEST(CountDay, ALargeDayAddsUpExactly) {
    std::vector<JournalTransaction> journal;
    for (std::uint64_t i = 1; i <= 5000; ++i) {
        journal.push_back(Ran(i, 0x8810, 2147483647 / 4, "00", kDay + static_cast<std::int64_t>(i)));
    }
    const DayTotals day = CountDay(journal, kDay, kNextDay);
    ASSERT_EQ(day.types.size(), 1u);
    EXPECT_EQ(day.types[0].approved, 5000);
    EXPECT_EQ(day.types[0].approvedAmount, 5000LL * (2147483647 / 4));
}
