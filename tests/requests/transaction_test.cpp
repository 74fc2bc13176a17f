/*
 * Tests the hand-over of a pending transaction and the result block in the request state.
 * SetPendingTransaction stores a transaction and TakePendingTransaction hands it over once. The
 * take makes the transaction's GSM number current until the next take or ClearCurrentGsmNumber.
 * StoreTransactionResult keeps a result block, and TakeTransactionResult reports it once, and only
 * when it starts with the "13993" signature. All tests act on the one state object that Requests()
 * returns, and the last one uses it from three threads at once.
 */
#include "requests/transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/host_parts.h"
#include "support/test_env.h"
#include "support/request_inspector.h"

namespace {

// The return code and the three outputs of one take.
struct Taken {
    int result;
    std::uint16_t typeCode;
    std::int32_t amount;
    std::string reference;
};

Taken Take() {
    // The start values 0xFFFF, -1 and "untouched" show which outputs the take wrote. A failed take
    // zeroes the type and the amount but leaves the reference as it was.
    Taken taken{0, 0xFFFF, -1, "untouched"};
    taken.result = Requests().TakePendingTransaction(taken.typeCode, taken.amount, taken.reference);
    return taken;
}

// Every byte holds fill except the first five, which carry the "13993" signature that lets a
// stored result be reported.
TransactionBlock FilledBlock(std::uint8_t fill) {
    TransactionBlock block;
    block.fill(fill);
    std::memcpy(block.data(), "13993", 5);
    return block;
}

}  // namespace

TEST(TransactionTest, SecondTransactionWhilePending) {
    struct Case {
        const char* name;
        ProgramKind kind;
        bool refuseIfPending;  // what the start-transaction message of this program asks for
        int secondResult;
        std::uint16_t takenType;
        std::int32_t takenAmount;
        const char* takenGsm;
        const char* takenReference;
    };
    const Case cases[] = {
        {"desktop refuses it, the pinpad gets the first", ProgramKind::Desktop, true, -1, 0x8810, 1250, "0611",
         "ref-1"},
        {"service overwrites, the pinpad gets only the second", ProgramKind::Service, false, 0, 0x8860, -300, "",
         "ref-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset empties the state, so the second case does not start with what the first case left
        // behind.
        RequestInspector::Reset(Requests());
        SetProgramKind(c.kind);
        // The first store always succeeds because nothing is pending yet. The second one shows the
        // difference: a refusing desktop gets -1 and keeps the first transaction, and the service
        // gets 0 and drops the first one unseen.
        ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 1250, "0611", "ref-1", c.refuseIfPending), 0);
        EXPECT_EQ(Requests().SetPendingTransaction(0x8860, -300, "", "ref-2", c.refuseIfPending), c.secondResult);

        const Taken taken = Take();
        EXPECT_EQ(taken.result, 0);
        EXPECT_EQ(taken.typeCode, c.takenType);
        EXPECT_EQ(taken.amount, c.takenAmount);
        EXPECT_EQ(taken.reference, c.takenReference);
        // The current number is the taken transaction's. In the service case it is "", because the
        // second transaction carried no number.
        EXPECT_EQ(Requests().GetCurrentGsmNumber(), c.takenGsm);
        EXPECT_FALSE(RequestInspector::IsTransactionPending(Requests()));

        // Nothing is left, so the take fails with -1, zeroes the type and the amount, and leaves
        // the reference alone.
        const Taken again = Take();
        EXPECT_EQ(again.result, -1);
        EXPECT_EQ(again.typeCode, 0);
        EXPECT_EQ(again.amount, 0);
        EXPECT_EQ(again.reference, "untouched");
        EXPECT_EQ(Requests().GetCurrentGsmNumber(), c.takenGsm);  // only a take changes it
    }
}

TEST(TransactionTest, AmountZeroIsStoredButNeverHandedOver) {
    // The store returns 0 but does not mark an amount of 0 as pending, so the take fails and no
    // GSM number becomes current.
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 0, "0611", "ref", true), 0);
    EXPECT_FALSE(RequestInspector::IsTransactionPending(Requests()));
    const Taken taken = Take();
    EXPECT_EQ(taken.result, -1);
    EXPECT_EQ(taken.typeCode, 0);
    EXPECT_EQ(taken.amount, 0);
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");
    // Nothing is pending, so even a refusing caller may store the next one.
    EXPECT_EQ(Requests().SetPendingTransaction(0x8820, 5, "", "", true), 0);
}

TEST(TransactionTest, NegativeAmountIsPendingAndPassedUnchanged) {
    // -2147483647 - 1 is the lowest int32 value, written so that no literal overflows. It counts
    // as pending and comes out unchanged.
    ASSERT_EQ(Requests().SetPendingTransaction(0x1234, -2147483647 - 1, "", "", false), 0);
    EXPECT_TRUE(RequestInspector::IsTransactionPending(Requests()));
    const Taken taken = Take();
    EXPECT_EQ(taken.result, 0);
    EXPECT_EQ(taken.typeCode, 0x1234);  // codes outside the table pass too
    EXPECT_EQ(taken.amount, -2147483647 - 1);
}

TEST(TransactionTest, TextsAreCutTo63CharactersAndClearedByTheTake) {
    // Both 80-character texts come back as their first 63 characters.
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 1, std::string(80, '7'), std::string(80, 'r'), false), 0);
    const Taken taken = Take();
    EXPECT_EQ(taken.reference, std::string(63, 'r'));
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), std::string(63, '7'));

    // The next transaction without texts carries none of the old ones.
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 1, "", "", false), 0);
    EXPECT_EQ(Take().reference, "");
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");
}

TEST(TransactionTest, ClearRemovesAQueuedTransactionButNotTheGsmNumber) {
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 10, "0611", "a", false), 0);
    Take();
    ASSERT_EQ(Requests().SetPendingTransaction(0x8860, 20, "0622", "b", false), 0);
    // The clear drops the queued transaction, yet "0611" from the earlier take stays current until
    // ClearCurrentGsmNumber.
    Requests().ClearPendingTransaction();
    EXPECT_EQ(Take().result, -1);
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "0611");
    Requests().ClearCurrentGsmNumber();
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");
}

TEST(TransactionTest, ResultIsReportedOnceAndOnlyWithItsSignature) {
    TransactionBlock out{};
    EXPECT_FALSE(Requests().TakeTransactionResult(out));

    TransactionBlock unsignedBlock{};
    unsignedBlock.fill(0x55);
    // A block starting "13994" is stored but not reported. It stays stored, so a second take fails
    // as well.
    std::memcpy(unsignedBlock.data(), "13994", 5);
    Requests().StoreTransactionResult(unsignedBlock.data());
    EXPECT_FALSE(Requests().TakeTransactionResult(out));
    EXPECT_FALSE(Requests().TakeTransactionResult(out));  // kept, still unfinished

    const TransactionBlock filled = FilledBlock(0xA7);
    Requests().StoreTransactionResult(filled.data());
    // A signed block comes out byte for byte, and the take empties the slot, so the next take
    // fails.
    ASSERT_TRUE(Requests().TakeTransactionResult(out));
    EXPECT_EQ(out, filled);
    EXPECT_FALSE(Requests().TakeTransactionResult(out));

    Requests().StoreTransactionResult(filled.data());
    Requests().ClearTransactionResult();
    EXPECT_FALSE(Requests().TakeTransactionResult(out));
}

TEST(TransactionBlock, LayoutForThePinpad) {
    // Worked layout: the amount -2 goes to bytes 12 to 15 as FE FF FF FF, low byte first. The type
    // 0x8894 goes to bytes 16 and 17 as 94 88. The reference starts at byte 114, and every other
    // byte is zero.
    const TransactionBlock block = MakeTransactionBlock(0x8894, -2, "REF-42");
    TransactionBlock expected{};
    const std::uint8_t head[] = {'1', '3', '9', '9', '3', 0, 0x00, 0x88, 0, 0, 0, 0,
                                 0xFE, 0xFF, 0xFF, 0xFF, 0x94, 0x88};
    std::copy(std::begin(head), std::end(head), expected.begin());
    std::memcpy(expected.data() + 114, "REF-42", 6);
    EXPECT_EQ(block, expected);
    EXPECT_TRUE(IsFilledTransactionBlock(block.data()));

    // A 300-character reference keeps 245 characters, and the final byte stays 0.
    const TransactionBlock longReference = MakeTransactionBlock(0x8810, 1, std::string(300, 'x'));
    EXPECT_EQ(std::count(longReference.begin() + 114, longReference.end(), 'x'), 245);
    EXPECT_EQ(longReference.back(), 0);
}

TEST(TransactionTest, ResultBlockIsNeverSeenTorn) {
    // Each writer stores blocks whose bytes after the signature all hold one value; a copy
    // that mixes two stores, or a store and a clear, shows more than one value.
    std::atomic<bool> stop{false};
    auto writer = [&stop](std::uint8_t first) {
        // The uint8_t cast wraps the fill past 255. The odd writer only stores odd fills and the
        // even one only even fills, 0 among them. A copy that mixes two stores, or a store and a
        // clear, therefore shows two different bytes after the signature.
        for (std::uint8_t fill = first; !stop.load(); fill = static_cast<std::uint8_t>(fill + 2)) {
            const TransactionBlock block = FilledBlock(fill);
            Requests().StoreTransactionResult(block.data());
        }
    };
    std::thread odd(writer, 1), even(writer, 2);

    int taken = 0;
    int torn = 0;
    // Each poll tries 1000 takes and ends the wait once 2000 whole blocks have been seen.
    // Otherwise it gives up after 30 seconds.
    WaitFor([&] {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            TransactionBlock out{};
            if (!Requests().TakeTransactionResult(out)) continue;
            ++taken;
            if (std::any_of(out.begin() + 5, out.end(), [&](std::uint8_t b) { return b != out[5]; })) ++torn;
        }
        return taken >= 2000;
    }, std::chrono::seconds(30));
    // The writers stop only after the wait, and both are joined before the counts are judged.
    stop.store(true);
    odd.join();
    even.join();
    // A loaded machine may collect fewer; what matters is that none of them was torn.
    EXPECT_GE(taken, 100);
    EXPECT_EQ(torn, 0);
}
