/*
 * Tests the table that turns transaction type codes into names and names into codes, and the list
 * of allowed transactions kept in the request state. Entries() reads that list back through the
 * count, code and name accessors. A raw entry holds its code as two bytes, low byte first, then a
 * name field of 33 characters and a NUL. A name lookup therefore also accepts the 33-character cut
 * of a longer name. A list keeps at most sixteen codes, and each new list replaces the old one in
 * full.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_parts.h"
#include "requests/transaction.h"
#include "support/request_inspector.h"

namespace {

struct Entry {
    std::uint16_t code;
    std::string name;
};

// Reads the allowed list back in stored order, pairing each code with the name the table gives it.
std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    for (int i = 0; i < AllowedTransactionCount(Requests()); ++i) {
        entries.push_back({AllowedTransactionCode(Requests(), i), AllowedTransactionName(Requests(), i)});
    }
    return entries;
}

}  // namespace

TEST(TransactionTypeTable, NameOfACode) {
    struct Case {
        std::uint16_t code;
        const char* name;
    };
    const Case cases[] = {
        {0x8810, "Sale"},
        {0x8870, "Deferred sale"},  // listed after Cancellation
        {0x8890, "Cancellation"},
        {0x8894, "Cancellation of sale after reservation"},
        {0x8812, ""},
        {0x0000, ""},
    };
    for (const Case& c : cases) {
        // "stale" shows that TransactionTypeName always writes the output. For an unknown code it
        // returns 0 and leaves the name empty.
        std::string name = "stale";
        EXPECT_EQ(TransactionTypeName(c.code, name), std::strlen(c.name)) << std::hex << c.code;
        EXPECT_EQ(name, c.name) << std::hex << c.code;
    }
}

TEST(TransactionTypeTable, CodeOfAName) {
    struct Case {
        const char* name;
        std::uint16_t code;
    };
    // Names must match exactly, case and blanks included. "Cancellation of sale after reserv" is
    // the 33-character cut that an allowed entry keeps, and it finds 0x8894. A shorter prefix, or
    // the cut followed by some other character, finds nothing.
    const Case cases[] = {
        {"Sale", 0x8810},
        {"sale", 0},
        {"Sale ", 0},
        {"Sal", 0},
        {"", 0},
        {"Cancellation", 0x8890},
        {"Cancellation of sale", 0x8891},
        {"Cancellation of sale after reservation", 0x8894},
        {"Cancellation of sale after reserv", 0x8894},  // the name as an allowed entry holds it
        {"Cancellation of sale after reser", 0},
        {"Cancellation of sale after reservX", 0},
        {"Cancellation of sale after reservation!", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TransactionTypeCode(c.name), c.code) << '"' << c.name << '"';
}

TEST(AllowedTransactionsTest, DuplicatesAndUnknownCodesStay) {
    // The list keeps the given order, keeps the duplicate, and keeps the unknown code 0x1234 with
    // an empty name.
    const std::uint16_t codes[] = {0x8860, 0x8860, 0x1234, 0x8810};
    Requests().SetAllowedTransactions(codes, 4);
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].code, 0x8860);
    EXPECT_EQ(entries[0].name, "Refund");
    EXPECT_EQ(entries[1].name, "Refund");
    EXPECT_EQ(entries[2].code, 0x1234);
    EXPECT_EQ(entries[2].name, "");
    EXPECT_EQ(entries[3].name, "Sale");
}

TEST(AllowedTransactionsTest, RawTableLayout) {
    const std::uint16_t codes[] = {0x8894, 0x8810};
    Requests().SetAllowedTransactions(codes, 2);
    const AllowedTransactionTable table = Requests().GetAllowedTransactions();
    EXPECT_EQ(table.count, 2);

    // Worked layout, with entries 36 bytes apart: 94 88 is 0x8894, then 33 name characters from
    // byte 2 and a NUL at byte 35. 10 88 at byte 36 is 0x8810, with "Sale" from byte 38. All other
    // bytes are zero.
    std::array<std::uint8_t, kAllowedTableSize> expected{};
    expected[0] = 0x94;
    expected[1] = 0x88;
    std::memcpy(expected.data() + 2, "Cancellation of sale after reserv", 33);  // NUL at byte 35
    expected[36] = 0x10;
    expected[37] = 0x88;
    std::memcpy(expected.data() + 38, "Sale", 4);
    EXPECT_EQ(table.entries, expected);
}

TEST(AllowedTransactionsTest, LongNameLeadsBackToItsCode) {
    const std::uint16_t codes[] = {0x8894};
    Requests().SetAllowedTransactions(codes, 1);
    // The long name fills the field minus its NUL.
    EXPECT_EQ(AllowedTransactionName(Requests(), 0).size(), kAllowedNameSize - 1);
    EXPECT_EQ(TransactionTypeCode(AllowedTransactionName(Requests(), 0)), 0x8894);
}

TEST(AllowedTransactionsTest, SeventeenCodesKeepTheFirstSixteen) {
    std::vector<std::uint16_t> codes;
    for (std::uint16_t i = 0; i < 17; ++i) codes.push_back(static_cast<std::uint16_t>(0x9000 + i));
    // From 17 codes the first 16 are kept, up to 0x900F, and index 16 reads as code 0.
    Requests().SetAllowedTransactions(codes.data(), 17);
    EXPECT_EQ(AllowedTransactionCount(Requests()), 16);
    EXPECT_EQ(AllowedTransactionCode(Requests(), 15), 0x900F);
    EXPECT_EQ(AllowedTransactionCode(Requests(), 16), 0);
}

TEST(AllowedTransactionsTest, CountOfZeroOrLessEmptiesTheList) {
    const std::uint16_t codes[] = {0x8810, 0x8820};
    for (int count : {0, -1}) {
        Requests().SetAllowedTransactions(codes, 2);
        // A count of 0 or -1 after a full list leaves the count at 0 and every byte zero.
        Requests().SetAllowedTransactions(codes, count);
        EXPECT_EQ(AllowedTransactionCount(Requests()), 0) << count;
        EXPECT_EQ(Requests().GetAllowedTransactions().entries, (std::array<std::uint8_t, kAllowedTableSize>{}))
            << count;
    }
    Requests().SetAllowedTransactions(codes, 2);
    Requests().ClearAllowedTransactions();
    EXPECT_EQ(AllowedTransactionCount(Requests()), 0);
    EXPECT_EQ(AllowedTransactionName(Requests(), 0), "");
}

TEST(AllowedTransactionsTest, ShorterListLeavesNoOldEntriesBehind) {
    const std::uint16_t many[] = {0x8810, 0x8820, 0x8830};
    const std::uint16_t few[] = {0x8860};
    Requests().SetAllowedTransactions(many, 3);
    Requests().SetAllowedTransactions(few, 1);
    const AllowedTransactionTable table = Requests().GetAllowedTransactions();
    EXPECT_EQ(table.count, 1);
    // Every byte after the first entry is zero, so nothing of the longer list shows through.
    EXPECT_TRUE(std::all_of(table.entries.begin() + kAllowedEntrySize, table.entries.end(),
                            [](std::uint8_t b) { return b == 0; }));
}
